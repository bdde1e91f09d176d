#pragma once
// The activity (job) log and the error log: one line per call, appended.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

enum class LogFile { Job, Error };

// Builds one log line: timestamp, "-", text, CR LF.
QByteArray LogLine(QByteArrayView text, const QDateTime &localTime);

// Appends one line to the chosen log in the current directory. Opens, writes
// the whole line with one write and closes every time; never reports failure.
// Safe from any thread.
void WriteLog(QByteArrayView text, LogFile file);
