#pragma once
// The few socket calls the listeners and connections make, over the
// platform's own API, and the handle that owns one socket.

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <utility>

struct sockaddr;

namespace NativeSocket {

using Descriptor = qintptr;
inline constexpr Descriptor Invalid = -1;

void close(Descriptor socket);

// A socket listening on every local address, IPv6 and IPv4 alike where the
// system has IPv6, with the system's largest backlog; non-blocking. Invalid,
// with the reason in *error, when the port cannot be had.
Descriptor listenTcp(std::uint16_t port, QString *error);

struct Accepted
{
    enum Outcome { Connection, NoneWaiting, OutOfResources, Failed } outcome = Failed;
    Descriptor socket = Invalid;
    QHostAddress host; // the client's address
    QByteArray peer;   // the same as text, IPv4 dotted-decimal
};
// A client's address: IPv4 also for an IPv4 client of a dual-stack socket.
QHostAddress peerHost(const sockaddr *address);

// Takes one waiting connection: non-blocking, with keepalive probes so that a
// client that vanished without closing is noticed.
Accepted accept(Descriptor listener);

struct Received
{
    enum Outcome { Data, WouldBlock, End, Error } outcome = Error;
    std::int64_t count = 0;
};
Received receive(Descriptor socket, char *buffer, std::int64_t size);
// Bytes that can be read now without waiting (a hint; 0 when unknown).
std::int64_t pending(Descriptor socket);
// One send; the count the system took, 0 when the socket is full, or -1.
std::int64_t send(Descriptor socket, const char *data, std::int64_t size);
// Tells the peer that nothing more will be sent.
void shutdownSending(Descriptor socket);
// Makes the coming close a reset: the one signal a raw client gets that its
// job did not go through.
void resetOnClose(Descriptor socket);

} // namespace NativeSocket

// Owns one socket and closes it when it goes.
class SocketHandle
{
public:
    SocketHandle() = default;
    explicit SocketHandle(NativeSocket::Descriptor socket) : m_socket(socket) {}
    ~SocketHandle() { reset(); }
    SocketHandle(SocketHandle &&other) noexcept : m_socket(other.release()) {}
    SocketHandle &operator=(SocketHandle &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_socket = other.release();
        }
        return *this;
    }
    SocketHandle(const SocketHandle &) = delete;
    SocketHandle &operator=(const SocketHandle &) = delete;

    NativeSocket::Descriptor get() const { return m_socket; }
    bool isValid() const { return m_socket != NativeSocket::Invalid; }
    NativeSocket::Descriptor release() { return std::exchange(m_socket, NativeSocket::Invalid); }
    void reset()
    {
        if (isValid())
            NativeSocket::close(release());
    }

private:
    NativeSocket::Descriptor m_socket = NativeSocket::Invalid;
};
