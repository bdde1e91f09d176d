#pragma once
// Local date and time rendered with the user's regional settings.

#include <QByteArray>
#include <QDateTime>

// The short date, then, unless the time is exactly 00:00:00, a blank and the
// long time with seconds. Milliseconds are ignored.
QByteArray RegionalTimestamp(const QDateTime &localTime);

// The same for the clock's current local time.
QByteArray RegionalTimestampNow();

// The clock's current local time. Local times are read and formatted one at
// a time in the whole process: the C library's time zone state, which both
// touch, is shared by all threads (the event loop and the printers' threads
// all stamp lines and pages).
QDateTime LocalTimeNow();

// Makes the process follow the user's regional time format (LC_TIME on POSIX).
// Called once at program start; until then the "C" formats are used.
void UseUserRegionalTimeFormat();
