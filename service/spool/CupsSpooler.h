#pragma once
// The print spooler on CUPS, through libcups' destination API. Every wait on
// the scheduler is bounded: a step that sees no progress for the stall limit
// fails, and a cancelled job gives up within a second or two. Printers are
// used from several threads at once, each printer by one thread at a time.

#include "spool/Spooler.h"

#include <QByteArray>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct CupsSession;
struct CupsWatchLink;

class CupsSpooler : public PrintSpooler
{
public:
    // Long enough that a scheduler paused for a few seconds, or busy taking
    // a big job, never fails a job; short enough that a dead one does not
    // hold a job for minutes.
    static constexpr std::chrono::milliseconds DefaultStallLimit{30000};

    explicit CupsSpooler(std::chrono::milliseconds stallLimit = DefaultStallLimit);
    ~CupsSpooler() override;

    // Called from the window: gives up after a few seconds.
    QList<QByteArray> installedPrinters() override;
    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView name,
                                                const JobCancel &cancel) override;
    // Gives up after a few seconds, like the list.
    PrinterFacts printerFacts(QByteArrayView name) override;
    PrinterCapabilities printerCapabilities(QByteArrayView name) override;
    // Closes the printer's kept connection.
    void letGo(QByteArrayView name) override;
    // Each a request or two on a connection of their own, kept from one
    // call to the next; a scheduler that does not answer within StateLimit
    // gives Unknown.
    PrinterState printerState(QByteArrayView name) override;
    std::vector<SpoolerJobState> jobStates(QByteArrayView printer, const std::vector<int> &ids) override;
    // Cancel-Job on a connection of its own, given up after CancelLimit.
    bool cancelSpooledJob(QByteArrayView printer, int spoolerJobId) override;
    static constexpr std::chrono::milliseconds StateLimit{2000};

    // A job whose cancel did not get through (the scheduler did not answer):
    // tried again before the next job.
    void cancelLater(QByteArray printerName, int jobId);

private:
    void retryCancels();

    std::chrono::milliseconds m_stallLimit;
    std::mutex m_cancelMutex; // held while the cancels are tried again
    std::vector<std::pair<QByteArray, int>> m_toCancel;
    // Per printer: the connection to the scheduler and the printer's details,
    // kept from one job to the next while they are in use.
    std::mutex m_sessionsMutex;
    std::map<QByteArray, std::shared_ptr<CupsSession>> m_sessions;
    // The connection the states are asked on; one asker at a time.
    std::mutex m_watchMutex;
    std::unique_ptr<CupsWatchLink> m_watch;
};
