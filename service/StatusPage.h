#pragma once
// The page a web browser gets when it points at a print port.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <cstdint>

// The one-line HTML page naming the printer and the port, with the server's
// time. The printer name goes in unchanged; charset names the code page the
// name is in. Where the port is announced on the network, the page also
// names what a printer dialog lists it as (announcedAs, in that code page,
// HTML-escaped here). Then, where given, what the printer is doing (state,
// in that code page, HTML-escaped here: PrinterState::text()). Then, where
// given, the port's IPP printer (ippPrinter: its URI, and what it takes when
// that is less than a phone needs; HTML-escaped here). Without them the page
// is as it always was.
QByteArray StatusPageText(QByteArrayView printerName, std::int64_t port,
                          const QDateTime &localTime, QByteArrayView charset,
                          QByteArrayView announcedAs = {}, QByteArrayView state = {},
                          QByteArrayView ippPrinter = {});

// The page for now, in the system's code page.
QByteArray StatusPageText(QByteArrayView printerName, std::int64_t port);

// The page as browsers accept it: an HTTP/1.0 response with the page as body.
QByteArray StatusPageReply(QByteArrayView printerName, std::int64_t port,
                           QByteArrayView announcedAs = {}, QByteArrayView state = {},
                           QByteArrayView ippPrinter = {});

// What the page says of the port's IPP printer: its URI by the way the
// browser came (authority: host and port), and, for a queue that converts
// nothing, that it takes only the printer's own bytes.
QByteArray IppPrinterLine(QByteArrayView authority, bool ownBytesOnly);
