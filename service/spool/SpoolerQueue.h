#pragma once
// The spooler thread: completed jobs are handed to the spooler one at a time,
// in the order they were submitted, away from the event loop, so a slow or
// hung spooler never holds up the listeners, the pages or the window.
//
// For each job the thread writes the job's lines to the job log itself
// ("Client: ...", then whatever the spooler steps write to the error log,
// then "Client=..., PrintRezult=..."), so that the lines of one job always
// stand together. The result comes back to the event loop as jobDone();
// results and jobs pass between the threads under the queue's lock only.

#include "job/JobStore.h"
#include "spool/JobCancel.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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
    bool savePrn = false; // also copy the job to "Vellomar.prn"
    JobCancel cancel;
};

class SpoolerQueue : public QObject
{
    Q_OBJECT
public:
    explicit SpoolerQueue(PrintSpooler &spooler, QObject *parent = nullptr);
    // Ends the thread as shutdown() does.
    ~SpoolerQueue() override;

    void submit(std::unique_ptr<PrintJob> job);

    // The jobs submitted so far get until then to finish; those that do not
    // are cancelled, each with a line in the error log. Later jobs are not
    // affected.
    void finishWithin(std::chrono::milliseconds grace);

    // finishWithin(grace), then waits until those jobs are done and ends the
    // thread. Bounded: the spooler's waits give up once the job is cancelled.
    void shutdown(std::chrono::milliseconds grace);

signals:
    // On the event loop, once per job, in the order of the jobs.
    void jobDone(quint64 id, bool printed);

private:
    struct Result
    {
        quint64 id;
        bool printed;
    };
    void run();
    bool print(PrintJob &job);
    // On the event loop: hands the results the thread has posted on.
    void deliverResults();

    PrintSpooler &m_spooler;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;      // a job arrived, or the end
    std::condition_variable m_progress;  // a job is done
    std::deque<std::unique_ptr<PrintJob>> m_queue;
    std::vector<Result> m_results; // done, not yet delivered
    PrintJob *m_current = nullptr;
    bool m_quit = false;
    std::thread m_thread;
};
