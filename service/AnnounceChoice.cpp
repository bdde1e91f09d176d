#include "AnnounceChoice.h"

#include "log/Messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace AnnounceChoice {

namespace {
constexpr char Key[] = "Announce=";
}

QString fileFor(const QString &settingsFile)
{
    return QFileInfo(settingsFile).dir().filePath(QString::fromLatin1(Msg::AnnounceChoiceFile));
}

bool read(const QString &settingsFile)
{
    QFile file(fileFor(settingsFile));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = file.read(64).trimmed();
    return line != QByteArray(Key) + '0';
}

bool write(const QString &settingsFile, bool on)
{
    QSaveFile file(fileFor(settingsFile));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray(Key) + (on ? "1" : "0") + "\r\n");
    return file.commit();
}

} // namespace AnnounceChoice
