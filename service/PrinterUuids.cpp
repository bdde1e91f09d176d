#include "PrinterUuids.h"

#include "log/Log.h"
#include "log/Messages.h"
#include "printer/IppPrinter.h"
#include "table/ReplaceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {
constexpr char UrnPrefix[] = "urn:uuid:";
constexpr qsizetype UrnLength = 9 + 36;
// Far above any table; a file beyond it is not ours to read.
constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

bool isUrn(QByteArrayView text)
{
    return text.size() == UrnLength && text.startsWith(UrnPrefix)
        && !QUuid::fromString(QLatin1StringView(text.sliced(9))).isNull();
}
} // namespace

PrinterUuids::PrinterUuids(QString settingsFile) : m_file(fileFor(settingsFile)) {}

QString PrinterUuids::fileFor(const QString &settingsFile)
{
    return QDir::cleanPath(
        QFileInfo(settingsFile).dir().filePath(QString::fromLatin1(Msg::PrinterUuidsFile)));
}

void PrinterUuids::loadOnce()
{
    if (std::exchange(m_loaded, true))
        return;
    // Saves cut short by the end of an earlier run left their temporaries.
    RemoveLeftoverTemporaries(m_file);
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return;
    m_contents = file.read(MaxFileSize);
    for (QByteArrayView line : m_contents.split('\n')) {
        // Only the line end goes: a printer's name may end in a blank.
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype afterUrn = line.indexOf(' ');
        const qsizetype afterPort = afterUrn < 0 ? -1 : line.indexOf(' ', afterUrn + 1);
        if (afterPort < 0 || !isUrn(line.first(afterUrn)))
            continue;
        bool ok = false;
        const int port = line.sliced(afterUrn + 1, afterPort - afterUrn - 1).toInt(&ok);
        const QByteArrayView printer = line.sliced(afterPort + 1);
        if (!ok || port <= 0 || port > 65535 || printer.isEmpty())
            continue;
        m_known.try_emplace({printer.toByteArray(), port}, line.first(afterUrn).toByteArray());
    }
}

QByteArray PrinterUuids::uuidFor(const QByteArray &printer, std::int32_t port)
{
    loadOnce();
    const auto key = std::make_pair(printer, port);
    if (const auto found = m_known.find(key); found != m_known.end())
        return found->second;
    const QByteArray uuid = IppPrinter::uuidFor(printer, port);
    m_known.emplace(key, uuid);
    // Appended to what was read, so lines of a later version stay.
    QByteArray contents = m_contents;
    if (!contents.isEmpty() && !contents.endsWith('\n'))
        contents += "\r\n";
    contents += uuid + ' ' + QByteArray::number(port) + ' ' + printer + "\r\n";
    if (SaveFileContents(m_file, contents) == ReplaceResult::Done)
        m_contents = std::move(contents);
    else
        WriteLog(Msg::printerUuidNotSaved(QFile::encodeName(m_file), printer, port), LogFile::Error);
    return uuid;
}
