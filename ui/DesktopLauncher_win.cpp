#include "DesktopLauncher.h"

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
    char computer[100] = {};
    DWORD size = sizeof computer;
    GetComputerNameA(computer, &size);
    const QByteArray command = QByteArray("rundll32 printui.dll,PrintUIEntry /o /n\"\\\\")
                               + computer + '\\' + printerName + '"';
    WinExec(command.constData(), SW_SHOW);
}

} // namespace Desktop
