#pragma once
// The names the served ports are announced under, once the responder has
// confirmed them (after a collision, the name taken instead). Written where
// the responder's answers arrive (the announcing thread; on Windows a thread
// of the system's), read on the event loop for the status page.

#include <QByteArray>

#include <cstdint>
#include <map>
#include <mutex>

class AnnouncedNames
{
public:
    void set(std::uint16_t port, const QByteArray &name);
    void remove(std::uint16_t port);
    void clear();
    // Empty while the port is not announced.
    QByteArray nameOf(std::uint16_t port) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::uint16_t, QByteArray> m_names; // under m_mutex
};
