/*
 * Decides which file a save may replace and clears away what interrupted saves left. Saving and
 * clean-up both take the name through savedFile(), so they agree on the folder where a linked file
 * and its temporaries lie. The clean-up cannot tell a leftover from the temporary of a save still
 * running, so the two must not overlap.
 */
#include "table/ReplaceFile.h"

#include "log/Messages.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Must equal the count of X's in the template from which ReplaceFileContents() names its
// temporary.
constexpr int RandomLetters = 6;

// The file a save of that name replaces.
QString savedFile(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.isSymLink() ? info.symLinkTarget() : fileName;
}

bool isLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Whether the name is one a temporary of that file bears.
bool isTemporaryOf(const QString &name, const QString &fileName)
{
    const QString start = fileName + QLatin1String(Msg::SavingPiece);
    if (name.size() != start.size() + RandomLetters || !name.startsWith(start))
        return false;
    for (qsizetype i = start.size(); i < name.size(); ++i) {
        if (!isLetterOrDigit(name[i]))
            return false;
    }
    return true;
}
} // namespace

ReplaceResult SaveFileContents(const QString &fileName, const QByteArray &bytes)
{
    const QFileInfo info(fileName);
    // isWritable() can be true for root even on a file of mode 0444, so the owner's write bit is
    // tested as well. A missing file passes and is created.
    if (info.isDir()
        || (info.exists() && (!info.isWritable() || !(info.permissions() & QFileDevice::WriteOwner))))
        return ReplaceResult::CannotCreate;
    return ReplaceFileContents(savedFile(fileName), bytes);
}

void RemoveLeftoverTemporaries(const QString &fileName)
{
    const QFileInfo target(savedFile(fileName));
    QDir folder = target.dir();
    const QString name = target.fileName();
    const QStringList candidates = folder.entryList(
        {name + QLatin1String(Msg::SavingPiece) + QLatin1Char('*')},
        QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System);
    // The pattern also matches longer endings, so each name is checked exactly before it is
    // removed.
    for (const QString &candidate : candidates) {
        if (isTemporaryOf(candidate, name))
            folder.remove(candidate);
    }
}
