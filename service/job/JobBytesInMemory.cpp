/*
 * Keeps one lock-free count of bytes in use, raised by partial grants and lowered when they are
 * given back.
 */
#include "job/JobBytesInMemory.h"

#include <algorithm>

std::atomic<std::size_t> JobBytesInMemory::s_inUse{0};
std::atomic<std::size_t> JobBytesInMemory::s_limit{JobBytesInMemory::DefaultLimit};

std::size_t JobBytesInMemory::takeUpTo(std::size_t n, std::size_t least)
{
    std::size_t used = s_inUse.load(std::memory_order_relaxed);
    std::size_t granted = 0;
    do {
        // Worked out again after a lost race. With 10 left, asking for 50 gets 10, or 0 if least
        // is 20.
        const std::size_t left = used < limit() ? limit() - used : 0;
        granted = std::min(n, left);
        if (granted < least || granted == 0)
            return 0;
    } while (!s_inUse.compare_exchange_weak(used, used + granted, std::memory_order_relaxed));
    return granted;
}

void JobBytesInMemory::give(std::size_t n)
{
    s_inUse.fetch_sub(n, std::memory_order_relaxed);
}
