#include "log/JobRecord.h"

#include "log/Messages.h"

#include <QByteArrayList>

#include <optional>

namespace {
// The pieces of the job log's two lines of a job, as Msg::clientJob and
// Msg::printResult write them; a line's text follows its time and a "-".
const QByteArray JobStart = '-' + QByteArray(Msg::JobClientPiece);
const QByteArrayView Service = Msg::JobServicePiece;
const QByteArrayView Printer = Msg::JobPrinterPiece;
const QByteArrayView JobSize = Msg::JobSizePiece;
const QByteArray JobEnd = '-' + QByteArray(Msg::ResultClientPiece);
const QByteArrayView Result = Msg::ResultPiece;
const QByteArrayView ErrorAfterClient = " - ";

// A log line without its CR LF, split at the marker that follows its time
// (the "-" and the text's first piece).
struct LogLineParts
{
    QByteArrayView time;
    QByteArrayView rest; // after the marker
};

std::optional<LogLineParts> split(QByteArrayView line, QByteArrayView marker)
{
    const qsizetype at = line.indexOf(marker);
    if (at <= 0)
        return std::nullopt;
    return LogLineParts{line.first(at), line.sliced(at + marker.size())};
}

// "-Client: a, Service: p,  Printer: n, JobSize: s"
std::optional<JobRecord> readStart(QByteArrayView line)
{
    const auto parts = split(line, JobStart);
    if (!parts)
        return std::nullopt;
    const QByteArrayView text = parts->rest;
    const qsizetype service = text.indexOf(Service);
    const qsizetype printer = text.indexOf(Printer, service + 1);
    const qsizetype size = text.lastIndexOf(JobSize);
    if (service < 0 || printer < 0 || size < printer)
        return std::nullopt;
    JobRecord job;
    bool portOk = false;
    bool sizeOk = false;
    job.time = parts->time.toByteArray();
    job.client = text.first(service).toByteArray();
    const qsizetype portAt = service + Service.size();
    job.port = text.sliced(portAt, printer - portAt).toLongLong(&portOk);
    const qsizetype nameAt = printer + Printer.size();
    job.printer = text.sliced(nameAt, size - nameAt).toByteArray();
    job.size = text.sliced(size + JobSize.size()).toULongLong(&sizeOk);
    if (!portOk || !sizeOk)
        return std::nullopt;
    return job;
}

// "-Client=a, PrintRezult=r": the client and the time, and the result.
struct JobEndLine
{
    QByteArray time;
    QByteArray client;
    bool printed = false;
};

std::optional<JobEndLine> readEnd(QByteArrayView line)
{
    const auto parts = split(line, JobEnd);
    if (!parts)
        return std::nullopt;
    const QByteArrayView text = parts->rest;
    const qsizetype result = text.lastIndexOf(Result);
    if (result < 0)
        return std::nullopt;
    const QByteArrayView digit = text.sliced(result + Result.size());
    if (digit != "0" && digit != "1")
        return std::nullopt;
    return JobEndLine{parts->time.toByteArray(), text.first(result).toByteArray(), digit == "1"};
}

QList<QByteArrayView> lines(QByteArrayView text)
{
    QList<QByteArrayView> out;
    while (!text.isEmpty()) {
        qsizetype end = text.indexOf('\n');
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.first(end);
        if (line.endsWith('\r'))
            line.chop(1);
        out += line;
        text = text.sliced(std::min(end + 1, text.size()));
    }
    return out;
}

// The text of an error line of that client written at one of those times.
QByteArrayList errorsOf(const QList<QByteArrayView> &errorLines, const QByteArray &client,
                        const QByteArray &start, const QByteArray &end)
{
    QByteArrayList found;
    const QByteArray ofClient = client + ErrorAfterClient.toByteArray();
    const QByteArray marker = '-' + ofClient;
    for (QByteArrayView line : errorLines) {
        const auto parts = split(line, marker);
        if (parts && (parts->time == start || parts->time == end))
            found += ofClient + parts->rest.toByteArray();
    }
    return found;
}
} // namespace

std::vector<JobRecord> JobRecord::fromLogs(QByteArrayView jobLog, QByteArrayView errorLog,
                                           std::size_t keep)
{
    struct Found
    {
        JobRecord job;
        QByteArray endTime;
    };
    std::vector<Found> found;
    std::optional<JobRecord> open;
    for (QByteArrayView line : lines(jobLog)) {
        if (auto start = readStart(line)) {
            open = std::move(start);
            continue;
        }
        const auto end = readEnd(line);
        // A job's two lines stand together: anything else between them, or
        // a result of another client, leaves the job unknown.
        if (end && open && end->client == open->client) {
            open->printed = end->printed;
            found.push_back({std::move(*open), end->time});
        }
        open.reset();
    }

    // The error log is searched once per failed job: for the kept ones only,
    // so that a long run of failures costs no more than the jobs shown.
    const std::size_t first = found.size() > keep ? found.size() - keep : 0;
    const QList<QByteArrayView> errorLines = lines(errorLog);
    std::vector<JobRecord> jobs;
    jobs.reserve(found.size() - first);
    for (std::size_t i = first; i < found.size(); ++i) {
        JobRecord &job = found[i].job;
        if (!job.printed)
            job.error = joinErrors(errorsOf(errorLines, job.client, job.time, found[i].endTime));
        jobs.push_back(std::move(job));
    }
    return jobs;
}

QByteArray JobRecord::joinErrors(const QList<QByteArray> &texts)
{
    return QByteArrayList(texts).join("; ");
}
