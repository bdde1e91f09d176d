#pragma once
// When a job in the spooler's hands must be given up. Set from any thread;
// the spooler's waits look at it while they wait, so a job that is past its
// time ends within a second or two even when the scheduler hangs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

class JobCancel
{
public:
    using Clock = std::chrono::steady_clock;

    // Gives the job up at that time; an earlier time set before stays.
    void cancelAt(Clock::time_point when)
    {
        const std::int64_t at = when.time_since_epoch().count();
        std::int64_t current = m_at.load();
        while (at < current && !m_at.compare_exchange_weak(current, at)) {
        }
    }
    void cancelNow() { cancelAt(Clock::now()); }
    bool isCancelled() const { return Clock::now().time_since_epoch().count() >= m_at.load(); }

    // A job that is never given up.
    static const JobCancel &never()
    {
        static const JobCancel none;
        return none;
    }

private:
    std::atomic<Clock::rep> m_at{std::numeric_limits<Clock::rep>::max()};
};
