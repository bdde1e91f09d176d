/*
 * Builds the surroundings the tests run in and watches what the program leaves there. Scoped
 * objects swap the current directory or TMPDIR and put it back, log readers cut lines down to
 * their texts, and the CUPS helpers look at jobs and output files. The waits for output, idle
 * printers and futures poll against a deadline and keep the calling thread's event loop turning,
 * so that objects living in that thread can go on working. For the same reason sendAsync() makes
 * its blocking socket calls on another thread, and await() collects the result.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QLocalSocket>
#include <QTcpServer>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include "log/Messages.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cups/cups.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <thread>

// The previous directory is noted before the body changes it.
ScopedCurrentDirectory::ScopedCurrentDirectory() : m_previous(QDir::currentPath())
{
    QDir::setCurrent(m_dir.path());
}

ScopedCurrentDirectory::~ScopedCurrentDirectory()
{
    // Members are destroyed after this body, so the process has left the folder by the time
    // QTemporaryDir removes it.
    QDir::setCurrent(m_previous);
}

// Each early return leaves m_mounted false, with the reason in m_whyNot, and the destructor then
// touches neither TMPDIR nor the mount.
SmallTemporaryFolder::SmallTemporaryFolder(int mebibytes)
{
#ifdef Q_OS_WIN
    Q_UNUSED(mebibytes);
    m_whyNot = QStringLiteral("mounts a tmpfs");
#else
    if (::geteuid() != 0) {
        m_whyNot = QStringLiteral("mounting a small file system of our own needs root");
        return;
    }
    if (!m_mountPoint.isValid()) {
        m_whyNot = QStringLiteral("no folder to mount on");
        return;
    }
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=%1m").arg(mebibytes), QStringLiteral("vellomar-test"),
                                          m_mountPoint.path()});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
        m_whyNot = QStringLiteral("tmpfs cannot be mounted here");
        return;
    }
    // TMPDIR changes only after the mount has succeeded; m_mountPoint itself was created under the
    // old setting.
    m_mounted = true;
    m_oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_mountPoint.path()));
#endif
}

SmallTemporaryFolder::~SmallTemporaryFolder()
{
    if (!m_mounted)
        return;
    // qgetenv() gives an empty array for an unset variable and for an empty one, so both end up
    // unset here.
    if (m_oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_oldTmp);
    // The unmount must come before m_mountPoint is destroyed: a folder that is still a mount point
    // cannot be removed.
    QProcess::execute(QStringLiteral("umount"), {m_mountPoint.path()});
}

// A file that cannot be opened reads as empty, so callers cannot tell a missing file from an empty
// one.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QList<QByteArray> logTexts(const char *logFile)
{
    QList<QByteArray> texts;
    const QByteArray bytes = readFile(QString::fromLatin1(logFile));
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        // Tests run with the "C" time format, whose timestamp holds no "-".
        const qsizetype dash = line.indexOf('-');
        // Without a dash indexOf() gives -1, and mid(0) keeps the whole line. With one, only the
        // first counts, so dashes in the text itself survive.
        QByteArray text = line.mid(dash + 1);
        if (text.endsWith('\r'))
            text.chop(1);
        texts << text;
    }
    return texts;
}

QList<QByteArray> jobLog() { return logTexts("VellomarJob.log"); }
QList<QByteArray> jobLogWithoutOutcomes()
{
    QList<QByteArray> lines = jobLog();
    lines.removeIf([](const QByteArray &line) { return line.startsWith(Msg::OutcomeJobPiece); });
    return lines;
}
QList<QByteArray> errorLog() { return logTexts("VellomarERR.log"); }

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    // Whole 4-byte steps first, then the tail byte by byte: for size 10 this loop fills 0 to 7,
    // and the next starts at 10 & ~3 = 8 and fills 8 and 9.
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 v = gen.generate();
        memcpy(data.data() + i, &v, 4);
    }
    for (qsizetype i = size & ~qsizetype(3); i < size; ++i)
        data[i] = static_cast<char>(gen.generate());
    return data;
}

QByteArray jobLine(quint16 port, const QByteArray &printer, qsizetype size)
{
    return Msg::clientJob("127.0.0.1", port, printer, static_cast<std::uint64_t>(size));
}

void obeyFilePermissions()
{
#ifndef Q_OS_WIN
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call spreads the capabilities over two structures of 32 bits each, so the
    // kernel reads and writes two elements here.
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    // These three let root pass over read, write and ownership checks. They leave the permitted
    // set too, so the thread cannot raise them again; threads it starts later inherit the reduced
    // sets.
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    for (auto &d : data) {
        d.effective &= ~mask;
        d.permitted &= ~mask;
        d.inheritable &= ~mask;
    }
    syscall(SYS_capset, &header, data);
#endif
}

bool runsUnderWine()
{
    // Wine's ntdll says which Wine it is; Windows' has no such entry, and
    // other systems have no ntdll at all.
    return QLibrary(QStringLiteral("ntdll")).resolve("wine_get_version") != nullptr;
}

quint16 freePort()
{
    // Port 0 lets the system choose. The probe stops listening when it is destroyed, so the caller
    // can bind the port, but nothing reserves it until then.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

namespace PrivateCups {

QString dir()
{
    return qEnvironmentVariable("VELLOMAR_CUPS_DIR");
}

QString outputPath(const QByteArray &printer)
{
    return dir() + QStringLiteral("/out/") + QString::fromLatin1(printer) + QStringLiteral(".prn");
}

// A missing output file reads as empty, so an empty expected value matches before anything was
// printed.
bool waitForOutput(const QByteArray &printer, const QByteArray &expected,
                   std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        if (readFile(outputPath(printer)) == expected)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    // One last look, for output that arrived during the final pause.
    return readFile(outputPath(printer)) == expected;
}

#ifndef Q_OS_WIN
namespace {
int countJobs(const QByteArray &printer, int which)
{
    cups_job_t *jobs = nullptr;
    // The 0 asks for the jobs of all users, not just our own. On failure the count is -1, which
    // waitIdle() does not take for idle: it goes on asking until its time is up.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.constData(), 0, which);
    cupsFreeJobs(n, jobs);
    return n;
}
} // namespace

bool waitIdle(const QByteArray &printer, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        if (countJobs(printer, CUPS_WHICHJOBS_ACTIVE) == 0)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return false;
}

int jobCount(const QByteArray &printer)
{
    return countJobs(printer, CUPS_WHICHJOBS_ALL);
}

QList<int> completedJobs(const QByteArray &printer)
{
    cups_job_t *jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.constData(), 0,
                               CUPS_WHICHJOBS_COMPLETED);
    QList<int> ids;
    // CUPS counts cancelled and aborted jobs among the completed ones too, so the state of each is
    // checked.
    for (int i = 0; i < n; ++i)
        if (jobs[i].state == IPP_JSTATE_COMPLETED)
            ids << jobs[i].id;
    cupsFreeJobs(n, jobs);
    std::sort(ids.begin(), ids.end());
    return ids;
}

QByteArray spooledJob(int jobId)
{
    // The number is padded to five digits: job 7 is kept in d00007-001, where 001 is the job's
    // first document.
    return readFile(dir() + QStringLiteral("/spool/d%1-001").arg(jobId, 5, 10, QLatin1Char('0')));
}
#endif

void clearOutput(const QByteArray &printer)
{
    // Truncates the file in place rather than removing it.
    QFile::resize(outputPath(printer), 0);
}

} // namespace PrivateCups

namespace {
#ifdef Q_OS_WIN
using ClientSocket = SOCKET;
constexpr ClientSocket NoSocket = INVALID_SOCKET;
constexpr int SendFlags = 0;
constexpr int ShutWrite = SD_SEND;
void closeSocket(SOCKET s) { ::closesocket(s); }
int sendSome(SOCKET s, const char *data, std::size_t n) { return ::send(s, data, static_cast<int>(n), SendFlags); }
int recvSome(SOCKET s, char *data, std::size_t n) { return ::recv(s, data, static_cast<int>(n), 0); }
#else
using ClientSocket = int;
constexpr ClientSocket NoSocket = -1;
// Sending to a connection the peer has closed then gives an error instead of a SIGPIPE, which
// would end the whole test process.
constexpr int SendFlags = MSG_NOSIGNAL;
constexpr int ShutWrite = SHUT_WR;
void closeSocket(int s) { ::close(s); }
ssize_t sendSome(int s, const char *data, std::size_t n) { return ::send(s, data, n, SendFlags); }
ssize_t recvSome(int s, char *data, std::size_t n) { return ::recv(s, data, n, 0); }
#endif
} // namespace

std::future<QByteArray> sendAsync(quint16 port, QByteArray data, ClientOptions options)
{
#ifdef Q_OS_WIN
    // A function-local static, so Winsock is started once, even when several threads get here
    // together.
    static const bool winsock = [] {
        WSADATA wsa;
        return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    Q_UNUSED(winsock);
#endif
    // The lambda owns its data and copies of the options, so the caller's may go. The future of
    // std::async blocks in its destructor until the client has ended, even if nobody calls
    // await(). Failures come back as marker texts, not exceptions.
    return std::async(std::launch::async, [port, data = std::move(data), options]() {
        QByteArray reply;
        const ClientSocket fd = ::socket(options.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (fd == NoSocket)
            return QByteArray("<no socket>");
        sockaddr_storage addr{};
        int len = 0;
        if (options.ipv6) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&addr);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            v6->sin6_addr = in6addr_loopback;
            len = sizeof *v6;
        } else {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *v4;
        }
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), static_cast<socklen_t>(len)) != 0) {
            closeSocket(fd);
            return QByteArray("<connect failed>");
        }
        std::size_t offset = 0;
        while (offset < static_cast<std::size_t>(data.size())) {
            // With the default chunk size 150000 bytes go out as 65536, 65536 and 18928. The chunk
            // size must be above 0: a send of nothing returns 0, which counts as a failure below.
            const std::size_t n = std::min(options.chunkSize, static_cast<std::size_t>(data.size()) - offset);
            const auto sent = sendSome(fd, data.constData() + offset, n);
            if (sent <= 0) {
                closeSocket(fd);
                return QByteArray("<send failed>");
            }
            // send() may take less than it was offered; the next round goes on from what was
            // really taken.
            offset += static_cast<std::size_t>(sent);
            if (options.pauseBetweenChunks.count() > 0)
                std::this_thread::sleep_for(options.pauseBetweenChunks);
        }
        if (options.reset) {
            // Lingering switched on with a time of 0 makes the close drop the connection with a
            // reset instead of the orderly ending.
            linger lin{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&lin), sizeof lin);
        } else if (options.waitForReply) {
            ::shutdown(fd, ShutWrite);
            // Only the sending side is shut by now: the server sees the end of the data, while its
            // reply can still be read until it closes.
            char buffer[4096];
            long long got;
            while ((got = recvSome(fd, buffer, sizeof buffer)) > 0)
                reply.append(buffer, got);
            if (got < 0)
                reply += "<reset>";
        }
        // With neither option set, the socket closes right after the last send and the reply stays
        // empty, whatever the server wrote.
        closeSocket(fd);
        return reply;
    });
}

QByteArray await(std::future<QByteArray> &future, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // Polls with a zero wait, since blocking on the future would stop the event loop that the
    // client may be waiting for.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (deadline.hasExpired())
            return "<timeout>";
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // get() may be called once and leaves the future invalid. After "<timeout>" it is still valid
    // and can be awaited again.
    return future.get();
}

bool waitInstanceReady(const QString &runtimeFolder, const QString &exeName,
                       const std::function<bool()> &stillRunning, int timeoutMs)
{
    // The control socket is up as soon as the instance holds its lock; it
    // answers "READY" only once the start-up is done.
    const QDeadlineTimer deadline(timeoutMs);
    // Asking stillRunning() each round ends the wait early when the instance dies during its
    // start-up.
    while (!deadline.hasExpired() && stillRunning()) {
        // QDir lists Unix sockets as system files, so QDir::System is needed to find them. If
        // several names match, the first in the listing is asked.
        const QStringList sockets = QDir(runtimeFolder).entryList(
            {exeName + QStringLiteral(".*.sock")}, QDir::System | QDir::Files);
        if (!sockets.isEmpty()) {
            QLocalSocket socket;
            socket.connectToServer(QDir(runtimeFolder).filePath(sockets.first()));
            if (socket.waitForConnected(1000)) {
                socket.write("READY?\n");
                socket.waitForBytesWritten(1000);
                // The answer may arrive in pieces; reading stops at a whole line, or when a second
                // passes without data or the connection ends.
                while (!socket.canReadLine() && socket.waitForReadyRead(1000)) {
                }
                // Another answer, or none, is no failure: the next round connects afresh after a
                // short pause.
                if (socket.readLine() == "READY\n")
                    return true;
            }
        }
        QTest::qWait(20);
    }
    return false;
}

bool endsWell(QProcess &process, int ms)
{
    // The state is checked first so that a process which has already ended goes straight to its
    // exit status.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(ms))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

namespace {
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state letter follows the process name, which stands in parentheses and may itself hold a
    // ")", so the last one counts. In "42 (sleep) Z 1" it is at 9 and the state at 11. An empty
    // read gives false, and the next poll settles it.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}
} // namespace

bool endsAtOnce(qint64 pid)
{
    // qWaitFor() keeps processing events between its checks, for up to 500 ms.
    return QTest::qWaitFor([pid] { return processGone(pid); }, 500);
}
