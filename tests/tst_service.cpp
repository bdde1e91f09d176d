// The service end to end: real listeners on 127.0.0.1, real clients on their
// own threads, and the private CUPS as the spooler.

#include "spool/CupsSpooler.h"
#include "net/DescriptorBudget.h"
#include "job/JobStore.h"
#include "PrintService.h"
#include "table/PrinterPortTable.h"
#include "ScriptedSpooler.h"
#include "net/ServerSocket.h"
#include "job/JobBytesInMemory.h"
#include "job/SpillFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <limits>

#include <sys/resource.h>
#include <unistd.h>

namespace {
// These names must exist as queues in the private CUPS. Several tests also spell them out in
// expected text, such as "vellomar-a" in the page and in the IPv6 job line, so a rename has to
// reach those strings too.
const QByteArray PrinterA = "vellomar-a";
const QByteArray PrinterB = "vellomar-b";
const QByteArray PrinterC = "vellomar-c";

// A running service over a table, in a private current directory.
struct Fixture
{
    // Members are built in this order and destroyed in reverse. The folder is entered before the
    // service exists and left after it is gone, so relative files such as Vellomar.prn stay inside
    // it, and the spooler has to come before the service whose initializer uses it.
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler;
    PrinterPortTable table;
    PrintService service{spooler};
    // Connected before the constructor body starts the service, so no completion can be missed. It
    // also receives failed jobs; the first argument of the signal tells success from failure.
    QSignalSpy jobs{&service, &PrintService::jobCompleted};

    // Each entry is a "printer=port" text. The table is filled before the start because the
    // service takes its rows at that moment; listenerNamesAndCounter shows that a later edit has
    // no effect on a running service.
    explicit Fixture(const QList<QByteArray> &entries)
    {
        table.replaceEntries(entries);
        service.StartService(table);
    }
    // Also runs when a failed check returns early from a test, and a second time after tests that
    // stopped the service themselves, so StopService() has to accept a service that is no longer
    // running.
    ~Fixture() { service.StopService(); }

    // Waits until n more jobs went to the spooler and the spooler is idle.
    bool waitJobs(int n)
    {
        // The count is the total since the fixture was built, not since the last wait: a test that
        // prints three jobs in turn waits for 1, 2 and 3. qWaitFor keeps the event loop running
        // meanwhile, and 120 s is only the upper bound.
        if (!QTest::qWaitFor([&] { return jobs.count() >= n; }, 120000))
            return false;
        // A completed job has been handed over, but CUPS may still be writing it out. Tests read
        // the output file right after this, so the queues must be idle first; all three are
        // checked, whichever of them the test serves.
        return PrivateCups::waitIdle(PrinterA) && PrivateCups::waitIdle(PrinterB)
            && PrivateCups::waitIdle(PrinterC);
    }
};

// Writes the port as a plain decimal, so entry("P", 9100) gives "P=9100". Tests of other
// spellings, such as hexadecimal or out of range, build their row text by hand.
QByteArray entry(const QByteArray &printer, quint16 port)
{
    return printer + '=' + QByteArray::number(port);
}

// How many files this process holds open in the folder, named or not.
int openFilesIn(const QString &folder)
{
    // The closing slash keeps a sibling with the same beginning out: files in /tmp/ab do not count
    // for /tmp/a. The links under /proc hold resolved paths, so the caller has to pass a folder
    // without symbolic links in it.
    const QByteArray inFolder = QFile::encodeName(folder) + '/';
    int count = 0;
    // Links to sockets, pipes and deleted files point to no existing path, and QDir lists such
    // broken links only with the System filter. Without it the unnamed temporary files would be
    // missed.
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System)) {
        char target[4096];
        const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
        // readlink() adds no terminating NUL, so the comparison uses the returned length. A
        // deleted file reads as its old path followed by " (deleted)" and still matches the
        // beginning. Entries that are no links, such as "." and "..", return -1 and are passed
        // over.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        if (n > 0 && QByteArrayView(target, n).startsWith(inFolder))
            ++count;
    }
    return count;
}

// The service over a scripted spooler, serving printer "P" on a port of its
// own once start() is called, in a private current directory.
struct ScriptedFixture
{
    ScopedCurrentDirectory cwd;
    ScriptedSpooler spooler;
    PrinterPortTable table;
    const quint16 port = freePort();
    const quint16 portQ = freePort(); // printer "Q", with start({"P", "Q"})
    PrintService service{spooler};
    QSignalSpy done{&service, &PrintService::jobCompleted};

    // Starting is a separate step so that a test can first tell the spooler where to hang or hold;
    // the first job could otherwise arrive before the script is set.
    void start(const QList<QByteArray> &printers = {"P"})
    {
        // "P" is served whatever the list says; the list only decides whether "Q" joins it as the
        // second row. Other names in it are ignored.
        QList<QByteArray> entries{entry("P", port)};
        if (printers.contains("Q"))
            entries << entry("Q", portQ);
        table.replaceEntries(entries);
        service.StartService(table);
    }
};

// Sets the idle limit of connections for one test.
struct ScopedIdleLimit
{
    // The limit belongs to the class ClientConnection, not to one connection, so it holds for the
    // whole process. The guard should be declared before the fixture: it then restores the default
    // after that fixture's service has stopped.
    explicit ScopedIdleLimit(std::chrono::milliseconds limit) { ClientConnection::setIdleLimit(limit); }
    ~ScopedIdleLimit() { ClientConnection::setIdleLimit(ClientConnection::DefaultIdleLimit); }
};
} // namespace

// Each test builds its own service on free ports, but the queues of the private CUPS and their job
// history are shared by all. That is why tests clear a printer's output first, or note its job
// count or completed ids and compare against them, instead of expecting absolute numbers.
class ServiceTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls a slot ending in _data once to fill a table, then runs the slot of the same
    // name once for each row, here each time with a new fixture.
    void printsJobs_data();
    void printsJobs();
    void largeJobInManyChunks();
    void requestAnsweredWithPage_data();
    void requestAnsweredWithPage();
    void splitRequestIsLoggedNotPrinted_data();
    void splitRequestIsLoggedNotPrinted();
    void concurrentClientsPrintInOrderOfClosing();
    void jobInProgressWhenServiceStops_data();
    void jobInProgressWhenServiceStops();
    void clientResetMidJob();
    void silentClientPrintsEmptyJob();
    void savePrnKeepsLastJob();
    void failedPrintIsLogged();
    void bigHandOverDoesNotHoldUpPages();
    void jobsToThreePrintersKeepTheirLinesTogether();
    void ipv6Clients();
    void listenerQueueAndKeepalive();
    void stopGivesJobsAtTheSpoolerAGrace();
    void jobThatCannotBeKeptIsNotPrinted();
    void portTexts_data();
    void portTexts();
    void twoRowsOnOnePort();
    void portInUseByAnotherProcess();
    void listenerNamesAndCounter();
    void noServedRow();
    void stopDiscardsConnectionsWithoutHandlers();
    void appSocketClientThroughCups();
    void readmeExampleClientPrints();
    void browsersSeeThePage();
    void descriptorLimitPausesAccepting();
    void silentConnectionsEnd_data();
    void silentConnectionsEnd();
    void eachPrinterItsOwnLine();
    void jobsPastTheMemoryLimitGoToTheirFiles();
    void temporaryFolderAtItsFloor();
    void bigJobsIntoASmallTemporaryFolder();
    void idlePrinterLineEnds();
    void printerLineThatCannotStart();
};

void ServiceTest::printsJobs_data()
{
    QTest::addColumn<QByteArray>("job");
    QTest::addColumn<int>("chunk");
    // One byte below the limit for a page request: the same three letters with a fourth byte
    // behind them get the page in requestAnsweredWithPage. Three bytes in all are a job, even when
    // they read "GET".
    QTest::newRow("GET alone is 3 bytes: printed") << QByteArray("GET") << 64;
    // Only upper-case "GET" marks a request, so this one has to reach the printer unchanged
    // although it is otherwise well formed.
    QTest::newRow("lower-case get") << QByteArray("get / HTTP/1.0\r\n\r\n") << 64;
    // The length 9 is given because the text holds NUL bytes; taken as a C string it would end
    // after two bytes. With the random part the job is 70009 bytes, sent as 70 chunks of 1000 and
    // one of 9.
    QTest::newRow("binary with NUL and CR LF") << QByteArray("\x1b@\0\0\r\n\r\x0c\xff", 9) + randomBytes(70000, 1) << 1000;
    QTest::newRow("byte by byte") << QByteArray("PCL\r\n\x1b%-12345X") << 1;
}

