// The program as a whole process under faults from outside: a scheduler that
// stops, dies or loses a printer; files it cannot read or write; clients that
// reset, stay silent or trickle; bursts of connections under a descriptor
// limit; a job larger than the memory the process may have.
//
// Every test runs its own private CUPS scheduler in a temporary folder, which
// it may stop, kill and start again, and the real executable in a sandbox of
// its own (working folder, runtime folder, no display).

#include "spool/CupsSpooler.h"
#include "PrintService.h"
#include "table/PrinterPortTable.h"
#include "TestSupport.h"
#include "log/Messages.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <cups/cups.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {
const QString Program = QStringLiteral(VELLOMAR_BINARY_DIR "/bin/vellomar");
const QString CupsScript = QStringLiteral(VELLOMAR_SOURCE_DIR "/scripts/private-cups.sh");

const QByteArray PrinterA = "faults-a";
const QByteArray PrinterB = "faults-b";
const QByteArray StartLine = " ------ Start service ------ ";
const QByteArray StopLine = " ------ Stop service ------";
const QByteArray Printed = "Client=127.0.0.1, PrintRezult=1";
const QByteArray NotPrinted = "Client=127.0.0.1, PrintRezult=0";

// The user a sandbox switches to when the tests run as root and need file
// permissions to bite.
constexpr uid_t Nobody = 65534;

int resultCount()
{
    int n = 0;
    for (const QByteArray &line : jobLogWithoutOutcomes())
        n += line.startsWith("Client=") ? 1 : 0;
    return n;
}

// Waits until the job log holds n result lines.
bool waitResults(int n, std::chrono::milliseconds timeout = 60s)
{
    return QTest::qWaitFor([n] { return resultCount() >= n; }, static_cast<int>(timeout.count()));
}

