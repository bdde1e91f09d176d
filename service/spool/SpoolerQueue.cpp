#include "spool/SpoolerQueue.h"

#include "log/AppException.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "log/ProcessEnd.h"
#include "spool/PrintRaw.h"

#include <QFile>

#include <algorithm>
#include <system_error>
#include <cstdlib>

namespace {
// Beyond the grace: the spooler's waits notice the cancel, and the job is
// cancelled with the scheduler.
constexpr std::chrono::milliseconds ShutdownMargin = ProcessEnd::JobsCancelMargin;

std::uint64_t sizeOf(const PrintJob &job)
{
    return job.feed ? job.feed->size() : job.bytes ? job.bytes->size() : 0;
}

// Truncates the one copy file, so it holds the latest job copied; throws when the file cannot be
// opened or written whole.
void writeJobCopy(const JobStore &job)
{
    QFile file(QString::fromLatin1(Msg::JobCopyFile));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw VellomarError(Msg::cannotCreateFile(Msg::JobCopyFile));
    const bool copied = job.forEachPiece([&file](const char *data, std::size_t size) {
        const auto n = static_cast<qint64>(size);
        return n == 0 || file.write(data, n) == n;
    });
    // QFile buffers its writes, so a full disk may show only at the flush.
    if (!copied || !file.flush())
        throw VellomarError(Msg::streamWriteError());
}
} // namespace

SpoolerQueue::SpoolerQueue(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spooler(spooler)
{
    // Both signals are emitted from line threads; queued, their slots run on this object's thread,
    // where a line can be joined without joining itself.
    connect(this, &SpoolerQueue::resultsPosted, this, &SpoolerQueue::deliverResults, Qt::QueuedConnection);
    connect(this, &SpoolerQueue::lineWentIdle, this, &SpoolerQueue::endIdleLines, Qt::QueuedConnection);
}

SpoolerQueue::~SpoolerQueue()
{
    shutdown(std::chrono::milliseconds(0));
}

bool SpoolerQueue::isEnding(const PrinterLine &line) const
{
    const std::lock_guard lock(m_mutex);
    return line.ending;
}

// Gives the printer's running line or starts one; throws std::system_error when no thread can be
// had. The lock is released on return, so the line may be ending by the time the caller uses it.
SpoolerQueue::PrinterLine *SpoolerQueue::lineFor(const QByteArray &printer)
{
    const auto it = m_lines.find(printer);
    if (it != m_lines.end()) {
        // Joining also waits for the old line's letGo(), so that cannot close what the new line
        // opens.
        if (!isEnding(*it->second))
            return it->second.get();
        // Its thread has gone idle and is returning: let it go first.
        it->second->thread.join();
        m_lines.erase(it);
    }
    // Same exception type as a failed std::thread start, so submit() takes the same path.
    if (m_failLineStarts)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    auto line = std::make_unique<PrinterLine>();
    line->printer = printer;
    line->idleLimit = m_idleLimit;
    PrinterLine *raw = line.get();
    // The thread starts before the line is in the map: run() works through the raw pointer, which
    // stays valid when the unique_ptr moves. What it reads of the line is set above.
    line->thread = std::thread([this, raw] { run(*raw); });
    line->descriptor = DescriptorBudget::Token(1);
    const std::lock_guard lock(m_mutex);
    return m_lines.emplace(printer, std::move(line)).first->second.get();
}

void SpoolerQueue::submit(std::unique_ptr<PrintJob> job)
{
    for (;;) {
        PrinterLine *line = nullptr;
        try {
            line = lineFor(job->printerName);
        } catch (const std::system_error &error) {
            failUnstarted(std::move(job), QByteArray(error.what()));
            return;
        }
        // ending is looked at and the job queued under one lock. run() sets ending under that lock
        // and only with an empty queue, so no job lands in a line that has stopped taking them.
        const std::lock_guard lock(m_mutex);
        // A line that went idle just now takes no more jobs: it is started
        // anew.
        if (!line->ending) {
            line->queue.push_back(std::move(job));
            line->wake.notify_one();
            return;
        }
    }
}

void SpoolerQueue::failUnstarted(std::unique_ptr<PrintJob> job, const QByteArray &reason)
{
    // No thread to be had (the system's limit): this job fails, cleanly,
    // and the next one tries again.
    JobRecord record;
    handOver(*job, record, [&] {
        WriteLog(Msg::clientJob(job->client, job->port, job->printerName, sizeOf(*job)), LogFile::Job);
        WriteLog(Msg::printerLineNotStarted(job->client, job->printerName, reason), LogFile::Error);
        WriteLog(Msg::printResult(job->client, false), LogFile::Job);
        return false;
    });
    {
        const std::lock_guard lock(m_mutex);
        m_results.push_back({job->id, std::move(record)});
    }
    emit resultsPosted();
}

int SpoolerQueue::lineCount() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                          [](const auto &entry) { return !entry.second->ending; }));
}

