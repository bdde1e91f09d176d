/*
 * Builds the bytes of an answer as strings and sends nothing itself. `head` comes first; if it was
 * given no content length, the body must follow as `chunk` results closed by `lastChunk`, because
 * the head has then announced chunked coding. Nothing is remembered between calls, so keeping that
 * order is up to the caller.
 */
#include "http/HttpResponse.h"

namespace {
constexpr char ServerName[] = "Vellomar";

void appendField(QByteArray &head, QByteArrayView name, QByteArrayView value)
{
    // Cleaning starts at this field's own first byte, so the line ends of earlier fields survive,
    // and it runs before this field's CR LF is added. A value "a\r\nb" comes out as "a", two
    // spaces and "b". Bytes are compared unsigned, which lets those from 0x80 on through.
    const qsizetype from = head.size();
    head += name;
    head += ": ";
    head += value;
    for (qsizetype i = from; i < head.size(); ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            head[i] = ' ';
    }
    head += "\r\n";
}
} // namespace

QByteArrayView HttpResponse::reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return {};
    }
}

QByteArray HttpResponse::head(int status, QByteArrayView contentType, std::optional<std::uint64_t> contentLength,
                              bool keepAlive, QList<QPair<QByteArray, QByteArray>> extra)
{
    QByteArray head = "HTTP/1.1 ";
    head += QByteArray::number(status);
    head += ' ';
    head += reasonPhrase(status);
    head += "\r\n";
    appendField(head, "Server", ServerName);
    if (!contentType.isEmpty())
        appendField(head, "Content-Type", contentType);
    // Exactly one of the two framing fields is written. A length of 0 is still a length: it gives
    // "Content-Length: 0", not chunks.
    if (contentLength)
        appendField(head, "Content-Length", QByteArray::number(qulonglong(*contentLength)));
    else
        appendField(head, "Transfer-Encoding", "chunked");
    appendField(head, "Connection", keepAlive ? "keep-alive" : "close");
    for (const auto &[name, value] : extra)
        appendField(head, name, value);
    head += "\r\n";
    return head;
}

QByteArray HttpResponse::continueLine()
{
    return QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n");
}

QByteArray HttpResponse::chunk(QByteArrayView data)
{
    if (data.isEmpty())
        return {};
    // The size is in hex without a prefix: 26 bytes of data start with "1a". The 4 reserved bytes
    // are the two line ends.
    QByteArray bytes = QByteArray::number(data.size(), 16);
    bytes.reserve(bytes.size() + data.size() + 4);
    bytes += "\r\n";
    bytes += data;
    bytes += "\r\n";
    return bytes;
}

QByteArray HttpResponse::lastChunk()
{
    // The zero size line, then the blank line that ends an empty trailer.
    return QByteArrayLiteral("0\r\n\r\n");
}