// The sizes of the jobs logged for a port, sorted, leaving out jobs of 0
// bytes, which are counted in `empty`; empty when a line names another
// client, port or printer.
QList<qsizetype> jobSizes(quint16 port, const QByteArray &printer, int *empty)
{
    const QByteArray prefix = jobLine(port, printer, 0).chopped(1);
    QList<qsizetype> sizes;
    *empty = 0;
    for (const QByteArray &line : jobLogWithoutOutcomes()) {
        if (!line.startsWith("Client: "))
            continue;
        if (!line.startsWith(prefix)) {
            qWarning("unexpected line: %s", line.constData());
            return {};
        }
        const qsizetype size = line.mid(prefix.size()).toLongLong();
        if (size == 0)
            ++*empty;
        else
            sizes << size;
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

// What a sorted list of job sizes has too many or too few, for a failure message.
QByteArray sizeDifference(const QList<qsizetype> &got, const QList<qsizetype> &want)
{
    QByteArray extra, missing;
    qsizetype g = 0, w = 0;
    while (g < got.size() || w < want.size()) {
        if (w == want.size() || (g < got.size() && got[g] < want[w]))
            extra += ' ' + QByteArray::number(got[g++]);
        else if (g == got.size() || want[w] < got[g])
            missing += ' ' + QByteArray::number(want[w++]);
        else
            ++g, ++w;
    }
    return "logged but not sent:" + extra + "; sent but not logged:" + missing;
}

// One client, start to end: connects, sends, closes; gives the server's reply.
QByteArray sendJob(quint16 port, const QByteArray &job, ClientOptions options = {})
{
    auto client = sendAsync(port, job, options);
    return await(client, 120s);
}

// A port for the program to serve that is free right now. It lies below the
// kernel's range for the local ends of outgoing connections, where a port
// taken from freePort() may meanwhile go to a client of this or another
// test; and no port is handed out twice.
quint16 servicePort()
{
    static QList<quint16> handedOut;
    const QList<QByteArray> range = readFile(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range")).simplified().split(' ');
    const int ephemeralStart = range.value(0).toInt();
    const int low = ephemeralStart > 12000 ? 10000 : 1024;
    const int high = ephemeralStart > 12000 ? ephemeralStart : 65536;
    for (;;) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(low, high));
        if (handedOut.contains(port))
            continue;
        QTcpServer probe;
        if (probe.listen(QHostAddress::AnyIPv4, port)) {
            handedOut << port;
            return port;
        }
    }
}

bool listening(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool ok = probe.waitForConnected(2000);
    probe.abort();
    return ok;
}

// User and system CPU time a process has used so far, in seconds.
double cpuSeconds(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The fields after the command name, which may hold blanks: state is the
    // third field of the line, utime the 14th and stime the 15th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong())
        / double(sysconf(_SC_CLK_TCK));
}

// The CPU time a process uses while the test waits.
double cpuDuring(qint64 pid, std::chrono::milliseconds wait)
{
    const double before = cpuSeconds(pid);
    QTest::qWait(static_cast<int>(wait.count()));
    return cpuSeconds(pid) - before;
}

qint64 residentKiB(qint64 pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB"))
                                          .match(QString::fromLatin1(status));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

bool runAsRoot()
{
    return ::geteuid() == 0;
}

void giveToNobody(const QString &path)
{
    if (runAsRoot())
        QVERIFY(::chown(QFile::encodeName(path).constData(), Nobody, Nobody) == 0);
}

// A private CUPS scheduler in a temporary folder of its own. Unlike the shared
// fixture's it may be stopped, killed and started again in the same folder,
// which brings back its printers and its job history.
class Scheduler
{
public:
    explicit Scheduler(QList<QByteArray> printers)
        : m_dir(QDir::tempPath() + QStringLiteral("/vellomar-faults-XXXXXX")),
          m_printers(std::move(printers))
    {
        m_started = m_dir.isValid() && start();
    }
    ~Scheduler() { stop(); }

    bool started() const { return m_started; }
    QString dir() const { return m_dir.path(); }
    QString socketPath() const { return dir() + QStringLiteral("/cups.sock"); }
    QString outputPath(const QByteArray &printer) const
    {
        return dir() + QStringLiteral("/out/") + QString::fromLatin1(printer) + QStringLiteral(".prn");
    }

    // Makes libcups in this process (and its children) talk to this scheduler.
    void useInThisProcess() const
    {
        const QByteArray server = QFile::encodeName(socketPath());
        qputenv("CUPS_SERVER", server);
        cupsSetServer(server.constData());
    }

    bool start()
    {
        QStringList args{QStringLiteral("start"), dir()};
        for (const QByteArray &p : m_printers)
            args << QString::fromLatin1(p);
        return script(args);
    }
    bool stop() { return script({QStringLiteral("stop"), dir()}); }
    bool add(const QByteArray &printer)
    {
        return script({QStringLiteral("add"), dir(), QString::fromLatin1(printer)});
    }
    bool remove(const QByteArray &printer)
    {
        return script({QStringLiteral("remove"), dir(), QString::fromLatin1(printer)});
    }

    pid_t pid() const
    {
        return static_cast<pid_t>(readFile(dir() + QStringLiteral("/cupsd.pid")).trimmed().toInt());
    }
    bool signal(int sig) const { return pid() > 0 && ::kill(pid(), sig) == 0; }

    // Keeps the printer's jobs waiting in its queue: the scheduler takes
    // every job at once and starts no filter for it.
    bool pause(const QByteArray &printer) const
    {
        http_t *http = connect();
        if (!http)
            return false;
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", printer.constData());
        ipp_t *request = ippNewRequest(IPP_OP_PAUSE_PRINTER);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippDelete(cupsDoRequest(http, request, "/admin/"));
        const bool ok = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
        httpClose(http);
        return ok;
    }

    // The printer's jobs of one kind (CUPS_WHICHJOBS_...); nullopt when the
    // scheduler does not answer.
    std::optional<QList<int>> jobs(const QByteArray &printer, int which) const
    {
        http_t *http = connect();
        if (!http)
            return std::nullopt;
        cups_job_t *list = nullptr;
        const int n = cupsGetJobs2(http, &list, printer.constData(), 0, which);
        httpClose(http);
        if (n < 0)
            return std::nullopt;
        QList<int> ids;
        for (int i = 0; i < n; ++i)
            ids << list[i].id;
        cupsFreeJobs(n, list);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // How many of the printer's jobs ended in that state (completed,
    // cancelled, aborted); -1 when the scheduler does not answer.
    int jobsEndedAs(const QByteArray &printer, ipp_jstate_t state) const
    {
        http_t *http = connect();
        if (!http)
            return -1;
        cups_job_t *list = nullptr;
        const int n = cupsGetJobs2(http, &list, printer.constData(), 0, CUPS_WHICHJOBS_COMPLETED);
        httpClose(http);
        if (n < 0)
            return -1;
        int count = 0;
        for (int i = 0; i < n; ++i)
            count += list[i].state == state ? 1 : 0;
        cupsFreeJobs(n, list);
        return count;
    }

    // Waits until the printer has no job left that is not finished.
    bool waitIdle(const QByteArray &printer, std::chrono::milliseconds timeout = 60s) const
    {
        return QTest::qWaitFor([&] {
            const auto active = jobs(printer, CUPS_WHICHJOBS_ACTIVE);
            return active && active->isEmpty();
        }, static_cast<int>(timeout.count()));
    }

    // The documents of all jobs the scheduler has taken, sorted. Read from
    // the spool folder: the scheduler's list of all jobs stops at 500.
    QList<QByteArray> spooledJobs() const
    {
        const QDir spool(dir() + QStringLiteral("/spool"));
        QList<QByteArray> documents;
        for (const QString &file : spool.entryList({QStringLiteral("d*-001")}, QDir::Files))
            documents << readFile(spool.filePath(file));
        std::sort(documents.begin(), documents.end());
        return documents;
    }

    // The file into which the scheduler is receiving a document right now.
    QString incomingDocument() const
    {
        static const QRegularExpression name(QStringLiteral("^[0-9a-f]{8}$"));
        const QDir spool(dir() + QStringLiteral("/spool"));
        for (const QString &file : spool.entryList(QDir::Files))
            if (name.match(file).hasMatch())
                return spool.filePath(file);
        return {};
    }

private:
    http_t *connect() const
    {
        return httpConnect2(QFile::encodeName(socketPath()).constData(), 0, nullptr, AF_UNSPEC,
                            HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    }

    bool script(const QStringList &args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Thousands of jobs stay waiting in a paused queue: no limit.
        env.insert(QStringLiteral("PRIVATE_CUPS_MAX_JOBS"), QStringLiteral("0"));
        p.setProcessEnvironment(env);
        p.start(CupsScript, args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return false;
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning().noquote() << "private-cups.sh" << args.join(QLatin1Char(' ')) << "failed:\n"
                                 << p.readAllStandardError();
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QList<QByteArray> m_printers;
    bool m_started = false;
};

// Asks the instance whose control socket lies in the folder argv[1] whether
// it has started; prints its answer.
const char AskReadyScript[] = R"PY(
import glob, socket, sys
try:
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(2)
    s.connect(glob.glob(sys.argv[1] + '/vellomar.*.sock')[0])
    s.sendall(b'READY?\n')
    print(s.recv(100).decode().strip())
except (OSError, IndexError):
    pass
)PY";

// The program's working folder (which is also the test's current directory,
// so jobLogWithoutOutcomes() and errorLog() read its logs) and its own runtime folder. As
// root, a sandbox for "nobody" runs the program as that user, so that file
// permissions apply to it.
class Sandbox
{
public:
    Sandbox(const Scheduler &cups, bool asNobody = false)
        : m_cupsSocket(cups.socketPath()), m_asNobody(asNobody && runAsRoot())
    {
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (m_asNobody) {
            giveToNobody(m_cwd.path());
            giveToNobody(m_runtime.path());
        }
        // Announcing has tests of its own (tst_announce); here the error log
        // holds only what the faults cause.
        write(QString::fromLatin1(Msg::AnnounceChoiceFile), "Announce=0\r\n");
    }
    ~Sandbox()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }

    // Writes a file into the folder, owned by the program's user.
    void write(const QString &name, const QByteArray &bytes) const
    {
        writeFile(m_cwd.file(name), bytes);
        if (m_asNobody)
            giveToNobody(m_cwd.file(name));
    }

    // Starts the program; limits are prlimit options such as --nofile=256:256.
    bool start(const QStringList &args = {QStringLiteral("START"), QStringLiteral("HIDE")},
               const QStringList &limits = {})
    {
        return launch(args, limits) && waitInstance();
    }

    // Starts the program without waiting for its start-up to end.
    bool launch(const QStringList &args, const QStringList &limits = {})
    {
        m_process = std::make_unique<QProcess>();
        prepare(*m_process, args, limits);
        m_process->start();
        return m_process->waitForStarted();
    }

    // A command the program is started through (its arguments follow).
    void setWrapper(const QStringList &wrapper) { m_wrapper = wrapper; }

    // Runs the program with STOP as the instance's user; gives its exit code
    // and, when asked, what it wrote to the standard error.
    int stop(QByteArray *errors = nullptr) const
    {
        QProcess p;
        prepare(p, {QStringLiteral("STOP")}, {});
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start();
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        const QByteArray stderrText = p.readAllStandardError();
        if (errors)
            *errors = stderrText;
        else
            std::fputs(stderrText.constData(), stderr);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    bool waitEnded(int ms = 15000) const { return endsWell(*m_process, ms); }

private:
    void prepare(QProcess &p, const QStringList &args, const QStringList &limits) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("CUPS_SERVER"), m_cupsSocket);
        env.insert(QStringLiteral("HOME"), m_cwd.path());
        // Timestamps without "-", as the log readers expect.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_cwd.path());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        QStringList command;
        if (!limits.isEmpty())
            command << QStringLiteral("prlimit") << limits << QStringLiteral("--");
        if (m_asNobody)
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(Nobody)
                    << QStringLiteral("--regid=%1").arg(Nobody) << QStringLiteral("--clear-groups");
        if (&p == m_process.get())
            command << m_wrapper;
        command << Program << args;
        p.setProgram(command.takeFirst());
        p.setArguments(command);
    }

    // The instance is up once it says its table is loaded and its service
    // started.
    bool waitInstance() const
    {
        const auto running = [&] { return m_process->state() == QProcess::Running; };
        if (!m_asNobody)
            return waitInstanceReady(m_runtime.path(), QStringLiteral("vellomar"), running);
        // The instance answers only its own user: ask as that user.
        return QTest::qWaitFor([&] {
            if (!running())
                return true;
            QProcess ask;
            ask.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=%1").arg(Nobody), QStringLiteral("--regid=%1").arg(Nobody),
                       QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                       QStringLiteral("-c"), QString::fromLatin1(AskReadyScript), m_runtime.path()});
            return ask.waitForFinished(5000) && ask.readAllStandardOutput().trimmed() == "READY";
        }, 15000) && running();
    }

    ScopedCurrentDirectory m_cwd;
    QTemporaryDir m_runtime;
    QString m_cupsSocket;
    bool m_asNobody;
    QStringList m_wrapper;
    std::unique_ptr<QProcess> m_process;
};

// A scheduler with the given printers and the program serving each of them
// on a port of its own.
struct Served
{
    Scheduler cups;
    Sandbox box;
    QList<quint16> ports;
    bool ready = false;

    explicit Served(const QList<QByteArray> &printers, const QStringList &limits = {})
        : cups(printers), box(cups)
    {
        QByteArray table;
        for (const QByteArray &printer : printers) {
            const quint16 port = servicePort();
            ports << port;
            table += printer + '=' + QByteArray::number(port) + "\r\n";
        }
        box.write(QStringLiteral("Vellomar.ini"), table);
        ready = cups.started() && box.start({QStringLiteral("START"), QStringLiteral("HIDE")}, limits)
            && errorLog().isEmpty(); // every port open
    }
};

// Clients in a process of their own, so that their descriptors and their
// scheduling do not count against the program's. A connection that has sent
// nothing may be let go by the program to make room for others (it loses
// nothing): its client sees a reset and sends again. Every file of the jobs
// folder is one job, named CLIENT_JOB: each client sends its jobs one after
// another, on one connection each, and waits for the server to close it.
// A connect that fails or hangs is tried again. A job whose connection is
// reset before the server closed it is sent again: with a listen backlog of
// 5, the kernel answers a burst of connects with SYN cookies, and a client
// whose handshake the full accept queue then dropped believes it is
// connected until its data is answered with a reset; the server never saw
// that connection. A connect given up after its timeout may still reach the
// server, as a job of 0 bytes. With "hold", every client's first connection
// waits for a line on stdin before it sends.
const char ClientsScript[] = R"PY(
import asyncio, errno, os, resource, sys, time
port, folder, hold = int(sys.argv[1]), sys.argv[2], sys.argv[3] == 'hold'
ATTEMPT, PATIENCE = 3.0, 300.0
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
clients = {}
for name in sorted(os.listdir(folder)):
    clients.setdefault(name.split('_')[0], []).append(os.path.join(folder, name))
stats = {'connected': 0, 'done': 0, 'reconnects': 0, 'resends': 0}
go = asyncio.Event()

async def connect(deadline):
    while True:
        try:
            return await asyncio.wait_for(asyncio.open_connection('127.0.0.1', port), ATTEMPT)
        except (OSError, asyncio.TimeoutError):
            if time.monotonic() > deadline:
                raise
            stats['reconnects'] += 1
            await asyncio.sleep(0.05)

async def send(path, wait):
    with open(path, 'rb') as f:
        data = f.read()
    deadline = time.monotonic() + PATIENCE
    while True:
        reader, writer = await connect(deadline)
        if wait:
            stats['connected'] += 1
            await go.wait()
            wait = False
        try:
            writer.write(data)
            await writer.drain()
            writer.write_eof()
            await asyncio.wait_for(reader.read(), PATIENCE)
            writer.close()
            stats['done'] += 1
            return
        except OSError as e:
            writer.close()
            # asyncio reports a reset seen while writing without an errno.
            reset = isinstance(e, ConnectionResetError) or e.errno in (errno.ECONNRESET, errno.EPIPE, errno.ENOTCONN)
            if not reset or time.monotonic() > deadline:
                raise
            stats['resends'] += 1

async def client(paths):
    for i, path in enumerate(paths):
        await send(path, hold and i == 0)

async def report():
    while True:
        print('status', stats['connected'], stats['done'], flush=True)
        await asyncio.sleep(0.2)

async def main():
    tasks = [asyncio.create_task(client(paths)) for paths in clients.values()]
    reporter = asyncio.create_task(report())
    if hold:
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
        go.set()
    results = await asyncio.gather(*tasks, return_exceptions=True)
    reporter.cancel()
    failed = [r for r in results if isinstance(r, BaseException)]
    print('end', ' '.join('%s=%d' % kv for kv in stats.items()), 'failed=%d' % len(failed), flush=True)
    for f in failed[:5]:
        print('failure', repr(f), flush=True)
    sys.exit(1 if failed else 0)

asyncio.run(main())
)PY";

