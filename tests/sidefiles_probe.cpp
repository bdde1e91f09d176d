// Prints, one line per argument, where SideFiles finds that side file when
// this program runs from wherever tst_sidefiles put a copy of it (an empty
// line when nowhere).

#include "SideFiles.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList names = QCoreApplication::arguments().mid(1);
    for (const QString &name : names)
        out << SideFiles::find(name) << '\n';
    return 0;
}
