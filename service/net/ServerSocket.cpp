#include "net/ServerSocket.h"

#include "log/AppException.h"
#include "net/FairShare.h"

#include <QSocketNotifier>

#include <algorithm>

namespace {
// Connections taken per turn of the event loop, so that a burst on one port
// does not hold up the others or the window.
constexpr int AcceptBatch = 16;
// After an accept that failed for want of descriptors or memory, or failed
// otherwise, the listener waits this long before it tries again.
constexpr int AcceptRetryMs = 250;
} // namespace

ServerSocket::ServerSocket()
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ServerSocket::updateAccepting);
    connect(&DescriptorBudget::instance(), &DescriptorBudget::overdrawnChanged, this,
            &ServerSocket::updateAccepting);
}

ServerSocket::~ServerSocket()
{
    deactivate();
}

void ServerSocket::activate()
{
    if (isActive())
        return;
    // A port beyond 16 bits would silently become another port.
    if (m_port < 1 || m_port > 65535)
        throw VellomarError("Port out of range: " + QByteArray::number(m_port));
    QString error;
    SocketHandle socket(NativeSocket::listenTcp(static_cast<std::uint16_t>(m_port), &error));
    if (!socket.isValid())
        throw VellomarError(error.toLocal8Bit());
    m_socket = std::move(socket);
    m_budget = DescriptorBudget::Token(1);
    m_notifier = std::make_unique<QSocketNotifier>(m_socket.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ServerSocket::acceptPending);
    updateAccepting();
}

void ServerSocket::deactivate()
{
    m_notifier.reset();
    m_retry.stop();
    m_socket.reset();
    m_budget.reset();
    const std::vector<ConnectionPtr> open = std::exchange(m_connections, {});
    for (const ConnectionPtr &connection : open)
        connection->discard();
}

std::vector<ClientConnection *> ServerSocket::connections() const
{
    std::vector<ClientConnection *> held;
    held.reserve(m_connections.size());
    for (const ConnectionPtr &connection : m_connections)
        held.push_back(connection.get());
    return held;
}

ConnectionPtr ServerSocket::release(ClientConnection *connection)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [connection](const ConnectionPtr &c) { return c.get() == connection; });
    if (it == m_connections.end())
        return nullptr;
    ConnectionPtr released = std::move(*it);
    m_connections.erase(it);
    disconnect(released.get(), &ClientConnection::closed, this, &ServerSocket::forget);
    return released;
}

void ServerSocket::acceptPending()
{
    DescriptorBudget &budget = DescriptorBudget::instance();
    for (int i = 0; i < AcceptBatch && isActive() && canAccept(); ++i) {
        // Short of descriptors, the fair share decides whether the next
        // connection stays (the budget's reserve holds it meanwhile).
        const bool beyondBudget = budget.exhausted();
        NativeSocket::Accepted accepted = NativeSocket::accept(m_socket.get());
        switch (accepted.outcome) {
        case NativeSocket::Accepted::Connection: {
            // Before the connection gets a share of anything: closed with a
            // reset, not a byte read.
            if (!m_access->admits(accepted.host)) {
                SocketHandle turnedAway(accepted.socket);
                NativeSocket::resetOnClose(turnedAway.get());
                turnedAway.reset();
                emit refused(accepted.peer);
                break;
            }
            ConnectionPtr connection(
                new ClientConnection(SocketHandle(accepted.socket), std::move(accepted.peer)));
            connect(connection.get(), &ClientConnection::closed, this, &ServerSocket::forget);
            ClientConnection *raw = connection.get();
            m_connections.push_back(std::move(connection));
            const bool stays = !beyondBudget || FairShare::instance().admit(raw);
            // Turned away: reset, and forgotten through closed().
            if (stays)
                emit clientConnect(raw);
            break;
        }
        case NativeSocket::Accepted::NoneWaiting:
            return;
        case NativeSocket::Accepted::OutOfResources:
            // The connection waits in the kernel's queue meanwhile.
            pauseFor(AcceptRetryMs);
            return;
        case NativeSocket::Accepted::Failed:
            pauseFor(AcceptRetryMs);
            AppExceptionHandler::instance().AppException("Accept failed on port "
                                                         + QByteArray::number(m_port));
            return;
        }
    }
    updateAccepting();
}

void ServerSocket::pauseFor(int ms)
{
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_retry.start(ms);
}

bool ServerSocket::canAccept() const
{
    return !DescriptorBudget::instance().overdrawn();
}

void ServerSocket::updateAccepting()
{
    // Resumed by the budget's signal once connections end.
    if (m_notifier && !m_retry.isActive())
        m_notifier->setEnabled(canAccept());
}

void ServerSocket::forget(ClientConnection *connection)
{
    release(connection);
}
