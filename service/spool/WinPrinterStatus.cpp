/*
 * Turns the spooler's raw status words into a state plus a list of reason keywords by walking two
 * tables of bits. Both conversions depend on their arguments alone and never call the spooler. For
 * a printer, the table also decides which bits stop it, and the activity is chosen afterwards. For
 * a job, the final stages are settled first, so the table only matters while the job is
 * unfinished.
 */
#include "spool/WinPrinterStatus.h"

namespace {
// From winspool.h, so that the table builds where that header is not.
enum PrinterStatusBit : std::uint32_t {
    Paused = 0x1,
    Error = 0x2,
    PendingDeletion = 0x4,
    PaperJam = 0x8,
    PaperOut = 0x10,
    ManualFeed = 0x20,
    PaperProblem = 0x40,
    Offline = 0x80,
    IoActive = 0x100,
    Busy = 0x200,
    Printing = 0x400,
    OutputBinFull = 0x800,
    NotAvailable = 0x1000,
    Waiting = 0x2000,
    Processing = 0x4000,
    Initializing = 0x8000,
    WarmingUp = 0x10000,
    TonerLow = 0x20000,
    NoToner = 0x40000,
    UserIntervention = 0x100000,
    OutOfMemory = 0x200000,
    DoorOpen = 0x400000,
};
// Tested against the attributes only: in the status word the same value, 0x400, is Printing.
constexpr std::uint32_t AttributeWorkOffline = 0x400;

enum JobStatusBit : std::uint32_t {
    JobPaused = 0x1,
    JobError = 0x2,
    JobDeleting = 0x4,
    JobSpooling = 0x8,
    JobPrinting = 0x10,
    JobOffline = 0x20,
    JobPaperOut = 0x40,
    JobPrinted = 0x80,
    JobDeleted = 0x100,
    JobBlockedDevq = 0x200,
    JobUserIntervention = 0x400,
    JobRestart = 0x800,
    JobComplete = 0x1000,
};

struct Bit
{
    std::uint32_t bit;
    const char *reason; // the IPP keyword the rest of the program knows
    bool stops;         // the printer cannot print while it is set
};

// One row per bit, in the order the reasons are told.
const Bit PrinterBits[] = {
    {Paused, "paused", true},
    {Offline, "offline-report", true},
    {NotAvailable, "shutdown", true},
    {PaperJam, "media-jam", true},
    {PaperOut, "media-empty", true},
    {PaperProblem, "media-needed", true},
    {ManualFeed, "media-needed", false},
    {NoToner, "toner-empty", true},
    {TonerLow, "toner-low", false},
    {DoorOpen, "door-open", true},
    {OutputBinFull, "output-area-full", true},
    {UserIntervention, "other-error", true},
    {OutOfMemory, "other-error", true},
    {Error, "other-error", true},
    {PendingDeletion, "deactivated", false},
    {WarmingUp, "other-report", false},
    {Initializing, "other-report", false},
};

// Every row here stops the job, so the job conversion sets stopped without reading that column.
const Bit JobBits[] = {
    {JobOffline, "printer-stopped", true},
    {JobPaperOut, "media-empty", true},
    {JobBlockedDevq, "printer-stopped", true},
    {JobUserIntervention, "other-error", true},
    {JobError, "other-error", true},
};

void add(QList<QByteArray> &reasons, const char *reason)
{
    // Several bits share a keyword, which is listed once: PaperProblem with ManualFeed (0x60)
    // gives a single "media-needed".
    if (!reasons.contains(reason))
        reasons += QByteArray(reason);
}
} // namespace

PrinterState PrinterStateFromWindows(std::uint32_t status, std::uint32_t attributes, std::uint32_t jobs)
{
    PrinterState state;
    bool stopped = false;
    for (const Bit &b : PrinterBits) {
        if (status & b.bit) {
            add(state.reasons, b.reason);
            // One stopping bit is enough, and later rows cannot undo it: 0x20010 gives
            // "media-empty" and "toner-low", stopped.
            stopped = stopped || b.stops;
        }
    }
    if (attributes & AttributeWorkOffline) {
        add(state.reasons, "offline-report");
        stopped = true;
    }
    // A printer being deleted takes no new jobs.
    state.accepting = !(status & PendingDeletion);
    // Stopped goes before any sign of activity: PaperOut with Printing (0x410) is Stopped, however
    // many jobs wait.
    if (stopped)
        state.activity = PrinterState::Activity::Stopped;
    else if ((status & (Printing | Processing | Busy | IoActive | Waiting)) || jobs > 0)
        state.activity = PrinterState::Activity::Printing;
    else
        state.activity = PrinterState::Activity::Idle;
    return state;
}

SpoolerJobState JobStateFromWindows(std::uint32_t status, const QByteArray &statusText)
{
    using Stage = SpoolerJobState::Stage;
    SpoolerJobState state;
    state.message = statusText;
    // Deletion is tested before completion, so 0x180, printed and deleted, is Cancelled. Both
    // final stages return before any reasons are collected and carry only the text.
    if (status & (JobDeleting | JobDeleted)) {
        state.stage = Stage::Cancelled;
        return state;
    }
    if (status & (JobPrinted | JobComplete)) {
        state.stage = Stage::Completed;
        return state;
    }
    bool stopped = false;
    for (const Bit &b : JobBits) {
        if (status & b.bit) {
            add(state.reasons, b.reason);
            stopped = true;
        }
    }
    // The first match wins: paused while printing (0x11) is Held, but paused and out of paper
    // (0x41) is Stopped.
    if (stopped)
        state.stage = Stage::Stopped;
    else if (status & JobPaused)
        state.stage = Stage::Held;
    else if (status & (JobPrinting | JobRestart))
        state.stage = Stage::Processing;
    else
        state.stage = Stage::Pending; // queued, or still spooling
    // Tests the chosen stage, not the JobPaused bit, so a stopped job that is also paused gets no
    // hold reason.
    if (state.stage == Stage::Held)
        add(state.reasons, "job-hold-until-specified");
    (void)JobSpooling;
    return state;
}
