#pragma once
// The print service: one listener per served table row, and the handling of
// every connection up to its printed job.

#include "ClientConnection.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

class PrinterPortTable;
class PrintSpooler;
class ServerSocket;

// One running listener and the printer name of its row at the start.
struct Srv
{
    struct DeleteLater
    {
        void operator()(ServerSocket *socket) const;
    };
    std::unique_ptr<ServerSocket, DeleteLater> socket;
    QByteArray printerName;
};
using ServerList = std::vector<std::unique_ptr<Srv>>;

class PrintService : public QObject
{
    Q_OBJECT
public:
    explicit PrintService(PrintSpooler &spooler, QObject *parent = nullptr);
    ~PrintService() override;

    // One listener per row whose port value is positive; a port that cannot
    // be opened is logged and the other rows are still served.
    void StartService(const PrinterPortTable &table);
    // Closes every listener; connections still receiving are dropped unlogged.
    void StopService();
    bool isRunning() const { return !m_serverList.empty(); }
    const ServerList &serverList() const { return m_serverList; }

    struct Entry
    {
        std::int32_t port = 0;
        QByteArray printerName;
    };
    // The port and printer of the listener holding the connection, or 0 and "".
    Entry FindEntryForConnection(const ClientConnection *connection) const;

    // Whether each completed job is also copied to "Vellomar.prn".
    void setSavePrn(bool on) { m_savePrn = on; }
    bool savePrn() const { return m_savePrn; }

    // The process-wide counter that makes listener names unique.
    static std::int32_t serviceSerial();

signals:
    // A job has been handed to the spooler (or failed to be).
    void jobCompleted(bool printed);

private:
    void WebPrintServerClientConnect(ClientConnection *socket);
    void WebPrintServerClientRead(ClientConnection *socket);
    void WebPrintServerClientDisconnect(ClientConnection *socket);
    void WebPrintServerClientError(ClientConnection *socket, ClientConnection::ErrorEvent event,
                                   int &errorCode);

    void readChunk(ClientConnection *socket);
    void answerRequest(ClientConnection *socket);
    void completeJob(ClientConnection *socket, std::unique_ptr<JobBuffer> job);

    PrintSpooler &m_spooler;
    ServerList m_serverList;
    bool m_savePrn = false;
};
