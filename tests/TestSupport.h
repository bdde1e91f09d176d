#pragma once

#include <QProcess>

#include <functional>
// Shared pieces of the tests: a private current directory, file and log
// reading, the private CUPS scheduler, and TCP clients that run on their own
// thread so the service's event loop keeps turning.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <future>

// Makes a fresh temporary folder the current directory for its lifetime.
class ScopedCurrentDirectory
{
public:
    ScopedCurrentDirectory();
    ~ScopedCurrentDirectory();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// A small file system of its own (tmpfs) as the temporary folder (TMPDIR)
// for its lifetime, where a test may mount one (Linux, as root); whyNot()
// says otherwise why not. Unmounted and TMPDIR restored at the end.
class SmallTemporaryFolder
{
public:
    explicit SmallTemporaryFolder(int mebibytes);
    ~SmallTemporaryFolder();
    SmallTemporaryFolder(const SmallTemporaryFolder &) = delete;
    SmallTemporaryFolder &operator=(const SmallTemporaryFolder &) = delete;
    QString whyNot() const { return m_whyNot; }
    QString path() const { return m_mountPoint.path(); }

private:
    QTemporaryDir m_mountPoint;
    QString m_whyNot;
    bool m_mounted = false;
    QByteArray m_oldTmp;
};

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

// The texts of a log in the current directory, timestamps and CR LF removed.
QList<QByteArray> logTexts(const char *logFile);
QList<QByteArray> jobLog();
// The job log without the outcome lines, which come when the scheduler has
// ended a printed job, at a time of its own.
QList<QByteArray> jobLogWithoutOutcomes();
QList<QByteArray> errorLog();

// Bytes of every value, the same for the same seed.
QByteArray randomBytes(qsizetype size, quint32 seed);

// The job-log line of a job from 127.0.0.1.
QByteArray jobLine(quint16 port, const QByteArray &printer, qsizetype size);

// Whether this build runs under a sanitizer, whose own work makes CPU time
// figures meaningless: checks of the program's CPU use hold elsewhere.
constexpr bool SanitizedBuild =
#ifdef VELLOMAR_SANITIZED
    true;
#else
    false;
#endif

// Lets file permissions apply to this process even when it runs as root.
void obeyFilePermissions();

// Whether the test runs on Wine rather than on Windows (false elsewhere).
bool runsUnderWine();

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 freePort();

// Whether the process ended (within ms), and ended well (exit status 0). It
// may have ended already: QProcess::waitForFinished() says false for that.
bool endsWell(QProcess &process, int ms);

// Whether the process ends within a moment: gone, or a zombie not yet
// reaped (Linux). The moment covers a process that has let go of its files
// and is still on its way out of the kernel.
bool endsAtOnce(qint64 pid);

// Waits until the instance of that executable whose control socket lies in
// the runtime folder says it has started (its table loaded, its service
// started), or until the process is gone; gives whether it said so.
bool waitInstanceReady(const QString &runtimeFolder, const QString &exeName,
                       const std::function<bool()> &stillRunning, int timeoutMs = 15000);

// The private CUPS that the test fixture started.
namespace PrivateCups {
QString dir();
QString outputPath(const QByteArray &printer);
// Waits until the printer's output file holds exactly the expected bytes
// (each job replaces it); gives whether it did within the time.
bool waitForOutput(const QByteArray &printer, const QByteArray &expected,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Waits until the printer has no job left that is not completed or stopped.
bool waitIdle(const QByteArray &printer, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Number of jobs the scheduler knows for the printer, finished or not.
int jobCount(const QByteArray &printer);
// The ids of completed jobs, oldest first.
QList<int> completedJobs(const QByteArray &printer);
// The bytes of a job as the scheduler keeps them in its spool folder.
QByteArray spooledJob(int jobId);
void clearOutput(const QByteArray &printer);
} // namespace PrivateCups

// A client on its own thread: connects to 127.0.0.1:port, sends the bytes in
// chunks, half-closes, and gives back whatever the server replied before
// closing its side: "<reset>" follows when the server ended with a reset,
// and "<send failed>" alone is given when a send failed.
struct ClientOptions
{
    std::size_t chunkSize = 64 * 1024;
    std::chrono::milliseconds pauseBetweenChunks{0};
    bool reset = false;          // end with a reset instead of a close
    bool ipv6 = false;           // connect to ::1 instead of 127.0.0.1
    bool waitForReply = false;   // half-close, then read until the server closes
};
std::future<QByteArray> sendAsync(quint16 port, QByteArray data, ClientOptions options = {});

// Runs the event loop until the future is ready.
QByteArray await(std::future<QByteArray> &future,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
