#include "net/NativeSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NativeSocket {

namespace {
// A client that vanished without closing (power cut, cable pulled) is found
// out after about two minutes of silence: first probe after a minute, then
// six more ten seconds apart. A client that is slow but alive answers them.
constexpr int KeepAliveIdleS = 60;
constexpr int KeepAliveIntervalS = 10;
constexpr int KeepAliveProbes = 6;

int fd(Descriptor socket)
{
    return static_cast<int>(socket);
}

void setOption(int socket, int level, int name, int value)
{
    ::setsockopt(socket, level, name, &value, sizeof value);
}

} // namespace

void close(Descriptor socket)
{
    ::close(fd(socket));
}

Descriptor listenTcp(std::uint16_t port, QString *error)
{
    auto fail = [&](int socket) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        if (socket >= 0)
            ::close(socket);
        return Invalid;
    };

    int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        // One socket for both families.
        setOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 0);
        // Lets a restarted service take its port while old connections of
        // it linger; another listener on the port still makes bind() fail.
        setOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        addr.sin6_port = htons(port);
        if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return fail(s);
    } else if (errno == EAFNOSUPPORT) {
        // A system without IPv6.
        s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0)
            return fail(s);
        setOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(port);
        if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return fail(s);
    } else {
        return fail(s);
    }
    // A burst waits in the kernel's queue rather than being reset.
    if (::listen(s, SOMAXCONN) != 0)
        return fail(s);
    return s;
}

Accepted accept(Descriptor listener)
{
    Accepted result;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // The address comes with the accept, so it is known even for a client
    // that has reset the connection since.
    const int s = ::accept4(fd(listener), reinterpret_cast<sockaddr *>(&addr), &len,
                            SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
        switch (errno) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
            result.outcome = Accepted::NoneWaiting;
            break;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            result.outcome = Accepted::OutOfResources;
            break;
        default:
            result.outcome = Accepted::Failed;
        }
        return result;
    }
    setOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(s, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveIdleS);
    setOption(s, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveIntervalS);
    setOption(s, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
    result.outcome = Accepted::Connection;
    result.socket = s;
    result.host = peerHost(reinterpret_cast<const sockaddr *>(&addr));
    result.peer = result.host.toString().toLatin1();
    return result;
}

Received receive(Descriptor socket, char *buffer, std::int64_t size)
{
    Received result;
    const ssize_t n = ::recv(fd(socket), buffer, static_cast<std::size_t>(size), 0);
    if (n > 0) {
        result.outcome = Received::Data;
        result.count = n;
    } else if (n == 0) {
        result.outcome = Received::End;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        result.outcome = Received::WouldBlock;
    } else {
        result.outcome = Received::Error;
    }
    return result;
}

std::int64_t pending(Descriptor socket)
{
    int n = 0;
    if (::ioctl(fd(socket), FIONREAD, &n) != 0 || n < 0)
        return 0;
    return n;
}

std::int64_t send(Descriptor socket, const char *data, std::int64_t size)
{
    const ssize_t n = ::send(fd(socket), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return n;
}

void shutdownSending(Descriptor socket)
{
    ::shutdown(fd(socket), SHUT_WR);
}

void resetOnClose(Descriptor socket)
{
    const linger abortive{1, 0};
    ::setsockopt(fd(socket), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

} // namespace NativeSocket