class Clients
{
public:
    Clients(quint16 port, const QString &jobsFolder, bool hold)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(ClientsScript),
                                                    QString::number(port), jobsFolder,
                                                    QLatin1String(hold ? "hold" : "go")});
    }
    ~Clients()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Clients that are connected and waiting for the release.
    int connected()
    {
        read();
        return m_connected;
    }
    void release()
    {
        m_process.write("go\n");
        m_process.closeWriteChannel();
    }
    bool finish(std::chrono::milliseconds timeout)
    {
        const bool ended = QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; },
                                           static_cast<int>(timeout.count()));
        read();
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // The clients' closing summary and failures.
    QByteArray summary() const { return m_summary; }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line.startsWith("status "))
                m_connected = line.split(' ').value(1).toInt();
            else
                m_summary += line + '\n';
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QByteArray m_summary;
    int m_connected = 0;
};

// One client that streams size bytes of a repeating pattern, never holding
// the whole job, and gives how many bytes it could send before the server
// ended the connection (all of them when it did not).
std::future<quint64> streamAsync(quint16 port, quint64 size)
{
    return std::async(std::launch::async, [port, size]() -> quint64 {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            if (fd >= 0)
                ::close(fd);
            return 0;
        }
        QByteArray pattern(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<char>(i % 251);
        quint64 sent = 0;
        while (sent < size) {
            // Byte k of the job is byte k % 1 MiB of the pattern.
            const quint64 at = sent % quint64(pattern.size());
            const std::size_t n = static_cast<std::size_t>(std::min<quint64>(quint64(pattern.size()) - at, size - sent));
            const ssize_t got = ::send(fd, pattern.constData() + at, n, MSG_NOSIGNAL);
            if (got <= 0)
                break;
            sent += static_cast<quint64>(got);
        }
        if (sent == size) {
            ::shutdown(fd, SHUT_WR);
            char buffer[256];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(fd);
        return sent;
    });
}

// Whether a file holds exactly size bytes of streamAsync()'s pattern.
bool fileHoldsPattern(const QString &path, quint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || quint64(file.size()) != size)
        return false;
    QByteArray pattern(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>(i % 251);
    for (quint64 offset = 0; offset < size;) {
        const qint64 n = qint64(std::min<quint64>(quint64(pattern.size()), size - offset));
        if (file.read(n) != QByteArrayView(pattern).first(n))
            return false;
        offset += quint64(n);
    }
    return true;
}

// Writes the jobs of `clients` clients with `perClient` jobs each into a
// folder, for Clients; every job has bytes of its own.
QList<QByteArray> writeJobs(const QString &folder, int clients, int perClient,
                            const std::function<QByteArray(int client, int job)> &make)
{
    QList<QByteArray> jobs;
    for (int c = 0; c < clients; ++c) {
        for (int j = 0; j < perClient; ++j) {
            jobs << make(c, j);
            writeFile(QStringLiteral("%1/c%2_j%3").arg(folder).arg(c, 4, 10, QLatin1Char('0')).arg(j, 4, 10, QLatin1Char('0')),
                      jobs.last());
        }
    }
    std::sort(jobs.begin(), jobs.end());
    return jobs;
}
} // namespace

class FaultsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cupsStoppedWhileJobsArrive();
    void schedulerRestartedBetweenJobs();
    void cupsKilledDuringLargeJob();
    void hungSchedulerHoldsUpNothingElse();
    void stopWhileSchedulerHangs();
    void stalledStepFailsAndNextJobPrints();
    void printerRemovedWhileServing();
    void unwritableLogs();
    void unreadableSettingsFile();
    void settingsSaveRefusedAtStop_data();
    void settingsSaveRefusedAtStop();
    void startRightAfterStopServes();
    void stopDuringStartUp();
    void stopOfAnInstanceThatDoesNotAnswerFails();
    void saveInAFolderMountedOver();
    void jobCopyCannotBeWritten_data();
    void jobCopyCannotBeWritten();
    void clientResetMidJob_data();
    void clientResetMidJob();
    void silentClientGivesEmptyJob();
    void closeComesAfterHandOver_data();
    void closeComesAfterHandOver();
    void slowClientDoesNotHoldUpOthers();
    void burstUnderDescriptorLimit();
    void oneAddressDoesNotLockOutOthers_data();
    void oneAddressDoesNotLockOutOthers();
    void manyClientsManyJobs();
    void jobLargerThanMemory();
};

