// The service on Windows: listeners and connections over Winsock, jobs
// through WinSpooler into the printers of the private CUPS that
// scripts/windows-test.sh starts (under Wine), status pages, resets, IPv6
// and a port held elsewhere. Windows only.

#include "PrintService.h"
#include "log/Messages.h"
#include "spool/WinSpooler.h"
#include "table/PrinterPortTable.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QLibrary>
#include <QTest>

Q_DECLARE_METATYPE(JobRecord)

namespace {
const QByteArray PrinterA = "vellomar-a";
const QByteArray PrinterB = "vellomar-b";

QByteArray entry(const QByteArray &printer, quint16 port)
{
    return printer + '=' + QByteArray::number(port);
}

// A running service over a table, in a private current directory.
struct Fixture
{
    ScopedCurrentDirectory cwd;
    WinSpooler spooler;
    PrinterPortTable table;
    PrintService service{spooler};
    QSignalSpy jobs{&service, &PrintService::jobCompleted};

    explicit Fixture(const QList<QByteArray> &entries)
    {
        table.replaceEntries(entries);
        service.StartService(table);
    }
    ~Fixture() { service.StopService(); }

    bool waitJobs(int n) { return QTest::qWaitFor([&] { return jobs.count() >= n; }, 120000); }
};
} // namespace

class WinServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void printsJobs_data();
    void printsJobs();
    void requestAnsweredWithPage();
    void clientResetAtOnce();
    void clientResetMidJob();
    void ipv6Clients();
    void portHeldElsewhere();
    void servicePortCannotBeTaken();
    void restartTakesThePortAgainAtOnce();
    void announcingUnavailableLeavesServingAlone();
    void printedJobFollowedToItsEnd();
};

void WinServiceTest::initTestCase()
{
    if (PrivateCups::dir().isEmpty())
        QSKIP("VELLOMAR_CUPS_DIR is not set: run through scripts/windows-test.sh");
}

void WinServiceTest::printsJobs_data()
{
    QTest::addColumn<QByteArray>("job");
    QTest::addColumn<int>("chunk");
    QTest::newRow("one chunk") << QByteArray("\x1b@Hello\r\n\x0c", 10) << 64 * 1024;
    QTest::newRow("every byte value, a byte at a time") << randomBytes(700, 1) << 1;
    QTest::newRow("3 MiB in 64 KiB chunks") << randomBytes(3 * 1024 * 1024 + 1, 2) << 64 * 1024;
    QTest::newRow("past the spill threshold") << randomBytes(9 * 1024 * 1024 + 5, 3) << 256 * 1024;
}

void WinServiceTest::printsJobs()
{
    QFETCH(QByteArray, job);
    QFETCH(int, chunk);
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    QVERIFY(f.service.isRunning());
    PrivateCups::clearOutput(PrinterA);
    ClientOptions options;
    options.chunkSize = static_cast<std::size_t>(chunk);
    auto client = sendAsync(port, job, options);
    QCOMPARE(await(client), QByteArray());
    QVERIFY(f.waitJobs(1));
    QCOMPARE(f.jobs.first().first().toBool(), true);
    QVERIFY(PrivateCups::waitForOutput(PrinterA, job, std::chrono::seconds(60)));
    QCOMPARE(jobLogWithoutOutcomes(), (QList<QByteArray>{" ------ Start service ------ ", jobLine(port, PrinterA, job.size()),
                                          "Client=127.0.0.1, PrintRezult=1"}));
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
}

void WinServiceTest::requestAnsweredWithPage()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    const QByteArray before("the last job before the request");
    auto job = sendAsync(port, before);
    await(job);
    QVERIFY(f.waitJobs(1));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, before));

    ClientOptions options;
    options.waitForReply = true;
    auto client = sendAsync(port, "GET / HTTP/1.0\r\n\r\n", options);
    const QByteArray reply = await(client);
    // The printer's state, as Wine's spooler tells it, after the port.
    QVERIFY2(reply.contains("<b>printer:</b> vellomar-a<br><b>port:</b> " + QByteArray::number(port)
                            + "<br><b>state:</b> "),
             reply.constData());
    QVERIFY2(reply.endsWith("<hr></Html>"), reply.constData());
    QTRY_COMPARE(jobLogWithoutOutcomes().last(), QByteArray("GET from 127.0.0.1"));
    // A request is not printed.
    QTest::qWait(1000);
    QCOMPARE(f.jobs.count(), 1);
    QCOMPARE(readFile(PrivateCups::outputPath(PrinterA)), before);
}