void ServiceTest::printsJobs()
{
    QFETCH(QByteArray, job);
    QFETCH(int, chunk);
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    // The output file may still hold an earlier test's job. Clearing it before the client starts
    // makes the comparison below one of this job alone.
    PrivateCups::clearOutput(PrinterA);

    ClientOptions options;
    options.chunkSize = static_cast<std::size_t>(chunk);
    auto client = sendAsync(port, job, options);
    await(client);
    QVERIFY(f.waitJobs(1));
    QCOMPARE(readFile(PrivateCups::outputPath(PrinterA)), job);
    // The whole log is compared, so an extra line fails the test as much as a missing one: one
    // start line, then two lines for the job.
    QCOMPARE(jobLogWithoutOutcomes(), (QList<QByteArray>{" ------ Start service ------ ", jobLine(port, PrinterA, job.size()),
                                           "Client=127.0.0.1, PrintRezult=1"}));
    QVERIFY(errorLog().isEmpty());
}

void ServiceTest::largeJobInManyChunks()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    PrivateCups::clearOutput(PrinterA);
    // At 300 MiB the job is far beyond JobStore::SpillThreshold, so nearly all of it has to pass
    // through the temporary file and come back in the right order.
    const QByteArray job = randomBytes(300 * 1024 * 1024, 42);
    auto client = sendAsync(port, job);
    QCOMPARE(await(client, std::chrono::minutes(5)), QByteArray());
    QVERIFY(f.waitJobs(1));
    QCOMPARE(f.jobs.first().first().toBool(), true);
    QVERIFY(readFile(PrivateCups::outputPath(PrinterA)) == job);
    QCOMPARE(jobLogWithoutOutcomes().value(1), jobLine(port, PrinterA, job.size()));
}

void ServiceTest::requestAnsweredWithPage_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("browser request") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The smallest input that gets the page: "GET" and one more byte, whatever it is. No path,
    // HTTP version or blank line is needed.
    QTest::newRow("exactly four bytes") << QByteArray("GET\x01");
}

void ServiceTest::requestAnsweredWithPage()
{
    QFETCH(QByteArray, request);
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    f.service.setSavePrn(true);
    // A marker for the save path. Saving is switched on, so a request wrongly treated as a job
    // would overwrite this text; finding it unchanged at the end shows that a page request is not
    // saved either.
    writeFile(QStringLiteral("Vellomar.prn"), "previous job");
    const int jobsBefore = PrivateCups::jobCount(PrinterA);

    ClientOptions options;
    options.waitForReply = true;
    auto client = sendAsync(port, request, options);
    // With waitForReply the result is what the client read until the connection ended. Failures
    // come back as a text in angle brackets, such as "<reset>", so an empty result means an
    // orderly close without data.
    const QByteArray reply = await(client);
    QVERIFY2(reply.startsWith("HTTP/1.0 200 OK\r\n"), reply.constData());
    QVERIFY(reply.contains("<b>printer:</b> vellomar-a<br><b>port:</b> " + QByteArray::number(port)
                           + "<br><b>state:</b> "));
    QVERIFY(reply.endsWith("</Html>"));
    // The log line may be written after the client already has its page, so the test polls for it.
    // Two lines are the start line and the GET line.
    QTRY_COMPARE(jobLogWithoutOutcomes().size(), 2);
    QCOMPARE(jobLogWithoutOutcomes().last(), QByteArray("GET from 127.0.0.1"));
    QCOMPARE(PrivateCups::jobCount(PrinterA), jobsBefore);
    QCOMPARE(readFile(QStringLiteral("Vellomar.prn")), QByteArray("previous job"));
    QCOMPARE(f.jobs.count(), 0);
}

void ServiceTest::splitRequestIsLoggedNotPrinted_data()
{
    QTest::addColumn<int>("firstChunk");
    QTest::newRow("two bytes at a time") << 2;
    QTest::newRow("\"GET\" alone first") << 3;
}

// Whether a page is sent depends on the first chunk, whether the data is printed depends on all of
// it. "GE" or "GET" alone is too short to be answered, yet once everything has arrived it begins
// with "GET" and is logged as a request instead of being printed.
void ServiceTest::splitRequestIsLoggedNotPrinted()
{
    QFETCH(int, firstChunk);
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    const int jobsBefore = PrivateCups::jobCount(PrinterA);
    ClientOptions options;
    options.chunkSize = std::size_t(firstChunk);
    // The pause makes the chunks arrive as separate reads. Sent back to back, TCP could join them,
    // the first read would then hold four bytes or more, and the service would answer with the
    // page.
    options.pauseBetweenChunks = std::chrono::milliseconds(100);
    options.waitForReply = true;
    auto client = sendAsync(port, "GET / HTTP/1.0\r\n\r\n", options);
    QCOMPARE(await(client), QByteArray()); // no page for a first chunk under 4 bytes
    QTRY_COMPARE(jobLogWithoutOutcomes().size(), 2);
    QCOMPARE(jobLogWithoutOutcomes().last(), QByteArray("GET from 127.0.0.1"));
    QCOMPARE(PrivateCups::jobCount(PrinterA), jobsBefore);
}

void ServiceTest::concurrentClientsPrintInOrderOfClosing()
{
    const quint16 portA = freePort();
    const quint16 portB = freePort();
    Fixture f({entry(PrinterA, portA), entry(PrinterB, portB)});
    // The queue remembers jobs of earlier tests. Their ids are noted here and taken out of the
    // later list, which leaves just the two jobs of this test.
    const QList<int> doneBefore = PrivateCups::completedJobs(PrinterA);

    const QByteArray slowJob = randomBytes(200000, 2);
    const QByteArray fastJob = randomBytes(150000, 3);
    const QByteArray otherPortJob = randomBytes(100000, 4);
    ClientOptions slow;
    // Ten chunks with pauses of 100 ms keep this client busy for about a second. The second client
    // starts 150 ms in and sends without pauses, so it closes first although it connected last.
    slow.chunkSize = 20000;
    slow.pauseBetweenChunks = std::chrono::milliseconds(100);
    auto first = sendAsync(portA, slowJob, slow);      // opens first, closes last
    QTest::qWait(150);
    auto second = sendAsync(portA, fastJob);
    auto third = sendAsync(portB, otherPortJob);
    await(first);
    await(second);
    await(third);
    QVERIFY(f.waitJobs(3));

    // Each job's two lines stand together; printer A's jobs come in the
    // order their clients closed.
    const QList<QByteArray> log = jobLogWithoutOutcomes().mid(1);
    // Three jobs with two lines each. An odd count, or lines of two jobs mixed together, would
    // break the pairwise walk below.
    QCOMPARE(log.size(), 6);
    QList<QByteArray> jobLines;
    for (int i = 0; i < log.size(); i += 2) {
        QCOMPARE(log.at(i + 1), QByteArray("Client=127.0.0.1, PrintRezult=1"));
        jobLines << log.at(i);
    }
    // The job line carries no name for the job, so the size identifies it; the three jobs have
    // different sizes for that reason. A missing line gives -1, which has to be ruled out before
    // the positions are compared.
    const qsizetype fastAt = jobLines.indexOf(jobLine(portA, PrinterA, fastJob.size()));
    const qsizetype slowAt = jobLines.indexOf(jobLine(portA, PrinterA, slowJob.size()));
    QVERIFY(fastAt >= 0 && slowAt >= 0);
    QVERIFY(fastAt < slowAt);
    QVERIFY(jobLines.contains(jobLine(portB, PrinterB, otherPortJob.size())));

    QList<int> done = PrivateCups::completedJobs(PrinterA);
    for (int id : doneBefore)
        done.removeOne(id);
    QCOMPARE(done.size(), 2);
    // Removing the old ids keeps the order of the rest, so the first remaining id must be the fast
    // job. This checks the order in CUPS itself, not only in the service's log.
    QVERIFY(PrivateCups::spooledJob(done.at(0)) == fastJob);
    QVERIFY(PrivateCups::spooledJob(done.at(1)) == slowJob);
}

void ServiceTest::jobInProgressWhenServiceStops_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("pause");     // between chunks, ms
    QTest::addColumn<int>("receiving"); // how long the job arrives before the stop, ms
    // The whole job takes about 2 and 3 s to arrive.
    QTest::newRow("in memory") << qsizetype(100000) << 1000 << 20 << 100;
    // 32 chunks of 2 MiB, 100 ms apart. After 1.5 s about 15 of them, some 30 MiB, have arrived:
    // well past the 8 MiB a job keeps in memory, with about half still to come, so the stop meets
    // a job that already has a file.
    QTest::newRow("gone on in a file") << qsizetype(64 * 1024 * 1024) << 2 * 1024 * 1024 << 100 << 1500;
}