void FaultsTest::initTestCase()
{
    QVERIFY2(QFile::exists(Program), qPrintable(Program));
    for (const char *tool : {"python3", "prlimit", "setpriv"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
}

void FaultsTest::cupsStoppedWhileJobsArrive()
{
    Served s({PrinterA});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    QCOMPARE(sendJob(port, "before"), QByteArray());
    QVERIFY(waitResults(1));
    QVERIFY(s.cups.waitIdle(PrinterA));
    QCOMPARE(readFile(s.cups.outputPath(PrinterA)), QByteArray("before"));

    // With the scheduler gone, every job is logged and refused at the open.
    QVERIFY(s.cups.stop());
    const QByteArray first = randomBytes(1000, 1);
    const QByteArray second = randomBytes(70000, 2);
    sendJob(port, first);
    sendJob(port, second);
    QVERIFY(waitResults(3));
    QCOMPARE(jobLogWithoutOutcomes().mid(3), (QList<QByteArray>{jobLine(port, PrinterA, first.size()), NotPrinted,
                                                 jobLine(port, PrinterA, second.size()), NotPrinted}));
    QCOMPARE(errorLog(), (QList<QByteArray>{"127.0.0.1 - OpenPrinter=FALSE faults-a",
                                            "127.0.0.1 - OpenPrinter=FALSE faults-a"}));
    // The service goes on: browsers still get the page.
    ClientOptions browser;
    browser.waitForReply = true;
    QVERIFY(sendJob(port, "GET / HTTP/1.0\r\n\r\n", browser).contains("<b>printer:</b> faults-a"));
    QVERIFY(s.box.running());

    // Once the scheduler is back, jobs come out unchanged again.
    QVERIFY(s.cups.start());
    const QByteArray after = randomBytes(300000, 3);
    sendJob(port, after);
    QVERIFY(waitResults(4));
    QCOMPARE(jobLogWithoutOutcomes().last(), Printed);
    QVERIFY(s.cups.waitIdle(PrinterA));
    QVERIFY(readFile(s.cups.outputPath(PrinterA)) == after);
    QCOMPARE(errorLog().size(), 2);
}

void FaultsTest::schedulerRestartedBetweenJobs()
{
    // The connection kept from the last job is dead after a restart; the
    // next job goes through on a new one.
    Served s({PrinterA});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    ClientOptions waiting;
    waiting.waitForReply = true;
    QCOMPARE(sendJob(port, "first", waiting), QByteArray());
    QVERIFY(s.cups.stop());
    QVERIFY(s.cups.start());
    QCOMPARE(sendJob(port, "second", waiting), QByteArray());
    QCOMPARE(sendJob(port, "third", waiting), QByteArray());
    QCOMPARE(jobLogWithoutOutcomes().count(Printed), 3);
    QVERIFY(errorLog().isEmpty());
    QVERIFY(s.cups.waitIdle(PrinterA));
    QCOMPARE(readFile(s.cups.outputPath(PrinterA)), QByteArray("third"));
}

void FaultsTest::cupsKilledDuringLargeJob()
{
    Served s({PrinterA});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    const QByteArray big = randomBytes(200 * 1024 * 1024, 4);
    auto client = sendAsync(port, big);

    // The scheduler receives the document into a file of its spool folder.
    // Once a part is there, freeze it, make sure the transfer is still under
    // way, and kill it.
    QString incoming;
    QDeadlineTimer deadline(120s);
    while (!deadline.hasExpired()) {
        incoming = s.cups.incomingDocument();
        if (!incoming.isEmpty() && QFileInfo(incoming).size() >= 1024 * 1024)
            break;
        QThread::usleep(500);
    }
    QVERIFY2(!incoming.isEmpty(), "the scheduler never received the document");
    QVERIFY(s.cups.signal(SIGSTOP));
    const qint64 taken = QFileInfo(incoming).size();
    QVERIFY(s.cups.signal(SIGKILL));
    QVERIFY2(taken > 0 && taken < big.size(), QByteArray::number(taken).constData());
    await(client, 120s);

    QVERIFY(waitResults(1));
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{jobLine(port, PrinterA, big.size()), NotPrinted}));
    const QList<QByteArray> errors = errorLog();
    const QList<QByteArray> spoolerFailures{"127.0.0.1 - StartDocPrinter=FALSE", "127.0.0.1 - WritePrinter=FALSE",
                                            "127.0.0.1 - EndDocPrinter=FALSE"};
    QCOMPARE(errors.size(), 1);
    QVERIFY2(spoolerFailures.contains(errors.first()), errors.first().constData());
    QVERIFY(s.box.running());

    // After a restart no job is left waiting, and the service prints again.
    QVERIFY(s.cups.start());
    QVERIFY(s.cups.waitIdle(PrinterA, 30s));
    const QByteArray after = randomBytes(100000, 5);
    sendJob(port, after);
    QVERIFY(waitResults(2));
    QCOMPARE(jobLogWithoutOutcomes().last(), Printed);
    QVERIFY(s.cups.waitIdle(PrinterA));
    QVERIFY(readFile(s.cups.outputPath(PrinterA)) == after);
}

// Waits until the server holds that many connections on the port whose
// clients have ended their side: their jobs are whole and with the spooler
// (a job's log lines are written together once it is done).
bool waitHeldJobs(quint16 port, int count = 1, std::chrono::milliseconds timeout = 60s)
{
    return QTest::qWaitFor([&] {
        QProcess ss;
        ss.start(QStringLiteral("ss"), {QStringLiteral("-Htn"), QStringLiteral("state"), QStringLiteral("close-wait"),
                                        QStringLiteral("sport = :%1").arg(port)});
        if (!ss.waitForFinished())
            return false;
        return ss.readAllStandardOutput().count('\n') >= count;
    }, static_cast<int>(timeout.count()));
}

// Waits until the job log holds a line.
bool waitLine(const QByteArray &line, std::chrono::milliseconds timeout = 60s)
{
    return QTest::qWaitFor([&] { return jobLogWithoutOutcomes().contains(line); }, static_cast<int>(timeout.count()));
}

void FaultsTest::hungSchedulerHoldsUpNothingElse()
{
    Served s({PrinterA, PrinterB});
    QVERIFY(s.ready);
    const quint16 portA = s.ports.at(0);
    const quint16 portB = s.ports.at(1);

    // A scheduler that hangs, as a wedged or far-away one does.
    QVERIFY(s.cups.signal(SIGSTOP));
    const QByteArray job = randomBytes(3 * 1024 * 1024, 20);
    ClientOptions waiting;
    waiting.waitForReply = true;
    auto held = sendAsync(portA, job, waiting);
    QVERIFY(waitHeldJobs(portA));

    // Another port's page and another job's reception go on meanwhile (the
    // bound is far below the spooler's own time limits).
    ClientOptions browser;
    browser.waitForReply = true;
    auto page = sendAsync(portB, "GET / HTTP/1.0\r\n\r\n", browser);
    QVERIFY(await(page, 5s).contains("<b>printer:</b> faults-b"));
    QVERIFY(waitLine("GET from 127.0.0.1", 5s));
    auto queued = sendAsync(portB, "queued behind the held job", waiting);
    QCOMPARE(held.wait_for(0s), std::future_status::timeout); // still held open

    // Once the scheduler goes on, both jobs print, and only then do their
    // clients hear the close. Each job's lines stand together.
    QVERIFY(s.cups.signal(SIGCONT));
    QCOMPARE(await(held, 60s), QByteArray());
    QCOMPARE(await(queued, 60s), QByteArray());
    QVERIFY(waitResults(2));
    const QList<QByteArray> jobA{jobLine(portA, PrinterA, job.size()), Printed};
    const QList<QByteArray> jobB{jobLine(portB, PrinterB, 26), Printed};
    const QList<QByteArray> lines = jobLogWithoutOutcomes().mid(1);
    QCOMPARE(lines.first(), QByteArray("GET from 127.0.0.1"));
    QVERIFY2(lines.mid(1) == jobA + jobB || lines.mid(1) == jobB + jobA, lines.join('|').constData());
    QVERIFY(errorLog().isEmpty());
    QVERIFY(s.cups.waitIdle(PrinterA));
    QVERIFY(s.cups.waitIdle(PrinterB));
    QVERIFY(readFile(s.cups.outputPath(PrinterA)) == job);
    QCOMPARE(readFile(s.cups.outputPath(PrinterB)), QByteArray("queued behind the held job"));
}

void FaultsTest::stopWhileSchedulerHangs()
{
    Served s({PrinterA});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    // The table must be written again by the close.
    QVERIFY(QFile::remove(QStringLiteral("Vellomar.ini")));

    QVERIFY(s.cups.signal(SIGSTOP));
    auto first = sendAsync(port, "held by the scheduler");
    QVERIFY(waitHeldJobs(port));
    auto second = sendAsync(port, "waiting behind it");
    await(first);
    await(second);

    // STOP ends the instance within its ten seconds all the same.
    QElapsedTimer stopping;
    stopping.start();
    QCOMPARE(s.box.stop(), 0);
    QVERIFY(s.box.waitEnded(10000 - static_cast<int>(stopping.elapsed())));
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")),
             PrinterA + '=' + QByteArray::number(port) + "\r\n");
    // Neither job is lost silently.
    const QList<QByteArray> errors = errorLog();
    QCOMPARE(errors.size(), 3);
    QVERIFY2(errors.first().startsWith("127.0.0.1 - "), errors.first().constData());
    QCOMPARE(errors.mid(1), (QList<QByteArray>{"127.0.0.1 - Cancelled at stop, Printer: faults-a, JobSize: 21",
                                               "127.0.0.1 - Cancelled at stop, Printer: faults-a, JobSize: 17"}));
    QCOMPARE(jobLogWithoutOutcomes(), (QList<QByteArray>{StartLine, StopLine, jobLine(port, PrinterA, 21), NotPrinted}));

    // Nothing of them stays with the scheduler once it goes on.
    QVERIFY(s.cups.signal(SIGCONT));
    QVERIFY(s.cups.waitIdle(PrinterA, 30s));
    QCOMPARE(readFile(s.cups.outputPath(PrinterA)), QByteArray());
}

