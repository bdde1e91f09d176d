/*
 * Keeps one on/off choice as a single line, Announce=1 or Announce=0, in a file in the settings
 * file's folder. read() and write() both get the path from fileFor(), so they always agree on the
 * place.
 */
#include "AnnounceChoice.h"

#include "log/Log.h"
#include "log/Messages.h"
#include "table/ReplaceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace AnnounceChoice {

namespace {
constexpr char Key[] = "Announce=";
}

QString fileFor(const QString &settingsFile)
{
    return QDir::cleanPath(
        QFileInfo(settingsFile).dir().filePath(QString::fromLatin1(Msg::AnnounceChoiceFile)));
}

bool read(const QString &settingsFile)
{
    QFile file(fileFor(settingsFile));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = file.read(64).trimmed();
    // Only exactly Announce=0, once the line end is trimmed, turns announcing off. An empty or
    // garbled file means on.
    return line != QByteArray(Key) + '0';
}

bool write(const QString &settingsFile, bool on)
{
    // Saved as the table is: never half a file, and the file stays whose it was.
    const QString name = fileFor(settingsFile);
    if (SaveFileContents(name, QByteArray(Key) + (on ? "1" : "0") + "\r\n") == ReplaceResult::Done)
        return true;
    WriteLog(Msg::announceChoiceNotSaved(QFile::encodeName(name), on), LogFile::Error);
    return false;
}

} // namespace AnnounceChoice
