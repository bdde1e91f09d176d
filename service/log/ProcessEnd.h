#pragma once
// How long the program's end may take, and what happens to a thread that
// does not end in time.
//
// A later start with STOP waits StopWait for the instance to end. The waits
// of the end follow one another, so their bounds are set here together and
// their sum leaves a margin: a STOP never says "did not end" just before
// the instance does.
//
// A thread still inside the scheduler or the responder when its bound runs
// out cannot be ended from outside; it is left running. What it uses (the
// spooler, the logs, Qt) is then not destroyed: the process ends at once
// after the ordinary end instead of running the destructors of main and of
// the statics under that thread.

#include <chrono>

namespace ProcessEnd {
using std::chrono::milliseconds;

inline constexpr milliseconds StopWait{15000};
// The question for the installed printers, if one is still out.
inline constexpr milliseconds PrinterListWait{2000};
// Jobs with the spooler get the grace to finish, then are cancelled; the
// spooler's waits notice the cancel within a second and the courtesy cancel
// with the scheduler takes at most 1.5 s more: the margin covers both.
inline constexpr milliseconds JobsGrace{3000};
inline constexpr milliseconds JobsCancelMargin{4000};
// The announcing thread's withdrawal of the names.
inline constexpr milliseconds AnnouncerWait{2000};
// The thread that follows the printers' states and the jobs: told to end
// first, so that its last call overlaps the jobs' grace.
inline constexpr milliseconds WatchWait{1000};
// Saving the table, starting the process and the like.
inline constexpr milliseconds Margin{3000};
static_assert(PrinterListWait + JobsGrace + JobsCancelMargin + AnnouncerWait + WatchWait + Margin
                  <= StopWait,
              "the waits of the end must fit a STOP's wait with a margin");

// Says that a thread was left running past its bound. Any thread.
void threadLeftRunning();
bool anyThreadLeftRunning();

// Ends the process now with that status: the streams are flushed, no
// destructor runs. The logs are written line by line and need nothing more.
[[noreturn]] void endNow(int status);
} // namespace ProcessEnd