void FaultsTest::stalledStepFailsAndNextJobPrints()
{
    // The service in this process, with a spooler whose time limit is
    // short, so that the test need not wait the real one out.
    Scheduler cups({PrinterA});
    QVERIFY(cups.started());
    cups.useInThisProcess();
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler(2s);
    PrintService service(spooler);
    QSignalSpy done(&service, &PrintService::jobCompleted);
    PrinterPortTable table;
    const quint16 port = servicePort();
    table.replaceEntries({PrinterA + '=' + QByteArray::number(port)});
    service.StartService(table);

    // The scheduler stops in the middle of taking a big job.
    const QByteArray big = randomBytes(64 * 1024 * 1024, 21);
    auto client = sendAsync(port, big);
    QString incoming;
    QVERIFY(QTest::qWaitFor([&] {
        incoming = cups.incomingDocument();
        return !incoming.isEmpty() && QFileInfo(incoming).size() >= 1024 * 1024;
    }, 60000));
    QVERIFY(cups.signal(SIGSTOP));
    await(client, 60s);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(jobLogWithoutOutcomes(), (QList<QByteArray>{StartLine, jobLine(port, PrinterA, big.size()), NotPrinted}));
    const QList<QByteArray> errors = errorLog();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first() == "127.0.0.1 - WritePrinter=FALSE" || errors.first() == "127.0.0.1 - EndDocPrinter=FALSE",
             errors.first().constData());

    // The scheduler goes on: the given-up job does not print, the next does.
    QVERIFY(cups.signal(SIGCONT));
    const QByteArray next = randomBytes(100000, 22);
    client = sendAsync(port, next);
    await(client);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 30000);
    QCOMPARE(done.last().first().toBool(), true);
    QVERIFY(cups.waitIdle(PrinterA));
    QVERIFY(readFile(cups.outputPath(PrinterA)) == next);
    // Only the next job printed; the one given up never does, not even in part.
    QCOMPARE(cups.jobsEndedAs(PrinterA, IPP_JSTATE_COMPLETED), 1);
    QCOMPARE(cups.jobsEndedAs(PrinterA, IPP_JSTATE_CANCELED) + cups.jobsEndedAs(PrinterA, IPP_JSTATE_ABORTED), 1);
    service.StopService();
}

void FaultsTest::printerRemovedWhileServing()
{
    Served s({PrinterA, PrinterB});
    QVERIFY(s.ready);
    const quint16 portA = s.ports.at(0);
    const quint16 portB = s.ports.at(1);
    sendJob(portB, "to b");
    QVERIFY(waitResults(1));
    QCOMPARE(jobLogWithoutOutcomes().last(), Printed);

    QVERIFY(s.cups.remove(PrinterB));
    sendJob(portB, "to a printer that is gone");
    QVERIFY(waitResults(2));
    QCOMPARE(jobLogWithoutOutcomes().last(), NotPrinted);
    QCOMPARE(errorLog(), QList<QByteArray>{"127.0.0.1 - OpenPrinter=FALSE faults-b"});

    // The other row prints on, and the printer is found again once it is back.
    sendJob(portA, "to a");
    QVERIFY(waitResults(3));
    QCOMPARE(jobLogWithoutOutcomes().last(), Printed);
    QVERIFY(s.cups.add(PrinterB));
    sendJob(portB, "to b again");
    QVERIFY(waitResults(4));
    QCOMPARE(jobLogWithoutOutcomes().last(), Printed);
    QVERIFY(s.cups.waitIdle(PrinterA));
    QVERIFY(s.cups.waitIdle(PrinterB));
    QCOMPARE(readFile(s.cups.outputPath(PrinterA)), QByteArray("to a"));
    QCOMPARE(readFile(s.cups.outputPath(PrinterB)), QByteArray("to b again"));
    QCOMPARE(errorLog().size(), 1);
}

void FaultsTest::unwritableLogs()
{
    // Folders of the logs' names: no line can be written, even by root.
    Scheduler cups({PrinterA});
    QVERIFY(cups.started());
    Sandbox box(cups);
    QVERIFY(QDir().mkdir(QStringLiteral("VellomarJob.log")));
    QVERIFY(QDir().mkdir(QStringLiteral("VellomarERR.log")));
    const quint16 port = servicePort();
    const quint16 missingPort = servicePort();
    const QByteArray table = PrinterA + '=' + QByteArray::number(port) + "\r\nmissing=" + QByteArray::number(missingPort) + "\r\n";
    box.write(QStringLiteral("Vellomar.ini"), table);
    QVERIFY(box.start());

    const QByteArray first = randomBytes(100000, 6);
    sendJob(port, first);
    QVERIFY(QTest::qWaitFor([&] { return cups.jobs(PrinterA, CUPS_WHICHJOBS_COMPLETED).value_or(QList<int>{}).size() == 1; }, 60000));
    QVERIFY(readFile(cups.outputPath(PrinterA)) == first);

    // A failing job, whose error line is lost as well, and the next job.
    sendJob(missingPort, "nowhere");
    const QByteArray second = randomBytes(5000, 7);
    sendJob(port, second);
    QVERIFY(QTest::qWaitFor([&] { return cups.jobs(PrinterA, CUPS_WHICHJOBS_COMPLETED).value_or(QList<int>{}).size() == 2; }, 60000));
    QVERIFY(readFile(cups.outputPath(PrinterA)) == second);

    QVERIFY(box.running());
    QCOMPARE(box.stop(), 0);
    QVERIFY(box.waitEnded());
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), table);
    for (const char *log : {"VellomarJob.log", "VellomarERR.log"})
        QVERIFY(QDir(QLatin1String(log)).isEmpty());
}

