#pragma once
// One accepted connection, with the behaviour the connection handlers rely on:
// events one at a time on the GUI thread; close() runs the peer-closed event
// inside the call while the pending bytes and the peer address can still be
// read; the peer's close is handled exactly like close(); the object is
// disposed of later, never while one of its handlers runs.

#include "JobBuffer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>

class ConnectionHold;
class QTcpSocket;
class ServerSocket;

class ClientConnection : public QObject
{
    Q_OBJECT
public:
    enum class ErrorEvent { General, Send, Receive, Disconnect };

    // peer: the address the connection came from, taken at its accept.
    ClientConnection(QTcpSocket *socket, const QByteArray &peer, ServerSocket *listener);
    ~ClientConnection() override;

    ServerSocket *listener() const;
    bool isOpen() const { return m_open; }

    // Bytes that can be taken now; 0 when none or the connection is closed.
    qint64 pendingCount() const;
    // Copies up to n pending bytes; -1 after a failure, which has run the
    // error event and closed the connection.
    qint64 receive(char *buffer, qint64 n);
    // One send of the bytes; the count taken, or -1 as for receive.
    qint64 send(const QByteArray &bytes);
    // Runs the peer-closed event first, then closes; nothing when closed.
    void close();
    // The peer's IPv4 address in dotted-decimal; empty once closed.
    QByteArray peerAddress() const;

    // The one slot the component keeps for its user and never looks into.
    std::unique_ptr<JobBuffer> dataSlot;

    // Closes without any event: used when the listener is deactivated.
    void discard();

signals:
    void clientRead(ClientConnection *connection);
    void clientDisconnect(ClientConnection *connection);
    // errorCode may be set to 0 by the handler: the error is then handled.
    void clientError(ClientConnection *connection, ClientConnection::ErrorEvent event,
                     int &errorCode);
    // The connection is closed and about to be disposed of.
    void finished(ClientConnection *connection);

private:
    void onReadyRead();
    void catchUp();
    void onSocketError();
    void reportError(ErrorEvent event, int code);
    void releaseSocket(bool graceful);
    void endSocket();

    QTcpSocket *m_socket;
    QPointer<ServerSocket> m_listener;
    QByteArray m_peer;
    QPointer<ConnectionHold> m_hold;
    int m_descriptors; // what the connection takes from the descriptor budget
    bool m_open = true;
    bool m_closing = false;
};
