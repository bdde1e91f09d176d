#include "PrintService.h"

#include "AppException.h"
#include "Log.h"
#include "Messages.h"
#include "PrintRaw.h"
#include "PrinterPortTable.h"
#include "ServerSocket.h"
#include "StatusPage.h"

#include <QFile>

namespace {

std::int32_t ServiceSerial = 1;

// The request test: at least 4 bytes beginning with "GET" in capitals.
bool looksLikeRequest(const char *data, std::size_t size)
{
    return size > 3 && data[0] == 'G' && data[1] == 'E' && data[2] == 'T';
}

void writeJobCopy(const JobBuffer &job)
{
    QFile file(QString::fromLatin1(Msg::JobCopyFile));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw VellomarError(Msg::cannotCreateFile(Msg::JobCopyFile));
    const auto size = static_cast<qint64>(job.size());
    if (size > 0 && file.write(job.data(), size) != size)
        throw VellomarError(Msg::streamWriteError());
    if (!file.flush())
        throw VellomarError(Msg::streamWriteError());
}

} // namespace

void Srv::DeleteLater::operator()(ServerSocket *socket) const
{
    // A listener may be torn down from inside one of its own events.
    socket->deleteLater();
}

PrintService::PrintService(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spooler(spooler)
{
    JobBuffer::prepareAllocator();
}

PrintService::~PrintService()
{
    for (auto &srv : m_serverList)
        srv->socket->deactivate();
}

std::int32_t PrintService::serviceSerial()
{
    return ServiceSerial;
}

void PrintService::StartService(const PrinterPortTable &table)
{
    WriteLog(Msg::startService(), LogFile::Job);
    for (int row = 0; row < table.rowCount(); ++row) {
        const std::int32_t port = table.portValue(row);
        if (port <= 0)
            continue;
        ++ServiceSerial;
        auto srv = std::make_unique<Srv>();
        srv->socket.reset(new ServerSocket(this));
        ServerSocket *socket = srv->socket.get();
        socket->setObjectName(QStringLiteral("VellomarService%1").arg(row + ServiceSerial));
        socket->setPort(port);
        connect(socket, &ServerSocket::clientConnect, this,
                &PrintService::WebPrintServerClientConnect);
        connect(socket, &ServerSocket::clientRead, this, &PrintService::WebPrintServerClientRead);
        connect(socket, &ServerSocket::clientDisconnect, this,
                &PrintService::WebPrintServerClientDisconnect);
        connect(socket, &ServerSocket::clientError, this,
                &PrintService::WebPrintServerClientError);
        srv->printerName = table.printerName(row);
        m_serverList.push_back(std::move(srv));
        try {
            socket->activate();
        } catch (const std::exception &) {
            WriteLog(Msg::errStart(table.printerName(row), table.portText(row)), LogFile::Error);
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
}

PrintService::Entry PrintService::FindEntryForConnection(const ClientConnection *connection) const
{
    for (const auto &srv : m_serverList) {
        if (srv->socket->connections().contains(const_cast<ClientConnection *>(connection)))
            return {srv->socket->port(), srv->printerName};
    }
    return {};
}

void PrintService::WebPrintServerClientConnect(ClientConnection *socket)
{
    socket->dataSlot = std::make_unique<JobBuffer>();
}

void PrintService::WebPrintServerClientRead(ClientConnection *socket)
{
    Guarded([&] { readChunk(socket); });
}

void PrintService::readChunk(ClientConnection *socket)
{
    const qint64 pending = socket->pendingCount();
    if (!socket->dataSlot)
        return;
    JobBuffer *buffer = socket->dataSlot.get();
    const bool first = buffer->isEmpty();

    // The chunk is received straight into the end of the job.
    char *tail = nullptr;
    try {
        tail = buffer->reserveTail(static_cast<std::size_t>(pending));
    } catch (const std::bad_alloc &) {
        // A job larger than the memory the process can get is refused:
        // dropped unprinted, the connection closed, the failure logged.
        socket->dataSlot.reset();
        socket->close();
        throw;
    }
    const qint64 got = socket->receive(tail, pending);
    if (!socket->dataSlot || got <= 0)
        return; // closed during the receive: the chunk is dropped
    buffer->commit(static_cast<std::size_t>(got));

    if (first && looksLikeRequest(tail, static_cast<std::size_t>(got)))
        answerRequest(socket);
}

void PrintService::answerRequest(ClientConnection *socket)
{
    // The request's bytes are already in the buffer, so even a failed send
    // leaves it a request: it is never printed.
    const Entry entry = FindEntryForConnection(socket);
    socket->send(StatusPageReply(entry.printerName, entry.port));
    if (!socket->dataSlot)
        return;
    socket->close();
}

void PrintService::WebPrintServerClientDisconnect(ClientConnection *socket)
{
    std::unique_ptr<JobBuffer> job = std::move(socket->dataSlot);
    if (!job)
        return;
    Guarded([&] { completeJob(socket, std::move(job)); });
}

void PrintService::completeJob(ClientConnection *socket, std::unique_ptr<JobBuffer> job)
{
    // Bytes that arrived but were not read yet belong to the job.
    for (qint64 pending = socket->pendingCount(); pending > 0;
         pending = socket->pendingCount()) {
        char *tail = job->reserveTail(static_cast<std::size_t>(pending));
        const qint64 got = socket->receive(tail, pending);
        if (got <= 0)
            break;
        job->commit(static_cast<std::size_t>(got));
    }

    const QByteArray client = socket->peerAddress();
    if (looksLikeRequest(job->data(), job->size())) {
        WriteLog(Msg::getFrom(client), LogFile::Job);
        return;
    }

    if (m_savePrn)
        writeJobCopy(*job);
    const Entry entry = FindEntryForConnection(socket);
    WriteLog(Msg::clientJob(client, entry.port, entry.printerName, job->size()), LogFile::Job);
    const bool result = PrintRaw(m_spooler, entry.printerName, job->data(), job->size(), client);
    job.reset();
    WriteLog(Msg::printResult(client, result), LogFile::Job);
    emit jobCompleted(result);
}

void PrintService::WebPrintServerClientError(ClientConnection *socket,
                                             ClientConnection::ErrorEvent, int &errorCode)
{
    socket->close();
    errorCode = 0;
}
