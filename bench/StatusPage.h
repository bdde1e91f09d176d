#pragma once
// Part 6: the status page on a second port while a large job from the first
// is handed to CUPS, against the same request with the service idle.

#include "BenchContext.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class StatusPage
{
public:
    explicit StatusPage(BenchContext &context);
    void run();

private:
    using Timed = std::pair<std::int64_t, double>; // request start (ns), latency (ms)

    void measureRun(const Block &payload, const Expected &expected);
    // One request: from the connect until the whole page has come and the
    // service has closed the connection; milliseconds.
    double fetch(std::int64_t *startNs);
    std::vector<double> idleRequests();
    // Requests made while the job's hand-over lasts.
    std::vector<Timed> requestsDuringHandOver(const std::atomic<std::int64_t> &sentAt,
                                              const std::atomic<bool> &clientDone,
                                              std::size_t jobsBefore, std::size_t writesBefore);
    void addRun(const std::vector<double> &idle, const std::vector<double> &busy);
    void report();

    BenchContext &m_ctx;
    const std::size_t m_size;
    const int m_idlePerRun;
    std::uint16_t m_jobPort = 0, m_pagePort = 0;
    int m_run = 0;
    int m_badPages = 0;
    std::vector<double> m_idleAll, m_busyAll, m_handOver, m_medianRatio, m_maxRatio;
    Verify m_jobs;
};

} // namespace bench
