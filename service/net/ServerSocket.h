#pragma once
// A TCP listener on all local IPv4 addresses whose connections deliver their
// events on the GUI thread, one at a time.

#include "ClientConnection.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <cstdint>

class QTcpServer;

class ServerSocket : public QObject
{
    Q_OBJECT
public:
    explicit ServerSocket(QObject *owner = nullptr);
    ~ServerSocket() override;

    // The port as given, a signed 32-bit value; only 1..65535 can listen.
    void setPort(std::int32_t port) { m_port = port; }
    std::int32_t port() const { return m_port; }

    // Binds and listens with a backlog of 5; throws VellomarError on failure
    // and stays inactive.
    void activate();
    // Closes the listening socket and discards every open connection
    // without any of its events running.
    void deactivate();
    bool isActive() const;

    // The connections accepted and not yet disposed of, in order of acceptance.
    const QList<ClientConnection *> &connections() const { return m_connections; }

signals:
    void clientConnect(ClientConnection *connection);
    void clientRead(ClientConnection *connection);
    void clientDisconnect(ClientConnection *connection);
    void clientError(ClientConnection *connection, ClientConnection::ErrorEvent event,
                     int &errorCode);

private:
    void acceptPending();
    void retryAcceptLater();
    void forget(ClientConnection *connection);
    void pauseAccepting();
    void resumeAccepting();

    QTcpServer *m_server;
    std::int32_t m_port = 0;
    QList<ClientConnection *> m_connections;
};