void ServiceTest::jobInProgressWhenServiceStops()
{
    QFETCH(qsizetype, size);
    QFETCH(int, chunk);
    QFETCH(int, pause);
    QFETCH(int, receiving);
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    const int jobsBefore = PrivateCups::jobCount(PrinterA);
    ClientOptions trickle;
    trickle.chunkSize = std::size_t(chunk);
    trickle.pauseBetweenChunks = std::chrono::milliseconds(pause);
    auto client = sendAsync(port, randomBytes(size, 5), trickle);
    // The connection has to be accepted before the receiving time starts to count; otherwise the
    // stop could come before the service knows of the client and there would be nothing to drop.
    QTRY_VERIFY(f.service.serverList().front()->socket->connectionCount() > 0);
    QTest::qWait(receiving);
    f.service.StopService();
    // The client still sending learns that its job did not go through.
    QCOMPARE(await(client), QByteArray("<send failed>"));
    // Leaves time for a late line or a late print to show up, since the checks below claim that
    // neither happens.
    QTest::qWait(200);
    QCOMPARE(jobLogWithoutOutcomes(), (QList<QByteArray>{" ------ Start service ------ ", " ------ Stop service ------"}));
    const QList<QByteArray> errors = errorLog();
    QCOMPARE(errors.size(), 1);
    const QByteArray dropped = "127.0.0.1 - Dropped at stop while receiving, Port: " + QByteArray::number(port)
        + ", Printer: " + PrinterA + ", Received: ";
    QVERIFY2(errors.first().startsWith(dropped), errors.first().constData());
    // The number runs to the end of the line. Text that is no number converts to 0, so the lower
    // bound also checks the format, while the upper bound shows that the job really was cut off
    // midway.
    const qint64 received = errors.first().mid(dropped.size()).toLongLong();
    QVERIFY(received > 0 && received < size);
    // A job cut off by the stop is discarded, unlike one whose client breaks off:
    // clientResetMidJob expects that to be handled as a job.
    QCOMPARE(PrivateCups::jobCount(PrinterA), jobsBefore);
    QCOMPARE(f.jobs.count(), 0);
}

void ServiceTest::clientResetMidJob()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    const QByteArray partial = randomBytes(50000, 6);
    ClientOptions reset;
    // The client ends with a TCP reset in place of an orderly close.
    reset.reset = true;
    auto client = sendAsync(port, partial, reset);
    await(client);
    // Whatever arrived before the reset is handled as a job of its own.
    QTRY_COMPARE(f.jobs.count(), 1);
    // The remains of the broken job have to be through CUPS before the output is cleared.
    // Otherwise they could land in the file afterwards and spoil the comparison with "next job".
    QVERIFY(PrivateCups::waitIdle(PrinterA));

    // The service goes on serving.
    PrivateCups::clearOutput(PrinterA);
    auto next = sendAsync(port, "next job");
    await(next);
    QVERIFY(f.waitJobs(2));
    QCOMPARE(readFile(PrivateCups::outputPath(PrinterA)), QByteArray("next job"));
}

// A client that connects and closes without sending counts as a job of size 0: it gets its two log
// lines, result 1 and a completion signal, and it empties the saved file, but CUPS sees no new
// job.
void ServiceTest::silentClientPrintsEmptyJob()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    f.service.setSavePrn(true);
    writeFile(QStringLiteral("Vellomar.prn"), "old");
    const int jobsBefore = PrivateCups::jobCount(PrinterA);
    auto client = sendAsync(port, QByteArray());
    await(client);
    QVERIFY(f.waitJobs(1));
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{jobLine(port, PrinterA, 0), "Client=127.0.0.1, PrintRezult=1"}));
    QCOMPARE(PrivateCups::jobCount(PrinterA), jobsBefore);
    // A missing file and an empty one are different outcomes, so existence is checked apart from
    // the content.
    QVERIFY(QFile::exists(QStringLiteral("Vellomar.prn")));
    QCOMPARE(readFile(QStringLiteral("Vellomar.prn")), QByteArray());
}

void ServiceTest::savePrnKeepsLastJob()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    // A new service does not save jobs, so this first one must leave no file behind.
    auto unsaved = sendAsync(port, "not saved");
    await(unsaved);
    QVERIFY(f.waitJobs(1));
    QVERIFY(!QFile::exists(QStringLiteral("Vellomar.prn")));

    f.service.setSavePrn(true);
    // The length is given because of the NUL inside: five letters, the NUL and three letters make
    // 9. A save that treated the job as a C string would keep only "first".
    const QByteArray first("first\0job", 9);
    auto one = sendAsync(port, first);
    await(one);
    QVERIFY(f.waitJobs(2));
    QCOMPARE(readFile(QStringLiteral("Vellomar.prn")), first);
    auto two = sendAsync(port, "second");
    await(two);
    QVERIFY(f.waitJobs(3));
    // The second job is shorter than the first, 6 bytes against 9, so leftovers of the earlier
    // content would show if the file were overwritten without being cut.
    QCOMPARE(readFile(QStringLiteral("Vellomar.prn")), QByteArray("second"));
    ClientOptions browser;
    browser.waitForReply = true;
    auto get = sendAsync(port, "GET / HTTP/1.0\r\n\r\n", browser);
    await(get);
    // The request is fully handled once its line is in the log; only then does the unchanged file
    // prove that a request leaves it alone.
    QTRY_COMPARE(jobLogWithoutOutcomes().last(), QByteArray("GET from 127.0.0.1"));
    QCOMPARE(readFile(QStringLiteral("Vellomar.prn")), QByteArray("second"));
}

void ServiceTest::failedPrintIsLogged()
{
    const quint16 port = freePort();
    // The listener starts even though CUPS does not know the printer. The name is first tried when
    // a job is handed over, so the failure belongs to the job and not to the start.
    Fixture f({"no-such-printer=" + QByteArray::number(port)});
    ClientOptions waiting;
    waiting.waitForReply = true;
    auto client = sendAsync(port, "data", waiting);
    // Not closed like a printed job: the client hears a reset.
    QCOMPARE(await(client), QByteArray("<reset>"));
    // A failed job is reported through jobCompleted as well, so waiting on the count works for
    // both outcomes.
    QTRY_COMPARE(f.jobs.count(), 1);
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{jobLine(port, "no-such-printer", 4), "Client=127.0.0.1, PrintRezult=0"}));
    QCOMPARE(errorLog(), QList<QByteArray>{"127.0.0.1 - OpenPrinter=FALSE no-such-printer"});
}

void ServiceTest::bigHandOverDoesNotHoldUpPages()
{
    const quint16 portA = freePort();
    const quint16 portB = freePort();
    Fixture f({entry(PrinterA, portA), entry(PrinterB, portB)});
    // The size is what makes the test work: the hand-over must last long enough for the poll below
    // to see the job at the spooler and for a page to be fetched meanwhile.
    const QByteArray big = randomBytes(256 * 1024 * 1024, 30);
    auto client = sendAsync(portA, big);
    await(client, std::chrono::minutes(2));
    // Seeing exactly one job at the spooler shows that the hand-over has begun. The page request
    // goes out only then, to the other port, so it runs beside the transfer.
    QTRY_COMPARE_WITH_TIMEOUT(f.service.jobsAtSpooler(), 1, 60000);

    ClientOptions browser;
    browser.waitForReply = true;
    auto page = sendAsync(portB, "GET / HTTP/1.0\r\n\r\n", browser);
    QVERIFY(await(page).contains("<b>printer:</b> vellomar-b"));
    QVERIFY(f.waitJobs(1));
    // The page was answered while the job was being handed over; the job's
    // lines come together once it is done.
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{"GET from 127.0.0.1", jobLine(portA, PrinterA, big.size()),
                                                 "Client=127.0.0.1, PrintRezult=1"}));
    QVERIFY(readFile(PrivateCups::outputPath(PrinterA)) == big);
}

