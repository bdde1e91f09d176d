/*
 * Builds the status page as bytes and, for a browser, wraps it in an HTTP response. Both shorter
 * entry points go through the full StatusPageText, adding the current time and the system's
 * charset. The optional parts appear in a fixed order, and an empty one leaves out its label too.
 */
#include "StatusPage.h"

#include "log/RegionalTime.h"
#include "log/SystemCodePage.h"

namespace {

// Works byte by byte and leaves single quotes as they are, so the result fits element text or a
// double-quoted attribute, not a single-quoted one.
QByteArray escapedHtml(QByteArrayView text)
{
    QByteArray out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

QByteArray StatusPageText(QByteArrayView printerName, std::int64_t port,
                          const QDateTime &localTime, QByteArrayView charset,
                          QByteArrayView announcedAs, QByteArrayView state, QByteArrayView ippPrinter)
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
    if (!announcedAs.isEmpty()) {
        // How printer dialogs on the network find it (DNS-SD).
        page += "<br><b>found on the network as:</b> ";
        page += escapedHtml(announcedAs);
    }
    if (!state.isEmpty()) {
        page += "<br><b>state:</b> ";
        page += escapedHtml(state);
    }
    if (!ippPrinter.isEmpty()) {
        // The address a phone or a driverless computer adds it by.
        page += "<br><b>IPP printer:</b> ";
        page += escapedHtml(ippPrinter);
    }
    page += "<hr>";
    page += "</Html>";
    return page;
}

QByteArray StatusPageText(QByteArrayView printerName, std::int64_t port)
{
    return StatusPageText(printerName, port, LocalTimeNow(), SystemCharsetName());
}

QByteArray StatusPageReply(QByteArrayView printerName, std::int64_t port, QByteArrayView announcedAs,
                           QByteArrayView state, QByteArrayView ippPrinter)
{
    // Taken once, so that the HTTP header and the page's meta tag name the same charset.
    const QByteArray charset = SystemCharsetName();
    const QByteArray body =
        StatusPageText(printerName, port, LocalTimeNow(), charset, announcedAs, state, ippPrinter);
    QByteArray reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=";
    reply += charset;
    reply += "\r\nContent-Length: ";
    // Counts the body's bytes only, so the body has to be complete before the headers are written.
    reply += QByteArray::number(body.size());
    reply += "\r\nConnection: close\r\n\r\n";
    reply += body;
    return reply;
}

QByteArray IppPrinterLine(QByteArrayView authority, bool ownBytesOnly)
{
    // The authority goes in unescaped: StatusPageText escapes its ippPrinter text, and doing it
    // here too would escape it twice.
    QByteArray line = "ipp://" + authority.toByteArray() + "/ipp/print";
    if (ownBytesOnly)
        line += " (the printer's own language only: the queue has no driver)";
    return line;
}
