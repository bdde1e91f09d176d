#include "SingleInstance.h"

#include "log/Messages.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace {
constexpr char CloseRequest[] = "CLOSE\n";
constexpr char Closing[] = "CLOSING\n";
constexpr char Refused[] = "REFUSED\n";
constexpr char ReadyQuestion[] = "READY?\n";
constexpr char Ready[] = "READY\n";
constexpr char ShowRequest[] = "SHOW\n";
constexpr char Shown[] = "SHOWN\n";
// How often the STOP side looks whether the instance has let go of its lock.
constexpr int PollMs = 50;

QString pathIn(const QString &folder, const QString &executableFileName, const char *suffix)
{
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + executableFileName + QLatin1Char('.') + LoginSessionKey()
        + QLatin1String(suffix);
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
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
    const ControlNameGuard guard(m_socketPath);
    if (!guard.isOurs())
        return false;
    // Only the holder of the lock may remove a socket left by a crashed run.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(m_socketPath);
}

void SingleInstance::serve(CloseHandler handler, ShowHandler show)
{
    m_closeHandler = std::move(handler);
    m_showHandler = std::move(show);
    m_serving = true;
    if (m_waiting.isEmpty())
        return;
    // From the event loop, as a request that arrives now would be answered.
    QTimer::singleShot(0, this, [this] {
        const QList<QLocalSocket *> waiting = std::exchange(m_waiting, {});
        for (QLocalSocket *peer : waiting)
            answerRequest(peer);
    });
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
            if (line != CloseRequest && line != ReadyQuestion && line != ShowRequest) {
                peer->abort();
                return;
            }
            peer->setProperty("request", line);
            if (m_serving)
                answerRequest(peer);
            else
                m_waiting.append(peer);
        });
    }
}

void SingleInstance::answerRequest(QLocalSocket *peer)
{
    const QByteArray request = peer->property("request").toByteArray();
    if (request == ReadyQuestion) {
        peer->write(Ready);
    } else if (request == ShowRequest) {
        if (m_showHandler)
            m_showHandler();
        peer->write(Shown);
    } else {
        // The close only begins here: the service's jobs finish after the
        // event loop has ended, and the lock goes with the process. The
        // asking side waits for that.
        const bool closing = m_closeHandler && m_closeHandler();
        peer->write(closing ? Closing : Refused);
    }
    peer->flush();
    peer->waitForBytesWritten(1000);
    peer->disconnectFromServer();
}

bool SingleInstance::waitUntilReady(std::chrono::milliseconds timeout)
{
    return askUntil(ReadyQuestion, Ready, timeout);
}

bool SingleInstance::showRunningInstance(std::chrono::milliseconds timeout)
{
    return askUntil(ShowRequest, Shown, timeout);
}

bool SingleInstance::askUntil(const char *request, const char *answer,
                              std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(remainingMs(deadline))) {
            // Nothing is said to a channel of another user.
            if (!ServerIsSameUser(socket.socketDescriptor()))
                return false;
            socket.write(request);
            socket.flush();
            while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState
                   && socket.waitForReadyRead(remainingMs(deadline))) {
            }
            if (socket.canReadLine() && socket.readLine() == answer)
                return true;
        }
        QThread::msleep(PollMs);
    }
    return false;
}

bool SingleInstance::instanceGone()
{
    if (!m_lock.tryLock())
        return false;
    // Let go at once: a start right after this STOP must be able to serve.
    m_lock.unlock();
    return true;
}

bool SingleInstance::waitUntilGone(const QDeadlineTimer &deadline)
{
    for (;;) {
        if (instanceGone())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min(PollMs, remainingMs(deadline))));
    }
}

SingleInstance::StopResult SingleInstance::stopRunningInstance(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // An instance that has just taken its lock may not listen yet.
    for (;;) {
        if (instanceGone())
            return StopResult::Ended;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(remainingMs(deadline)))
            break;
        // A control channel this user may not enter is not this user's.
        if (socket.error() == QLocalSocket::SocketAccessError)
            return StopResult::WrongOwner;
        if (deadline.hasExpired())
            return StopResult::NoAnswer;
        QThread::msleep(PollMs);
    }
    if (!ServerIsSameUser(socket.socketDescriptor()))
        return StopResult::WrongOwner;
    socket.write(CloseRequest);
    socket.flush();
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState || deadline.hasExpired())
            break;
        socket.waitForReadyRead(std::min(PollMs * 4, remainingMs(deadline)));
    }
    const QByteArray answer = socket.canReadLine() ? socket.readLine() : QByteArray();
    if (answer == Refused)
        return StopResult::Refused;
    // Closing, or a connection that ended without an answer (an instance
    // that died meanwhile): the lock tells.
    if (waitUntilGone(deadline))
        return StopResult::Ended;
    return answer == Closing ? StopResult::TimedOut : StopResult::NoAnswer;
}