void ServiceTest::jobsToThreePrintersKeepTheirLinesTogether()
{
    const QList<QByteArray> printers{PrinterA, PrinterB, PrinterC};
    QList<quint16> ports;
    QList<QByteArray> entries;
    for (const QByteArray &printer : printers) {
        ports << freePort();
        entries << entry(printer, ports.last());
    }
    Fixture f(entries);
    QMap<QByteArray, QList<int>> before;
    for (const QByteArray &printer : printers)
        before[printer] = PrivateCups::completedJobs(printer);

    // Twenty clients at once, each job of a size of its own.
    constexpr int Jobs = 20;
    QList<QByteArray> sent;
    std::vector<std::future<QByteArray>> clients;
    for (int i = 0; i < Jobs; ++i) {
        // Sizes grow from 20000 to 170461 bytes in steps of 7919, so no two are equal and a size
        // in the log names one job. Taking the ports in turn gives printers A and B seven jobs
        // each and C six.
        sent << randomBytes(20000 + i * 7919, 100 + quint32(i));
        ClientOptions options;
        options.chunkSize = 4096;
        options.waitForReply = true;
        clients.push_back(sendAsync(ports.at(i % 3), sent.last(), options));
    }
    for (auto &client : clients)
        QCOMPARE(await(client), QByteArray());
    QVERIFY(f.waitJobs(Jobs));

    // Each job's result line follows its own job line at once.
    const QList<QByteArray> log = jobLogWithoutOutcomes().mid(1);
    QCOMPARE(log.size(), 2 * Jobs);
    QSet<qsizetype> logged;
    for (int i = 0; i < Jobs; ++i) {
        const QByteArray &job = log.at(2 * i);
        QVERIFY2(job.startsWith("Client: 127.0.0.1, Service: "), job.constData());
        const qsizetype size = job.mid(job.lastIndexOf(' ') + 1).toLongLong();
        // Finds which client sent a job of the logged size. If none did, the search ends at
        // sent.end() and n equals Jobs, which the next check catches before n is used to pick a
        // port and a printer.
        const int n = int(std::find_if(sent.begin(), sent.end(), [&](const QByteArray &b) { return b.size() == size; }) - sent.begin());
        QVERIFY2(n < Jobs, job.constData());
        QCOMPARE(job, jobLine(ports.at(n % 3), printers.at(n % 3), size));
        QCOMPARE(log.at(2 * i + 1), QByteArray("Client=127.0.0.1, PrintRezult=1"));
        logged << size;
    }
    // Sizes are unique, so twenty different ones among twenty job lines mean that no job was
    // logged twice and none was left out.
    QCOMPARE(logged.size(), Jobs);

    // Every byte reached the right printer.
    for (int p = 0; p < 3; ++p) {
        QList<int> done = PrivateCups::completedJobs(printers.at(p));
        for (int id : before[printers.at(p)])
            done.removeOne(id);
        QList<QByteArray> got, want;
        for (int id : done)
            got << PrivateCups::spooledJob(id);
        for (int i = p; i < Jobs; i += 3)
            want << sent.at(i);
        // Clients run at the same time, so the order in which their jobs finish is not fixed.
        // Sorting both lists compares what was printed regardless of order, and still notices a
        // lost, doubled or misdirected job.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        QVERIFY2(got == want, printers.at(p).constData());
    }
}

void ServiceTest::ipv6Clients()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    PrivateCups::clearOutput(PrinterA);
    ClientOptions v6;
    v6.ipv6 = true;
    v6.waitForReply = true;
    auto page = sendAsync(port, "GET / HTTP/1.0\r\n\r\n", v6);
    const QByteArray reply = await(page);
    // Without an IPv6 loopback the client cannot connect at all. That is a property of the
    // machine, so the test is skipped and not failed.
    if (reply == "<connect failed>" || reply == "<no socket>")
        QSKIP("no IPv6 loopback here");
    QVERIFY(reply.contains("<b>printer:</b> vellomar-a"));
    auto job = sendAsync(port, "over IPv6", v6);
    QCOMPARE(await(job), QByteArray());
    // An IPv4 client beside it keeps its plain address.
    auto v4 = sendAsync(port, "over IPv4");
    await(v4);
    QVERIFY(f.waitJobs(2));
    const QByteArray v6Line = "Client: ::1, Service: " + QByteArray::number(port) + ",  Printer: vellomar-a, JobSize: 9";
    QCOMPARE(jobLogWithoutOutcomes().mid(1, 3), (QList<QByteArray>{"GET from ::1", v6Line, "Client=::1, PrintRezult=1"}));
    QCOMPARE(jobLogWithoutOutcomes().mid(4), (QList<QByteArray>{jobLine(port, PrinterA, 9), "Client=127.0.0.1, PrintRezult=1"}));
}

void ServiceTest::listenerQueueAndKeepalive()
{
    // What the system reports about the sockets: the listener's queue is the
    // system's largest, and an accepted connection sends keepalive probes.
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    // Linux cuts the queue length given to listen() down to this value, so reading it here gives
    // the largest queue possible on the machine at hand.
    const int most = readFile(QStringLiteral("/proc/sys/net/core/somaxconn")).trimmed().toInt();
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltn"), QStringLiteral("sport = :%1").arg(port)});
    QVERIFY(ss.waitForFinished());
    // ss pads its columns with runs of spaces; simplified() makes them single, so the split gives
    // state, Recv-Q, Send-Q and local address at indexes 0 to 3. The option -H leaves out the
    // heading, which would shift everything.
    const QList<QByteArray> listener = ss.readAllStandardOutput().simplified().split(' ');
    QCOMPARE(listener.value(2).toInt(), most); // LISTEN Recv-Q Send-Q: Send-Q is the queue
    QVERIFY2(listener.value(3).startsWith("*:") || listener.value(3).startsWith("[::]:"), listener.value(3).constData());

    ClientOptions slow;
    // 25 bytes go out as 10, 10 and 5 with pauses of 200 ms, which keeps the connection open long
    // enough for ss to look at it.
    slow.chunkSize = 10;
    slow.pauseBetweenChunks = std::chrono::milliseconds(200);
    auto client = sendAsync(port, "still sending for a while", slow);
    QTRY_VERIFY(f.service.serverList().front()->socket->connectionCount() > 0);
    // The option -o adds the timers. Filtering on the source port picks the service's end of the
    // connection; on the client's end the same port is the destination.
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Htno"), QStringLiteral("state"), QStringLiteral("established"),
                                    QStringLiteral("sport = :%1").arg(port)});
    QVERIFY(ss.waitForFinished());
    const QByteArray connection = ss.readAllStandardOutput();
    QVERIFY2(connection.contains("timer:(keepalive,"), connection.constData());
    await(client);
    QVERIFY(f.waitJobs(1));
}

void ServiceTest::stopGivesJobsAtTheSpoolerAGrace()
{
    // A spooler that hangs in the write until the job is given up.
    ScriptedFixture f;
    f.spooler.hangStep = QStringLiteral("WritePrinter");
    f.start();
    const quint16 port = f.port;
    PrintService &service = f.service;
    QSignalSpy &done = f.done;

    ClientOptions waiting;
    waiting.waitForReply = true;
    auto first = sendAsync(port, "first", waiting);
    // The first job must already hang in the write before the second is sent. The second then
    // waits behind it, still counted by jobsAtSpooler(), and the stop meets one job of each kind.
    QTRY_COMPARE(f.spooler.hanging.load(), 1);
    auto second = sendAsync(port, "second!", waiting);
    QTRY_COMPARE(service.jobsAtSpooler(), 2);
    service.StopService();
    // Both clients hear the end once the grace is over, not before, and as
    // a reset: their jobs did not go through.
    QCOMPARE(first.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    QCOMPARE(await(first, std::chrono::seconds(30)), QByteArray("<reset>"));
    QCOMPARE(await(second, std::chrono::seconds(30)), QByteArray("<reset>"));
    QTRY_COMPARE(done.count(), 2);
    // The first job reached the spooler, so it gets its two lines, after the stop line because it
    // ended later. The second never had its turn and leaves no line here, only its cancellation in
    // the error log, told apart by the size: 5 bytes against 7.
    QCOMPARE(jobLogWithoutOutcomes(), (QList<QByteArray>{" ------ Start service ------ ", " ------ Stop service ------",
                                          jobLine(port, "P", 5), "Client=127.0.0.1, PrintRezult=0"}));
    QCOMPARE(errorLog(), (QList<QByteArray>{"127.0.0.1 - WritePrinter=FALSE",
                                            "127.0.0.1 - Cancelled at stop, Printer: P, JobSize: 5",
                                            "127.0.0.1 - Cancelled at stop, Printer: P, JobSize: 7"}));
    QCOMPARE(service.jobsAtSpooler(), 0);
}

void ServiceTest::jobThatCannotBeKeptIsNotPrinted()
{
    // Beyond its first 8 MiB a job goes to a temporary file; a file size
    // limit stands in for a full disk.
    ScriptedFixture f;
    f.start();
    const quint16 port = f.port;
    QSignalSpy &done = f.done;

    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again later. Past it a write raises
    // SIGXFSZ, which ends a process that neither ignores nor handles it; otherwise the write fails
    // with EFBIG, the "File too large" of the error line.
    small.rlim_cur = 1024 * 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    // 11 MiB in all: 8 stay in memory and 3 would go to the file, which may hold only 1. Both the
    // threshold and the limit have to be passed for the failure to occur.
    const QByteArray big = randomBytes(qsizetype(JobStore::SpillThreshold) + 3 * 1024 * 1024, 40);
    auto client = sendAsync(port, big);
    await(client);
    QTRY_COMPARE(done.count(), 1);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &old) == 0);
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{jobLine(port, "P", big.size()), "Client=127.0.0.1, PrintRezult=0"}));
    // The received size is the full job. The service goes on reading after the file has failed, so
    // the client can finish sending and the line tells how large the job was.
    QCOMPARE(errorLog(), QList<QByteArray>{"127.0.0.1 - Job could not be kept: File too large, Port: "
                                           + QByteArray::number(port) + ", Printer: P, Received: "
                                           + QByteArray::number(big.size())});
    // Not even the printer was opened: the job fails before any step of the spooler.
    QVERIFY(f.spooler.calls.isEmpty());

    // Only that job: the next one prints.
    auto next = sendAsync(port, "next");
    await(next);
    QTRY_COMPARE(done.count(), 2);
    QCOMPARE(f.spooler.jobs, QList<QByteArray>{"next"});
    f.service.StopService();
}

