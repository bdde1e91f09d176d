/*
 * Screens a Host value by length and character set, and completes an authority by finding its port
 * colon.
 */
#include "http/HttpAuthority.h"

#include <cctype>

namespace HttpAuthority {

QByteArray fromHostField(QByteArrayView host)
{
    if (host.size() > 255)
        return {};
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '['
              || c == ']' || c == '%'))
            return {};
    return host.toByteArray();
}

QByteArray withPort(QByteArrayView host, std::int32_t port)
{
    if (host.isEmpty())
        return "localhost:" + QByteArray::number(port);
    const bool bracketed = host.startsWith('[');
    const qsizetype bracketEnd = bracketed ? host.indexOf(']') : -1;
    // An IPv6 address has colons of its own, so the search starts at the bracket: "[::1]:80" gives
    // 5, not 1.
    const qsizetype portColon =
        bracketed ? (bracketEnd < 0 ? -1 : host.indexOf(':', bracketEnd)) : host.indexOf(':');
    if (portColon >= 0 && portColon + 1 < host.size())
        return host.toByteArray();
    // A colon with nothing after it is dropped first: "pc:" with 8080 becomes "pc:8080", not
    // "pc::8080".
    const QByteArrayView name = portColon >= 0 ? host.first(portColon) : host;
    return name.toByteArray() + ':' + QByteArray::number(port);
}

} // namespace HttpAuthority
