/*
 * Starts gs as a child process and blocks until it ends. Making a document and rendering one share
 * the same runner, which adds the switches for an unattended run and reports a failure as a
 * warning and false. Rendered pages travel through numbered PNG files in a temporary folder.
 */
#include "Ghostscript.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

bool run(const QStringList &arguments)
{
    QProcess gs;
    gs.setProcessChannelMode(QProcess::MergedChannels);
    gs.start(QStringLiteral("gs"), QStringList{QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"),
                                               QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER")}
                                       + arguments);
    // waitForFinished() is false as well when gs could not be started, so a missing executable
    // also ends here.
    if (!gs.waitForFinished(300000) || gs.exitStatus() != QProcess::NormalExit || gs.exitCode() != 0) {
        qWarning("gs %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), gs.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

namespace Ghostscript {

bool available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty();
}

bool make(const QString &path, const QString &device, int dpi, const QString &program, const QStringList &extra)
{
    // The extra arguments must stand before -c, since gs takes what follows it as PostScript.
    return run(QStringList{QStringLiteral("-sDEVICE=") + device, QStringLiteral("-r%1").arg(dpi),
                           QStringLiteral("-sOutputFile=") + path}
               + extra + QStringList{QStringLiteral("-c"), program});
}

QList<QImage> pages(const QString &path, int dpi)
{
    QTemporaryDir dir;
    if (!run({QStringLiteral("-sDEVICE=png16m"), QStringLiteral("-r%1").arg(dpi),
              QStringLiteral("-sOutputFile=") + dir.filePath(QStringLiteral("page-%03d.png")), path}))
        return {};
    QList<QImage> out;
    // gs numbers its files from 1, so the first missing number ends the list.
    for (int page = 1;; ++page) {
        const QString file = dir.filePath(QString::asprintf("page-%03d.png", page));
        if (!QFile::exists(file))
            break;
        out.append(QImage(file).convertToFormat(QImage::Format_RGB888));
    }
    return out;
}

} // namespace Ghostscript
