#pragma once
// The activity (job) log and the error log: one line per call, appended;
// each log bounded in size, and a log that cannot be written made known.

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <mutex>
#include <vector>

enum class LogFile { Job, Error };

// Builds one log line: timestamp, "-", text, CR LF.
QByteArray LogLine(QByteArrayView text, const QDateTime &localTime);

// Appends one line to the chosen log in the current directory. Opens, writes
// the whole line with one write and closes every time. A log that would pass
// its size limit with the line first becomes "<name>.1" (replacing the older
// one) and the line begins a new log, so no line is split between the two.
// A log that cannot be written is told once on standard error and through
// Log::problemChanged until it can be written again; error-log lines that
// are lost that way go to standard error each. Safe from any thread; the
// logs are written by one process at a time.
void WriteLog(QByteArrayView text, LogFile file);
// A line that belongs before those the open group holds already (a job's
// first line, whose figures are known only at its end): put first, with the
// time of the group's first line. Without an open group, as WriteLog().
void WriteLogFirst(QByteArrayView text, LogFile file);

// The lines of one job, written together when the group ends, so that jobs
// printed side by side on threads of their own never mix their lines. Each
// line keeps the time it was made. While a group is open on a thread,
// WriteLog on that thread adds to it.
class LogGroup
{
public:
    LogGroup();
    ~LogGroup();
    LogGroup(const LogGroup &) = delete;
    LogGroup &operator=(const LogGroup &) = delete;

    // What the group holds so far: the time of its first line as the log
    // shows it (empty while it has none), and the texts for one log.
    QByteArray firstTimestamp() const;
    QByteArrayList texts(LogFile file) const;

private:
    friend void WriteLog(QByteArrayView text, LogFile file);
    friend void WriteLogFirst(QByteArrayView text, LogFile file);
    friend class Log;
    struct Line
    {
        QByteArray line; // made, with its time
        LogFile file;
        QByteArray text; // as given
    };
    std::vector<Line> m_lines;
    LogGroup *m_outer;
};

// The logs' shared state: their size limit and whether they can be written.
class Log : public QObject
{
    Q_OBJECT
public:
    static constexpr std::int64_t DefaultSizeLimit = 1024 * 1024;

    // The process-wide logs; live as long as the process.
    static Log &instance();

    // The size a log may reach before it is renamed to "<name>.1".
    void setSizeLimit(std::int64_t bytes);

    // What is wrong with the logs now, one line per log that cannot be
    // written; empty while both can.
    QByteArray problem() const;

signals:
    // A log stopped or started again being writable; ask problem() for the
    // state. Emitted on the writing thread, after its line is done.
    void problemChanged();

private:
    friend void WriteLog(QByteArrayView text, LogFile file);
    friend void WriteLogFirst(QByteArrayView text, LogFile file);
    friend class LogGroup;
    Log() = default;
    // Each gives whether problem() changed.
    bool write(QByteArrayView text, LogFile file);
    bool writeGroup(const std::vector<LogGroup::Line> &lines);
    bool writeLine(const QByteArray &line, LogFile file); // under m_mutex
    QByteArray lineNow(QByteArrayView text);

    mutable std::mutex m_mutex;
    std::int64_t m_sizeLimit = DefaultSizeLimit;
    QByteArray m_problem[2]; // by LogFile; empty while that log is written
};
