#include "log/RegionalTime.h"

#include <mutex>

#include <windows.h>

namespace {
// The system renders into the ANSI code page, as the rest of the texts are.
QByteArray render(int (WINAPI *format)(LCID, DWORD, const SYSTEMTIME *, LPCSTR, LPSTR, int),
                  DWORD flags, const SYSTEMTIME &st)
{
    char buffer[256];
    const int n = format(LOCALE_USER_DEFAULT, flags, &st, nullptr, buffer, sizeof buffer);
    // The count includes the closing NUL; 0 means failure.
    return n > 0 ? QByteArray(buffer, n - 1) : QByteArray();
}
} // namespace

QByteArray RegionalTimestamp(const QDateTime &localTime)
{
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(d.year());
    st.wMonth = static_cast<WORD>(d.month());
    st.wDayOfWeek = static_cast<WORD>(d.dayOfWeek() % 7);
    st.wDay = static_cast<WORD>(d.day());
    st.wHour = static_cast<WORD>(t.hour());
    st.wMinute = static_cast<WORD>(t.minute());
    st.wSecond = static_cast<WORD>(t.second());

    // The user's short date, and the long time (with seconds) of the
    // user's settings.
    QByteArray text = render(GetDateFormatA, DATE_SHORTDATE, st);
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0) {
        text += ' ';
        text += render(GetTimeFormatA, 0, st);
    }
    return text;
}

QByteArray RegionalTimestampNow()
{
    return RegionalTimestamp(LocalTimeNow());
}

QDateTime LocalTimeNow()
{
    // The C runtime's time zone state is shared here too.
    static std::mutex localTimes;
    const std::lock_guard lock(localTimes);
    return QDateTime::currentDateTime();
}

void UseUserRegionalTimeFormat()
{
    // Windows formats with the user's settings whenever LOCALE_USER_DEFAULT
    // is asked for; nothing to switch on.
}
