#pragma once
// The job bytes all jobs together may hold in memory, received and waiting for the
// spooler alike. A job takes its share as its bytes arrive; when the total
// would pass the limit, the job goes on in its file instead (a new job from
// its first byte), so memory stays bounded whatever waits.
// Safe from any thread: jobs are filled on the event loop and let go on the
// spooler's threads.

#include <atomic>
#include <cstddef>

class JobBytesInMemory
{
public:
    static constexpr std::size_t DefaultLimit = 64 * 1024 * 1024;

    // Takes as much of n as is left, at least `least`; gives what it took
    // (0, taking nothing, when less than `least` is left).
    static std::size_t takeUpTo(std::size_t n, std::size_t least);
    static void give(std::size_t n);

    static std::size_t inUse() { return s_inUse.load(std::memory_order_relaxed); }
    // For tests and the bench.
    static void setLimit(std::size_t bytes) { s_limit.store(bytes, std::memory_order_relaxed); }
    static std::size_t limit() { return s_limit.load(std::memory_order_relaxed); }

private:
    static std::atomic<std::size_t> s_inUse;
    static std::atomic<std::size_t> s_limit;
};
