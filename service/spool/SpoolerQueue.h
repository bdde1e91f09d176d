#pragma once
// The spooler's lines: completed jobs are handed to the spooler away from
// the event loop, so a slow or hung spooler never holds up the listeners,
// the pages or the window. Each printer has a line (a thread) of its own: a
// job waits only behind jobs to the same printer, in the order they were
// submitted, and a printer that stalls holds up no other.
//
// For each job its line writes the job's lines itself ("Client: ...", then
// whatever the spooler steps write to the error log, then "Client=...,
// PrintRezult=..."), as one group when the job is done, so that the lines of
// one job always stand together. The result comes back to the event loop as
// jobDone(); results and jobs pass between the threads under the queue's
// lock only.
//
// A line idle for a while ends, and the spooler lets go what it kept for
// that printer (its scheduler connection); the next job starts it again.
// Each line counts in the descriptor budget for the connection it holds.

#include "job/DocumentFeed.h"
#include "job/JobStore.h"
#include "log/JobRecord.h"
#include "net/DescriptorBudget.h"
#include "spool/JobCancel.h"
#include "spool/Spooler.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class PrintSpooler;

struct PrintJob
{
    std::uint64_t id = 0;
    QByteArray printerName;
    std::int32_t port = 0;
    QByteArray client;
    std::unique_ptr<JobStore> bytes;
    // Instead of bytes: a document handed on while it still arrives.
    std::shared_ptr<DocumentFeed> feed;
    bool savePrn = false; // also copy the job to "Vellomar.prn"
    // With a feed: the document's name, type and options (an IPP job's).
    // A raw job's bytes go to the printer as they are.
    std::optional<DocumentInfo> document;
    int spoolerJobId = 0; // once printed: the spooler's number for it
    JobCancel cancel;
};

class SpoolerQueue : public QObject
{
    Q_OBJECT
public:
    explicit SpoolerQueue(PrintSpooler &spooler, QObject *parent = nullptr);
    // Ends the thread as shutdown() does.
    ~SpoolerQueue() override;

    // A job whose printer's line cannot be started fails at once: one error
    // line, and its result comes back like any other.
    void submit(std::unique_ptr<PrintJob> job);

    // The jobs submitted so far get until then to finish; those that do not
    // are cancelled, each with a line in the error log. Later jobs are not
    // affected.
    void finishWithin(std::chrono::milliseconds grace);

    // finishWithin(grace), then waits until those jobs are done, ends the
    // threads and hands the last results on (jobDone). Bounded: the
    // spooler's waits give up once the job is cancelled.
    void shutdown(std::chrono::milliseconds grace);

    // How long a printer's line waits for its next job before it ends.
    static constexpr std::chrono::milliseconds IdleLimit{60000};
    // For tests: another idle limit for the lines started from now on, and
    // lines that cannot be started; the number of lines running.
    void setIdleLimitForTests(std::chrono::milliseconds limit) { m_idleLimit = limit; }
    void failLineStartsForTests(bool fail) { m_failLineStarts = fail; }
    int lineCount() const;

signals:
    // On the event loop, once per job, in the order of the jobs; the record
    // holds what the job's lines said, printed or not.
    void jobDone(quint64 id, const JobRecord &record);
    // From the printers' threads, queued to the event loop. Signals rather
    // than single queued calls: the connection keeps the call's slot
    // object, so it is never freed on the other thread.
    void resultsPosted();
    void lineWentIdle();

private:
    struct Result
    {
        quint64 id;
        JobRecord record;
    };
    // One printer's jobs and the thread that hands them over.
    struct PrinterLine
    {
        QByteArray printer;
        std::deque<std::unique_ptr<PrintJob>> queue;
        PrintJob *current = nullptr;
        std::condition_variable wake; // a job arrived, or the end
        std::chrono::milliseconds idleLimit;
        bool ending = false; // under m_mutex: idle, its thread returns
        std::thread thread;
        DescriptorBudget::Token descriptor; // its scheduler connection
    };
    PrinterLine *lineFor(const QByteArray &printer); // on the event loop
    bool isEnding(const PrinterLine &line) const;     // takes m_mutex
    void failUnstarted(std::unique_ptr<PrintJob> job, const QByteArray &reason);
    void run(PrinterLine &line);
    // The job's lines and its record, printed by print or failed before.
    void handOver(PrintJob &job, JobRecord &record, const std::function<bool()> &print);
    bool print(PrintJob &job);
    bool printAsItComes(PrintJob &job);
    bool allIdle() const; // under m_mutex
    // On the event loop: hands the results the threads have posted on, and
    // ends the lines that went idle.
    void deliverResults();
    void endIdleLines();

    PrintSpooler &m_spooler;
    mutable std::mutex m_mutex;
    std::condition_variable m_progress; // a job is done
    std::map<QByteArray, std::unique_ptr<PrinterLine>> m_lines;
    std::vector<Result> m_results; // done, not yet delivered
    bool m_quit = false;
    bool m_ended = false;
    std::chrono::milliseconds m_idleLimit = IdleLimit;
    bool m_failLineStarts = false;
};
