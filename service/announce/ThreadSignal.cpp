/*
 * The flag stays set once said, so a wait that begins after say() returns true at once.
 */
#include "announce/ThreadSignal.h"

#include <chrono>

void ThreadSignal::say()
{
    const std::lock_guard lock(m_mutex);
    m_said = true;
    m_changed.notify_all();
}

bool ThreadSignal::wait(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return m_said; });
}
