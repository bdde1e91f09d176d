/*
 * Text peers are parsed and handed to the address overload, so both forms of one client give the
 * same key.
 */
#include "net/PeerGroup.h"

#include "net/PlainAddress.h"

namespace PeerGroup {

QByteArray of(const QHostAddress &address)
{
    const QHostAddress plain = plainAddress(address);
    if (plain.protocol() != QAbstractSocket::IPv6Protocol)
        return plain.toString().toLatin1();
    Q_IPV6ADDR bytes = plain.toIPv6Address();
    // Bytes 8 to 15 are the host half; with them zeroed, 2001:db8:1:2::5 gives 2001:db8:1:2::/64.
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString().toLatin1() + "/64";
}

QByteArray of(QByteArrayView peer)
{
    const QHostAddress address(QString::fromLatin1(peer));
    if (address.isNull())
        return peer.toByteArray();
    return of(address);
}

} // namespace PeerGroup
