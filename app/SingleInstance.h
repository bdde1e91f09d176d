#pragma once
// One running instance per executable file name (and user and login session).
//
// A lock file decides which process is the instance; a local socket next to
// it carries the close request of a later start with STOP. Both live in a
// folder only the user can enter, and each side checks that the other runs
// as the same user, so nobody else can stop, probe or pose as the instance.
//
// The instance answers a close request as soon as it has begun to close; the
// STOP side then waits for the lock, which the system releases only when the
// instance's process has ended, so a STOP that returns "stopped" means no
// instance runs any more.

#include "Platform.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QDeadlineTimer;
class QLocalSocket;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &executableFileName, QObject *parent = nullptr);

    // False when there is no private folder for the lock and the socket; the
    // program then refuses to start (problem() says why) rather than put
    // them anywhere others could reach.
    bool isUsable() const { return !m_folder.isEmpty(); }
    QByteArray problem() const;

    // Takes the instance's lock: false when another process holds it.
    bool tryBecomeInstance();
    // Opens the control socket; call right after tryBecomeInstance()
    // succeeded, so that a STOP is heard from then on. Requests that arrive
    // before serve() wait for it.
    bool listen();

    enum class StopResult {
        Ended,       // the instance has ended (or none ran)
        Refused,     // it answered that it will not close
        TimedOut,    // it began to close but had not ended in time
        NoAnswer,    // it holds the lock but did not answer in time
        WrongOwner,  // the control channel belongs to another user
    };
    // Asks the running instance to close and waits until its process has
    // ended, bounded by the timeout.
    StopResult stopRunningInstance(std::chrono::milliseconds timeout);

    // Runs the close the request asks for; gives whether the program closes.
    using CloseHandler = std::function<bool()>;
    // Shows the instance's window, raised (a plain second start asks so).
    using ShowHandler = std::function<void()>;
    // The instance has started: from now on a close request runs the
    // handler, a show request the show handler, and the question whether it
    // is ready is answered (scripts and tests wait for that rather than for
    // the socket to appear).
    void serve(CloseHandler handler, ShowHandler show = {});

    // Whether the instance answered that it has started, within the timeout.
    bool waitUntilReady(std::chrono::milliseconds timeout);
    // Asks the running instance to show its window; whether it answered
    // that it has, within the timeout.
    bool showRunningInstance(std::chrono::milliseconds timeout);

    QString socketPath() const { return m_socketPath; }

private:
    void acceptRequest();
    void answerRequest(QLocalSocket *peer);
    // Whether the lock could be had (and is let go again at once): no
    // instance runs.
    bool instanceGone();
    bool waitUntilGone(const QDeadlineTimer &deadline);
    // Sends the request until the instance gives the answer, or the time is up.
    bool askUntil(const char *request, const char *answer, std::chrono::milliseconds timeout);

    QString m_folder;
    QString m_lockPath;
    QString m_socketPath;
    InstanceLock m_lock;
    QLocalServer m_server;
    CloseHandler m_closeHandler;
    ShowHandler m_showHandler;
    // Requests that came before serve().
    QList<QLocalSocket *> m_waiting;
    bool m_serving = false;
};
