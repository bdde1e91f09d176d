#include "PrintService.h"

#include "log/AppException.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "table/TitledRows.h"

#include <algorithm>
#include "StatusPage.h"

namespace {
std::int32_t ServiceSerial = 1;
} // namespace

PrintService::PrintService(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spoolerQueue(spooler)
{
    JobBuffer::prepareAllocator();
    connect(&m_spoolerQueue, &SpoolerQueue::jobDone, this, &PrintService::jobDone);
}

PrintService::~PrintService()
{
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

void PrintService::StartService(const PrinterPortTable &table)
{
    WriteLog(Msg::startService(), LogFile::Job);
    const TitledRows rows(table);
    for (int row = 0; row < rows.count(); ++row) {
        const std::int32_t port = rows.portValue(row);
        if (port <= 0)
            continue;
        ++ServiceSerial;
        auto srv = std::make_unique<Srv>();
        srv->socket.reset(new ServerSocket);
        ServerSocket *socket = srv->socket.get();
        socket->setObjectName(QStringLiteral("VellomarService%1").arg(row + ServiceSerial));
        socket->setPort(port);
        connect(socket, &ServerSocket::clientConnect, this,
                &PrintService::WebPrintServerClientConnect);
        srv->printerName = rows.printerName(row);
        m_serverList.push_back(std::move(srv));
        try {
            socket->activate();
        } catch (const std::exception &) {
            WriteLog(Msg::errStart(rows.printerName(row), rows.portText(row)), LogFile::Error);
        }
    }
}

void PrintService::StopService()
{
    if (m_serverList.empty())
        return;
    WriteLog(Msg::stopService(), LogFile::Job);
    while (!m_serverList.empty()) {
        m_serverList.front()->socket->deactivate();
        m_serverList.erase(m_serverList.begin());
    }
    m_spoolerQueue.finishWithin(StopGrace);
}

bool PrintService::isRunning() const
{
    return std::any_of(m_serverList.begin(), m_serverList.end(),
                       [](const auto &srv) { return srv->socket->isActive(); });
}

Srv *PrintService::serverHolding(const ClientConnection *connection) const
{
    for (const auto &srv : m_serverList) {
        if (srv->socket->holds(connection))
            return srv.get();
    }
    return nullptr;
}

PrintService::Entry PrintService::FindEntryForConnection(const ClientConnection *connection) const
{
    const Srv *srv = serverHolding(connection);
    return srv ? Entry{srv->socket->port(), srv->printerName} : Entry{};
}

void PrintService::WebPrintServerClientConnect(ClientConnection *connection)
{
    connect(connection, &ClientConnection::requestArrived, this, &PrintService::answerRequest);
    connect(connection, &ClientConnection::jobComplete, this, &PrintService::completeJob);
}

void PrintService::answerRequest(ClientConnection *connection)
{
    Guarded([&] {
        const Entry entry = FindEntryForConnection(connection);
        // The request's bytes are already in the job, so even a failed send
        // leaves it a request: it is never printed.
        connection->send(StatusPageReply(entry.printerName, entry.port));
    });
    connection->finishReceiving();
}

void PrintService::completeJob(ClientConnection *connection)
{
    std::unique_ptr<JobStore> bytes = connection->takeJob();
    if (!bytes)
        return;
    const QByteArray client = connection->peerAddress();
    if (LooksLikeBrowserRequest(bytes->head(4))) {
        WriteLog(Msg::getFrom(client), LogFile::Job);
        connection->close();
        return;
    }

    auto job = std::make_unique<PrintJob>();
    job->id = ++m_lastJobId;
    job->client = client;
    job->bytes = std::move(bytes);
    job->savePrn = m_savePrn;
    // The connection stays open until the spooler is done with its job.
    if (Srv *srv = serverHolding(connection)) {
        job->printerName = srv->printerName;
        job->port = srv->socket->port();
        connection->handOver();
        m_atSpooler.emplace(job->id, srv->socket->release(connection));
    }
    m_spoolerQueue.submit(std::move(job));
}

void PrintService::jobDone(quint64 id, bool printed)
{
    const auto it = m_atSpooler.find(id);
    if (it != m_atSpooler.end()) {
        it->second->close();
        m_atSpooler.erase(it);
    }
    emit jobCompleted(printed);
}
