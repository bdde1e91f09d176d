#include "ServerSocket.h"

#include "AppException.h"
#include "ConnectionHold.h"
#include "DescriptorBudget.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
using NativeSocket = SOCKET;
using AddressLength = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
using NativeSocket = int;
using AddressLength = socklen_t;
#endif

namespace {
constexpr int ListenBacklog = 5;
// The toolkit's listener keeps taking connections from the kernel for as
// long as they are taken from it in turn. Near the descriptor limit they are
// left with it instead, and with room for one it stops there.
constexpr int AcceptedNotTaken = 1;
// After an accept that failed for want of descriptors or memory, the
// listener stops itself; it tries again after this pause.
constexpr int AcceptRetryMs = 250;
// What a socket may read ahead of the job: the job itself grows in its own
// buffer, so the socket's copy stays small whatever the job's size.
constexpr qint64 ReadAhead = 4 * 1024 * 1024;
const char *const PeerProperty = "peerAtAccept";

QByteArray dotted(quint32 v4)
{
    return QByteArray::number(v4 >> 24) + '.' + QByteArray::number((v4 >> 16) & 0xFF) + '.'
        + QByteArray::number((v4 >> 8) & 0xFF) + '.' + QByteArray::number(v4 & 0xFF);
}

// The peer of a socket just accepted. getpeername() fails for a connection
// that the client reset before it was accepted, although its data can still
// be read; SO_PEERNAME still knows the peer then.
QByteArray peerOf(qintptr descriptor)
{
    const auto fd = static_cast<NativeSocket>(descriptor);
    sockaddr_in addr{};
    AddressLength len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0 && addr.sin_family == AF_INET)
        return dotted(ntohl(addr.sin_addr.s_addr));
#ifdef SO_PEERNAME
    len = sizeof addr;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERNAME, &addr, &len) == 0 && addr.sin_family == AF_INET)
        return dotted(ntohl(addr.sin_addr.s_addr));
#endif
    return {};
}

// The toolkit's listener, but each socket keeps the peer it had at the
// accept, reads no further ahead than its job needs, and is held open
// towards the client until it is disposed of. A socket can wait
// here for a while near the descriptor limit, and its peer may be gone by
// the time it is taken.
class Listener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const QByteArray peer = peerOf(descriptor);
        auto *socket = new QTcpSocket(this);
        socket->setReadBufferSize(ReadAhead);
        socket->setSocketDescriptor(descriptor);
        socket->setProperty(PeerProperty, peer);
        // The client hears the close only once the connection is disposed
        // of, after its job went to the spooler.
        ConnectionHold::hold(descriptor, socket);
        addPendingConnection(socket);
    }
};
} // namespace

ServerSocket::ServerSocket(QObject *owner) : QObject(owner), m_server(new Listener(this))
{
    m_server->setMaxPendingConnections(AcceptedNotTaken);
    connect(m_server, &QTcpServer::newConnection, this, &ServerSocket::acceptPending);
    connect(m_server, &QTcpServer::acceptError, this, &ServerSocket::retryAcceptLater);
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
    // The listening socket is a descriptor too.
    DescriptorBudget::instance().acquire();
    if (DescriptorBudget::instance().exhausted())
        pauseAccepting();
}

void ServerSocket::deactivate()
{
    if (m_server->isListening()) {
        m_server->close();
        DescriptorBudget::instance().release();
    }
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
    DescriptorBudget &budget = DescriptorBudget::instance();
    while (!budget.exhausted() && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        auto *connection =
            new ClientConnection(socket, socket->property(PeerProperty).toByteArray(), this);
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
    if (budget.exhausted())
        pauseAccepting();
}

void ServerSocket::retryAcceptLater()
{
    QTimer::singleShot(AcceptRetryMs, this, [this] {
        if (!DescriptorBudget::instance().exhausted())
            resumeAccepting();
    });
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
    if (!m_server->isListening())
        return;
    m_server->resumeAccepting();
    // A connection accepted during the pause is waiting to be taken. Not
    // from here: the budget changes while connections are torn down.
    QMetaObject::invokeMethod(this, &ServerSocket::acceptPending, Qt::QueuedConnection);
}
