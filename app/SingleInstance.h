#pragma once
// One running instance per executable file name (and user and login session).
//
// A lock file decides which process is the instance; a local socket next to
// it carries the close request of a later start with STOP. Both live in a
// folder only the user can enter, and the instance also checks that every
// peer runs as the same user, so nobody else can stop or probe it.

#include "Platform.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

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
    // Opens the control socket; call after tryBecomeInstance() succeeded.
    bool listen();

    // Asks the running instance to close and waits until it has finished
    // (its table saved and its service stopped), or until the time is up.
    // Gives false when no instance answered.
    bool requestClose(std::chrono::milliseconds timeout);

    // Runs the close of the main window; gives whether the window closed.
    using CloseHandler = std::function<bool()>;
    void setCloseHandler(CloseHandler handler) { m_closeHandler = std::move(handler); }

    QString socketPath() const { return m_socketPath; }

private:
    void acceptRequest();

    QString m_folder;
    QString m_lockPath;
    QString m_socketPath;
    InstanceLock m_lock;
    QLocalServer m_server;
    CloseHandler m_closeHandler;
};