void FaultsTest::unreadableSettingsFile()
{
    if (runAsRoot() && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("as root a file's mode does not keep the program out without setpriv");
    Scheduler cups({PrinterA});
    QVERIFY(cups.started());
    Sandbox box(cups, true);
    const quint16 port = servicePort();
    const QByteArray table = PrinterA + '=' + QByteArray::number(port) + "\r\n";
    box.write(QStringLiteral("Vellomar.ini"), table);
    QVERIFY(QFile::setPermissions(QStringLiteral("Vellomar.ini"), {}));
    QVERIFY(box.start());

    // Logged; the table stays empty, so nothing is served, and the printers
    // are not filled in either.
    QTRY_COMPARE(errorLog(), QList<QByteArray>{"MuEx::Cannot open file Vellomar.ini"});
    QCOMPARE(jobLogWithoutOutcomes(), QList<QByteArray>{StartLine});
    QVERIFY(!listening(port));
    QVERIFY(box.running());

    // The close leaves alone the file it could not read.
    QCOMPARE(box.stop(), 0);
    QVERIFY(box.waitEnded());
    QVERIFY(QFile::setPermissions(QStringLiteral("Vellomar.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), table);
    QCOMPARE(errorLog().size(), 1);
}

void FaultsTest::settingsSaveRefusedAtStop_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("ending"); // 0 for STOP, else the signal
    QTest::newRow("read-only file, STOP") << false << 0;
    QTest::newRow("folder of that name, STOP") << true << 0;
    QTest::newRow("read-only file, SIGTERM") << false << int(SIGTERM);
    QTest::newRow("read-only file, SIGINT") << false << int(SIGINT);
    QTest::newRow("read-only file, SIGHUP") << false << int(SIGHUP);
}

// STOP and the ending signals end the program even when the table cannot be
// saved: the failure is logged, the file is left as it was, the jobs still
// get their grace.
void FaultsTest::settingsSaveRefusedAtStop()
{
    QFETCH(bool, folder);
    QFETCH(int, ending);
    if (runAsRoot() && !folder && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("as root a read-only file is still written without setpriv");
    Scheduler cups({PrinterA, PrinterB});
    QVERIFY(cups.started());
    Sandbox box(cups, true);
    const quint16 port = servicePort();
    const QByteArray table = PrinterA + '=' + QByteArray::number(port) + "\r\n";
    if (folder) {
        QVERIFY(QDir().mkdir(QStringLiteral("Vellomar.ini")));
        giveToNobody(QStringLiteral("Vellomar.ini"));
    } else {
        box.write(QStringLiteral("Vellomar.ini"), table);
        QVERIFY(QFile::setPermissions(QStringLiteral("Vellomar.ini"), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    QVERIFY(box.start());
    QCOMPARE(jobLogWithoutOutcomes(), QList<QByteArray>{StartLine});
    QCOMPARE(errorLog(), QList<QByteArray>{});
    if (folder) {
        // No file to load: the table holds the installed printers, without
        // ports, so nothing is served.
        QVERIFY(!listening(port));
    } else {
        sendJob(port, "before the close");
        QVERIFY(waitResults(1));
        QCOMPARE(jobLogWithoutOutcomes().last(), Printed);
    }

    if (ending == 0)
        QCOMPARE(box.stop(), 0);
    else
        QVERIFY(::kill(static_cast<pid_t>(box.pid()), ending) == 0);
    QVERIFY(box.waitEnded());
    QCOMPARE(errorLog(), QList<QByteArray>{"MuEx::Cannot create file Vellomar.ini"});
    if (!folder) {
        QCOMPARE(jobLogWithoutOutcomes().last(), StopLine);
        QVERIFY(!listening(port));
        QVERIFY(QFile::setPermissions(QStringLiteral("Vellomar.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), table);
    } else {
        QVERIFY(QFileInfo(QStringLiteral("Vellomar.ini")).isDir());
    }
    // No temporary file of the failed save is left behind.
    QCOMPARE(QDir().entryList({QStringLiteral("Vellomar.ini.*")}, QDir::Files), QStringList());
}

// STOP answers only once the instance has ended: a start right after it
// serves, also when a job was still with a hung scheduler.
void FaultsTest::startRightAfterStopServes()
{
    Served s({PrinterA});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    QVERIFY(s.cups.signal(SIGSTOP));
    auto held = sendAsync(port, "held by the scheduler");
    QVERIFY(waitHeldJobs(port));
    await(held);

    const qint64 oldPid = s.box.pid();
    QCOMPARE(s.box.stop(), 0);
    QVERIFY(endsAtOnce(oldPid));
    QVERIFY(s.box.start());
    QVERIFY(s.box.pid() != oldPid);
    QVERIFY(listening(port));
    QCOMPARE(jobLogWithoutOutcomes().count(StartLine), 2);

    QVERIFY(s.cups.signal(SIGCONT));
    const qint64 newPid = s.box.pid();
    QCOMPARE(s.box.stop(), 0);
    QVERIFY(endsAtOnce(newPid));
    QVERIFY(s.box.waitEnded());
}

// A STOP during the start-up is heard: with the scheduler hung, an empty
// table asks it for the installed printers, and the STOP still ends the
// instance at once.
void FaultsTest::stopDuringStartUp()
{
    Scheduler cups({PrinterA});
    QVERIFY(cups.started());
    Sandbox box(cups);
    QVERIFY(cups.signal(SIGSTOP));
    QVERIFY(box.launch({QStringLiteral("START"), QStringLiteral("HIDE")}));
    const qint64 pid = box.pid();
    QTest::qWait(500);
    QElapsedTimer stopping;
    stopping.start();
    QCOMPARE(box.stop(), 0);
    QVERIFY(endsAtOnce(pid));
    QVERIFY2(stopping.elapsed() < 10000, QByteArray::number(stopping.elapsed()).constData());
    QVERIFY(cups.signal(SIGCONT));
}

// An instance that cannot answer is not reported as stopped.
void FaultsTest::stopOfAnInstanceThatDoesNotAnswerFails()
{
    Served s({PrinterA});
    QVERIFY(s.ready);
    const pid_t pid = static_cast<pid_t>(s.box.pid());
    QVERIFY(::kill(pid, SIGSTOP) == 0);
    QByteArray errors;
    QCOMPARE(s.box.stop(&errors), 1);
    QVERIFY2(errors.startsWith("STOP: the running instance did not answer within 15 s"), errors.constData());
    QVERIFY(s.box.running());
    // Let go, it reads the request that waited for it and ends.
    QVERIFY(::kill(pid, SIGCONT) == 0);
    QVERIFY(s.box.waitEnded());
}

// The save's temporary file and its rename see the folder the same way: a
// working folder whose path now leads to another mount (entered by path in
// a mount namespace, then mounted over) still gets its table.
void FaultsTest::saveInAFolderMountedOver()
{
    if (!runAsRoot())
        QSKIP("mount namespaces need root here");
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        QSKIP("unshare --mount is refused here");
    Scheduler cups({PrinterA});
    QVERIFY(cups.started());
    Sandbox box(cups);
    const quint16 port = servicePort();
    // Saved again at the close, with CR LF.
    box.write(QStringLiteral("Vellomar.ini"), PrinterA + '=' + QByteArray::number(port) + "\n");
    box.setWrapper({QStringLiteral("unshare"), QStringLiteral("--mount"),
                    QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--"),
                    QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mount -t tmpfs overmount \"$(/bin/pwd)\" && exec \"$@\""),
                    QStringLiteral("sh")});
    QVERIFY(box.start());
    QVERIFY(listening(port));
    const qint64 pid = box.pid();
    QCOMPARE(box.stop(), 0);
    QVERIFY(endsAtOnce(pid));
    QVERIFY(box.waitEnded());
    QCOMPARE(errorLog(), QList<QByteArray>{});
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), PrinterA + '=' + QByteArray::number(port) + "\r\n");
}

void FaultsTest::jobCopyCannotBeWritten_data()
{
    // The "SavePrn" box has no command-line switch: the service runs in this
    // process, printing through the private scheduler all the same.
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("disk full, small job") << true << 3000 << QByteArray("MuEx::Stream write error");
    QTest::newRow("disk full, large job") << true << 3 * 1024 * 1024 << QByteArray("MuEx::Stream write error");
    QTest::newRow("folder in the way") << false << 3000 << QByteArray("MuEx::Cannot create file Vellomar.prn");
}

void FaultsTest::jobCopyCannotBeWritten()
{
    QFETCH(bool, diskFull);
    QFETCH(int, size);
    QFETCH(QByteArray, error);
    Scheduler cups({PrinterA});
    QVERIFY(cups.started());
    cups.useInThisProcess();

    ScopedCurrentDirectory cwd;
    if (diskFull)
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), QStringLiteral("Vellomar.prn")));
    else
        QVERIFY(QDir().mkdir(QStringLiteral("Vellomar.prn")));
    CupsSpooler spooler;
    PrintService service(spooler);
    QSignalSpy printed(&service, &PrintService::jobCompleted);
    PrinterPortTable table;
    const quint16 port = servicePort();
    table.replaceEntries({PrinterA + '=' + QByteArray::number(port)});
    service.setSavePrn(true);
    service.StartService(table);
    QVERIFY(errorLog().isEmpty()); // the port is open

    // A copy that cannot be written is reported, and the job printed all
    // the same.
    const QByteArray first = randomBytes(size, 8);
    auto client = sendAsync(port, first);
    await(client);
    QTRY_COMPARE(printed.count(), 1);
    QCOMPARE(printed.first().first().toBool(), true);
    QCOMPARE(errorLog(), QList<QByteArray>{error});
    QCOMPARE(jobLogWithoutOutcomes(), (QList<QByteArray>{StartLine, jobLine(port, PrinterA, first.size()), Printed}));
    QVERIFY(cups.waitIdle(PrinterA));
    QVERIFY(readFile(cups.outputPath(PrinterA)) == first);

    // With room for the copy, the next job is copied and printed.
    if (diskFull)
        QVERIFY(QFile::remove(QStringLiteral("Vellomar.prn")));
    else
        QVERIFY(QDir().rmdir(QStringLiteral("Vellomar.prn")));
    const QByteArray next = randomBytes(size, 9);
    client = sendAsync(port, next);
    await(client);
    QTRY_COMPARE(printed.count(), 2);
    QCOMPARE(printed.last().first().toBool(), true);
    QCOMPARE(jobLogWithoutOutcomes().mid(3), (QList<QByteArray>{jobLine(port, PrinterA, next.size()), Printed}));
    QVERIFY(readFile(QStringLiteral("Vellomar.prn")) == next);
    QVERIFY(cups.waitIdle(PrinterA));
    QVERIFY(readFile(cups.outputPath(PrinterA)) == next);
    QCOMPARE(errorLog().size(), 1);
    service.StopService();
}

void FaultsTest::clientResetMidJob_data()
{
    QTest::addColumn<bool>("beforeAccept");
    QTest::newRow("reset after the program accepted") << false;
    QTest::newRow("reset before the program accepted") << true;
}

void FaultsTest::clientResetMidJob()
{
    QFETCH(bool, beforeAccept);
    Served s({PrinterA});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    const auto pid = static_cast<pid_t>(s.box.pid());
    const QByteArray partial = randomBytes(50000, 10);
    ClientOptions reset;
    reset.reset = true;
    if (beforeAccept) {
        // The program is frozen while the client connects, sends and
        // resets: it accepts a connection that has already ended.
        QVERIFY(::kill(pid, SIGSTOP) == 0);
        sendJob(port, partial, reset);
        QVERIFY(::kill(pid, SIGCONT) == 0);
    } else {
        // Two halves with a pause after each: the program has accepted the
        // connection and read from it before the reset.
        reset.chunkSize = 25000;
        reset.pauseBetweenChunks = 300ms;
        sendJob(port, partial, reset);
    }

    // What arrived before the reset is a job of its own, logged with the
    // client's address (which comes with the accept, also for a connection
    // reset before it) and printed as it came.
    QVERIFY(waitResults(1));
    const QList<QByteArray> log = jobLogWithoutOutcomes();
    QCOMPARE(log.size(), 3);
    const QByteArray prefix = jobLine(port, PrinterA, 0).chopped(1);
    QVERIFY2(log.at(1).startsWith(prefix), log.at(1).constData());
    bool ok = false;
    const qsizetype size = log.at(1).mid(prefix.size()).toLongLong(&ok);
    QVERIFY(ok && size > 0 && size <= partial.size());
    QCOMPARE(log.at(2), Printed);
    QVERIFY(errorLog().isEmpty());
    QVERIFY(s.cups.waitIdle(PrinterA));
    QVERIFY(readFile(s.cups.outputPath(PrinterA)) == partial.left(size));

    // The service goes on.
    const int results = resultCount();
    sendJob(port, "next job");
    QVERIFY(waitResults(results + 1));
    QCOMPARE(jobLogWithoutOutcomes().mid(jobLogWithoutOutcomes().size() - 2), (QList<QByteArray>{jobLine(port, PrinterA, 8), Printed}));
    QVERIFY(s.cups.waitIdle(PrinterA));
    QCOMPARE(readFile(s.cups.outputPath(PrinterA)), QByteArray("next job"));
}

void FaultsTest::silentClientGivesEmptyJob()
{
    Served s({PrinterA});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    QCOMPARE(sendJob(port, QByteArray()), QByteArray());
    QVERIFY(waitResults(1));
    QCOMPARE(jobLogWithoutOutcomes(), (QList<QByteArray>{StartLine, jobLine(port, PrinterA, 0), Printed}));
    // Nothing reaches the scheduler's queue.
    QVERIFY(s.cups.jobs(PrinterA, CUPS_WHICHJOBS_ALL) == QList<int>{});
    QVERIFY(errorLog().isEmpty());
}

void FaultsTest::closeComesAfterHandOver_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("small") << 100;
    QTest::newRow("8 MiB") << 8 * 1024 * 1024;
}

void FaultsTest::closeComesAfterHandOver()
{
    // A client that waits for the server's close knows its job is with the
    // spooler by then: the result is logged and the scheduler has the job.
    QFETCH(int, size);
    Served s({PrinterA});
    QVERIFY(s.ready);
    QVERIFY(s.cups.pause(PrinterA));
    const quint16 port = s.ports.first();
    ClientOptions waiting;
    waiting.waitForReply = true;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(sendJob(port, randomBytes(size, quint32(i)), waiting), QByteArray());
        QCOMPARE(resultCount(), i + 1);
        QCOMPARE(s.cups.jobs(PrinterA, CUPS_WHICHJOBS_ALL).value_or(QList<int>{}).size(), i + 1);
    }
    QCOMPARE(jobLogWithoutOutcomes().count(Printed), 3);
}

void FaultsTest::slowClientDoesNotHoldUpOthers()
{
    Served s({PrinterA});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    ClientOptions trickle;
    trickle.chunkSize = 1;
    trickle.pauseBetweenChunks = 1000ms;
    const QByteArray slowJob = "SLOWJOB!";
    auto slow = sendAsync(port, slowJob, trickle);
    QTest::qWait(300);

    // Other clients' jobs go through while the slow one is still sending.
    for (int i = 0; i < 3; ++i) {
        const QByteArray fast = randomBytes(20000 + i, quint32(11 + i));
        sendJob(port, fast);
        QVERIFY(waitResults(i + 1));
        QCOMPARE(jobLogWithoutOutcomes().mid(1 + 2 * i),
                 (QList<QByteArray>{jobLine(port, PrinterA, fast.size()), Printed}));
        QVERIFY(s.cups.waitIdle(PrinterA));
        QVERIFY(readFile(s.cups.outputPath(PrinterA)) == fast);
    }
    QVERIFY2(slow.wait_for(0s) != std::future_status::ready, "the slow client finished before the others were printed");

    // Its own job arrives whole at its end.
    QCOMPARE(await(slow, 30s), QByteArray());
    QVERIFY(waitResults(4));
    QCOMPARE(jobLogWithoutOutcomes().mid(7), (QList<QByteArray>{jobLine(port, PrinterA, slowJob.size()), Printed}));
    QVERIFY(s.cups.waitIdle(PrinterA));
    QCOMPARE(readFile(s.cups.outputPath(PrinterA)), slowJob);
}

// Connections from one address, more than the program's descriptors allow,
// do not keep another address from printing, and it prints soon.
void FaultsTest::oneAddressDoesNotLockOutOthers_data()
{
    QTest::addColumn<int>("crowdSize");
    QTest::addColumn<bool>("sending");
    QTest::addColumn<bool>("recycling"); // one of the crowd closed and opened anew every 3 s
    QTest::addColumn<int>("withinMs");   // the neighbour's job printed and closed in that time
    // Connections that only sit there: they go first, losing nothing.
    QTest::newRow("silent") << 150 << false << false << 5000;
    QTest::newRow("600 silent") << 600 << false << false << 5000;
    // Living but slow senders, more than the budget holds: the crowd's
    // newcomers are turned away at once, and a neighbour gets in.
    QTest::newRow("slow senders") << 150 << true << false << 10000;
    // Closing one now and then is no progress: none of them is a job.
    QTest::newRow("400 slow senders, one recycled every 3 s") << 400 << true << true << 10000;
}

void FaultsTest::oneAddressDoesNotLockOutOthers()
{
    QFETCH(int, crowdSize);
    QFETCH(bool, sending);
    QFETCH(bool, recycling);
    QFETCH(int, withinMs);
    // The crowd outlives the program, so that no part-job of it is printed
    // when the test ends.
    std::vector<std::unique_ptr<int, void (*)(int *)>> crowd;
    std::atomic<bool> crowdStops{false};
    std::future<void> crowdSending;
    const auto stopCrowd = qScopeGuard([&] {
        crowdStops = true;
        if (crowdSending.valid())
            crowdSending.wait();
    });
    Served s({PrinterA}, {QStringLiteral("--nofile=256:256")});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // Connections from 127.0.0.1, more than a program that may open 256
    // files takes.
    const auto connectOne = [&server] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0)
            ::connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server);
        return fd;
    };
    for (int i = 0; i < crowdSize; ++i) {
        const int fd = connectOne();
        QVERIFY(fd >= 0);
        crowd.emplace_back(new int(fd), [](int *p) { ::close(*p); delete p; });
    }
    if (sending) {
        // A byte from each every half second: far from the idle limit. The
        // crowd's descriptors are its own from here on.
        std::vector<int> fds;
        for (auto &fd : crowd) {
            const std::unique_ptr<int> own(fd.release());
            fds.push_back(*own);
        }
        crowd.clear();
        crowdSending = std::async(std::launch::async, [fds, recycling, connectOne, &crowdStops]() mutable {
            auto nextRecycle = std::chrono::steady_clock::now() + 3s;
            std::size_t oldest = 0;
            while (!crowdStops) {
                for (const int fd : fds)
                    ::send(fd, "x", 1, MSG_NOSIGNAL);
                if (recycling && std::chrono::steady_clock::now() >= nextRecycle) {
                    // An abortive close: no part-job of the crowd ends as a job.
                    const linger abortive{1, 0};
                    ::setsockopt(fds[oldest], SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                    ::close(fds[oldest]);
                    fds[oldest] = connectOne();
                    oldest = (oldest + 1) % fds.size();
                    nextRecycle += 3s;
                }
                std::this_thread::sleep_for(500ms);
            }
            for (const int fd : fds)
                ::close(fd);
        });
    }
    QTest::qWait(1500);
    QElapsedTimer neighbour;
    neighbour.start();

    // A job from 127.0.0.2 is taken, printed and closed all the same.
    const QByteArray job = "from another address";
    auto other = std::async(std::launch::async, [&server, job] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000002);
        timeval patience{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        QByteArray outcome = "<connect failed>";
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) == 0
            && ::connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) == 0) {
            ::send(fd, job.constData(), size_t(job.size()), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, 0);
            outcome = n == 0 ? "closed" : n < 0 ? "no close: " + QByteArray(std::strerror(errno)) : "data";
        }
        ::close(fd);
        return outcome;
    });
    QCOMPARE(await(other, 40s), QByteArray("closed"));
    QVERIFY2(neighbour.elapsed() < withinMs, QByteArray::number(neighbour.elapsed()).constData());
    QVERIFY(s.cups.waitIdle(PrinterA));
    QCOMPARE(readFile(s.cups.outputPath(PrinterA)), job);
    QVERIFY(jobLogWithoutOutcomes().contains(Msg::clientJob("127.0.0.2", port, PrinterA, std::uint64_t(job.size()))));

    // Only the crowd paid for the room, and only a sender's job is a loss
    // worth a line (its newcomers are turned away unread); nothing it sent
    // was printed.
    const QList<QByteArray> errors = errorLog();
    const QRegularExpression cut(QStringLiteral(
        "^127\\.0\\.0\\.1 - Dropped to make room for other addresses, Port: %1, Printer: %2, Received: [1-9][0-9]*$")
                                     .arg(port).arg(QLatin1String(PrinterA)));
    for (const QByteArray &line : errors)
        QVERIFY2(cut.match(QString::fromLatin1(line)).hasMatch(), line.constData());
    if (!sending)
        QVERIFY(errors.isEmpty());
    QList<QByteArray> results = jobLogWithoutOutcomes();
    results.removeIf([](const QByteArray &line) { return !line.contains("PrintRezult="); });
    QCOMPARE(results, QList<QByteArray>{"Client=127.0.0.2, PrintRezult=1"});
}

