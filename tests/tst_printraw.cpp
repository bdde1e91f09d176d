// Raw printing: the spooler steps, their clean-up and error lines on a
// scripted spooler, and the road through a real CUPS to the printer's file.

#include "spool/CupsSpooler.h"
#include "spool/PrintRaw.h"
#include "ScriptedSpooler.h"
#include "TestSupport.h"

#include <QProcess>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QTest>

#include <cups/cups.h>

// Checks PrintRaw on two levels: against a scripted spooler that records its calls and can be made
// to fail at a named step, and against a private CUPS scheduler whose queues write to files. The
// scripted tests compare the recorded calls, the result and the error log; the CUPS tests compare
// the output file, the error log or the queue's job count. Each test works in a current directory
// of its own, because the error log is a relative file name. Tests that change the CUPS server or
// HOME put it back before they check results, since a failing check returns at once.
class PrintRawTest : public QObject
{
    Q_OBJECT
private slots:
    void failingStep_data();
    void failingStep();
    void shortWrite();
    void success();

    void realPrinter_data();
    void realPrinter();
    void emptyJobCreatesNoCupsJob();
    void unknownOrEmptyPrinter_data();
    void unknownOrEmptyPrinter();
    void schedulerNotRunning();
    void connectionLost_data();
    void connectionLost();
    void installedPrintersLeaveInstancesOut();
};

