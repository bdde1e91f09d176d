/*
 * Keeps a lock-free count against a limit; a request is granted whole or refused.
 */
#include "job/JobMemory.h"

std::atomic<std::size_t> JobMemory::s_inUse{0};
std::atomic<std::size_t> JobMemory::s_limit{JobMemory::DefaultLimit};

bool JobMemory::take(std::size_t n)
{
    std::size_t used = s_inUse.load(std::memory_order_relaxed);
    do {
        // Subtracting from the limit avoids used + n, which could wrap around.
        if (n > limit() || used > limit() - n)
            return false;
    } while (!s_inUse.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
}

void JobMemory::give(std::size_t n)
{
    s_inUse.fetch_sub(n, std::memory_order_relaxed);
}
