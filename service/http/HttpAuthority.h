#pragma once
// The host and port a client reached us by, as they go back into the URIs
// we hand it (the IPP printer's, the page's): taken from its Host field.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace HttpAuthority {
// The Host field's value when it is fit to go into a URI (a name, an IPv4
// address or a bracketed IPv6 one, and a port); empty otherwise.
QByteArray fromHostField(QByteArrayView host);
// host with our port added when it names none (ipp:// and http:// would
// then mean 631 and 80); a port it names is kept: behind a forwarded port
// the client knows the way to us better than we do. Empty host: "localhost".
QByteArray withPort(QByteArrayView host, std::int32_t port);
} // namespace HttpAuthority