// Each row names the step that fails, the calls the spooler must have seen and the one error line.
// The clean-up unwinds just what was begun: a failed open leaves nothing to close, a failed
// StartDocPrinter is followed by ClosePrinter alone, and a failed StartPagePrinter by
// EndDocPrinter and ClosePrinter but no EndPagePrinter. From WritePrinter on, the whole closing
// sequence runs even though the job has failed.
void PrintRawTest::failingStep_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("open") << "OpenPrinter" << QStringList{"OpenPrinter P"}
                          << QByteArray("10.0.0.7 - OpenPrinter=FALSE P");
    QTest::newRow("start doc") << "StartDocPrinter"
                               << QStringList{"OpenPrinter P", "StartDocPrinter Vellomar RAW", "ClosePrinter"}
                               << QByteArray("10.0.0.7 - StartDocPrinter=FALSE");
    QTest::newRow("start page") << "StartPagePrinter"
                                << QStringList{"OpenPrinter P", "StartDocPrinter Vellomar RAW", "StartPagePrinter",
                                               "EndDocPrinter", "ClosePrinter"}
                                << QByteArray("10.0.0.7 - StartPagePrinter=FALSE");
    QTest::newRow("write") << "WritePrinter"
                           << QStringList{"OpenPrinter P", "StartDocPrinter Vellomar RAW", "StartPagePrinter",
                                          "WritePrinter 3", "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}
                           << QByteArray("10.0.0.7 - WritePrinter=FALSE");
    // A failing EndPagePrinter does not cut the clean-up short: EndDocPrinter and ClosePrinter
    // still follow, so the seven calls equal those of the write row and the error line alone tells
    // the two apart.
    QTest::newRow("end page") << "EndPagePrinter"
                              << QStringList{"OpenPrinter P", "StartDocPrinter Vellomar RAW", "StartPagePrinter",
                                             "WritePrinter 3", "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}
                              << QByteArray("10.0.0.7 - EndPagePrinter=FALSE");
    QTest::newRow("end doc") << "EndDocPrinter"
                             << QStringList{"OpenPrinter P", "StartDocPrinter Vellomar RAW", "StartPagePrinter",
                                            "WritePrinter 3", "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}
                             << QByteArray("10.0.0.7 - EndDocPrinter=FALSE");
}

void PrintRawTest::failingStep()
{
    QFETCH(QString, step);
    QFETCH(QStringList, calls);
    QFETCH(QByteArray, line);
    ScopedCurrentDirectory cwd;
    ScriptedSpooler spooler;
    spooler.failStep = step;
    QVERIFY(!PrintRaw(spooler, "P", "abc", 3, "10.0.0.7"));
    QCOMPARE(spooler.calls, calls);
    QCOMPARE(errorLog(), QList<QByteArray>{line});
}

// The write step does not fail but reports fewer bytes than the 3 asked for, which PrintRaw has to
// treat as a failure of its own. The printer must still be closed, hence the check on the last
// call.
void PrintRawTest::shortWrite()
{
    ScopedCurrentDirectory cwd;
    ScriptedSpooler spooler;
    spooler.shortBy = 1;
    QVERIFY(!PrintRaw(spooler, "P", "abc", 3, ""));
    QCOMPARE(spooler.calls.last(), QStringLiteral("ClosePrinter"));
    QCOMPARE(errorLog(), QList<QByteArray>{" - dwBytesWritten != dwCount"});
}

void PrintRawTest::success()
{
    ScopedCurrentDirectory cwd;
    ScriptedSpooler spooler;
    // The length is given because the NUL at index 2 would end a plain C string: ESC, @, NUL, CR,
    // LF and X make 6 bytes, and all 6 must reach the spooler unchanged.
    const QByteArray job("\x1b@\0\r\nX", 6);
    QVERIFY(PrintRaw(spooler, "P", job.constData(), 6, "1.2.3.4"));
    QCOMPARE(spooler.jobs, QList<QByteArray>{job});
    QCOMPARE(spooler.calls.size(), 7);
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
}

void PrintRawTest::realPrinter_data()
{
    QTest::addColumn<QByteArray>("job");
    // 4096 bytes masked with 0xFF run through the 256 byte values sixteen times, so a conversion
    // of a single value on the way would show.
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>(i & 0xFF);
    QByteArray large(6 * 1024 * 1024 + 7, Qt::Uninitialized);
    // The size of 6291463 bytes is no multiple of four: the division rounds down to 1572865 words,
    // so the fill stays inside the array. The fixed seed repeats the filled words from run to run.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(large.data()), large.size() / 4);
    QTest::newRow("3 bytes") << QByteArray("GET");
    QTest::newRow("NUL, CR LF and every byte value") << QByteArray("a\0b\r\nc\n\r", 8) + binary;
    QTest::newRow("several MiB") << large;
}

void PrintRawTest::realPrinter()
{
    QFETCH(QByteArray, job);
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler;
    PrivateCups::clearOutput("vellomar-a");
    QVERIFY(PrintRaw(spooler, "vellomar-a", job.constData(), static_cast<std::uint64_t>(job.size()), "127.0.0.1"));
    // PrintRaw returns once the job is handed to the scheduler; the queue writes its file
    // afterwards, and reading before it is idle could find part of the job.
    QVERIFY(PrivateCups::waitIdle("vellomar-a"));
    QCOMPARE(readFile(PrivateCups::outputPath("vellomar-a")), job);
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
}

void PrintRawTest::emptyJobCreatesNoCupsJob()
{
    // CUPS refuses a document without data; the empty job succeeds unsent.
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler;
    const int before = PrivateCups::jobCount("vellomar-a");
    // A null pointer is allowed with a count of zero; the call still reports success and writes no
    // error line.
    QVERIFY(PrintRaw(spooler, "vellomar-a", nullptr, 0, "127.0.0.1"));
    QCOMPARE(PrivateCups::jobCount("vellomar-a"), before);
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
}

void PrintRawTest::unknownOrEmptyPrinter_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("unknown") << QByteArray("no-such-printer");
    QTest::newRow("empty") << QByteArray();
}

void PrintRawTest::unknownOrEmptyPrinter()
{
    QFETCH(QByteArray, name);
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler;
    QVERIFY(!PrintRaw(spooler, name, "abc", 3, "127.0.0.1"));
    // The name is appended as given: for the empty one the expected line ends with the blank after
    // FALSE.
    QCOMPARE(errorLog(), QList<QByteArray>{"127.0.0.1 - OpenPrinter=FALSE " + name});
}

void PrintRawTest::schedulerNotRunning()
{
    ScopedCurrentDirectory cwd;
    const QByteArray nowhere = QFile::encodeName(cwd.file(QStringLiteral("no-cups.sock")));
    cupsSetServer(nowhere.constData());
    CupsSpooler spooler;
    const bool printed = PrintRaw(spooler, "vellomar-a", "abc", 3, "c");
    const QList<QByteArray> printers = spooler.installedPrinters();
    // A null server brings back the default one. It comes after both calls and before the first
    // check, because a failing QVERIFY leaves the function and later tests would keep the dead
    // address.
    cupsSetServer(nullptr);
    QVERIFY(!printed);
    QCOMPARE(errorLog(), QList<QByteArray>{"c - OpenPrinter=FALSE vellomar-a"});
    QVERIFY(printers.isEmpty());
}

namespace {
// A relay between the spooler and the scheduler's socket that loses the
// connection carrying a document at a chosen point: "answer" after the
// whole document went out and the scheduler answered (the answer is not
// passed on); "purged" the same, the scheduler's jobs purged before the
// connection goes; "document" inside the document (the attributes pass, the
// document's bytes are swallowed, and the connection goes once the last of
// them came). Other connections pass.
const char RelayScript[] = R"PY(
import socket, subprocess, sys, threading, time
listen, target, cut, printer = sys.argv[1:5]
MARK = b'last-document'  # an attribute only the request carrying a document has
LAST_CHUNK = b'\r\n0\r\n\r\n'

def serve(client):
    server = socket.socket(socket.AF_UNIX)
    server.connect(target)
    document = threading.Event()
    tail = [b'']

    def close_both():
        for s in (client, server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def upward(data):
        window = tail[0] + data
        tail[0] = window[-len(MARK):]
        if document.is_set():
            if cut != 'document':
                return data
            if (tail[0] + data).endswith(LAST_CHUNK) or window.endswith(LAST_CHUNK):
                close_both()
                return None
            return b''
        at = window.find(MARK)
        if at < 0:
            return data
        document.set()
        if cut != 'document':
            return data
        # the request's attributes end 4 bytes after the name; the document follows
        end = max(0, at + len(MARK) + 4 - (len(window) - len(data)))
        server.sendall(data[:end])
        tail[0] = data[end:][-len(LAST_CHUNK):]
        if data[end:].endswith(LAST_CHUNK):
            close_both()
            return None
        return b''

    def downward(data):
        if not document.is_set() or cut not in ('answer', 'purged'):
            return data
        at = data.find(b'HTTP/1.1 200')
        if at < 0:
            return data
        client.sendall(data[:at])
        if cut == 'purged':
            # once the job has printed: a purge of a job still printing cancels it
            for _ in range(200):
                active = subprocess.run(['lpstat', '-h', target, '-o', printer], capture_output=True).stdout
                if not active.strip():
                    break
                time.sleep(0.05)
            subprocess.run(['cancel', '-h', target, '-a', '-x', printer], check=False)
        return None

    def pump(src, dst, look):
        try:
            while True:
                data = src.recv(65536)
                data = look(data) if data else None
                if data is None:
                    break
                if data:
                    dst.sendall(data)
        except OSError:
            pass
        close_both()

    threading.Thread(target=pump, args=(server, client, downward), daemon=True).start()
    pump(client, server, upward)

listener = socket.socket(socket.AF_UNIX)
listener.bind(listen)
listener.listen(16)
print('ready', flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)PY";

// Runs lpadmin on the private scheduler; true when it succeeded.
bool lpadmin(const QStringList &arguments)
{
    QProcess p;
    // The server is read at the time of the call, so the command must run while the CUPS default
    // still names the scheduler and not the relay.
    p.start(QStringLiteral("lpadmin"), QStringList{QStringLiteral("-h"), QString::fromLocal8Bit(cupsServer())} + arguments);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

// The column cut goes to the relay as the point of loss, holdAtCreation makes the queue hold new
// jobs, printed is the result PrintRaw must return, and decision is how the first error line must
// end. Losing the answer counts as success, losing the document as failure.
void PrintRawTest::connectionLost_data()
{
    QTest::addColumn<QString>("cut");
    QTest::addColumn<bool>("holdAtCreation");
    QTest::addColumn<bool>("printed");
    QTest::addColumn<QByteArray>("decision");
    // The scheduler took the document: reported failed, the job would come
    // again from a client that resends, and print twice.
    QTest::newRow("answer to the whole document lost") << "answer" << false << true
                                                       << QByteArray("the job has its document: taken");
    QTest::newRow("answer lost, the job purged since") << "purged" << false << true
                                                       << QByteArray("the scheduler no longer knows the job: taken");
    QTest::newRow("inside the document") << "document" << false << false
                                         << QByteArray("the job has no document: not taken");
    // Held at creation, the job's hold says nothing of its document.
    QTest::newRow("inside the document, queue holds at creation")
        << "document" << true << false << QByteArray("the job has no document: not taken");
}

void PrintRawTest::connectionLost()
{
    QFETCH(QString, cut);
    QFETCH(bool, holdAtCreation);
    QFETCH(bool, printed);
    QFETCH(QByteArray, decision);
    ScopedCurrentDirectory cwd;
    // A different queue takes the held case, so that its changed default cannot touch the jobs of
    // vellomar-a.
    const QByteArray printer = holdAtCreation ? "vellomar-c" : "vellomar-a";
    if (holdAtCreation)
        QVERIFY(lpadmin({QStringLiteral("-p"), QString::fromLatin1(printer), QStringLiteral("-o"),
                         QStringLiteral("job-hold-until-default=indefinite")}));
    // Runs on the early returns of failing checks too, so the queue does not stay on hold for
    // later tests.
    const auto release = qScopeGuard([&] {
        if (holdAtCreation)
            lpadmin({QStringLiteral("-p"), QString::fromLatin1(printer), QStringLiteral("-o"),
                     QStringLiteral("job-hold-until-default=no-hold")});
    });
    const QString relayPath = cwd.file(QStringLiteral("relay.sock"));
    QProcess relay;
    relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relay.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(RelayScript), relayPath,
                                            QString::fromLocal8Bit(cupsServer()), cut, QString::fromLatin1(printer)});
    // The script prints its line after bind and listen; connecting earlier would fail for lack of
    // the socket and look like a scheduler that is down.
    QVERIFY(relay.waitForReadyRead(10000));
    QCOMPARE(relay.readLine().trimmed(), QByteArray("ready"));

    const QByteArray job = randomBytes(3000, 11);
    PrivateCups::clearOutput(printer);
    const int before = PrivateCups::jobCount(printer);
    // Copied into an array, because the pointer from cupsServer leads into storage that the next
    // cupsSetServer changes.
    const QByteArray scheduler(cupsServer());
    cupsSetServer(QFile::encodeName(relayPath).constData());
    CupsSpooler spooler;
    const bool result = PrintRaw(spooler, printer, job.constData(), static_cast<std::uint64_t>(job.size()), "c");
    // Put back before the checks and before the guard's lpadmin, which asks for the current
    // server.
    cupsSetServer(scheduler.constData());
    relay.kill();
    relay.waitForFinished();

    QVERIFY2(result == printed, errorLog().join('\n').constData());
    // One line tells that the answer was lost and how it was decided.
    const QList<QByteArray> errors = errorLog();
    QVERIFY(!errors.isEmpty());
    QVERIFY2(errors.first().contains("answer to the document was lost") && errors.first().endsWith(decision),
             errors.first().constData());
    if (cut == QLatin1String("purged"))
        return; // the purge took the job and its history
    QCOMPARE(PrivateCups::jobCount(printer), before + 1);
    QVERIFY(PrivateCups::waitIdle(printer));
    if (printed) {
        QCOMPARE(readFile(PrivateCups::outputPath(printer)), job);
        QCOMPARE(errors.size(), 1);
    } else {
        // The job was cancelled: nothing reached the printer, and the one
        // step that failed is the end of the document, whose answer never came.
        QCOMPARE(readFile(PrivateCups::outputPath(printer)), QByteArray());
        QCOMPARE(errors, (QList<QByteArray>{errors.first(), "c - EndDocPrinter=FALSE"}));
    }
}

void PrintRawTest::installedPrintersLeaveInstancesOut()
{
    // An instance is an option preset of a queue, kept in the user's lpoptions.
    ScopedCurrentDirectory cwd;
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", cwd.path().toLocal8Bit());
    QDir().mkpath(QStringLiteral(".cups"));
    // The part after the slash names the instance: this adds vellomar-a/draft beside the plain
    // queue vellomar-a, and the list must show the latter alone.
    writeFile(QStringLiteral(".cups/lpoptions"), "Dest vellomar-a/draft sides=one-sided\n");
    const QList<QByteArray> printers = CupsSpooler().installedPrinters();
    qputenv("HOME", home);
    QVERIFY(printers.contains("vellomar-a"));
    QVERIFY(printers.contains("vellomar-b"));
    for (const QByteArray &p : printers)
        QVERIFY2(!p.contains('/'), p.constData());
}

QTEST_GUILESS_MAIN(PrintRawTest)
#include "tst_printraw.moc"
