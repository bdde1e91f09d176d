#include "AllowFile.h"

#include "log/Log.h"
#include "log/Messages.h"

#include <QFile>

namespace AllowFile {

AccessInForce read()
{
    const QString name = QString::fromLatin1(Msg::AllowFile);
    if (!QFile::exists(name))
        return {AccessList(), Msg::accessLocalNetworks()};

    QFile file(name);
    QByteArray text;
    QByteArray problem;
    if (!file.open(QIODevice::ReadOnly))
        problem = file.errorString().toLocal8Bit();
    else if (file.size() > MaxSize)
        problem = "larger than " + QByteArray::number(MaxSize) + " bytes";
    else if (text = file.read(MaxSize + 1); file.error() != QFileDevice::NoError)
        problem = file.errorString().toLocal8Bit();
    if (!problem.isEmpty()) {
        WriteLog(Msg::allowFileUnreadable(problem), LogFile::Error);
        return {AccessList(), Msg::accessLocalNetworks()};
    }

    std::vector<AccessList::BadLine> badLines;
    AccessList list = AccessList::parse(text, &badLines);
    for (const AccessList::BadLine &bad : badLines)
        WriteLog(Msg::allowLineIgnored(bad.number, bad.text), LogFile::Error);
    const QByteArray description =
        Msg::accessFromFile(list.admitsEveryone(), list.admitsLocalNetworks(), list.rangeCount());
    return {std::move(list), description};
}

} // namespace AllowFile
