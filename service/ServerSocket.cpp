#include "ServerSocket.h"

#include "AppException.h"
#include "DescriptorBudget.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {
constexpr int ListenBacklog = 5;
// Connections the listener takes from the kernel before it hands them over:
// few, so the pause near the descriptor limit comes before the limit does.
constexpr int AcceptBatch = 8;
}

ServerSocket::ServerSocket(QObject *owner) : QObject(owner), m_server(new QTcpServer(this))
{
    m_server->setMaxPendingConnections(AcceptBatch);
    connect(m_server, &QTcpServer::newConnection, this, &ServerSocket::acceptPending);
    connect(&DescriptorBudget::instance(), &DescriptorBudget::exhaustedChanged, this,
            [this](bool exhausted) { exhausted ? pauseAccepting() : resumeAccepting(); });
}

ServerSocket::~ServerSocket()
{
    deactivate();
}

void ServerSocket::activate()
{
    if (m_server->isListening())
        return;
    // A port beyond 16 bits would silently become another port.
    if (m_port < 1 || m_port > 65535)
        throw VellomarError("Port out of range: " + QByteArray::number(m_port));
    m_server->setListenBacklogSize(ListenBacklog);
    if (!m_server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(m_port)))
        throw VellomarError(m_server->errorString().toLocal8Bit());
    if (DescriptorBudget::instance().exhausted())
        pauseAccepting();
}

void ServerSocket::deactivate()
{
    m_server->close();
    const QList<ClientConnection *> open = std::exchange(m_connections, {});
    for (ClientConnection *connection : open)
        connection->discard();
}

bool ServerSocket::isActive() const
{
    return m_server->isListening();
}

void ServerSocket::acceptPending()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        auto *connection = new ClientConnection(socket, this);
        connect(connection, &ClientConnection::clientRead, this, &ServerSocket::clientRead);
        connect(connection, &ClientConnection::clientDisconnect, this,
                &ServerSocket::clientDisconnect);
        connect(connection, &ClientConnection::clientError, this, &ServerSocket::clientError);
        connect(connection, &ClientConnection::finished, this, &ServerSocket::forget);
        m_connections.append(connection);
        emit clientConnect(connection);
    }
    // Taking a pending connection turns accepting back on, so a pause
    // requested during the loop is applied again here.
    if (DescriptorBudget::instance().exhausted())
        pauseAccepting();
}

void ServerSocket::forget(ClientConnection *connection)
{
    m_connections.removeOne(connection);
}

void ServerSocket::pauseAccepting()
{
    if (m_server->isListening())
        m_server->pauseAccepting();
}

void ServerSocket::resumeAccepting()
{
    if (m_server->isListening())
        m_server->resumeAccepting();
}
