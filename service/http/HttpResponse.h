#pragma once
// The bytes of an answer: a head, "100 Continue", and a body's chunks when
// its length is not known before it is sent.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <cstdint>
#include <optional>

class HttpResponse
{
public:
    // "HTTP/1.1 <status> <reason>", Server, Content-Type (left out when
    // empty), Content-Length, or Transfer-Encoding: chunked without a
    // length, Connection, the extra fields in their order, the blank line.
    // A control byte in a type or an extra field becomes a space: a value
    // that came from a request can never end the head early.
    static QByteArray head(int status, QByteArrayView contentType, std::optional<std::uint64_t> contentLength,
                           bool keepAlive, QList<QPair<QByteArray, QByteArray>> extra = {});
    static QByteArray continueLine();
    // One chunk of a chunked body; nothing for no data (an empty chunk
    // would end the body).
    static QByteArray chunk(QByteArrayView data);
    static QByteArray lastChunk();
    // The reason phrase of the statuses this server answers; empty for
    // others (the status line stays valid without one).
    static QByteArrayView reasonPhrase(int status);
};
