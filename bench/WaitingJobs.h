#pragma once
// Part 8: memory while jobs wait. The scheduler hangs (SIGSTOP), many
// 8 MiB jobs are sent and wait for the spooler; the service process's peak
// resident memory, then, once the scheduler goes on, whether every job
// reaches CUPS whole. Runs in a server child of its own, so that memory
// kept from earlier parts does not count.

#include "BenchContext.h"

#include <cstdint>
#include <vector>

namespace bench {

class WaitingJobs
{
public:
    explicit WaitingJobs(BenchContext &context);
    void run();

private:
    // One client: its connection, kept open until the service ends it.
    struct Client
    {
        OwnedFd fd;
        bool sent = false;
        std::int64_t sentNs = 0;
        enum class End { Open, Closed, Reset } end = End::Open;
        std::int64_t endNs = 0;
    };

    bool roomOnDisk();
    bool startServer();
    void sendAll();
    void sendRange(std::size_t first, std::size_t step);
    // Waits until the service has read every byte sent, or the time is up.
    bool waitReceived(std::int64_t deadlineNs);
    void waitEnds(int timeoutMs);
    // False when the scheduler could not be stopped.
    bool measure();
    // Sends the jobs with the scheduler stopped and notes the memory once
    // they wait; false when it could not be stopped.
    bool whileStopped(std::int64_t t0);
    void report();
    void addTarget(int closed);

    BenchContext &m_ctx;
    const int m_jobs;
    const std::size_t m_size;
    ServerChild m_server;
    std::uint16_t m_port = 0;
    std::vector<Client> m_clients;
    std::vector<Expected> m_expected;
    bool m_received = false;
    int m_endedStopped = 0;
    double m_rssIdle = 0, m_peakWaiting = 0, m_rssWaiting = 0, m_peakAll = 0;
    double m_sendSecs = 0, m_pausedSecs = 0, m_endsSecs = 0, m_completedSecs = 0;
    Verify m_verify;
    bool m_idle = false;
};

} // namespace bench
