#include "log/RegionalTime.h"

#include <clocale>
#include <ctime>
#include <mutex>

namespace {
// strftime() and the local clock read the time zone (tzset), whose state
// all threads share: one at a time.
std::mutex localTimes;

QByteArray format(const char *pattern, const std::tm &tm)
{
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return QByteArray(buffer, static_cast<qsizetype>(n));
}
} // namespace

QByteArray RegionalTimestamp(const QDateTime &localTime)
{
    const std::lock_guard lock(localTimes);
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
    return RegionalTimestamp(LocalTimeNow());
}

QDateTime LocalTimeNow()
{
    const std::lock_guard lock(localTimes);
    return QDateTime::currentDateTime();
}

void UseUserRegionalTimeFormat()
{
    std::setlocale(LC_TIME, "");
}
