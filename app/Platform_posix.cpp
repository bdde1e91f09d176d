/*
 * Ties the program to the kernel through descriptors: the instance lock lasts as long as an open
 * file, and an ending signal travels as a byte through a pipe to the event loop. The folder,
 * session key and peer check all rest on the user id, so two users' instances stay apart.
 */
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

bool InstanceLock::tryLock()
{
    // A second open would count as another owner and fail against our own lock.
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    // A child program that inherited the descriptor would keep the lock held after this process
    // has ended.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return false;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

void InstanceLock::unlock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

QString PrivateRuntimeDirectory()
{
    // XDG_RUNTIME_DIR is the user's own (0700); without it, a folder of our
    // own in the temporary folder, refused unless it is ours and closed.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    const QString dir = QDir::tempPath() + QStringLiteral("/vellomar-%1").arg(::getuid());
    // The result of mkdir is not looked at: the folder may exist from an earlier run, and the
    // check below decides.
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(path.constData(), 0700);
    struct stat st{};
    // lstat does not follow a symbolic link, so one under this name is refused. Mode 0700 passes;
    // 0750 leaves 050 and is refused.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return {};
    return dir;
}

QString UserFolderForInstalledStart()
{
    return {};
}

QString LoginSessionKey()
{
    const QString session = qEnvironmentVariable("XDG_SESSION_ID");
    // User 1000 in session 3 gives "1000-3", without a session "1000-0".
    return QStringLiteral("%1-%2").arg(::getuid()).arg(session.isEmpty() ? QStringLiteral("0") : session);
}

bool PeerIsSameUser(qintptr socketDescriptor)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

bool ServerIsSameUser(qintptr socketDescriptor)
{
    // SO_PEERCRED names the other end whichever side asks.
    return PeerIsSameUser(socketDescriptor);
}

// The control socket lives in the user's private folder: nobody else can
// create its name first.
ControlNameGuard::ControlNameGuard(const QString &) {}
ControlNameGuard::~ControlNameGuard() = default;

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // A full pipe loses nothing: the bytes already in it wake the notifier.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // Without the pipe no handler is installed and the signals keep their earlier effect.
    // Non-blocking, so that the draining read below ends.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Emptied first, or the notifier would fire again; signals arriving together give one
        // request.
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        emit terminationRequested();
    });
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::signal(sig, SIG_DFL);
}

bool ChooseOffscreenPlatformWithoutDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return qgetenv("QT_QPA_PLATFORM") == "offscreen";
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    // Qt reads this when the application object is created, so the call must come before.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}
