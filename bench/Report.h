#pragma once
// The report the bench writes: lines to the report file and to stdout, the
// targets it checks, and progress notes on stderr.

#include <cstddef>
#include <fstream>
#include <string>

namespace bench {

// Waits on the service or the scheduler that may take long (a 2 GiB job).
constexpr int LongWaitMs = 600000;

class Report
{
public:
    explicit Report(const std::string &path);
    void line(const std::string &text = {});

private:
    std::ofstream m_out;
};

// A figure with a target, listed under TARGETS at the end.
struct Target
{
    std::string what;
    std::string measured;
    bool met = false;
};

// The text padded with blanks to the width.
std::string pad(std::string text, std::size_t width);
double mibPerSecond(std::size_t bytes, double secs);
// A note on stderr while the bench runs.
void progress(const std::string &text);

} // namespace bench
