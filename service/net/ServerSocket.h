#pragma once
// A TCP listener on all local addresses (IPv6 and IPv4) whose connections
// deliver their events on the event loop, one at a time.
//
// It owns the connections it accepted until they close or are handed on
// (release()). Near the process's descriptor limit the fair share decides
// whether a connection it takes stays (FairShare); only once the budget's
// overdraft is used up are clients left waiting in the kernel's queue, until
// connections end.

#include "net/AccessList.h"
#include "net/ClientConnection.h"
#include "net/DescriptorBudget.h"
#include "net/NativeSocket.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

class QSocketNotifier;

class ServerSocket : public QObject
{
    Q_OBJECT
public:
    ServerSocket();
    ~ServerSocket() override;

    // The port as given, a signed 32-bit value; only 1..65535 can listen.
    void setPort(std::int32_t port) { m_port = port; }
    std::int32_t port() const { return m_port; }

    // Who may connect; without a list, the local networks.
    void setAccess(std::shared_ptr<AccessList> access) { m_access = std::move(access); }

    // Binds and listens; throws VellomarError on failure and stays inactive.
    void activate();
    // Closes the listening socket and discards every connection it still
    // holds, without any of their signals.
    void deactivate();
    bool isActive() const { return m_socket.isValid(); }

    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // The connections it holds, in the order they were accepted.
    std::vector<ClientConnection *> connections() const;
    // Hands a connection on to a new owner; the listener forgets it.
    ConnectionPtr release(ClientConnection *connection);

signals:
    // A connection was accepted; it reads once control is back in the loop.
    void clientConnect(ClientConnection *connection);
    // A client the access list does not admit was turned away unread.
    void refused(const QByteArray &peer);

private:
    void acceptPending();
    void pauseFor(int ms);
    void updateAccepting();
    bool canAccept() const;
    void forget(ClientConnection *connection);

    std::int32_t m_port = 0;
    SocketHandle m_socket;
    DescriptorBudget::Token m_budget;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
    std::vector<ConnectionPtr> m_connections;
    std::shared_ptr<AccessList> m_access = std::make_shared<AccessList>();
};
