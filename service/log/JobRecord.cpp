#include "log/JobRecord.h"

#include "log/Messages.h"

#include <QByteArrayList>
#include <QHash>
#include <QSet>

#include <algorithm>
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

// "-SpoolerJob=12, Printer=P, Client=C, Service=9100, HandedOver=T,
// Outcome=word (reasons)": read from the right, as only the printer's name,
// the leftmost piece, may hold the others' text.
const QByteArray OutcomeStart = '-' + QByteArray(Msg::OutcomeJobPiece);

struct OutcomeLine
{
    int spoolerJobId = 0;
    QByteArray key; // the job's client, port, printer and start time
    JobOutcome outcome = JobOutcome::Unknown;
    QByteArray reason;
};

QByteArray jobKey(QByteArrayView client, std::int64_t port, QByteArrayView printer, QByteArrayView time)
{
    return client.toByteArray() + '\n' + QByteArray::number(port) + '\n' + printer.toByteArray() + '\n'
        + time.toByteArray();
}

std::optional<OutcomeLine> readOutcome(QByteArrayView line)
{
    const auto parts = split(line, OutcomeStart);
    if (!parts)
        return std::nullopt;
    const QByteArrayView text = parts->rest;
    const auto before = [&text](QByteArrayView piece, qsizetype end) {
        return end < 0 ? -1 : text.first(end).lastIndexOf(piece);
    };
    const qsizetype outcome = before(Msg::OutcomePiece, text.size());
    const qsizetype time = before(Msg::OutcomeTimePiece, outcome);
    const qsizetype service = before(Msg::OutcomeServicePiece, time);
    const qsizetype client = before(Msg::OutcomeClientPiece, service);
    const qsizetype printer = text.indexOf(QByteArrayView(Msg::OutcomePrinterPiece));
    if (printer < 0 || client < printer)
        return std::nullopt;
    const auto between = [&text](qsizetype from, QByteArrayView piece, qsizetype to) {
        from += piece.size();
        return text.sliced(from, to - from);
    };
    bool idOk = false;
    bool portOk = false;
    OutcomeLine read;
    read.spoolerJobId = text.first(printer).toInt(&idOk);
    const std::int64_t port = between(service, Msg::OutcomeServicePiece, time).toLongLong(&portOk);
    if (!idOk || !portOk)
        return std::nullopt;
    read.key = jobKey(between(client, Msg::OutcomeClientPiece, service), port,
                      between(printer, Msg::OutcomePrinterPiece, client),
                      between(time, Msg::OutcomeTimePiece, outcome));
    QByteArrayView word = text.sliced(outcome + QByteArrayView(Msg::OutcomePiece).size());
    if (const qsizetype open = word.indexOf(" ("); open >= 0 && word.endsWith(')')) {
        read.reason = word.sliced(open + 2).chopped(1).toByteArray();
        word = word.first(open);
    }
    if (word == Msg::OutcomeCompleted)
        read.outcome = JobOutcome::Completed;
    else if (word == Msg::OutcomeAborted)
        read.outcome = JobOutcome::Aborted;
    else if (word == Msg::OutcomeCancelled)
        read.outcome = JobOutcome::Cancelled;
    else if (word != Msg::OutcomeUnknown)
        return std::nullopt;
    return read;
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

// ---- The error log ----
// The lines a job's own steps write to the error log, after its client: a
// failed job writes one failure line, a job the stop cut the cancel line
// right after it. A spooler line writes a job's lines together, and jobs in
// the order of the job log, so the error lines of one client's jobs stand
// in the order of its jobs; the failure line is where one job's lines begin.
enum class ErrorKind { Failure, Cancel };

struct ErrorPiece
{
    QByteArrayView piece;
    ErrorKind kind;
    bool endsLine; // nothing follows it
};

const ErrorPiece ErrorPieces[] = {
    {Msg::OpenPrinterFailedPiece, ErrorKind::Failure, false},
    {Msg::StartDocFailedPiece, ErrorKind::Failure, true},
    {Msg::StartPageFailedPiece, ErrorKind::Failure, true},
    {Msg::WriteFailedPiece, ErrorKind::Failure, true},
    {Msg::EndPageFailedPiece, ErrorKind::Failure, true},
    {Msg::EndDocFailedPiece, ErrorKind::Failure, true},
    {Msg::ByteCountMismatchPiece, ErrorKind::Failure, true},
    {Msg::JobNotKeptPiece, ErrorKind::Failure, false},
    {Msg::LineNotStartedPiece, ErrorKind::Failure, false},
    {Msg::CancelledAtStopPiece, ErrorKind::Cancel, false},
};

struct ErrorLine
{
    QByteArrayView time;
    QByteArrayView client;
    QByteArrayView text; // from the client on, as a record shows it
    ErrorKind kind;
};

bool isClient(const QSet<QByteArray> &clients, QByteArrayView text)
{
    return clients.contains(QByteArray::fromRawData(text.data(), text.size()));
}

// An error line of a job of one of those clients. Before the piece stand
// the time, "-" and the client; the time may hold "-" (a date), an address
// only in a zone's name, so the shortest of the clients that fits is it.
std::optional<ErrorLine> readError(QByteArrayView line, const QSet<QByteArray> &clients)
{
    std::optional<ErrorLine> found;
    qsizetype foundAt = line.size();
    for (const ErrorPiece &p : ErrorPieces) {
        const qsizetype at = p.endsLine ? (line.endsWith(p.piece) ? line.size() - p.piece.size() : -1)
                                        : line.indexOf(p.piece);
        // The first piece of the line is the line's: a printer's name may
        // hold another's text.
        if (at < 0 || at >= foundAt)
            continue;
        const QByteArrayView before = line.first(at);
        for (qsizetype dash = before.lastIndexOf('-'); dash > 0; dash = before.lastIndexOf('-', dash - 1)) {
            if (isClient(clients, before.sliced(dash + 1))) {
                found = ErrorLine{before.first(dash), before.sliced(dash + 1), line.sliced(dash + 1), p.kind};
                foundAt = at;
                break;
            }
        }
    }
    return found;
}

// Whether a cancel line names that job: the job the stop cut, rather than
// the next one of its printer, cancelled before it began.
bool cancelsJob(QByteArrayView text, const JobRecord &job)
{
    const QByteArrayView rest = text.sliced(job.client.size() + qsizetype(sizeof Msg::CancelledAtStopPiece) - 1);
    const qsizetype size = rest.lastIndexOf(QByteArrayView(Msg::JobSizePiece));
    if (size < 0)
        return false;
    bool ok = false;
    const std::uint64_t bytes = rest.sliced(size + qsizetype(sizeof Msg::JobSizePiece) - 1).toULongLong(&ok);
    return ok && rest.first(size) == job.printer && bytes == job.size;
}

// The lines of one job: its failure line, and the cancel line of its client
// that came right after it, if any.
struct ErrorBlock
{
    QList<QByteArrayView> texts;
    QByteArrayView client;
};

QByteArray clientAndTime(QByteArrayView client, QByteArrayView time)
{
    return client.toByteArray() + '\n' + time.toByteArray();
}

// The error log's jobs' lines, and where each client's of each time are.
class ErrorBlocks
{
public:
    ErrorBlocks(QByteArrayView errorLog, const QSet<QByteArray> &clients)
    {
        bool mayFollow = false; // a cancel line may join the last block
        for (QByteArrayView line : lines(errorLog)) {
            const std::optional<ErrorLine> e = readError(line, clients);
            if (!e) {
                mayFollow = false;
                continue;
            }
            if (e->kind == ErrorKind::Cancel) {
                if (mayFollow && m_blocks.back().client == e->client) {
                    m_blocks.back().texts += e->text;
                    place(e->client, e->time);
                }
                // Alone: a job cancelled before it began has no job lines.
                mayFollow = false;
                continue;
            }
            m_blocks.push_back({{e->text}, e->client});
            place(e->client, e->time);
            mayFollow = true;
        }
    }

    // The first block of the client after `from` that holds a line of one
    // of those times; -1 when there is none.
    int find(QByteArrayView client, std::initializer_list<QByteArrayView> times, int from) const
    {
        int first = -1;
        for (QByteArrayView time : times) {
            const auto it = m_byClientAndTime.constFind(clientAndTime(client, time));
            if (it == m_byClientAndTime.cend())
                continue;
            const auto at = std::lower_bound(it->begin(), it->end(), from);
            if (at != it->end() && (first < 0 || *at < first))
                first = *at;
        }
        return first;
    }

    QByteArray errorOf(int block, const JobRecord &job) const
    {
        QByteArrayList texts;
        for (QByteArrayView text : m_blocks[std::size_t(block)].texts) {
            if (texts.isEmpty() || cancelsJob(text, job))
                texts += text.toByteArray();
        }
        return JobRecord::joinErrors(texts);
    }

private:
    void place(QByteArrayView client, QByteArrayView time)
    {
        std::vector<int> &blocks = m_byClientAndTime[clientAndTime(client, time)];
        const int block = int(m_blocks.size()) - 1;
        if (blocks.empty() || blocks.back() != block)
            blocks.push_back(block);
    }

    std::vector<ErrorBlock> m_blocks;
    QHash<QByteArray, std::vector<int>> m_byClientAndTime; // blocks in order
};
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
    QHash<QByteArray, std::vector<OutcomeLine>> outcomes; // by the job's key
    for (QByteArrayView line : lines(jobLog)) {
        if (auto outcome = readOutcome(line)) {
            outcomes[outcome->key].push_back(std::move(*outcome));
            open.reset();
            continue;
        }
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

    // Each failed job takes the first lines of its client, at its start or
    // end time, after those of the client's jobs before it: two jobs of one
    // client in one second never share nor swap their lines. Every failed
    // job takes its lines, so that the kept ones find theirs; only the kept
    // ones' are made into text.
    QSet<QByteArray> clients;
    for (const Found &f : found) {
        if (!f.job.printed)
            clients.insert(f.job.client);
    }
    const ErrorBlocks blocks(errorLog, clients);
    // The spooler numbers the jobs it takes in order, and a printer's jobs
    // are handed over in order: of the jobs of one key, the earlier has the
    // lower number.
    for (auto &lines : outcomes) {
        std::sort(lines.begin(), lines.end(),
                  [](const OutcomeLine &a, const OutcomeLine &b) { return a.spoolerJobId < b.spoolerJobId; });
        std::reverse(lines.begin(), lines.end()); // taken from the back
    }
    QHash<QByteArray, int> next; // by client: the first block its next job may take
    const std::size_t first = found.size() > keep ? found.size() - keep : 0;
    std::vector<JobRecord> jobs;
    jobs.reserve(found.size() - first);
    for (std::size_t i = 0; i < found.size(); ++i) {
        JobRecord &job = found[i].job;
        if (job.printed) {
            const auto it = outcomes.find(jobKey(job.client, job.port, job.printer, job.time));
            if (it != outcomes.end() && !it->empty()) {
                job.spoolerJobId = it->back().spoolerJobId;
                job.outcome = it->back().outcome;
                job.outcomeReason = it->back().reason;
                it->pop_back();
            }
        } else {
            const int block = blocks.find(job.client, {job.time, found[i].endTime}, next.value(job.client));
            if (block >= 0) {
                next[job.client] = block + 1;
                if (i >= first)
                    job.error = blocks.errorOf(block, job);
            }
        }
        if (i >= first)
            jobs.push_back(std::move(job));
    }
    return jobs;
}

QByteArray JobRecord::joinErrors(const QList<QByteArray> &texts)
{
    return QByteArrayList(texts).join("; ");
}