// Two kinds of bad port are kept apart. Empty, zero, negative or unreadable text means that the
// row is not served, without any message. A number above 65535 is taken as an attempt to serve, so
// it leaves an inactive listener and an error line.
void ServiceTest::portTexts_data()
{
    QTest::addColumn<QByteArray>("portText");
    QTest::addColumn<int>("listeners");
    QTest::addColumn<QList<QByteArray>>("errors");
    QTest::newRow("empty") << QByteArray() << 0 << QList<QByteArray>{};
    QTest::newRow("zero") << QByteArray("0") << 0 << QList<QByteArray>{};
    QTest::newRow("negative") << QByteArray("-9100") << 0 << QList<QByteArray>{};
    QTest::newRow("not a number") << QByteArray("91OO") << 0 << QList<QByteArray>{};
    QTest::newRow("above 65535") << QByteArray("65536") << 1 << QList<QByteArray>{"Err start printer=P on port=65536"};
    // Cut to 16 bits, 74636 would become 9100, a valid port, so the range must be checked before
    // the number is narrowed. The leading space is accepted, and the error line repeats the text
    // exactly as the row has it.
    QTest::newRow("far above") << QByteArray(" 74636") << 1 << QList<QByteArray>{"Err start printer=P on port= 74636"};
}

void ServiceTest::portTexts()
{
    QFETCH(QByteArray, portText);
    QFETCH(int, listeners);
    QFETCH(QList<QByteArray>, errors);
    Fixture f({"P=" + portText});
    QCOMPARE(static_cast<int>(f.service.serverList().size()), listeners);
    // A listener that failed to start stays in the list, so the list's size is not the number of
    // ports being served; isActive() tells.
    if (listeners)
        QVERIFY(!f.service.serverList().front()->socket->isActive());
    QCOMPARE(errorLog(), errors);
    QCOMPARE(jobLogWithoutOutcomes(), QList<QByteArray>{" ------ Start service ------ "});
}

void ServiceTest::twoRowsOnOnePort()
{
    const quint16 port = freePort();
    // A port text may be hexadecimal after a dollar sign: 9100 would read "$238c". Both rows
    // therefore name the same port in different spellings, and the clash only shows when the
    // second one tries to listen.
    const QByteArray hex = "$" + QByteArray::number(port, 16);
    Fixture f({entry(PrinterA, port), PrinterB + "=" + hex});
    QCOMPARE(static_cast<int>(f.service.serverList().size()), 2);
    QVERIFY(f.service.serverList().at(0)->socket->isActive());
    QVERIFY(!f.service.serverList().at(1)->socket->isActive());
    // The error line quotes the port as it is written in the row, not the number it was read as.
    QCOMPARE(errorLog(), QList<QByteArray>{"Err start printer=vellomar-b on port=" + hex});
    // The first row serves.
    PrivateCups::clearOutput(PrinterA);
    auto client = sendAsync(port, "to a");
    await(client);
    QVERIFY(f.waitJobs(1));
    QCOMPARE(readFile(PrivateCups::outputPath(PrinterA)), QByteArray("to a"));
    f.service.StopService();
    QCOMPARE(jobLogWithoutOutcomes().last(), QByteArray(" ------ Stop service ------"));
}

void ServiceTest::portInUseByAnotherProcess()
{
    QProcess holder;
    const quint16 port = freePort();
    holder.start(QStringLiteral("python3"), {QStringLiteral("-c"),
        QStringLiteral("import socket,sys,time\ns=socket.socket()\ns.bind(('0.0.0.0',%1))\ns.listen()\nprint('ok',flush=True)\ntime.sleep(60)").arg(port)});
    // The script prints "ok" only once it is listening, so from here on the port is certainly
    // taken.
    QVERIFY(holder.waitForReadyRead(10000));
    {
        // The inner scope stops the service before the holder is killed. The second row shows that
        // one port in use does not keep later rows from being served.
        Fixture f({"Busy=" + QByteArray::number(port), entry(PrinterA, freePort())});
        QCOMPARE(errorLog(), QList<QByteArray>{"Err start printer=Busy on port=" + QByteArray::number(port)});
        QVERIFY(f.service.serverList().at(1)->socket->isActive());
    }
    holder.kill();
    holder.waitForFinished();
}

void ServiceTest::listenerNamesAndCounter()
{
    ScopedCurrentDirectory cwd;
    ScriptedSpooler spooler;
    PrintService service(spooler);
    PrinterPortTable table;
    // Rows 2 and 3 have no usable port and get no listener, but they still count as rows when the
    // listeners are named.
    table.replaceEntries({"A=" + QByteArray::number(freePort()), "B=0", "C=", "D=" + QByteArray::number(freePort())});

    // The counter is shared by the whole process and has been raised by earlier tests, so the
    // names are checked relative to its present value.
    const int serial = PrintService::serviceSerial();
    service.StartService(table);
    QCOMPARE(service.serverList().size(), std::size_t(2));
    QCOMPARE(service.serverList().at(0)->socket->objectName(), QStringLiteral("VellomarService%1").arg(1 + serial + 1));
    // A name is the row's number, counted from 1, plus the counter after it was raised for this
    // listener. Starting from 0, row 1 gives 1 + 1 = 2 and row 4, the second listener, gives 4 + 2
    // = 6.
    QCOMPARE(service.serverList().at(1)->socket->objectName(), QStringLiteral("VellomarService%1").arg(4 + serial + 2));
    QCOMPARE(service.serverList().at(1)->printerName, QByteArray("D"));
    service.StopService();
    QCOMPARE(PrintService::serviceSerial(), serial + 2);
    service.StartService(table);
    // Stopping does not reset the counter, so the same row gets a new name on each start: from 0
    // it was 2 before and is 1 + 3 = 4 now.
    QCOMPARE(service.serverList().at(0)->socket->objectName(), QStringLiteral("VellomarService%1").arg(1 + serial + 3));
    service.StopService();

    // A row edited while the service runs changes nothing until the next start.
    table.replaceEntries({"A=" + QByteArray::number(freePort())});
    service.StartService(table);
    table.rewriteEntry(0, "Z=1");
    QCOMPARE(service.serverList().at(0)->printerName, QByteArray("A"));
    service.StopService();
}

void ServiceTest::noServedRow()
{
    Fixture f({"A=", "B=0"});
    // With no row served the service does not count as running, and the stop that follows writes
    // no stop line, although the start line was written.
    QVERIFY(!f.service.isRunning());
    f.service.StopService();
    QCOMPARE(jobLogWithoutOutcomes(), QList<QByteArray>{" ------ Start service ------ "});
}

void ServiceTest::stopDiscardsConnectionsWithoutHandlers()
{
    ScopedCurrentDirectory cwd;
    ScriptedSpooler spooler;
    PrintService service(spooler);
    PrinterPortTable table;
    const quint16 port = freePort();
    table.replaceEntries({entry("P", port)});
    service.StartService(table);
    ClientOptions hold;
    hold.waitForReply = true;
    // The text goes out as "abc" and, 300 ms later, "def". The stop comes as soon as the
    // connection is known, so the job is still incomplete then.
    hold.chunkSize = 3;
    hold.pauseBetweenChunks = std::chrono::milliseconds(300);
    auto client = sendAsync(port, "abcdef", hold);
    QTRY_VERIFY(service.serverList().front()->socket->connectionCount() > 0);
    service.StopService();
    await(client);
    QTest::qWait(100);
    // The connection was dropped with its bytes: had it been treated as a client closing, the part
    // received so far would have gone to the spooler as a job.
    QVERIFY(spooler.calls.isEmpty());
    QCOMPARE(jobLogWithoutOutcomes().size(), 2);
}

