/*
 * Turns the rows of a printer table into listening ports and carries what arrives there to the
 * spooler and its result back. Raw bytes pass through completeJob, an IPP client's documents
 * through an IppSession, and both become a PrintJob in m_spoolerQueue. jobDone picks up the result
 * by the job's id, answers whoever waits in m_atSpooler or m_ippAtSpooler, and may pass the job on
 * to m_watch, whose reports come back through followedJobChanged. An entry must be in its map
 * before the job is submitted, or the result would find nobody waiting.
 */
#include "PrintService.h"

#include "AllowFile.h"
#include "PrinterUuids.h"
#include "announce/Announcer.h"
#include "StatusPage.h"
#include "http/HttpAuthority.h"
#include "http/HttpHeadReader.h"
#include "log/AppException.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "net/ConnectionBytes.h"
#include "net/FairShare.h"
#include "printer/IppSession.h"
#include "printer/PrinterIcons.h"
#include "table/TitledRows.h"

#include <QByteArrayList>
#include <QSysInfo>

#include <algorithm>

namespace {
// Goes up once per row that gets a listener and is not set back by a stop: three served rows at
// the first start leave it at 4.
std::int32_t ServiceSerial = 1;

// A job's state at the spooler as the jobs window and the outcome line
// tell it: the outcome, and why (what the printer said of the job, else the
// spooler's keywords), on one line in the system's code page.
std::pair<JobOutcome, QByteArray> outcomeOf(const SpoolerJobState &state, bool givenUp)
{
    using Stage = SpoolerJobState::Stage;
    // Checked before the stage, so whatever state was seen last does not count once following has
    // been given up.
    if (givenUp)
        return {JobOutcome::Unknown, Msg::OutcomeGivenUp};
    // The message wins over the keywords; without one, the reasons "a" and "b" read "a, b".
    QByteArray why = state.message.isEmpty() ? QByteArrayList(state.reasons).join(", ")
                                              : QString::fromUtf8(state.message).toLocal8Bit();
    // The reason goes into a log line, which a line break would split in two. A "\r\n" leaves two
    // blanks.
    why.replace('\r', ' ').replace('\n', ' ');
    switch (state.stage) {
    case Stage::Held: return {JobOutcome::Held, why.isEmpty() ? QByteArray("held") : why};
    // Held and stopped share one outcome, so the text keeps them apart: "paper out" becomes
    // "stopped: paper out", and no reason at all just "stopped".
    case Stage::Stopped: return {JobOutcome::Held, why.isEmpty() ? QByteArray("stopped") : "stopped: " + why};
    case Stage::Completed: return {JobOutcome::Completed, {}};
    case Stage::Aborted: return {JobOutcome::Aborted, why};
    // Built from the keywords alone: a message from the printer is not shown for a cancelled job.
    case Stage::Cancelled: return {JobOutcome::Cancelled, QByteArrayList(state.reasons).join(", ")};
    case Stage::Gone: return {JobOutcome::Unknown, Msg::OutcomeGone};
    // Listed by name rather than under a default, so a compiler can warn when a new stage has no
    // case here. These three count as still at the spooler, without a reason.
    case Stage::Unknown:
    case Stage::Pending:
    case Stage::Processing: break;
    }
    return {JobOutcome::AtSpooler, {}};
}

// Meant for outcomes that have ended: followedJobChanged asks hasEnded first. Held and AtSpooler
// have no word of their own and would read as unknown.
QByteArrayView outcomeWord(JobOutcome outcome)
{
    switch (outcome) {
    case JobOutcome::Completed: return Msg::OutcomeCompleted;
    case JobOutcome::Aborted: return Msg::OutcomeAborted;
    case JobOutcome::Cancelled: return Msg::OutcomeCancelled;
    default: return Msg::OutcomeUnknown;
    }
}
} // namespace

