#include "ClientConnection.h"

#include "AppException.h"
#include "ConnectionHold.h"
#include "DescriptorBudget.h"
#include "ServerSocket.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// A closed connection whose reply the peer does not take is cut off after this.
constexpr int LingerMs = 30000;
} // namespace

ClientConnection::ClientConnection(QTcpSocket *socket, const QByteArray &peer,
                                   ServerSocket *listener)
    : QObject(listener), m_socket(socket), m_listener(listener), m_peer(peer),
      m_hold(socket->findChild<ConnectionHold *>()),
      m_descriptors(1 + (m_hold ? ConnectionHold::Descriptors : 0))
{
    DescriptorBudget::instance().acquire(m_descriptors);
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientConnection::onReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &ClientConnection::onSocketError);
    // The peer's close ends the connection exactly as close() does.
    connect(m_socket, &QAbstractSocket::disconnected, this, &ClientConnection::close);
    // A connection that waited with the listener near the descriptor limit
    // may have data, or even its end, behind it already: those events went
    // to nobody, so they are run once the connection has been announced.
    if (m_socket->bytesAvailable() > 0 || m_socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &ClientConnection::catchUp, Qt::QueuedConnection);
}

ClientConnection::~ClientConnection()
{
    DescriptorBudget::instance().release(m_descriptors);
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

void ClientConnection::catchUp()
{
    if (!m_open || m_closing)
        return;
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_open && m_socket->state() != QAbstractSocket::ConnectedState) {
        if (m_socket->error() != QAbstractSocket::UnknownSocketError)
            onSocketError();
        close();
    }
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
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] { endSocket(); });
        QTimer::singleShot(LingerMs, this, [this] { endSocket(); });
        m_socket->disconnectFromHost();
        return;
    }
    endSocket();
}

void ClientConnection::endSocket()
{
    m_socket->abort();
    // Only now does the peer hear the close.
    delete m_hold;
    deleteLater();
}
