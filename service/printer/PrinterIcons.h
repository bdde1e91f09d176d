#pragma once
// The printer's icons (printer-icons): PNG, 48, 128 and 512 pixels square,
// served by GET at /icon-48.png, /icon-128.png and /icon-512.png of each
// port, the same for every printer.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

class PrinterIcons
{
public:
    // The paths, in printer-icons' order (small to large).
    static const QList<QByteArray> &paths();
    // The whole HTTP answer for a request's target, or empty when the
    // target is no icon.
    static QByteArray reply(QByteArrayView target);
    // The request line's target of a GET ("GET /x HTTP/1.1" gives "/x").
    static QByteArray targetOf(QByteArrayView requestStart);
};
