#pragma once
// The command lines that the Unix desktop hand-offs start, built apart from
// starting them so that the choice of program can be checked.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace Desktop {

// A program and its arguments, started without a shell.
struct Command
{
    QString program;
    QStringList arguments;

    bool isValid() const { return !program.isEmpty(); }
};

// Gives the full path of an installed program, or an empty text.
using ExecutableLookup = std::function<QString(const QString &name)>;

// The first installed queue viewer, with the printer name as one argument;
// invalid when none is installed.
Command printerQueueCommand(const QByteArray &printerName, const ExecutableLookup &find);

// The printer's page of the local CUPS web interface, for when no queue
// viewer is installed.
QUrl printerQueuePage(const QByteArray &printerName);

// The first installed terminal emulator running the script through /bin/sh;
// invalid when none is installed.
Command terminalCommand(const QString &script, const ExecutableLookup &find);

} // namespace Desktop
