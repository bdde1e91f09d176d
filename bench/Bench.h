#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Config
{
    bool quick = false;
    std::string printer = "vbench";
    std::string printerB; // a second printer for part 9; empty: that part is skipped
    std::string cupsDir;
    std::string only; // empty: every part but the profile run
    std::string reportFile = "report-body.txt";
    std::string dataFile = "throughput.dat";
    int runs = 0; // 0: 5, or 3 with --quick
    std::vector<std::size_t> sizesMiB; // part 1's job sizes; empty: the mode's own
    bool p910nd = true;
};

// Runs the chosen parts; 0 when every job arrived intact.
int runBench(const Config &config);

} // namespace bench
