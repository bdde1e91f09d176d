/*
 * Keeps one name per port in a map, with each method holding the same lock for its whole body.
 */
#include "announce/AnnouncedNames.h"

void AnnouncedNames::set(std::uint16_t port, const QByteArray &name)
{
    const std::lock_guard lock(m_mutex);
    m_names[port] = name;
}

void AnnouncedNames::remove(std::uint16_t port)
{
    const std::lock_guard lock(m_mutex);
    m_names.erase(port);
}

void AnnouncedNames::clear()
{
    const std::lock_guard lock(m_mutex);
    m_names.clear();
}

QByteArray AnnouncedNames::nameOf(std::uint16_t port) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_names.find(port);
    // The returned copy is made before the lock is released.
    return it == m_names.end() ? QByteArray() : it->second;
}