void FaultsTest::burstUnderDescriptorLimit()
{
    // 2000 clients connect at once to a program that may open 256 files.
    constexpr int Burst = 2000;
    Served s({PrinterA}, {QStringLiteral("--nofile=256:256")});
    QVERIFY(s.ready);
    QVERIFY(s.cups.pause(PrinterA));
    const quint16 port = s.ports.first();
    const qint64 pid = s.box.pid();
    QTemporaryDir folder;
    // Each job has a size of its own, so the job log tells them apart.
    const QList<QByteArray> jobs = writeJobs(folder.path(), Burst, 1, [](int c, int) {
        return QByteArray("burst ") + QByteArray::number(c).rightJustified(4, '0') + ' '
            + randomBytes(c + 1, quint32(100 + c));
    });
    Clients clients(port, folder.path(), true);

    // Every client connects and waits. The connections the program cannot
    // take wait in the kernel or retry; the program itself waits, and
    // it never runs out of descriptors: at the limit its listener would
    // spin on failing accepts and its logs could not be opened.
    const auto openFiles = [pid] {
        return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
    };
    int connected = 0;
    int peakFiles = 0;
    QElapsedTimer unchanged;
    unchanged.start();
    QVERIFY(QTest::qWaitFor([&] {
        peakFiles = std::max(peakFiles, openFiles());
        const int now = clients.connected();
        if (now != connected) {
            connected = now;
            unchanged.restart();
        }
        return connected > 0 && unchanged.elapsed() >= 1500;
    }, 60000));
    const double holdingCpu = cpuDuring(pid, 3s);
    const int holding = openFiles();
    peakFiles = std::max(peakFiles, holding);
    qInfo("%d clients connected, the program holds %d descriptors (at most %d), %.2f s CPU in 3 s of waiting",
          connected, holding, peakFiles, holdingCpu);
    // Not spinning on accepts that fail: the clients it has no room for are
    // turned away as they come (and come again), which costs a little.
    QVERIFY2(SanitizedBuild || holdingCpu < 1.5, QByteArray::number(holdingCpu).constData());
    QVERIFY2(holding > 100, "the program is not holding the clients");
    QVERIFY2(peakFiles <= 256 - 32, "the program came close to its descriptor limit");
    QVERIFY(s.box.running());

    // Released, every client is served in the end.
    QElapsedTimer served;
    served.start();
    clients.release();
    QVERIFY2(clients.finish(300s), clients.summary().constData());
    QVERIFY(waitResults(Burst, 120s));
    qInfo("all %d served %lld ms after the release; %s", Burst, served.elapsed(), clients.summary().trimmed().constData());
    QList<qsizetype> expected;
    for (int c = 0; c < Burst; ++c)
        expected << 12 + c;
    int empty = 0;
    const QList<qsizetype> logged = jobSizes(port, PrinterA, &empty);
    // Under load the scheduler's answer to a whole document may come late;
    // such a job is looked up and said, never failed nor printed twice.
    QList<QByteArray> errors = errorLog();
    // Each job exactly once; when not, what the logs say of it.
    QVERIFY2(logged == expected,
             (sizeDifference(logged, expected) + "\nerror log:\n" + errors.join('\n')).constData());
    QCOMPARE(jobLogWithoutOutcomes().count(Printed), Burst + empty);
    errors.removeIf([](const QByteArray &line) {
        return line.contains("the scheduler's answer to the document was lost") && line.endsWith(": taken");
    });
    QVERIFY2(errors.isEmpty(), errors.join('\n').constData());
    QVERIFY(s.cups.spooledJobs() == jobs);

    const double idleCpu = cpuDuring(pid, 2s);
    QVERIFY2(SanitizedBuild || idleCpu < 0.3, QByteArray::number(idleCpu).constData());
}

