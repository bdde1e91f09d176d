#include "net/NativeSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <climits>

namespace NativeSocket {

namespace {
// A client that vanished without closing (power cut, cable pulled) is found
// out after about two minutes of silence: first probe after a minute, then
// probes ten seconds apart (Windows sends ten of them; the count cannot be
// set on every version).
constexpr ULONG KeepAliveIdleMs = 60 * 1000;
constexpr ULONG KeepAliveIntervalMs = 10 * 1000;

SOCKET sock(Descriptor socket)
{
    return static_cast<SOCKET>(socket);
}

// Winsock is started once for the process and left running: Qt's own
// sockets share it.
void startWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
}

void setOption(SOCKET socket, int level, int name, int value)
{
    ::setsockopt(socket, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

void setNonBlocking(SOCKET socket)
{
    u_long on = 1;
    ::ioctlsocket(socket, static_cast<long>(FIONBIO), &on);
}


int clampToInt(std::int64_t size)
{
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

SOCKET newSocket(int family)
{
    // Not inherited by programs the process starts (the desktop's helpers).
    return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
} // namespace

void close(Descriptor socket)
{
    ::closesocket(sock(socket));
}

Descriptor listenTcp(std::uint16_t port, QString *error)
{
    startWinsock();
    auto fail = [&](SOCKET socket) {
        *error = qt_error_string(WSAGetLastError());
        if (socket != INVALID_SOCKET)
            ::closesocket(socket);
        return Invalid;
    };

    SOCKET s = newSocket(AF_INET6);
    if (s != INVALID_SOCKET) {
        // One socket for both families.
        setOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 0);
        // Windows lets a second socket take a port held with SO_REUSEADDR;
        // the exclusive use keeps another program from stealing ours, and
        // a restarted service still binds while old connections linger.
        setOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        addr.sin6_port = htons(port);
        if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return fail(s);
    } else if (WSAGetLastError() == WSAEAFNOSUPPORT) {
        // A system without IPv6.
        s = newSocket(AF_INET);
        if (s == INVALID_SOCKET)
            return fail(s);
        setOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(port);
        if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return fail(s);
    } else {
        return fail(s);
    }
    setNonBlocking(s);
    // A burst waits in the system's queue rather than being reset.
    if (::listen(s, SOMAXCONN) != 0)
        return fail(s);
    return static_cast<Descriptor>(s);
}

Accepted accept(Descriptor listener)
{
    Accepted result;
    sockaddr_storage addr{};
    int len = sizeof addr;
    // The address comes with the accept, so it is known even for a client
    // that has reset the connection since.
    const SOCKET s = ::accept(sock(listener), reinterpret_cast<sockaddr *>(&addr), &len);
    if (s == INVALID_SOCKET) {
        switch (WSAGetLastError()) {
        case WSAEWOULDBLOCK:
        case WSAEINTR:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            result.outcome = Accepted::NoneWaiting;
            break;
        case WSAEMFILE:
        case WSAENOBUFS:
            result.outcome = Accepted::OutOfResources;
            break;
        default:
            result.outcome = Accepted::Failed;
        }
        return result;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // The accepted socket takes over the listener's event selection: its
    // events would reach the event loop before the connection's own notifier
    // exists, and be dropped there. Cleared here; the notifier's selection
    // then reports what has happened so far.
    ::WSAAsyncSelect(s, nullptr, 0, 0);
    setNonBlocking(s);
    tcp_keepalive keepAlive{1, KeepAliveIdleMs, KeepAliveIntervalMs};
    DWORD returned = 0;
    if (::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned,
                   nullptr, nullptr) != 0)
        setOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
    result.outcome = Accepted::Connection;
    result.socket = static_cast<Descriptor>(s);
    result.host = peerHost(reinterpret_cast<const sockaddr *>(&addr));
    result.peer = result.host.toString().toLatin1();
    return result;
}

Received receive(Descriptor socket, char *buffer, std::int64_t size)
{
    Received result;
    const int n = ::recv(sock(socket), buffer, clampToInt(size), 0);
    if (n > 0) {
        result.outcome = Received::Data;
        result.count = n;
    } else if (n == 0) {
        result.outcome = Received::End;
    } else {
        const int error = WSAGetLastError();
        result.outcome = error == WSAEWOULDBLOCK || error == WSAEINTR ? Received::WouldBlock
                                                                      : Received::Error;
    }
    return result;
}

std::int64_t pending(Descriptor socket)
{
    u_long n = 0;
    if (::ioctlsocket(sock(socket), FIONREAD, &n) != 0)
        return 0;
    return static_cast<std::int64_t>(n);
}

std::int64_t send(Descriptor socket, const char *data, std::int64_t size)
{
    // Windows never raises a signal for a closed peer.
    const int n = ::send(sock(socket), data, clampToInt(size), 0);
    if (n == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return n;
}

void shutdownSending(Descriptor socket)
{
    ::shutdown(sock(socket), SD_SEND);
}

void resetOnClose(Descriptor socket)
{
    const linger abortive{1, 0};
    ::setsockopt(sock(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive),
                 sizeof abortive);
}

} // namespace NativeSocket
