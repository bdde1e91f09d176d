#pragma once
// A client's address as the server compares and writes it: an IPv4 client
// of a dual-stack socket (::ffff:a.b.c.d) as IPv4, without an IPv6 scope.

#include <QHostAddress>

inline QHostAddress plainAddress(QHostAddress address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4);
    address.setScopeId(QString());
    return address;
}
