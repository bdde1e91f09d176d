#include "DesktopLauncher.h"

#include <QProcess>
#include <QStringList>

#include <windows.h>

namespace Desktop {

QString netstatScriptName()
{
    return QStringLiteral("Vellomar_netstat.bat");
}

void runNetstatScript(const QString &path)
{
    // The shell hands a batch file to the command interpreter.
    openFile(path);
}

void showPrinterQueue(const QByteArray &printerName)
{
    // The printer-interface entry opens the queue of \\COMPUTER\PRINTER.
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(computer, &size))
        size = 0;
    // The printer's network name goes as one argument of its own, quoted by
    // QProcess as the system's argument rules want it: a name holding quotes
    // or blanks never becomes part of the command.
    const QString target = QStringLiteral("\\\\") + QString::fromWCharArray(computer, static_cast<int>(size))
                           + QLatin1Char('\\') + QString::fromLocal8Bit(printerName);
    QProcess::startDetached(QStringLiteral("rundll32.exe"),
                            {QStringLiteral("printui.dll,PrintUIEntry"), QStringLiteral("/o"),
                             QStringLiteral("/n"), target});
}

} // namespace Desktop
