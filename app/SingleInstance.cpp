#include "SingleInstance.h"

#include "log/Messages.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

namespace {
constexpr char CloseRequest[] = "CLOSE\n";
constexpr char Closed[] = "CLOSED\n";
constexpr char Refused[] = "REFUSED\n";

QString pathIn(const QString &folder, const QString &executableFileName, const char *suffix)
{
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + executableFileName + QLatin1Char('.') + LoginSessionKey()
        + QLatin1String(suffix);
}
} // namespace

SingleInstance::SingleInstance(const QString &executableFileName, QObject *parent)
    : QObject(parent),
      m_folder(PrivateRuntimeDirectory()),
      m_lockPath(pathIn(m_folder, executableFileName, ".lock")),
      m_socketPath(pathIn(m_folder, executableFileName, ".sock")),
      m_lock(m_lockPath)
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptRequest);
}

QByteArray SingleInstance::problem() const
{
    return isUsable() ? QByteArray() : Msg::noPrivateFolder();
}

bool SingleInstance::tryBecomeInstance()
{
    return isUsable() && m_lock.tryLock();
}

bool SingleInstance::listen()
{
    if (!isUsable())
        return false;
    // Only the holder of the lock may remove a socket left by a crashed run.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(m_socketPath);
}

void SingleInstance::acceptRequest()
{
    while (QLocalSocket *peer = m_server.nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!PeerIsSameUser(peer->socketDescriptor())) {
            peer->abort();
            continue;
        }
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine())
                return;
            const QByteArray line = peer->readLine();
            if (line != CloseRequest) {
                peer->abort();
                return;
            }
            const bool closed = m_closeHandler && m_closeHandler();
            peer->write(closed ? Closed : Refused);
            peer->flush();
            peer->waitForBytesWritten(1000);
            peer->disconnectFromServer();
        });
    }
}

bool SingleInstance::requestClose(std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return false;
    socket.write(CloseRequest);
    socket.flush();
    // The answer comes once the instance has saved its table and stopped.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    return true;
}
