#pragma once
// Part 9: each printer its own line to the spooler. A small job to printer B
// sent just after a very large job to printer A has begun its hand-over:
// the time until B's connection is closed by the service, against the same
// job to B with A idle. The same pair of jobs straight through libcups, in
// the same runs, tells what the scheduler alone makes of A's hand-over.

#include "BenchContext.h"
#include "CupsTools.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

class PrinterLines
{
public:
    explicit PrinterLines(BenchContext &context);
    void run();

private:
    // One way of sending: through the service, or straight through libcups.
    struct Line
    {
        bool ok = false;
        double idle = 0;      // median of B's jobs with A idle (s)
        double busy = 0;      // B's job during A's hand-over (s)
        bool beforeA = false; // B's job was done before A's
        double handOver = 0;  // A's hand-over, from its first write to its end (s)
    };
    // One way's figures over the runs: times in ms, hand-overs in s.
    struct Figures
    {
        std::vector<double> idle, busy, ratio, handOver;
        int beforeA = 0;
        void add(const Line &line);
    };
    struct Run
    {
        bool checked = false; // every job of the run whole in CUPS
        Line service, direct;
    };
    // A's jobs: one through the service, one through libcups, told apart by
    // their tags.
    struct JobsA
    {
        Block service, direct;
    };

    bool ready();
    void measureRun(int run, const JobsA &jobsA);
    // B's jobs with A idle, the two ways interleaved.
    void measureIdle(Run &run);
    // B's job as A's hand-over through the service begins; false when that
    // could not be arranged.
    bool measureAfterA(const Block &payloadA, Line &line);
    // The same, both jobs straight through libcups.
    bool measureAfterDirectA(const Block &payloadA, Line &line);
    // Every job of the run whole in CUPS.
    bool checkJobs(int base, const JobsA &jobsA);
    // One small job to B: first byte until the service's close; seconds,
    // negative when it failed.
    double sendB(std::int64_t *closedNs = nullptr);
    // One small job to B through libcups on the run's kept connection, as
    // the service's spooler keeps one per printer: Create-Job until the
    // document is answered; seconds, negative when it failed.
    double submitB(std::int64_t *answeredNs = nullptr);
    const std::vector<char> &nextJobB();
    void report();
    void reportReference();

    BenchContext &m_ctx;
    const std::size_t m_sizeA;
    const std::size_t m_sizeB;
    const int m_runs;
    std::uint16_t m_portA = 0, m_portB = 0;
    std::uint32_t m_tagB = 0;
    std::vector<std::vector<char>> m_jobsB; // this run's jobs to B, kept to check them
    std::unique_ptr<CupsSession> m_sessionB; // this run's connection for B's libcups jobs
    std::vector<Run> m_results;
    Verify m_verify;
};

} // namespace bench
