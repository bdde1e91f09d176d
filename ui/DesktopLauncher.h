#pragma once
// Hand-offs to the desktop: opening files and links, running the port check
// and showing a printer's queue. Each platform has its own implementation of
// the last three; none of them waits for what it starts or reports failure.

#include <QByteArray>
#include <QString>

class QUrl;

namespace Desktop {

// Opens a file with the program the desktop associates with its type.
void openFile(const QString &path);

// Opens a web page in the browser or a new message in the mail program.
void openUrl(const QUrl &url);

// The file name of the port-check script that lies beside the executable.
QString netstatScriptName();

// Runs the port-check script where the operator can read its output.
void runNetstatScript(const QString &path);

// Opens the system's queue window of one printer, named as the table holds it.
void showPrinterQueue(const QByteArray &printerName);

} // namespace Desktop
