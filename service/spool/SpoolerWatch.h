#pragma once
// Follows what happens after the hand-over, on a thread of its own: the
// state of every served printer, and each printed job until the spooler
// ends it. Every round asks each printer once and its followed jobs in one
// request, at most once per Period, each call bounded by the spooler; a
// spooler that does not answer makes the printers' states Unknown and
// never holds up a job, a page or the window.
//
// The facts live here, on the event loop, for everyone who shows them (the
// status page, the window, the tray, the jobs window): state() and the
// signals. The thread only posts what changed. It keeps a connection to the
// scheduler, counted in the descriptor budget.

#include "net/DescriptorBudget.h"
#include "spool/PrinterState.h"
#include "spool/Spooler.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

// A printed job followed at the spooler, and what its outcome line names.
struct FollowedJob
{
    quint64 serial = 0; // the service's own number for it
    QByteArray printer;
    int spoolerJobId = 0;
    QByteArray client;
    std::int32_t port = 0;
    QByteArray handedOver; // the time of its "Client:" line
};

class SpoolerWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds Period{2000};
    // What a printer can do is asked again after this long.
    static constexpr std::chrono::seconds CapabilitiesPeriod{60};
    // A job followed this long without ending is given up.
    static constexpr std::chrono::hours FollowLimit{24};
    // Jobs asked about per printer and round, the oldest first.
    static constexpr std::size_t JobsPerRound = 200;

    explicit SpoolerWatch(PrintSpooler &spooler, QObject *parent = nullptr);
    // Waits for the thread at most ProcessEnd::WatchWait (after stop(), which
    // the end calls early); one still inside the spooler is left running.
    ~SpoolerWatch() override;

    // The printers whose state is followed; the others' states are dropped.
    void watchPrinters(const QList<QByteArray> &printers);
    // Follows a job the spooler took, until it ends.
    void follow(const FollowedJob &job);
    // Asks the spooler to cancel a job it took, at the thread's next turn;
    // a followed job's end is told as any other. One that the spooler
    // refuses costs an error line.
    void cancel(const QByteArray &printer, int spoolerJobId);
    // Tells the thread to end after the call it is in.
    void stop();

    // The state last heard, Unknown for a printer not followed or not
    // heard of yet.
    PrinterState state(const QByteArray &printer) const;
    // What the printer can do as last heard; known is false for a printer
    // not followed or not heard of yet.
    PrinterCapabilities capabilities(const QByteArray &printer) const;
    int followedJobs() const;

    void setFollowLimitForTests(std::chrono::milliseconds limit);

signals:
    // On the event loop, whenever a printer's state changes (Unknown when it
    // is no longer followed).
    void printerStateChanged(const QByteArray &printer, const PrinterState &state);
    // On the event loop, when what a printer can do was first heard or changed.
    void capabilitiesChanged(const QByteArray &printer, const PrinterCapabilities &capabilities);
    // On the event loop, whenever a job's state changes; the last one for a
    // job has ended() true, or givenUp when it was followed too long.
    void jobStateChanged(const FollowedJob &job, const SpoolerJobState &state, bool givenUp);
    // From the thread, queued to the event loop.
    void changesPosted();

private:
    struct Shared;
    static void watchRounds(const std::shared_ptr<Shared> &s, PrintSpooler &spooler);
    void startThread();
    void deliver();

    PrintSpooler &m_spooler;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    DescriptorBudget::Token m_descriptor; // the thread's scheduler connection
    std::map<QByteArray, PrinterState> m_states; // event loop only
    std::map<QByteArray, PrinterCapabilities> m_capabilities; // event loop only
};
