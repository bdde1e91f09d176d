/*
 * Picks the target out of a request's first line and, when its path is one of a fixed list,
 * answers with the matching PNG from the Qt resources.
 */
#include "printer/PrinterIcons.h"

#include "http/HttpResponse.h"

#include <QFile>

const QList<QByteArray> &PrinterIcons::paths()
{
    static const QList<QByteArray> all{"/icon-48.png", "/icon-128.png", "/icon-512.png"};
    return all;
}

QByteArray PrinterIcons::reply(QByteArrayView target)
{
    // A query or fragment does not change which icon is meant.
    const qsizetype end = std::min(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'),
                                   target.indexOf('#') < 0 ? target.size() : target.indexOf('#'));
    const QByteArray path = target.first(end).toByteArray();
    if (!paths().contains(path))
        return {};
    // Only a listed path gets here, so a request cannot name any other resource. The path brings
    // its own slash: ":/printer/icons/icon-48.png".
    QFile icon(QStringLiteral(":/printer/icons") + QString::fromLatin1(path));
    if (!icon.open(QIODevice::ReadOnly))
        return {};
    const QByteArray png = icon.readAll();
    return HttpResponse::head(200, "image/png", static_cast<std::uint64_t>(png.size()), false) + png;
}

QByteArray PrinterIcons::targetOf(QByteArrayView requestStart)
{
    const qsizetype lineEnd = requestStart.indexOf('\n');
    const QByteArrayView line = lineEnd < 0 ? requestStart : requestStart.first(lineEnd);
    // The word before the first space is skipped unchecked, so telling GET from other methods is
    // left to the caller.
    const qsizetype first = line.indexOf(' ');
    if (first < 0)
        return {};
    const QByteArrayView rest = line.sliced(first + 1);
    const qsizetype second = rest.indexOf(' ');
    // A query stays in the result, since reply cuts it off.
    return (second < 0 ? rest : rest.first(second)).toByteArray();
}
