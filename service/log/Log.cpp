#include "log/Log.h"

#include "log/Messages.h"
#include "log/RegionalTime.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace {

struct CloseFile
{
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

int errorOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// Appends the line with one write; gives 0, or the errno of what failed.
int appendLine(const char *name, const QByteArray &line)
{
    errno = 0;
    // Binary append: the line lands byte for byte, other programs may read
    // the file meanwhile, and no handle stays open between lines.
    File f(std::fopen(name, "ab"));
    if (!f)
        return errorOr(EIO);
    std::setvbuf(f.get(), nullptr, _IONBF, 0); // the line goes out in one write
    errno = 0;
    const auto size = static_cast<std::size_t>(line.size());
    if (std::fwrite(line.constData(), 1, size, f.get()) != size)
        return errorOr(EIO);
    // Some file systems tell of a full disk only when the file is closed.
    errno = 0;
    if (std::fclose(f.release()) != 0)
        return errorOr(EIO);
    return 0;
}

// Makes room for the line: a log that would pass the limit with it becomes
// the one old log kept. A rename that fails leaves the log growing rather
// than losing lines.
void rotateFor(const char *name, const char *oldName, qsizetype lineSize, std::int64_t limit)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(name, ec);
    if (ec || size == 0 || size + static_cast<std::uintmax_t>(lineSize) <= static_cast<std::uintmax_t>(limit))
        return;
    // Windows does not rename onto an existing file.
    std::filesystem::remove(oldName, ec);
    std::filesystem::rename(name, oldName, ec);
}

void tellStandardError(const QByteArray &text)
{
    const QByteArray out = text + '\n';
    std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QByteArray LogLine(QByteArrayView text, const QDateTime &localTime)
{
    QByteArray line = RegionalTimestamp(localTime);
    line.reserve(line.size() + text.size() + 3);
    line += '-';
    line += text;
    line += "\r\n";
    return line;
}

namespace {
thread_local LogGroup *openGroup = nullptr;
} // namespace

LogGroup::LogGroup() : m_outer(std::exchange(openGroup, this)) {}

LogGroup::~LogGroup()
{
    openGroup = m_outer;
    Log &log = Log::instance();
    if (log.writeGroup(m_lines))
        emit log.problemChanged();
}

QByteArray LogGroup::firstTimestamp() const
{
    if (m_lines.empty())
        return {};
    const Line &first = m_lines.front();
    // The line is the time, "-", the text and CR LF.
    return first.line.left(first.line.size() - first.text.size() - 3);
}

QByteArrayList LogGroup::texts(LogFile file) const
{
    QByteArrayList out;
    for (const Line &l : m_lines)
        if (l.file == file)
            out += l.text;
    return out;
}

void WriteLogFirst(QByteArrayView text, LogFile file)
{
    if (!openGroup || openGroup->m_lines.empty()) {
        WriteLog(text, file);
        return;
    }
    // The line is the time, "-", the text and CR LF: the time goes.
    const QByteArray line = Log::instance().lineNow(text);
    auto &lines = openGroup->m_lines;
    lines.insert(lines.begin(), {openGroup->firstTimestamp() + line.right(text.size() + 3), file, text.toByteArray()});
}

void WriteLog(QByteArrayView text, LogFile file)
{
    if (openGroup) {
        openGroup->m_lines.push_back({Log::instance().lineNow(text), file, text.toByteArray()});
        return;
    }
    Log &log = Log::instance();
    // Outside the lock: a receiver may itself write to a log.
    if (log.write(text, file))
        emit log.problemChanged();
}

Log &Log::instance()
{
    static Log log;
    return log;
}

void Log::setSizeLimit(std::int64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    m_sizeLimit = bytes;
}

QByteArray Log::problem() const
{
    const std::lock_guard lock(m_mutex);
    QByteArrayList lines;
    for (const QByteArray &p : m_problem)
        if (!p.isEmpty())
            lines += p;
    return lines.join('\n');
}

bool Log::write(QByteArrayView text, LogFile file)
{
    // Lines come from the event loop and the spooler threads: one writer at
    // a time keeps each line whole, the lines in the order they were made,
    // and a rename never between another line's size check and its write.
    const std::lock_guard lock(m_mutex);
    return writeLine(LogLine(text, LocalTimeNow()), file);
}

QByteArray Log::lineNow(QByteArrayView text)
{
    // The time is read and formatted under the logs' lock, as for every
    // line: the C library's time zone state is shared by all threads.
    const std::lock_guard lock(m_mutex);
    return LogLine(text, LocalTimeNow());
}

bool Log::writeGroup(const std::vector<LogGroup::Line> &lines)
{
    // One lock for the whole group: no other line comes between.
    const std::lock_guard lock(m_mutex);
    bool changed = false;
    for (const LogGroup::Line &l : lines)
        changed = writeLine(l.line, l.file) || changed;
    return changed;
}

bool Log::writeLine(const QByteArray &line, LogFile file)
{
    const bool errorLog = file == LogFile::Error;
    const char *name = errorLog ? Msg::ErrorLogFile : Msg::JobLogFile;
    QByteArray &problem = m_problem[errorLog ? 1 : 0];

    rotateFor(name, errorLog ? Msg::ErrorLogOldFile : Msg::JobLogOldFile, line.size(), m_sizeLimit);
    const int failure = appendLine(name, line);
    if (failure == 0) {
        const bool recovered = !problem.isEmpty();
        problem.clear();
        return recovered;
    }

    const bool news = problem.isEmpty();
    if (news) {
        problem = Msg::logNotWritten(name, QByteArray::fromStdString(
                                               std::generic_category().message(failure)));
        tellStandardError(problem);
    }
    // An error line (a job that could not be kept, a failed print) is not
    // lost with its log.
    if (errorLog)
        tellStandardError(Msg::lineNotLogged(name, line.chopped(2)));
    return news;
}