void FaultsTest::manyClientsManyJobs()
{
    // 50 clients at once, 20 jobs each one after another.
    Served s({PrinterA});
    QVERIFY(s.ready);
    QVERIFY(s.cups.pause(PrinterA));
    const quint16 port = s.ports.first();
    QTemporaryDir folder;
    const QList<QByteArray> jobs = writeJobs(folder.path(), 50, 20, [](int c, int j) {
        const int n = c * 20 + j;
        return "client " + QByteArray::number(c) + " job " + QByteArray::number(j) + '\n'
            + randomBytes(1 + (n * 7919) % 65536, quint32(1000 + n));
    });
    QElapsedTimer elapsed;
    elapsed.start();
    Clients clients(port, folder.path(), false);
    QVERIFY2(clients.finish(300s), clients.summary().constData());
    QVERIFY(waitResults(1000, 120s));
    qInfo("1000 jobs in %lld ms; %s", elapsed.elapsed(), clients.summary().trimmed().constData());
    int empty = 0;
    QCOMPARE(jobSizes(port, PrinterA, &empty).size(), 1000);
    QCOMPARE(jobLogWithoutOutcomes().count(Printed), 1000 + empty);
    QVERIFY(errorLog().isEmpty());
    const QList<QByteArray> spooled = s.cups.spooledJobs();
    QCOMPARE(spooled.size(), 1000);
    QVERIFY(spooled == jobs);
}

void FaultsTest::jobLargerThanMemory()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's shadow memory does not fit under an address-space limit");
#endif
    // 1 GiB of address space, and a job of 1.5 GiB: the job goes past its
    // first MiB to a temporary file and is printed byte for byte.
    constexpr quint64 Limit = 1ull << 30;
    constexpr quint64 Size = (3ull << 29) + 12345;
    Served s({PrinterA}, {QStringLiteral("--as=%1").arg(Limit)});
    QVERIFY(s.ready);
    const quint16 port = s.ports.first();
    auto client = streamAsync(port, Size);
    QVERIFY(client.wait_for(300s) == std::future_status::ready);
    QCOMPARE(client.get(), Size);
    QVERIFY(waitResults(1, 300s));
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{jobLine(port, PrinterA, qsizetype(Size)), Printed}));
    QVERIFY(errorLog().isEmpty());
    QVERIFY(s.cups.waitIdle(PrinterA, 300s));
    QVERIFY(fileHoldsPattern(s.cups.outputPath(PrinterA), Size));
    const qint64 resident = residentKiB(s.box.pid());
    qInfo("%lld MiB resident after a job of %llu MiB", resident >> 10, Size >> 20);
    QVERIFY2(resident > 0 && resident < 256 * 1024, QByteArray::number(resident).constData());
    QVERIFY(s.box.running());
}

QTEST_GUILESS_MAIN(FaultsTest)
#include "tst_faults.moc"