// Limits the jobs printing or queued now. cancelAt() keeps the earlier time: a grace of 10 s
// followed by one of 0 ends them now, and the reverse order does not give them more time.
void SpoolerQueue::finishWithin(std::chrono::milliseconds grace)
{
    const auto at = JobCancel::Clock::now() + grace;
    const std::lock_guard lock(m_mutex);
    for (auto &[printer, line] : m_lines) {
        // current is cleared under this lock before its job is freed, so the pointer is good here.
        if (line->current)
            line->current->cancel.cancelAt(at);
        for (auto &job : line->queue)
            job->cancel.cancelAt(at);
    }
}

// Call with m_mutex held. A job moves from queue to current under one lock, so it is never missed
// in between.
bool SpoolerQueue::allIdle() const
{
    return std::all_of(m_lines.begin(), m_lines.end(), [](const auto &entry) {
        return !entry.second->current && entry.second->queue.empty();
    });
}

// Blocks for at most grace plus ShutdownMargin while jobs finish, then joins the threads; a second
// call, such as the destructor's, does nothing.
void SpoolerQueue::shutdown(std::chrono::milliseconds grace)
{
    if (m_ended)
        return;
    finishWithin(grace);
    {
        std::unique_lock lock(m_mutex);
        m_quit = true;
        for (auto &[printer, line] : m_lines)
            line->wake.notify_one();
        const bool ended = m_progress.wait_for(lock, grace + ShutdownMargin,
                                               [this] { return allIdle(); });
        if (!ended) {
            // A spooler call that ignores its time limits: the process cannot
            // end cleanly with a thread inside it, and waiting longer would
            // hang the stop. The table is saved by now.
            WriteLog(Msg::spoolerDidNotReturn(), LogFile::Error);
            ProcessEnd::endNow(EXIT_FAILURE);
        }
    }
    // Joined without the lock, since run() needs it to see m_quit and return.
    for (auto &[printer, line] : m_lines)
        line->thread.join();
    m_lines.clear();
    m_ended = true;
    // Called directly, as the event loop may not run again; a queued call that still comes finds
    // the list empty.
    deliverResults();
}

void SpoolerQueue::run(PrinterLine &line)
{
    for (;;) {
        std::unique_ptr<PrintJob> job;
        {
            std::unique_lock lock(m_mutex);
            // False only when the idle limit passed with no job and no quit.
            const bool woken = line.wake.wait_for(lock, line.idleLimit,
                                                  [&] { return m_quit || !line.queue.empty(); });
            if (line.queue.empty()) {
                // Quit is looked at only once the queue is empty, so jobs still waiting get a
                // result too, if only as cancelled.
                if (m_quit)
                    return;
                if (!woken) {
                    // Idle: the event loop ends the line (endIdleLines).
                    line.ending = true;
                    break;
                }
                continue;
            }
            job = std::move(line.queue.front());
            line.queue.pop_front();
            line.current = job.get();
        }
        JobRecord record;
        handOver(*job, record, [&] { return print(*job); });
        {
            // The result is stored in the same step that clears current, so once allIdle() holds,
            // shutdown() has every result to deliver.
            const std::lock_guard lock(m_mutex);
            m_results.push_back({job->id, std::move(record)});
            line.current = nullptr;
            job.reset();
        }
        m_progress.notify_all();
        emit resultsPosted();
    }
    // What the spooler keeps for the printer goes with its line.
    Guarded([&] { m_spooler.letGo(line.printer); });
    emit lineWentIdle();
}

