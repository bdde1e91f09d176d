/*
 * Writes report lines to a file and to stdout alike, while progress notes go to stderr and stay
 * out of the report.
 */
#include "Report.h"

#include "BenchUtil.h"

#include <cstdio>
#include <iostream>

namespace bench {

Report::Report(const std::string &path) : m_out(path, std::ios::trunc) {}

void Report::line(const std::string &text)
{
    m_out << text << '\n';
    m_out.flush();
    std::cout << text << std::endl;
}

std::string pad(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

double mibPerSecond(std::size_t bytes, double secs)
{
    // 64 MiB in 0.5 s gives 128; a time of zero gives 0 instead of a division by zero.
    return secs > 0 ? static_cast<double>(bytes) / static_cast<double>(MiB) / secs : 0;
}

void progress(const std::string &text)
{
    std::fprintf(stderr, "vellomar_bench: %s\n", text.c_str());
}

} // namespace bench
