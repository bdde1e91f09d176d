#pragma once
// The group a client counts in wherever clients are counted by address (the
// refusal lines, the fair share): an IPv4 client by its address, an IPv6
// client by its /64, since one subscriber or host usually has a whole /64 and
// can make itself as many addresses as it likes inside it. An IPv4 client of
// a dual-stack socket (::ffff:a.b.c.d) counts as IPv4.

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>

namespace PeerGroup {
// "192.0.2.7" or "2001:db8:1:2::/64". Text that is no address is its own
// group.
QByteArray of(const QHostAddress &address);
// The same for a client's address as the server writes it.
QByteArray of(QByteArrayView peer);
} // namespace PeerGroup