void SpoolerQueue::handOver(PrintJob &job, JobRecord &record, const std::function<bool()> &print)
{
    record.client = job.client;
    record.port = job.port;
    record.printer = job.printerName;
    record.size = sizeOf(job);
    const LogGroup lines;
    Guarded([&] { record.printed = print(); });
    record.time = lines.firstTimestamp();
    record.spoolerJobId = job.spoolerJobId;
    if (record.printed && job.spoolerJobId > 0)
        record.outcome = JobOutcome::AtSpooler;
    if (!record.printed)
        record.error = JobRecord::joinErrors(lines.texts(LogFile::Error));
}

void SpoolerQueue::endIdleLines()
{
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        // A line lineFor() has already replaced is not ending, so a late signal leaves it alone.
        if (isEnding(*it->second)) {
            it->second->thread.join(); // returning already
            it = m_lines.erase(it);
        } else {
            ++it;
        }
    }
}

void SpoolerQueue::deliverResults()
{
    std::vector<Result> results;
    {
        const std::lock_guard lock(m_mutex);
        // Swapped out so that jobDone is emitted without the lock: a slot may call submit(), which
        // takes it. One call can deliver several results.
        results.swap(m_results);
    }
    for (const Result &result : results)
        emit jobDone(result.id, result.record);
}

bool SpoolerQueue::print(PrintJob &job)
{
    if (job.feed)
        return printAsItComes(job);
    const std::uint64_t size = job.bytes->size();
    if (job.cancel.isCancelled()) {
        WriteLog(Msg::jobCancelledAtStop(job.client, job.printerName, size), LogFile::Error);
        return false;
    }
    // A copy that cannot be written is reported, and the job printed all the
    // same: the copy is a diagnostic, the job is the user's.
    if (job.savePrn && !job.bytes->failed())
        Guarded([&] { writeJobCopy(*job.bytes); });
    WriteLog(Msg::clientJob(job.client, job.port, job.printerName, size), LogFile::Job);
    // A job that could not be kept whole (a full disk) is not printed in part.
    if (job.bytes->failed()) {
        WriteLog(Msg::jobNotKept(job.client, job.bytes->failure(), job.port, job.printerName, size),
                 LogFile::Error);
        WriteLog(Msg::printResult(job.client, false), LogFile::Job);
        return false;
    }
    const bool printed = PrintRaw(m_spooler, job.printerName, *job.bytes, job.client, job.cancel, &job.spoolerJobId);
    job.bytes.reset();
    if (!printed && job.cancel.isCancelled())
        WriteLog(Msg::jobCancelledAtStop(job.client, job.printerName, size), LogFile::Error);
    WriteLog(Msg::printResult(job.client, printed), LogFile::Job);
    return printed;
}

// A document handed on while it arrives: its "Client:" line, which names its
// size, is written once it has ended, ahead of the lines its steps wrote.
bool SpoolerQueue::printAsItComes(PrintJob &job)
{
    DocumentFeed &feed = *job.feed;
    bool printed = false;
    bool cancelledAtStop = job.cancel.isCancelled();
    if (!cancelledAtStop) {
        // The copy, when one is wanted, is of the whole document; else the
        // document streams through.
        const DocumentFeed::Keep keep = job.savePrn ? DocumentFeed::Keep::Whole : DocumentFeed::Keep::WhatIsRead;
        printed = PrintDocumentAsItComes(m_spooler, job.printerName, feed, keep, *job.document, job.client,
                                         job.cancel, &job.spoolerJobId);
        // Given up because the document ended early is not the stop's doing.
        cancelledAtStop = !printed && job.cancel.isCancelled() && feed.end() != DocumentFeed::End::Cut;
    }
    // Cut or not: nothing more is read from it.
    feed.cut();
    const std::uint64_t size = feed.size();
    if (feed.failed())
        WriteLog(Msg::jobNotKept(job.client, feed.failure(), job.port, job.printerName, size), LogFile::Error);
    if (cancelledAtStop)
        WriteLog(Msg::jobCancelledAtStop(job.client, job.printerName, size), LogFile::Error);
    if (printed && job.savePrn)
        Guarded([&] { writeJobCopy(feed.kept()); });
    WriteLogFirst(Msg::clientJob(job.client, job.port, job.printerName, size), LogFile::Job);
    WriteLog(Msg::printResult(job.client, printed), LogFile::Job);
    return printed;
}