PrintService::PrintService(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_watch(spooler), m_spoolerQueue(spooler), m_announcer(spooler)
{
    JobBuffer::prepareAllocator();
    Announcer::prepareProcess();
    connect(&m_spoolerQueue, &SpoolerQueue::jobDone, this, &PrintService::jobDone);
    connect(&m_watch, &SpoolerWatch::jobStateChanged, this, &PrintService::followedJobChanged);
    // The ports' IPP printers describe their printers from the same facts.
    connect(&m_watch, &SpoolerWatch::capabilitiesChanged, this,
            [this](const QByteArray &printer, const PrinterCapabilities &capabilities) {
                // No stop at the first match: several rows may name the same printer on different
                // ports, and each has an IppPrinter of its own.
                for (const auto &srv : m_serverList)
                    if (srv->printerName == printer)
                        srv->ipp->setCapabilities(capabilities);
            });
    connect(&m_watch, &SpoolerWatch::printerStateChanged, this,
            [this](const QByteArray &printer, const PrinterState &state) {
                for (const auto &srv : m_serverList)
                    if (srv->printerName == printer)
                        srv->ipp->setState(state);
            });
}

PrintService::~PrintService()
{
    // Its last call to the spooler overlaps the jobs' grace.
    m_watch.stop();
    // Returns at once when nothing is being served, which is why the queue is shut down separately
    // below.
    StopService();
    m_spoolerQueue.shutdown(StopGrace);
    // The results that arrived meanwhile close their connections now.
    for (auto &[id, connection] : m_atSpooler)
        connection->close();
}

std::int32_t PrintService::serviceSerial()
{
    return ServiceSerial;
}

// Adds to m_serverList without clearing it, so a StopService belongs between two starts. Rows are
// handled independently: a port that fails to open does not end the loop.
void PrintService::StartService(const PrinterPortTable &table)
{
    WriteLog(Msg::startService(), LogFile::Job);
    AccessInForce access = AllowFile::read();
    m_accessInForce = access.description;
    // One list for all the ports: its look at the interfaces is shared.
    const auto accessList = std::make_shared<AccessList>(std::move(access.list));
    const TitledRows rows(table);
    for (int row = 0; row < rows.count(); ++row) {
        const std::int32_t port = rows.portValue(row);
        // A row without a usable port is passed over silently: no record, no error line and no
        // portFailed.
        if (port <= 0)
            continue;
        ++ServiceSerial;
        auto srv = std::make_unique<Srv>();
        srv->socket.reset(new ServerSocket);
        ServerSocket *socket = srv->socket.get();
        // Row and serial both grow within a start, so no two of its listeners share a name: on the
        // first start rows 0 and 1 get the numbers 0 + 2 and 1 + 3.
        socket->setObjectName(QStringLiteral("VellomarService%1").arg(row + ServiceSerial));
        socket->setPort(port);
        socket->setAccess(accessList);
        connect(socket, &ServerSocket::refused, this,
                [this, port](const QByteArray &peer) { m_refusals.refused(peer, port); });
        srv->printerName = rows.printerName(row);
        // The uuid is settled here, once per start; a PrinterUuids set later has no effect on
        // printers that already exist.
        srv->ipp = std::make_unique<IppPrinter>(srv->printerName, port,
                                                m_uuids ? m_uuids->uuidFor(srv->printerName, port)
                                                        : IppPrinter::uuidFor(srv->printerName, port));
        // Starts from what the watch knows now. Later changes arrive through the signals connected
        // in the constructor, which reach this printer once it is in m_serverList.
        srv->ipp->setCapabilities(m_watch.capabilities(srv->printerName));
        srv->ipp->setState(m_watch.state(srv->printerName));
        connect(srv->ipp.get(), &IppPrinter::identifyRequested, this, &PrintService::identifyRequested);
        connect(srv->ipp.get(), &IppPrinter::cancelAtSpooler, &m_watch, &SpoolerWatch::cancel);
        // The entry is copied into the handler, so a connection accepted much later still sees the
        // row as it was at the start, whatever has become of the table.
        connect(socket, &ServerSocket::clientConnect, this,
                [this, socket, entry = Entry{port, srv->printerName},
                 ipp = srv->ipp.get()](ClientConnection *connection) {
                    WebPrintServerClientConnect(connection, socket, entry, ipp);
                });
        // Stored before the port is opened, so a failed row keeps its record too; isRunning and
        // announceListeners therefore ask isActive. From here srv is empty, and the error path
        // takes the names from rows.
        m_serverList.push_back(std::move(srv));
        try {
            socket->activate();
        } catch (const std::exception &) {
            WriteLog(Msg::errStart(rows.printerName(row), rows.portText(row)), LogFile::Error);
            emit portFailed(rows.printerName(row), rows.portText(row));
        }
    }
    // Both calls need the finished list: the watch gets each printer once, and the announcer only
    // the ports that did open.
    m_watch.watchPrinters(printersToWatch());
    announceListeners();
}

void PrintService::setAnnouncing(bool on)
{
    if (on == m_announcing)
        return;
    // Set before the call, because announceListeners reads it to choose between the listening
    // ports and an empty list.
    m_announcing = on;
    announceListeners();
}

// The ports that listen now, or none when the operator does not want them
// announced; the announcing thread does the rest.
void PrintService::announceListeners()
{
    std::vector<PortAnnouncer::Port> ports;
    if (m_announcing) {
        for (const auto &srv : m_serverList) {
            // A row whose port failed to open is still in the list but must not be advertised to
            // clients.
            if (srv->socket->isActive())
                ports.push_back({srv->printerName, static_cast<std::uint16_t>(srv->socket->port()),
                                 srv->ipp->uuid()});
        }
    }
    m_announcer.announce(std::move(ports));
}

// The order matters: listeners close first, so that no new connection adds work, then watching and
// announcing are emptied, and the wait for submitted jobs comes last. A second call finds the list
// empty and writes no further log line.
void PrintService::StopService()
{
    if (m_serverList.empty())
        return;
    WriteLog(Msg::stopService(), LogFile::Job);
    while (!m_serverList.empty()) {
        const Srv &srv = *m_serverList.front();
        // Jobs still coming are dropped: each leaves a line, and its client
        // a reset.
        for (const ClientConnection *connection : srv.socket->connections()) {
            // Runs before deactivate, while the listener still holds its connections. One that has
            // sent nothing loses no data and gets no line. Jobs already handed over are not among
            // these: completeJob moved their connections to m_atSpooler.
            if (connection->state() == ClientConnection::State::Receiving
                && connection->receivedSize() > 0)
                WriteLog(Msg::droppedAtStop(connection->peerAddress(), srv.socket->port(),
                                            srv.printerName, connection->receivedSize()),
                         LogFile::Error);
        }
        srv.socket->deactivate();
        // srv refers into this element, so nothing may use it after the erase.
        m_serverList.erase(m_serverList.begin());
    }
    m_watch.watchPrinters({});
    announceListeners();
    m_spoolerQueue.finishWithin(StopGrace);
}

void PrintService::setFollowing(bool on)
{
    // Takes effect at once for the printers, as the list below depends on it. For jobs it is read
    // in jobDone, so turning it on does not pick up jobs finished earlier.
    m_following = on;
    m_watch.watchPrinters(printersToWatch());
}

QList<QByteArray> PrintService::printersToWatch() const
{
    QList<QByteArray> printers;
    if (!m_following)
        return printers;
    // Ports A:9100, A:9101 and B:9102 give A and B. Rows whose port did not open count as well.
    for (const auto &srv : m_serverList) {
        if (!printers.contains(srv->printerName))
            printers += srv->printerName;
    }
    return printers;
}

// False before the first start and after a stop, since the list is empty then.
bool PrintService::isRunning() const
{
    return std::any_of(m_serverList.begin(), m_serverList.end(),
                       [](const auto &srv) { return srv->socket->isActive(); });
}

// A connection's handlers run only while its listener holds it, so the
// listener and its row, known here, stay right for all of them.
void PrintService::WebPrintServerClientConnect(ClientConnection *connection,
                                               ServerSocket *listener, const Entry &entry, IppPrinter *ipp)
{
    // The handlers take the entry by value, because the reference passed in belongs to the caller
    // and may be gone when they run.
    connect(connection, &ClientConnection::requestArrived, this,
            [this, entry](ClientConnection *c) { answerRequest(c, entry); });
    connect(connection, &ClientConnection::httpArrived, this,
            [this, entry, ipp](ClientConnection *c) { startIppSession(c, entry, ipp); });
    connect(connection, &ClientConnection::jobComplete, this,
            [this, listener, entry](ClientConnection *c) { completeJob(c, listener, entry); });
    connect(connection, &ClientConnection::droppedForRoom, this, [entry](ClientConnection *c) {
        WriteLog(Msg::droppedForRoom(c->peerAddress(), entry.port, entry.printerName, c->receivedSize()),
                 LogFile::Error);
    });
}

// Serves both the plain GET and the IPP session's page. Announced name and printer state are held
// in UTF-8 and converted to the system's code page for the page.
QByteArray PrintService::pageReply(const Entry &entry, QByteArrayView hostField) const
{
    const QByteArray announcedAs = m_announcer.announcedName(static_cast<std::uint16_t>(entry.port));
    const QByteArray state = m_watch.state(entry.printerName).text();
    // The IPP printer by the way the browser came; a request without a Host
    // field (a bare GET) gets this computer's name.
    QByteArray host = HttpAuthority::fromHostField(hostField);
    if (host.isEmpty())
        host = HttpAuthority::fromHostField(QSysInfo::machineHostName().toUtf8());
    const PrinterCapabilities caps = m_watch.capabilities(entry.printerName);
    // The flag is set only when the capabilities are known and show no driver; a printer not yet
    // looked at does not count as lacking one.
    const QByteArray ipp = IppPrinterLine(HttpAuthority::withPort(host, entry.port), caps.known && !caps.hasDriver);
    return StatusPageReply(entry.printerName, entry.port, QString::fromUtf8(announcedAs).toLocal8Bit(),
                           QString::fromUtf8(state).toLocal8Bit(), ipp);
}

void PrintService::answerRequest(ClientConnection *connection, const Entry &entry)
{
    Guarded([&] {
        // The request's bytes are already in the job, so even a failed send
        // leaves it a request: it is never printed. A GET of an icon of the
        // port's IPP printer gets the icon; any other GET the page.
        const QByteArray icon = PrinterIcons::reply(PrinterIcons::targetOf(connection->firstBytes()));
        // This return leaves only the lambda, so finishReceiving below still runs after an icon.
        if (!icon.isEmpty()) {
            connection->send(icon);
            return;
        }
        const HttpHeadReader::Result head =
            HttpHeadReader::read(connection->receivedFront(HttpHeadReader::MaxHeadSize));
        // With an incomplete head the Host field is taken as absent, and pageReply falls back to
        // the computer's name.
        const bool whole = head.status == HttpHeadReader::Status::Complete;
        connection->send(pageReply(entry, whole ? head.head.header("Host") : QByteArray()));
    });
    connection->finishReceiving();
}

// A client speaking HTTP other than a browser's first GET: an IPP client.
// Its session lives with the connection; its documents go to the spooler's
// line like raw jobs, and the answer goes back once the line is done.
void PrintService::startIppSession(ClientConnection *connection, const Entry &entry, IppPrinter *ipp)
{
    // Called by the session for a document, possibly long after this method has returned, hence
    // the copies of entry and ipp. The returned id is the service's own, distinct from ippJobId.
    const auto submit = [this, entry, ipp](IppSession *session, int ippJobId, std::shared_ptr<DocumentFeed> feed,
                                           const DocumentInfo &document) -> quint64 {
        auto job = std::make_unique<PrintJob>();
        // Raw and IPP jobs draw from the same counter, so an id stands in at most one of the two
        // waiting maps. The first job gets 1.
        job->id = ++m_lastJobId;
        job->client = session->client();
        job->feed = std::move(feed);
        job->savePrn = m_savePrn;
        job->printerName = entry.printerName;
        job->port = entry.port;
        job->document = document;
        m_ippAtSpooler[job->id] = {session, ipp, ippJobId};
        WriteLog(Msg::ippJob(ippJobId, document.format, job->client, entry.port, entry.printerName), LogFile::Job);
        // Copied out because the job is moved away in the next statement.
        const quint64 id = job->id;
        m_spoolerQueue.submit(std::move(job));
        return id;
    };
    const auto page = [this, entry](const QByteArray &hostField) { return pageReply(entry, hostField); };
    auto *session = new IppSession(*connection, *ipp, submit, page);
    session->start();
}

void PrintService::completeJob(ClientConnection *connection, ServerSocket *listener,
                               const Entry &entry)
{
    // Nothing to take means nothing to print, and the connection is left as it is.
    std::unique_ptr<JobStore> bytes = connection->takeJob();
    if (!bytes)
        return;
    const QByteArray client = connection->peerAddress();
    // Only a note: what arrived before the silence is still handled below. The limit is rounded up
    // to whole seconds, so 1500 ms is logged as 2 and not as 1.
    if (connection->endedIdle())
        WriteLog(Msg::endedIdle(client, entry.port, (ClientConnection::idleLimit().count() + 999) / 1000),
                 LogFile::Error);
    // A request was answered by answerRequest while it came in. Its bytes still arrive here as a
    // job, and this check keeps them off the paper.
    if (ClassifyConnectionBytes(bytes->head(ClassifiedPrefixLength)) == ConnectionBytes::Request) {
        WriteLog(Msg::getFrom(client), LogFile::Job);
        connection->close();
        return;
    }

    auto job = std::make_unique<PrintJob>();
    job->id = ++m_lastJobId;
    job->client = client;
    job->bytes = std::move(bytes);
    job->savePrn = m_savePrn;
    job->printerName = entry.printerName;
    job->port = entry.port;
    // The connection stays open until the spooler is done with its job.
    FairShare::instance().jobHandedOver(connection);
    connection->handOver();
    // Ownership moves from the listener to the map, so closing the listener no longer drops this
    // connection. Must come before the submit, which gives the job away along with its id.
    m_atSpooler.emplace(job->id, listener->release(connection));
    m_spoolerQueue.submit(std::move(job));
}

void PrintService::jobDone(quint64 id, const JobRecord &record)
{
    const bool printed = record.printed;
    if (const auto ipp = m_ippAtSpooler.find(id); ipp != m_ippAtSpooler.end()) {
        // Copied and erased before the answer is given, so the entry is gone whatever that call
        // sets off.
        const IppWaiting waiting = ipp->second;
        m_ippAtSpooler.erase(ipp);
        // Both pointers turn null when their object is destroyed. If the client has left, the
        // printer is told directly so that its job still gets a result; if both are gone, there is
        // nobody to tell.
        if (waiting.session)
            waiting.session->handedOver(waiting.ippJobId, printed, record.spoolerJobId);
        else if (waiting.printer)
            waiting.printer->handedOver(waiting.ippJobId, IppMessage{}, printed, record.spoolerJobId);
    }
    const auto it = m_atSpooler.find(id);
    if (it != m_atSpooler.end()) {
        // A job that did not go through is not closed like a printed one.
        if (printed)
            it->second->close();
        else
            it->second->reset();
        m_atSpooler.erase(it);
    }
    // Without a positive spooler number there is nothing to look the job up by, and a job that
    // failed has no further outcome to wait for.
    if (printed && record.spoolerJobId > 0 && m_following)
        m_watch.follow({id, record.printer, record.spoolerJobId, record.client,
                        static_cast<std::int32_t>(record.port), record.time});
    emit jobCompleted(printed);
    emit jobFinished(record);
}

void PrintService::followedJobChanged(const FollowedJob &job, const SpoolerJobState &state, bool givenUp)
{
    // Every port of this printer hears of the change, since the job is matched by the spooler's
    // number and not by the port it came in on.
    for (const auto &srv : m_serverList)
        if (srv->printerName == job.printer)
            srv->ipp->spoolerJobChanged(job.spoolerJobId, state);
    const auto [outcome, reason] = outcomeOf(state, givenUp);
    // Steps on the way reach the window through the signal below but leave no line in the log.
    if (hasEnded(outcome))
        WriteLog(Msg::jobOutcome(job.spoolerJobId, job.printer, job.client, job.port, job.handedOver,
                                 outcomeWord(outcome), reason),
                 LogFile::Job);
    emit jobOutcomeChanged(job.printer, job.spoolerJobId, outcome, reason);
}
