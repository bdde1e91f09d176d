#include "StatusPage.h"

#include "log/RegionalTime.h"
#include "log/SystemCodePage.h"

QByteArray StatusPageText(QByteArrayView printerName, std::int64_t port,
                          const QDateTime &localTime, QByteArrayView charset)
{
    QByteArray page;
    page += "<Html><header><meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
    page += charset;
    page += "\"></header>";
    page += RegionalTimestamp(localTime);
    page += "<hr><b>printer:</b> ";
    page += printerName;
    page += "<br><b>port:</b> ";
    page += QByteArray::number(port);
    page += "<hr>";
    page += "</Html>";
    return page;
}

QByteArray StatusPageText(QByteArrayView printerName, std::int64_t port)
{
    return StatusPageText(printerName, port, LocalTimeNow(), SystemCharsetName());
}

QByteArray StatusPageReply(QByteArrayView printerName, std::int64_t port)
{
    const QByteArray charset = SystemCharsetName();
    const QByteArray body =
        StatusPageText(printerName, port, LocalTimeNow(), charset);
    QByteArray reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=";
    reply += charset;
    reply += "\r\nContent-Length: ";
    reply += QByteArray::number(body.size());
    reply += "\r\nConnection: close\r\n\r\n";
    reply += body;
    return reply;
}
