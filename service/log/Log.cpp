#include "Log.h"

#include "Messages.h"
#include "RegionalTime.h"

#include <cstdio>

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
    const QByteArray line = LogLine(text, QDateTime::currentDateTime());
    const char *name = file == LogFile::Error ? Msg::ErrorLogFile : Msg::JobLogFile;

    // Binary append: the line lands byte for byte, other programs may read or
    // write the file meanwhile, and no handle stays open between lines.
    std::FILE *f = std::fopen(name, "ab+");
    if (!f)
        return;
    std::setvbuf(f, nullptr, _IONBF, 0); // the line goes out in one write
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), f);
    std::fclose(f);
}
