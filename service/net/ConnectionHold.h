#pragma once
// Keeps a connection open towards its peer until the hold is destroyed.
//
// The toolkit's socket closes its descriptor as soon as it reads the peer's
// end, before the handlers have run, so a client that waits for the server's
// close would hear it before its job is with the spooler. A second
// descriptor for the same connection delays the close the peer sees until
// the hold, a child of the socket, goes with it.

#include <QObject>

class QTcpSocket;

class ConnectionHold : public QObject
{
    Q_OBJECT
public:
    // Holds the connection behind the descriptor; the hold becomes a child of
    // socket. Null where the platform cannot hold one.
    static ConnectionHold *hold(qintptr descriptor, QTcpSocket *socket);
    ~ConnectionHold() override;

    // Descriptors one held connection takes beside the socket's own.
    static constexpr int Descriptors = 1;

private:
    ConnectionHold(int descriptor, QObject *parent);

    int m_descriptor;
};
