#pragma once
// Part 9: each printer its own line to the spooler. A small job to printer B
// sent just after a very large job to printer A has begun its hand-over:
// the time until B's connection is closed by the service, against the same
// job to B with A idle.

#include "BenchContext.h"

#include <cstdint>
#include <vector>

namespace bench {

class PrinterLines
{
public:
    explicit PrinterLines(BenchContext &context);
    void run();

private:
    struct Run
    {
        bool ok = false;
        double idle = 0;       // median of B's jobs with A idle (s)
        double busy = 0;       // B's job during A's hand-over (s)
        bool beforeA = false;  // B's close came before A's
        double handOver = 0;   // A's hand-over, from its first write to its close (s)
    };

    bool ready();
    void measureRun(int run, const Block &payloadA);
    // B's jobs with A idle; false when one failed.
    bool measureIdle(Run &run);
    // B's job as A's hand-over begins; false when that could not be arranged.
    bool measureAfterA(const Block &payloadA, Run &run);
    // Every job of the run whole in CUPS.
    bool checkJobs(int base, const Block &payloadA);
    // One small job to B: first byte until the service's close; seconds,
    // negative when it failed.
    double sendB(std::int64_t *closedNs = nullptr);
    void report();

    BenchContext &m_ctx;
    const std::size_t m_sizeA;
    const std::size_t m_sizeB;
    const int m_runs;
    std::uint16_t m_portA = 0, m_portB = 0;
    std::uint32_t m_tagB = 0;
    std::vector<std::vector<char>> m_jobsB; // this run's jobs to B, kept to check them
    std::vector<Run> m_results;
    Verify m_verify;
};

} // namespace bench