void WinServiceTest::clientResetAtOnce()
{
    if (runsUnderWine())
        QSKIP("Wine's accept() drops a connection that the client reset before it was accepted "
              "(it cannot read the peer's address any more), so no job comes of it");
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    ClientOptions reset;
    reset.reset = true;
    auto client = sendAsync(port, randomBytes(50000, 6), reset);
    await(client);
    // Whatever arrived before the reset is handled as a job of its own.
    QVERIFY(f.waitJobs(1));
}

void WinServiceTest::clientResetMidJob()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    // The reset comes once the connection has been taken and read from.
    ClientOptions reset;
    reset.reset = true;
    reset.pauseBetweenChunks = std::chrono::milliseconds(700);
    auto client = sendAsync(port, randomBytes(50000, 6), reset);
    await(client);
    // Whatever arrived before the reset is handled as a job of its own.
    QVERIFY(f.waitJobs(1));

    // The service goes on serving.
    auto next = sendAsync(port, "next job");
    await(next);
    QVERIFY(f.waitJobs(2));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, "next job"));
}

void WinServiceTest::ipv6Clients()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    ClientOptions v6;
    v6.ipv6 = true;
    auto job = sendAsync(port, "over IPv6", v6);
    const QByteArray sent = await(job);
    if (sent == "<connect failed>" || sent == "<no socket>")
        QSKIP("no IPv6 loopback under this Wine");
    QVERIFY(f.waitJobs(1));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, "over IPv6"));
    // An IPv4 client of the same dual-stack listener keeps its plain address.
    auto v4 = sendAsync(port, "over IPv4");
    await(v4);
    QVERIFY(f.waitJobs(2));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, "over IPv4"));
    const QByteArray portText = QByteArray::number(port);
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{"Client: ::1, Service: " + portText + ",  Printer: vellomar-a, JobSize: 9",
                                                 "Client=::1, PrintRezult=1", jobLine(port, PrinterA, 9),
                                                 "Client=127.0.0.1, PrintRezult=1"}));
}

void WinServiceTest::portHeldElsewhere()
{
    // A port another socket listens on is logged; the other rows serve.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const quint16 busy = holder.serverPort();
    const quint16 port = freePort();
    Fixture f({"Busy=" + QByteArray::number(busy), entry(PrinterB, port)});
    QCOMPARE(errorLog(), QList<QByteArray>{"Err start printer=Busy on port=" + QByteArray::number(busy)});
    QVERIFY(f.service.serverList().at(1)->socket->isActive());
    auto client = sendAsync(port, "to b");
    await(client);
    QVERIFY(f.waitJobs(1));
    QVERIFY(PrivateCups::waitForOutput(PrinterB, "to b"));
}

void WinServiceTest::servicePortCannotBeTaken()
{
    // The listeners hold their ports for their own use: another socket can
    // bind there neither for both families nor for IPv4 alone.
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    QVERIFY(f.service.isRunning());
    QTcpServer both;
    QVERIFY(!both.listen(QHostAddress::Any, port));
    QTcpServer v4;
    QVERIFY(!v4.listen(QHostAddress::AnyIPv4, port));
    auto client = sendAsync(port, "still ours");
    await(client);
    QVERIFY(f.waitJobs(1));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, "still ours"));
}

