#include "ClientConnection.h"

#include "AppException.h"
#include "DescriptorBudget.h"
#include "ServerSocket.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {
// A closed connection whose reply the peer does not take is cut off after this.
constexpr int LingerMs = 30000;
// What the socket may read ahead of the job: the job itself grows in its own
// buffer, so the socket's copy stays small whatever the job's size.
constexpr qint64 ReadAhead = 4 * 1024 * 1024;

QByteArray dotted(quint32 v4)
{
    return QByteArray::number(v4 >> 24) + '.' + QByteArray::number((v4 >> 16) & 0xFF) + '.'
        + QByteArray::number((v4 >> 8) & 0xFF) + '.' + QByteArray::number(v4 & 0xFF);
}

// The peer of an accepted socket. The socket layer asks getpeername(), which
// fails for a connection that the client reset before it was accepted,
// although its data can still be read; SO_PEERNAME still knows the peer.
QByteArray peerOf(const QTcpSocket &socket)
{
    bool ok = false;
    const quint32 v4 = socket.peerAddress().toIPv4Address(&ok);
    if (ok)
        return dotted(v4);
#if defined(Q_OS_UNIX) && defined(SO_PEERNAME)
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERNAME, &addr, &len) == 0
        && addr.sin_family == AF_INET)
        return dotted(ntohl(addr.sin_addr.s_addr));
#endif
    return {};
}
} // namespace

ClientConnection::ClientConnection(QTcpSocket *socket, ServerSocket *listener)
    : QObject(listener), m_socket(socket), m_listener(listener), m_peer(peerOf(*socket))
{
    DescriptorBudget::instance().acquire();
    m_socket->setParent(this);
    m_socket->setReadBufferSize(ReadAhead);
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientConnection::onReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &ClientConnection::onSocketError);
    // The peer's close ends the connection exactly as close() does.
    connect(m_socket, &QAbstractSocket::disconnected, this, &ClientConnection::close);
}

ClientConnection::~ClientConnection()
{
    DescriptorBudget::instance().release();
}

ServerSocket *ClientConnection::listener() const
{
    return m_listener;
}

qint64 ClientConnection::pendingCount() const
{
    return m_open ? m_socket->bytesAvailable() : 0;
}

qint64 ClientConnection::receive(char *buffer, qint64 n)
{
    if (!m_open)
        return -1;
    const qint64 got = m_socket->read(buffer, n);
    if (got < 0)
        reportError(ErrorEvent::Receive, static_cast<int>(m_socket->error()) + 1);
    return got;
}

qint64 ClientConnection::send(const QByteArray &bytes)
{
    if (!m_open)
        return -1;
    const qint64 sent = m_socket->write(bytes);
    if (sent < 0) {
        reportError(ErrorEvent::Send, static_cast<int>(m_socket->error()) + 1);
        return -1;
    }
    m_socket->flush();
    return sent;
}

void ClientConnection::close()
{
    if (!m_open || m_closing)
        return;
    m_closing = true;
    // The peer-closed handling runs first, while the pending bytes and the
    // peer address can still be read.
    emit clientDisconnect(this);
    m_open = false;
    releaseSocket(true);
    emit finished(this);
}

void ClientConnection::discard()
{
    if (!m_open && !m_closing)
        return;
    m_open = false;
    m_closing = true;
    dataSlot.reset();
    releaseSocket(false);
}

QByteArray ClientConnection::peerAddress() const
{
    // A connection's peer never changes: the address taken at the accept.
    return m_open ? m_peer : QByteArray();
}

void ClientConnection::onReadyRead()
{
    if (m_open && !m_closing)
        emit clientRead(this);
}

void ClientConnection::onSocketError()
{
    if (!m_open || m_closing)
        return;
    // The peer closing (or resetting) is not an error here: disconnected()
    // follows and runs the ordinary close.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    reportError(ErrorEvent::General, static_cast<int>(m_socket->error()) + 1);
}

void ClientConnection::reportError(ErrorEvent event, int code)
{
    const QByteArray text = m_socket->errorString().toLocal8Bit();
    emit clientError(this, event, code);
    close();
    if (code != 0)
        AppExceptionHandler::instance().AppException("Socket error " + QByteArray::number(code)
                                                     + ": " + text);
}

void ClientConnection::releaseSocket(bool graceful)
{
    m_socket->disconnect(this);
    if (graceful && m_socket->state() == QAbstractSocket::ConnectedState
        && m_socket->bytesToWrite() > 0) {
        // Let a reply reach the peer whole before the connection ends.
        connect(m_socket, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
        QTimer::singleShot(LingerMs, this, [this] { m_socket->abort(); deleteLater(); });
        m_socket->disconnectFromHost();
        return;
    }
    m_socket->abort();
    deleteLater();
}