void ServiceTest::appSocketClientThroughCups()
{
    // lp on a queue whose device is our port: CUPS' own socket backend is the
    // client, and the job comes out of the file printer behind us.
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    QProcess add;
    // Adds a queue named relay to the private CUPS for this test only. The script is called again
    // at the end to remove it.
    add.start(QStringLiteral(VELLOMAR_SOURCE_DIR "/scripts/private-cups.sh"),
              {QStringLiteral("add"), PrivateCups::dir(), QStringLiteral("relay"),
               QStringLiteral("socket://127.0.0.1:%1").arg(port)});
    QVERIFY(add.waitForFinished(30000));
    QCOMPARE(add.exitCode(), 0);

    // Declared after the fixture, so it is left first and the process returns to the fixture's
    // folder before the service stops.
    ScopedCurrentDirectory files;
    const QByteArray job = randomBytes(500000, 8);
    writeFile(QStringLiteral("job.bin"), job);
    PrivateCups::clearOutput(PrinterA);
    QProcess lp;
    // The option raw keeps CUPS from converting the file, which is what allows a byte for byte
    // comparison at the far end.
    lp.start(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("relay"), QStringLiteral("-o"),
                                    QStringLiteral("raw"), QStringLiteral("job.bin")});
    QVERIFY(lp.waitForFinished(30000));
    QCOMPARE(lp.exitCode(), 0);
    QVERIFY(QTest::qWaitFor([&] { return f.jobs.count() == 1; }, 60000));
    // The job passes through two queues. Relay is idle once its backend has finished sending to
    // our port, and only after that does an idle printer A mean that the output is complete.
    QVERIFY(PrivateCups::waitIdle("relay"));
    QVERIFY(PrivateCups::waitIdle(PrinterA));
    QVERIFY(readFile(PrivateCups::outputPath(PrinterA)) == job);
    QCOMPARE(f.jobs.first().first().toBool(), true);

    QProcess remove;
    remove.start(QStringLiteral(VELLOMAR_SOURCE_DIR "/scripts/private-cups.sh"),
                 {QStringLiteral("remove"), PrivateCups::dir(), QStringLiteral("relay")});
    remove.waitForFinished(30000);
}

// The README's example, as an operator types it.
void ServiceTest::readmeExampleClientPrints()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    ScopedCurrentDirectory files;
    const QByteArray job = randomBytes(200000, 9);
    writeFile(QStringLiteral("some-file.prn"), job);
    PrivateCups::clearOutput(PrinterA);
    QProcess nc;
    nc.setStandardInputFile(QStringLiteral("some-file.prn"));
    // The option -q0 makes nc quit as soon as its input ends. That closes the connection, and the
    // close is what tells the service that the job is complete.
    nc.start(QStringLiteral("nc"), {QStringLiteral("-q0"), QStringLiteral("127.0.0.1"), QString::number(port)});
    QVERIFY2(nc.waitForStarted(5000), "nc is missing: scripts/install-deps.sh installs it");
    QVERIFY(QTest::qWaitFor([&] { return nc.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(nc.exitCode(), 0);
    QVERIFY(QTest::qWaitFor([&] { return f.jobs.count() == 1; }, 60000));
    QVERIFY(PrivateCups::waitIdle(PrinterA));
    QVERIFY(readFile(PrivateCups::outputPath(PrinterA)) == job);
}

void ServiceTest::browsersSeeThePage()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    const int jobsBefore = PrivateCups::jobCount(PrinterA);

    QProcess curl;
    // curl's own limit of 20 s is shorter than the wait below, so a page that never comes ends as
    // an exit code and not as a process still running. The option -sS hides the progress display
    // but keeps error messages.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"), url});
    // curl cannot finish before it has its page. qWaitFor keeps this thread's event loop running
    // until then, where waitForFinished() would block it.
    QVERIFY(QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(curl.exitCode(), 0);
    const QByteArray body = curl.readAllStandardOutput();
    QVERIFY2(body.startsWith("<Html><header>"), body.constData());
    QVERIFY(body.contains("<b>printer:</b> vellomar-a<br><b>port:</b> " + QByteArray::number(port)
                          + "<br><b>state:</b> "));
    QVERIFY(body.endsWith("<hr></Html>"));
    // The IPP printer by the address the browser used.
    const QByteArray ipp = "<br><b>IPP printer:</b> ipp://127.0.0.1:" + QByteArray::number(port) + "/ipp/print<hr>";
    QVERIFY2(body.contains(ipp), body.constData());

    ScopedCurrentDirectory profile;
    QProcess chromium;
    // The option --dump-dom prints the document as the browser understood it, so this checks that
    // the reply is acceptable to a real browser and not just that the bytes arrive. The profile
    // goes to a folder of its own, so no earlier state plays a part.
    chromium.start(QStringLiteral("chromium"),
                   {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                    QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                    QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--dump-dom"), url});
    QVERIFY(QTest::qWaitFor([&] { return chromium.state() == QProcess::NotRunning; }, 90000));
    const QByteArray dom = chromium.readAllStandardOutput();
    QVERIFY2(dom.contains("<b>printer:</b> vellomar-a<br><b>port:</b> " + QByteArray::number(port)), dom.constData());
    QVERIFY2(dom.contains(ipp), dom.constData());
    // Chromium shows its own error page with this code when a reply is not valid HTTP. That page
    // is a document too, so it has to be ruled out separately.
    QVERIFY(!dom.contains("ERR_INVALID_HTTP_RESPONSE"));
    // Nothing the browser sent was printed: besides its requests it may open
    // connections it closes unused, which are empty jobs.
    for (const QByteArray &line : jobLogWithoutOutcomes())
        if (line.startsWith("Client: "))
            QVERIFY2(line.endsWith(", JobSize: 0"), line.constData());
    QCOMPARE(PrivateCups::jobCount(PrinterA), jobsBefore);
    QVERIFY(jobLogWithoutOutcomes().contains("GET from 127.0.0.1"));
}

void ServiceTest::descriptorLimitPausesAccepting()
{
    // With few descriptors the listener does not spin on failing accepts,
    // and every client is served in the end. Clients arrive one after
    // another, each holding its connection for a while; beyond the one
    // address's share a newcomer is reset unread, and its client sends again,
    // as print clients do. A job either prints once, whole, or its client
    // hears the reset: the client waits for the close after its job.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    // Only the soft limit is lowered, which lets the end of the test put the old one back. The
    // budget has to be recomputed after each change of the limit, here and again at the end.
    low.rlim_cur = 128;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    DescriptorBudget::instance().recompute();

    ScopedCurrentDirectory cwd;
    ScriptedSpooler spooler;
    PrintService service(spooler);
    QSignalSpy done(&service, &PrintService::jobCompleted);
    PrinterPortTable table;
    const quint16 port = freePort();
    table.replaceEntries({entry("P", port)});
    service.StartService(table);

    // The clients live in another process: their descriptors must not count here.
    QProcess clients;
    // A hundred clients start 20 ms apart, all within about 2 s, and each holds its connection for
    // 3 s, so they overlap and use up the budget. An empty recv() is an orderly close and counts
    // as success; a reset raises an error, and the client tries again after half a second, up to
    // 100 times.
    clients.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(
        "import socket,sys,threading,time\n"
        "failed=[]\n"
        "def once():\n"
        "    try: s=socket.create_connection(('127.0.0.1',%1),timeout=120)\n"
        "    except OSError: return False\n"
        "    try:\n"
        "        s.sendall(b'a'); time.sleep(3); s.sendall(b'b'); s.shutdown(socket.SHUT_WR)\n"
        "        return s.recv(1)==b''\n"
        "    except OSError: return False\n"
        "    finally: s.close()\n"
        "def client():\n"
        "    try:\n"
        "        for attempt in range(100):\n"
        "            if once(): return\n"
        "            time.sleep(0.5)\n"
        "    except Exception: pass\n"
        "    failed.append(1)\n"
        "ts=[threading.Thread(target=client) for i in range(100)]\n"
        "for t in ts: t.start(); time.sleep(0.02)\n"
        "for t in ts: t.join()\n"
        "sys.exit(1 if failed else 0)\n").arg(port)});
    QTRY_VERIFY_WITH_TIMEOUT(DescriptorBudget::instance().exhausted(), 30000);

    // Measures the processor time of this process over one second while the budget is exhausted. A
    // listener that kept retrying accept would use nearly all of that second.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QTest::qWait(1000);
    getrusage(RUSAGE_SELF, &after);
    // Seconds and microseconds are subtracted separately, and the second part may be negative:
    // from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2 s. User and system time are added together.
    const double cpu = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec)
        + double(after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    QVERIFY2(SanitizedBuild || cpu < 0.5, QByteArray::number(cpu).constData());

    QVERIFY(QTest::qWaitFor([&] { return clients.state() == QProcess::NotRunning; }, 120000));
    QCOMPARE(clients.exitCode(), 0);
    // Exactly one completion for each client: attempts that were reset unread must not appear as
    // jobs, and no retry may print a job twice.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 100, 60000);
    QCOMPARE(spooler.jobs.size(), 100);
    for (const QByteArray &job : spooler.jobs)
        QCOMPARE(job, QByteArray("ab"));
    service.StopService();
    setrlimit(RLIMIT_NOFILE, &saved);
    DescriptorBudget::instance().recompute();
}

void ServiceTest::silentConnectionsEnd_data()
{
    QTest::addColumn<QByteArray>("sent");     // before the client falls silent
    QTest::addColumn<bool>("slowButAlive");   // a byte every 100 ms instead
    QTest::newRow("sent nothing: closed, nothing logged") << QByteArray() << false;
    QTest::newRow("stopped mid-job: the bytes so far print") << QByteArray("half a job") << false;
    QTest::newRow("slow but alive: never cut") << QByteArray("one byte at a time") << true;
}

void ServiceTest::silentConnectionsEnd()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, slowButAlive);
    // Shortened to half a second to keep the test quick. The slow client below sends a byte every
    // 100 ms, so each byte arrives well within the limit although the whole transfer lasts longer
    // than it.
    const ScopedIdleLimit limit(std::chrono::milliseconds(500));
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});

    if (slowButAlive) {
        ClientOptions slow;
        slow.chunkSize = 1;
        slow.pauseBetweenChunks = std::chrono::milliseconds(100);
        slow.waitForReply = true;
        auto client = sendAsync(port, sent, slow); // about 1.8 s, over three limits
        QCOMPARE(await(client), QByteArray());
        QVERIFY(f.waitJobs(1));
        QVERIFY(PrivateCups::waitForOutput(PrinterA, sent));
        QCOMPARE(errorLog(), QList<QByteArray>{});
        return;
    }

    // A plain socket that the test keeps open. Here the client must not close by itself, so that
    // the end of the connection can only come from the service.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    if (!sent.isEmpty()) {
        client.write(sent);
        QVERIFY(client.waitForBytesWritten(5000));
    }
    // The server ends the connection; the client did not.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 10000);
    // A connection the service closes for silence before any byte is no job at all. This differs
    // from silentClientPrintsEmptyJob, where the client closes and an empty job is logged.
    if (sent.isEmpty()) {
        QTest::qWait(200);
        QCOMPARE(f.jobs.count(), 0);
        QCOMPARE(jobLogWithoutOutcomes(), QList<QByteArray>{" ------ Start service ------ "});
        QCOMPARE(errorLog(), QList<QByteArray>{});
        return;
    }
    QVERIFY(f.waitJobs(1));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, sent));
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{jobLine(port, PrinterA, sent.size()),
                                                 "Client=127.0.0.1, PrintRezult=1"}));
    // The limit of 500 ms appears as 1 s, since the line gives whole seconds.
    QCOMPARE(errorLog(), QList<QByteArray>{"127.0.0.1 - Connection ended after 1 s without data, Port: "
                                           + QByteArray::number(port) + "; the bytes so far are the job"});
}