void WinServiceTest::restartTakesThePortAgainAtOnce()
{
    // The service closes a connection after its job went to the spooler, so
    // the closed connections linger on the port for a while; a restart must
    // still open it at once.
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    for (int i = 0; i < 3; ++i) {
        auto client = sendAsync(port, "job " + QByteArray::number(i));
        await(client);
    }
    QVERIFY(f.waitJobs(3));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, "job 2"));
    f.service.StopService();
    QVERIFY(!f.service.isRunning());
    f.service.StartService(f.table);
    QVERIFY(f.service.isRunning());
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
    auto again = sendAsync(port, "after the restart");
    await(again);
    QVERIFY(f.waitJobs(4));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, "after the restart"));
}

QTEST_GUILESS_MAIN(WinServiceTest)
// Where dnsapi has no DnsServiceRegister (Wine, Windows before 10 1809) the
// ports are served as before and one error-log line says why.
void WinServiceTest::announcingUnavailableLeavesServingAlone()
{
    if (QLibrary::resolve(QStringLiteral("dnsapi"), "DnsServiceRegister"))
        QSKIP("this system has DnsServiceRegister: announcing is available");

    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    f.service.setAnnouncing(true);
    const QByteArray line = Msg::announceUnavailable(Msg::announceNotOnThisSystem());
    QVERIFY(QTest::qWaitFor([&] { return errorLog().contains(line); }, 10000));

    PrivateCups::clearOutput(PrinterA);
    const QByteArray job = randomBytes(5000, 9);
    auto client = sendAsync(port, job);
    QCOMPARE(await(client), QByteArray());
    QVERIFY(f.waitJobs(1));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, job, std::chrono::seconds(60)));
    // Announcing again (off and on) says nothing more.
    f.service.setAnnouncing(false);
    f.service.setAnnouncing(true);
    f.service.StopService();
    QCOMPARE(errorLog(), QList<QByteArray>{line});
}


// What Wine's spooler says of the printer and of a printed job: the page's
// state is one of the words, and the job, followed by its number, ends with
// an outcome line (Wine keeps no ended jobs: most likely "unknown").
void WinServiceTest::printedJobFollowedToItsEnd()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    QSignalSpy records(&f.service, &PrintService::jobFinished);
    auto job = sendAsync(port, "followed under Wine\r\n");
    QCOMPARE(await(job), QByteArray());
    QVERIFY(QTest::qWaitFor([&] { return records.count() == 1; }, 60000));
    const auto record = records.first().first().value<JobRecord>();
    QVERIFY(record.printed);
    QVERIFY2(record.spoolerJobId > 0, "StartDocPrinter's job number");
    const QByteArray prefix = Msg::jobOutcome(record.spoolerJobId, PrinterA, "127.0.0.1", port, record.time, {}, {});
    QList<QByteArray> outcomes;
    const auto asked = [&] {
        const SpoolerJobState now = f.spooler.jobStates(PrinterA, {record.spoolerJobId}).front();
        return "stage " + QByteArray::number(int(now.stage)) + " reasons " + QByteArrayList(now.reasons).join(',')
            + " message " + now.message + "; printer " + f.spooler.printerState(PrinterA).text();
    };
    QVERIFY2(QTest::qWaitFor([&] {
        outcomes = jobLog();
        outcomes.removeIf([&](const QByteArray &line) { return !line.startsWith(Msg::OutcomeJobPiece); });
        return !outcomes.isEmpty();
    }, 15000), asked().constData());
    QCOMPARE(outcomes.size(), 1);
    QVERIFY2(outcomes.front().startsWith(prefix), outcomes.front().constData());
    qInfo("%s", outcomes.front().constData());

    ClientOptions browser;
    browser.waitForReply = true;
    auto page = sendAsync(port, "GET / HTTP/1.0\r\n\r\n", browser);
    const QByteArray reply = await(page);
    const qsizetype at = reply.indexOf("<br><b>state:</b> ");
    QVERIFY2(at > 0, reply.constData());
    const QByteArray state = reply.mid(at + 18);
    QVERIFY2(state.startsWith("ready") || state.startsWith("printing") || state.startsWith("stopped")
                 || state.startsWith("not accepting jobs") || state.startsWith("unknown"),
             state.constData());
    qInfo("the page: %s", state.left(state.indexOf('<')).constData());
}

#include "tst_winservice.moc"
