#include "log/RegionalTime.h"

#include <clocale>
#include <ctime>
#include <mutex>

namespace {
// strftime() reads the time zone again on every call (tzset), which swaps
// state shared by all threads: the log lines and the status pages are
// formatted from several threads, one at a time.
std::mutex formatting;

QByteArray format(const char *pattern, const std::tm &tm)
{
    const std::lock_guard lock(formatting);
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return QByteArray(buffer, static_cast<qsizetype>(n));
}
} // namespace

QByteArray RegionalTimestamp(const QDateTime &localTime)
{
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    std::tm tm{};
    tm.tm_year = d.year() - 1900;
    tm.tm_mon = d.month() - 1;
    tm.tm_mday = d.day();
    tm.tm_wday = d.dayOfWeek() % 7;
    tm.tm_yday = d.dayOfYear() - 1;
    tm.tm_hour = t.hour();
    tm.tm_min = t.minute();
    tm.tm_sec = t.second();
    tm.tm_isdst = -1;

    // %x and %X are the locale's short date and its time with seconds.
    QByteArray text = format("%x", tm);
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0) {
        text += ' ';
        text += format("%X", tm);
    }
    return text;
}

QByteArray RegionalTimestampNow()
{
    return RegionalTimestamp(QDateTime::currentDateTime());
}

void UseUserRegionalTimeFormat()
{
    std::setlocale(LC_TIME, "");
}