// A printer whose spooler hangs holds up only its own jobs.
void ServiceTest::eachPrinterItsOwnLine()
{
    ScriptedFixture f;
    f.spooler.hangStep = QStringLiteral("WritePrinter");
    // Restricts the hang to one printer. Without it the job for "Q" would hang in the same step,
    // and the test could not show that the two are independent.
    f.spooler.hangPrinter = "P";
    f.start({"P", "Q"});

    ClientOptions waiting;
    waiting.waitForReply = true;
    auto held = sendAsync(f.port, "to the hung printer", waiting);
    QTRY_COMPARE(f.spooler.hanging.load(), 1);
    auto other = sendAsync(f.portQ, "to the other printer", waiting);
    QCOMPARE(await(other), QByteArray());
    QTRY_COMPARE(f.done.count(), 1);
    QCOMPARE(f.done.first().first().toBool(), true);
    QCOMPARE(f.spooler.hanging.load(), 1); // still held
    QCOMPARE(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Only the finished job is in the log. The held one was sent first, but its lines are written
    // together when it ends, so it cannot split or delay those of "Q".
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{jobLine(f.portQ, "Q", 20), "Client=127.0.0.1, PrintRezult=1"}));

    // The stop gives the held job its grace, then ends it.
    f.service.StopService();
    QCOMPARE(await(held, std::chrono::seconds(30)), QByteArray("<reset>"));
    QTRY_COMPARE(f.done.count(), 2);
    QCOMPARE(f.done.last().first().toBool(), false);
}

// All jobs together keep at most the memory limit; past it jobs go on in
// their files, and every byte still prints.
void ServiceTest::jobsPastTheMemoryLimitGoToTheirFiles()
{
    constexpr std::size_t Limit = 2 * 1024 * 1024;
    // Each job is far below the 8 MiB that a single job may keep in memory, so alone none of them
    // would need a file. Only the limit shared by all jobs can push them out.
    constexpr std::size_t JobSize = 1536 * 1024;
    constexpr int Jobs = 5;
    JobBytesInMemory::setLimit(Limit);
    const QByteArray oldTemporary = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] {
        JobBytesInMemory::setLimit(JobBytesInMemory::DefaultLimit);
        // A variable that was not set and one set to an empty text both read as empty; isNull()
        // tells them apart, so an unset TMPDIR is unset again.
        if (oldTemporary.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTemporary);
    });
    ScriptedFixture f;
    // Every job stops at this step until held is cleared, so the jobs pile up and their bytes have
    // to be kept somewhere.
    f.spooler.holdStep = QStringLiteral("StartDocPrinter");
    f.spooler.held = true;
    f.start();
    // The jobs' files go to a temporary folder of the test's own, where
    // they are counted.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    // The links under /proc name resolved paths. If the temporary folder were reached through a
    // symbolic link, openFilesIn() would find nothing without this.
    const QString folder = QFileInfo(temporary.path()).canonicalFilePath();

    // Five jobs of 1.5 MiB wait at a spooler that does not answer yet.
    QList<QByteArray> sent;
    for (int i = 0; i < Jobs; ++i) {
        sent << randomBytes(qsizetype(JobSize), quint32(40 + i));
        // The client does not wait for the service to close the connection. While the spooler is
        // held no job can end, so a waiting client would never return here.
        auto client = sendAsync(f.port, sent.last());
        await(client);
        // Each job has to be queued before the next is sent, which fixes the order that the joined
        // comparison below relies on.
        QTRY_COMPARE(f.service.jobsAtSpooler(), i + 1);
        QVERIFY(JobBytesInMemory::inUse() <= Limit);
    }
    // Memory holds at most the limit of the 7.5 MiB that wait and a job's
    // file at most that job: the rest is in the files of at least 4 jobs.
    // Memory is used all the same.
    constexpr int LeastFiles = int((Jobs * JobSize - Limit + JobSize - 1) / JobSize);
    QVERIFY2(openFilesIn(folder) >= LeastFiles, QByteArray::number(openFilesIn(folder)).constData());
    QVERIFY(JobBytesInMemory::inUse() > 0);

    // Once it answers, every job prints whole, in order, and the memory and
    // the files of the jobs are all given back.
    f.spooler.held = false;
    QTRY_COMPARE(f.done.count(), Jobs);
    for (const QList<QVariant> &result : f.done)
        QVERIFY(result.first().toBool());
    // Joining the lists compares order and content in one step; a missing, swapped or shortened
    // job changes the result.
    QCOMPARE(f.spooler.jobs.join(), sent.join());
    QCOMPARE(JobBytesInMemory::inUse(), std::size_t(0));
    QCOMPARE(openFilesIn(folder), 0);
}

