/*
 * Looks for an installed program for each hand-off, starts it detached, and falls back to the
 * desktop's own handler when none is found or the start fails.
 */
#include "DesktopLauncher.h"
#include "PosixDesktopCommands.h"

#include <QProcess>
#include <QStandardPaths>

namespace Desktop {

namespace {

QString findInPath(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

} // namespace

QString netstatScriptName()
{
    return QStringLiteral("Vellomar_netstat.sh");
}

void runNetstatScript(const QString &path)
{
    const Command terminal = terminalCommand(path, findInPath);
    // Validity is tested first, so QProcess is never given an empty program name.
    if (!terminal.isValid() || !QProcess::startDetached(terminal.program, terminal.arguments))
        openFile(path);
}

void showPrinterQueue(const QByteArray &printerName)
{
    const Command viewer = printerQueueCommand(printerName, findInPath);
    if (!viewer.isValid() || !QProcess::startDetached(viewer.program, viewer.arguments))
        openUrl(printerQueuePage(printerName));
}

} // namespace Desktop
