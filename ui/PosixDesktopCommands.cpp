/*
 * Goes through a fixed list of programs in order of preference and builds a command from the first
 * one the lookup finds. The lookup comes from the caller, and an empty Command tells that caller
 * to use its fallback.
 */
#include "PosixDesktopCommands.h"

#include <span>

namespace Desktop {

namespace {

struct Candidate
{
    const char *program;
    const char *option; // put before what is run; may be null
};

Command firstInstalled(std::span<const Candidate> candidates, const QStringList &run,
                       const ExecutableLookup &find)
{
    for (const Candidate &candidate : candidates) {
        const QString path = find(QString::fromLatin1(candidate.program));
        if (path.isEmpty())
            continue;
        QStringList arguments;
        if (candidate.option)
            arguments << QString::fromLatin1(candidate.option);
        // The full path found is used, not the bare name. With only konsole and xterm installed, a
        // script runs as konsole's path with "-e", "/bin/sh" and the script.
        return {path, arguments + run};
    }
    return {};
}

} // namespace

Command printerQueueCommand(const QByteArray &printerName, const ExecutableLookup &find)
{
    static constexpr Candidate viewers[] = {
        {"system-config-printer", "--show-jobs"},
        {"plasma-print-queue", nullptr},
        {"kde-print-queue", nullptr},
    };
    return firstInstalled(viewers, {QString::fromLocal8Bit(printerName)}, find);
}

QUrl printerQueuePage(const QByteArray &printerName)
{
    // Encoding keeps the name a single path segment: "Front Desk/2" becomes "Front%20Desk%2F2".
    return QUrl::fromEncoded("http://localhost:631/printers/" + QUrl::toPercentEncoding(printerName),
                             QUrl::StrictMode);
}

Command terminalCommand(const QString &script, const ExecutableLookup &find)
{
    // Debian's alternative first: it is the terminal the user chose.
    static constexpr Candidate terminals[] = {
        {"x-terminal-emulator", "-e"},
        {"gnome-terminal", "--"},
        {"konsole", "-e"},
        {"xfce4-terminal", "-x"},
        {"xterm", "-e"},
    };
    // Naming the shell lets the script run without its executable bit set.
    return firstInstalled(terminals, {QStringLiteral("/bin/sh"), script}, find);
}

} // namespace Desktop
