/*
 * Looks a file name up in an ordered list of folders and returns the first regular file found, as
 * an absolute path.
 */
#include "SideFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef VELLOMAR_INSTALLED_DATA_DIR
#error "VELLOMAR_INSTALLED_DATA_DIR must name the installed data folder"
#endif

namespace SideFiles {

QString installedFolder()
{
    return QString::fromUtf8(VELLOMAR_INSTALLED_DATA_DIR);
}

QStringList searchFolders()
{
    return {QCoreApplication::applicationDirPath(), installedFolder()};
}

QString find(const QString &name)
{
    if (name.isEmpty())
        return {};
    for (const QString &folder : searchFolders()) {
        const QFileInfo candidate(QDir(folder), name);
        // A folder of the same name is passed over and the search goes on.
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return {};
}

} // namespace SideFiles
