#pragma once
// What the entry point needs of the operating system beyond Qt: a lock that
// dies with its process, the per-user folder and session for the instance's
// names, the peer check of the control socket, and the ending signals.

#include <QObject>
#include <QString>

// An exclusive lock on a file, released by the system when the process ends
// however it ends, so a crashed instance never blocks the next start.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &path) : m_path(path) {}
    ~InstanceLock() { unlock(); }
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;
    bool tryLock();
    void unlock();

private:
    QString m_path;
    int m_fd = -1;
};

// A folder only this user can enter, for the lock and the control socket.
QString PrivateRuntimeDirectory();
// The folder to keep the table and logs in when the program was installed
// and started from its Start menu or logon entry (made here), empty when it
// keeps the current folder. Windows only: on Linux the launcher of the menu
// entry and the unit changes into the user's folder before the start.
QString UserFolderForInstalledStart();
// Tells apart the login sessions of one user.
QString LoginSessionKey();
// Whether the process at the other end of a local socket runs as this user.
bool PeerIsSameUser(qintptr socketDescriptor);
// Whether the process at the server end of a connected local socket (the
// instance a STOP talks to) runs as this user.
bool ServerIsSameUser(qintptr socketDescriptor);

// Holds the control channel's name while the instance starts listening, so
// nobody who created that name first can pose as the instance. Always ours
// where the name lives in the user's private folder (POSIX).
class ControlNameGuard
{
public:
    explicit ControlNameGuard(const QString &serverName);
    ~ControlNameGuard();
    ControlNameGuard(const ControlNameGuard &) = delete;
    ControlNameGuard &operator=(const ControlNameGuard &) = delete;
    bool isOurs() const { return m_ours; }

private:
    void *m_handle = nullptr;
    bool m_ours = true;
};

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();
};

// True when no display is reachable and no platform was chosen: the program
// then uses Qt's offscreen platform and shows no window.
bool ChooseOffscreenPlatformWithoutDisplay();
