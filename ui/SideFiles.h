#pragma once

// Where the window finds the files it opens that are not part of the program
// itself: the help page and the port check. They lie beside the executable in
// a build folder or an unpacked zip, and in the program's data folder
// (share/vellomar) once installed.

#include <QString>
#include <QStringList>

namespace SideFiles {

// The installed data folder, fixed when the program is built
// ("/usr/share/vellomar" for the Debian package).
QString installedFolder();

// The folders looked in, in this order: the executable's own folder, then the
// installed data folder.
QStringList searchFolders();

// The full path of the regular file NAME in the first of searchFolders() that
// holds it, or an empty string when none does.
QString find(const QString &name);

} // namespace SideFiles