// With the temporary folder at its floor, a job that fits in memory prints;
// one that would need the folder is dropped, with one line saying where it
// came and how much had come, and its client hears a reset.
void ServiceTest::temporaryFolderAtItsFloor()
{
    // With the floor at the largest possible value no amount of free space is enough, so any job
    // that needs the folder is refused, whatever disk the test runs on.
    SpillFile::setFreeSpaceFloorForTests(std::numeric_limits<std::uint64_t>::max());
    const auto restore = qScopeGuard([] { SpillFile::setFreeSpaceFloorForTests(0); });
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    const int jobsBefore = PrivateCups::jobCount(PrinterA);
    PrivateCups::clearOutput(PrinterA);

    // A page is still answered.
    ClientOptions waiting;
    waiting.waitForReply = true;
    auto page = sendAsync(port, "GET / HTTP/1.0\r\n\r\n", waiting);
    QVERIFY(await(page).startsWith("HTTP/1.0 200 OK"));
    // A small job never needs the folder.
    const QByteArray small = randomBytes(4096, 5);
    auto smallJob = sendAsync(port, small, waiting);
    QCOMPARE(await(smallJob), QByteArray());
    QVERIFY(PrivateCups::waitForOutput(PrinterA, small));
    // One beyond the memory a job may hold is dropped.
    const QByteArray big = randomBytes(qsizetype(JobStore::SpillThreshold) + 100000, 6);
    auto bigJob = sendAsync(port, big, waiting);
    QCOMPARE(await(bigJob), QByteArray("<reset>"));
    // The small job and the dropped one. The page adds nothing to this count, while a job that
    // could not be kept still does.
    QTRY_COMPARE(f.jobs.count(), 2);
    // The received size is the whole job: it is read to its end although it can no longer be kept,
    // and the client is reset only then.
    QCOMPARE(errorLog(), QList<QByteArray>{
        "127.0.0.1 - Job could not be kept: too little free space in the temporary folder, Port: "
        + QByteArray::number(port) + ", Printer: " + PrinterA + ", Received: " + QByteArray::number(big.size())});
    QCOMPARE(jobLogWithoutOutcomes().last(), QByteArray("Client=127.0.0.1, PrintRezult=0"));
    QCOMPARE(PrivateCups::jobCount(PrinterA), jobsBefore + 1);
}

// Two big jobs at once into a small temporary folder of the test's own: the
// folder never goes below its floor because of them, the one that fits is
// printed whole, the other is reset with one line naming it, and nothing
// of it is printed.
void ServiceTest::bigJobsIntoASmallTemporaryFolder()
{
    const SmallTemporaryFolder folder(48);
    if (!folder.whyNot().isEmpty())
        QSKIP(qPrintable(folder.whyNot()));
    constexpr std::uint64_t Floor = 4 * 1024 * 1024;
    SpillFile::setFreeSpaceFloorForTests(Floor);
    const auto restore = qScopeGuard([] { SpillFile::setFreeSpaceFloorForTests(0); });
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    const int jobsBefore = PrivateCups::jobCount(PrinterA);
    PrivateCups::clearOutput(PrinterA);

    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    QTimer looking;
    // Samples the free space while the jobs arrive, every 5 ms as far as the event loop gets to
    // run. If the query fails, the lowest value so far is kept.
    QObject::connect(&looking, &QTimer::timeout, [&] {
        std::uint64_t freeBytes = 0, total = 0;
        if (TemporaryFolderSpace(&freeBytes, &total))
            lowest = std::min(lowest, freeBytes);
    });
    looking.start(5);
    // Each fits alone (8 MiB in memory, 30 in the 44 above the floor), the
    // two together do not.
    constexpr qsizetype Size = 38 * 1024 * 1024;
    const QByteArray first = randomBytes(Size, 11);
    const QByteArray second = randomBytes(Size, 12);
    ClientOptions waiting;
    waiting.waitForReply = true;
    // Both clients send at once, so which job gets the space is open. Together they would need 60
    // MiB of files where 44 are available.
    auto a = sendAsync(port, first, waiting);
    auto b = sendAsync(port, second, waiting);
    const QByteArray endA = await(a, std::chrono::minutes(2));
    const QByteArray endB = await(b, std::chrono::minutes(2));
    looking.stop();

    // Comparing the two truths with != means exactly one of them: it fails when both jobs are
    // reset and also when both get through.
    QVERIFY2((endA == "<reset>") != (endB == "<reset>"), (endA + " / " + endB).constData());
    // The free space may fall short of the floor by up to one piece. The margin is added on the
    // left because subtracting it from the floor could wrap around in unsigned arithmetic.
    QVERIFY2(lowest + JobStore::PieceSize >= Floor, QByteArray::number(lowest).constData());
    const QByteArray &kept = endA == "<reset>" ? second : first;
    QVERIFY(f.waitJobs(2));
    QVERIFY(readFile(PrivateCups::outputPath(PrinterA)) == kept);
    QCOMPARE(PrivateCups::jobCount(PrinterA), jobsBefore + 1);
    const QList<QByteArray> errors = errorLog();
    QCOMPARE(errors.size(), 1);
    const QByteArray line = "127.0.0.1 - Job could not be kept: too little free space in the temporary folder, Port: "
        + QByteArray::number(port) + ", Printer: " + PrinterA + ", Received: ";
    QVERIFY2(errors.front().startsWith(line), errors.front().constData());
    const qint64 received = errors.front().mid(line.size()).toLongLong();
    // How much of the losing job had arrived depends on how the two transfers interleaved, so only
    // the range is checked.
    QVERIFY2(received > 0 && received <= Size, errors.front().constData());
}

// A printer's line idle for its limit ends: its thread, its place in the
// descriptor budget and its connection to the scheduler go; the next job
// starts it again.
void ServiceTest::idlePrinterLineEnds()
{
    const quint16 port = freePort();
    Fixture f({entry(PrinterA, port)});
    SpoolerQueue &lines = f.service.spoolerQueue();
    // Short enough to wait for, but long enough that the line still exists when it is counted
    // after printing. A much smaller value could end it while the test is still waiting for CUPS
    // to become idle.
    lines.setIdleLimitForTests(std::chrono::milliseconds(8000));
    // The printers' watch has its connection to the scheduler once it has
    // heard of the printer.
    QTRY_VERIFY(f.service.watch().state(PrinterA).activity != PrinterState::Activity::Unknown);
    const int budgetBefore = DescriptorBudget::instance().inUse();
    const auto openDescriptors = [] {
        // Reading the folder takes a descriptor itself, but it does so in each count, so the
        // comparison between counts is not affected.
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    };
    const qsizetype descriptorsBefore = openDescriptors();

    // The first round shows that an idle line gives everything back, the second that a new job
    // starts a line again and that this one ends just as completely.
    for (int round = 0; round < 2; ++round) {
        PrivateCups::clearOutput(PrinterA);
        const QByteArray job = randomBytes(5000, quint32(60 + round));
        auto client = sendAsync(port, job);
        QCOMPARE(await(client), QByteArray());
        QVERIFY(f.waitJobs(round + 1));
        QCOMPARE(readFile(PrivateCups::outputPath(PrinterA)), job);
        // Printing: the line holds its connection, and counts for it.
        QCOMPARE(lines.lineCount(), 1);
        QTRY_COMPARE(DescriptorBudget::instance().inUse(), budgetBefore + 1); // the client's connection lingers
        QTRY_COMPARE_WITH_TIMEOUT(lines.lineCount(), 0, 20000);
        QTRY_COMPARE(DescriptorBudget::instance().inUse(), budgetBefore);
        QTRY_COMPARE(openDescriptors(), descriptorsBefore);
    }
}

// A line that cannot be started (no thread to be had) fails its job alone,
// with its lines, and the next job starts one.
void ServiceTest::printerLineThatCannotStart()
{
    ScriptedFixture f;
    f.start();
    // Makes every start of a line fail until it is switched off again. It is set after the service
    // has started, since lines are started by jobs and not by the service's start.
    f.service.spoolerQueue().failLineStartsForTests(true);
    ClientOptions waiting;
    waiting.waitForReply = true;
    auto failed = sendAsync(f.port, "no line for me", waiting);
    QCOMPARE(await(failed), QByteArray("<reset>"));
    QTRY_COMPARE(f.done.count(), 1);
    QCOMPARE(f.done.first().first().toBool(), false);
    QCOMPARE(jobLogWithoutOutcomes().mid(1), (QList<QByteArray>{jobLine(f.port, "P", 14), "Client=127.0.0.1, PrintRezult=0"}));
    const QList<QByteArray> errors = errorLog();
    QCOMPARE(errors.size(), 1);
    // Only the beginning is compared, because the reason that follows the colon is not fixed by
    // this test.
    QVERIFY2(errors.first().startsWith("127.0.0.1 - Could not be handed to the spooler, Printer: P: "),
             errors.first().constData());

    f.service.spoolerQueue().failLineStartsForTests(false);
    auto next = sendAsync(f.port, "next", waiting);
    QCOMPARE(await(next), QByteArray());
    QTRY_COMPARE(f.done.count(), 2);
    // The failed job is not tried again once lines can start: the spooler has received the second
    // job and nothing else.
    QCOMPARE(f.spooler.jobs, QList<QByteArray>{"next"});
    f.service.StopService();
}

// This main function creates a QCoreApplication, so the tests need no display. The include below
// it brings in the code moc generates for ServiceTest, needed here because the class is declared
// in a source file and not in a header.
QTEST_GUILESS_MAIN(ServiceTest)
#include "tst_service.moc"
