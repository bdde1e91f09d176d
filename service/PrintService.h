#pragma once
// The print service: one listener per served table row, and the handling of
// every connection up to its printed job. Listeners, connections and pages
// live on the event loop; the spooler work runs on the spooler thread.

#include "RefusalLog.h"
#include "announce/PortAnnouncer.h"
#include "net/ClientConnection.h"
#include "net/ServerSocket.h"
#include "printer/IppPrinter.h"
#include "log/ProcessEnd.h"
#include "spool/SpoolerQueue.h"
#include "spool/SpoolerWatch.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class IppSession;
class PrinterPortTable;
class PrintSpooler;

// One running listener and the printer name of its row at the start.
struct Srv
{
    // The port's IPP printer outlives the listener, whose connections'
    // sessions use it.
    std::unique_ptr<IppPrinter> ipp;
    std::unique_ptr<ServerSocket, DeleteLater> socket;
    QByteArray printerName;
};
using ServerList = std::vector<std::unique_ptr<Srv>>;

class PrinterUuids;

class PrintService : public QObject
{
    Q_OBJECT
public:
    // How long jobs already with the spooler get to finish when the service
    // stops; those that do not are cancelled and logged.
    static constexpr std::chrono::milliseconds StopGrace = ProcessEnd::JobsGrace;

    explicit PrintService(PrintSpooler &spooler, QObject *parent = nullptr);
    // Stops, and waits (bounded by StopGrace) for the jobs at the spooler.
    ~PrintService() override;

    // One listener per row whose port value is positive; a port that cannot
    // be opened is logged and the other rows are still served. Who may
    // connect is read from the allow file at each start.
    void StartService(const PrinterPortTable &table);
    // Closes every listener; connections still receiving are dropped
    // unlogged; jobs with the spooler get StopGrace to finish.
    void StopService();
    // Whether at least one listener is open: a row whose port could not be
    // opened keeps its record until the stop, but serves nothing.
    bool isRunning() const;
    const ServerList &serverList() const { return m_serverList; }
    // For tests: the printers' lines.
    SpoolerQueue &spoolerQueue() { return m_spoolerQueue; }
    // The served printers' states and the printed jobs' outcomes.
    SpoolerWatch &watch() { return m_watch; }
    // Whether they are followed at all: on unless turned off (the bench
    // measures what following costs).
    void setFollowing(bool on);
    const SpoolerWatch &watch() const { return m_watch; }
    // Which access list the last start put in force, for the operator.
    QByteArray accessInForce() const { return m_accessInForce; }

    // The row a listener serves, as it stood at the start: what the status
    // page and the job lines name. A connection learns it at its accept.
    struct Entry
    {
        std::int32_t port = 0;
        QByteArray printerName;
    };

    // Whether each completed job is also copied to "Vellomar.prn".
    void setSavePrn(bool on) { m_savePrn = on; }
    bool savePrn() const { return m_savePrn; }

    // Whether the listening ports are announced over DNS-SD; takes effect at
    // once while the service runs. Off until told: the program's own choice
    // (on unless the operator turned it off) comes from PrintServer.
    void setAnnouncing(bool on);
    bool announcing() const { return m_announcing; }

    // Where each port's IPP printer finds its printer-uuid; without it the
    // name-based uuid of printer and port. Set before the service starts.
    void useUuids(PrinterUuids *uuids) { m_uuids = uuids; }

    // Jobs handed to the spooler and not yet done.
    int jobsAtSpooler() const { return static_cast<int>(m_atSpooler.size()); }

    // The process-wide counter that makes listener names unique.
    static std::int32_t serviceSerial();

signals:
    // A job has been handed to the spooler (or failed to be), and its
    // client has heard the close.
    void jobCompleted(bool printed);
    // The same job as a record, for those who show jobs: after
    // jobCompleted, once per job that reached the spooler's line.
    void jobFinished(const JobRecord &record);
    // A printed job's standing at the spooler changed; hasEnded(outcome)
    // for the last time (its outcome line is written then).
    void jobOutcomeChanged(const QByteArray &printer, int spoolerJobId, JobOutcome outcome,
                           const QByteArray &reason);
    // An IPP client asked a port's printer to make itself known.
    void identifyRequested(const QByteArray &printer, const QByteArray &message);
    // A row's port could not be opened at the start.
    void portFailed(const QByteArray &printer, const QByteArray &portText);

private:
    void WebPrintServerClientConnect(ClientConnection *connection, ServerSocket *listener,
                                     const Entry &entry, IppPrinter *ipp);
    void startIppSession(ClientConnection *connection, const Entry &entry, IppPrinter *ipp);
    QByteArray pageReply(const Entry &entry, QByteArrayView hostField) const;
    void answerRequest(ClientConnection *connection, const Entry &entry);
    void completeJob(ClientConnection *connection, ServerSocket *listener, const Entry &entry);
    void jobDone(quint64 id, const JobRecord &record);
    void announceListeners();
    // The printers of the listeners, each once; none when not following.
    QList<QByteArray> printersToWatch() const;
    void followedJobChanged(const FollowedJob &job, const SpoolerJobState &state, bool givenUp);

    SpoolerWatch m_watch; // before the queue: told to end first
    SpoolerQueue m_spoolerQueue;
    ServerList m_serverList;
    // Connections whose job is with the spooler, by job.
    std::map<quint64, ConnectionPtr> m_atSpooler;
    // IPP documents with the spooler, by job: who waits for the answer.
    struct IppWaiting
    {
        QPointer<IppSession> session;
        QPointer<IppPrinter> printer;
        int ippJobId = 0;
    };
    std::map<quint64, IppWaiting> m_ippAtSpooler;
    quint64 m_lastJobId = 0;
    bool m_following = true;
    bool m_savePrn = false;
    QByteArray m_accessInForce;
    RefusalLog m_refusals;
    bool m_announcing = false;
    PrinterUuids *m_uuids = nullptr;
    PortAnnouncer m_announcer;
};
