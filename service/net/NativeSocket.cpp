#include "net/NativeSocket.h"

namespace NativeSocket {

QHostAddress peerHost(const sockaddr *address)
{
    QHostAddress host(address);
    // An IPv4 client of the dual-stack socket appears as ::ffff:a.b.c.d.
    bool isV4 = false;
    const quint32 v4 = host.toIPv4Address(&isV4);
    if (isV4)
        host = QHostAddress(v4);
    return host;
}

} // namespace NativeSocket
