#include "log/Log.h"

#include "log/Messages.h"
#include "log/RegionalTime.h"

#include <cstdio>
#include <mutex>

QByteArray LogLine(QByteArrayView text, const QDateTime &localTime)
{
    QByteArray line = RegionalTimestamp(localTime);
    line.reserve(line.size() + text.size() + 3);
    line += '-';
    line += text;
    line += "\r\n";
    return line;
}

void WriteLog(QByteArrayView text, LogFile file)
{
    const char *name = file == LogFile::Error ? Msg::ErrorLogFile : Msg::JobLogFile;

    // Lines come from the event loop and the spooler thread: one writer at a
    // time keeps each line whole and the lines in the order they were made.
    static std::mutex writing;
    const std::lock_guard lock(writing);
    const QByteArray line = LogLine(text, QDateTime::currentDateTime());
    // Binary append: the line lands byte for byte, other programs may read or
    // write the file meanwhile, and no handle stays open between lines.
    std::FILE *f = std::fopen(name, "ab+");
    if (!f)
        return;
    std::setvbuf(f, nullptr, _IONBF, 0); // the line goes out in one write
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), f);
    std::fclose(f);
}
