// The recent jobs: the record each finished job leaves, read back from the
// logs at a start and handed on live by the service; the notices of
// failures. Real listeners, real clients and the private CUPS.

#include "FailureNotices.h"
#include "PrintServer.h"
#include "RecentJobs.h"
#include "TestSupport.h"
#include "log/JobRecord.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "spool/CupsSpooler.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <map>
#include <vector>

Q_DECLARE_METATYPE(JobRecord)

namespace {
const QByteArray PrinterA = "vellomar-a";
const QByteArray Missing = "no-such-printer";

QByteArray line(int second, const QByteArray &text)
{
    return LogLine(text, QDateTime(QDate(2026, 12, 16), QTime(9, 6, second)));
}

QByteArray stamp(int second)
{
    const QByteArray l = line(second, "x");
    return l.left(l.size() - 4);
}

JobRecord job(int second, const QByteArray &client, std::int64_t port, const QByteArray &printer,
              std::uint64_t size, bool printed, const QByteArray &error = {})
{
    JobRecord record;
    record.time = stamp(second);
    record.client = client;
    record.port = port;
    record.printer = printer;
    record.size = size;
    record.printed = printed;
    record.error = error;
    return record;
}

// A job's two job-log lines, as the spooler's line writes them.
QByteArray jobLines(int start, int end, const JobRecord &j)
{
    return line(start, Msg::clientJob(j.client, j.port, j.printer, j.size))
        + line(end, Msg::printResult(j.client, j.printed));
}

void compareRecords(const JobRecord &actual, const JobRecord &expected)
{
    QCOMPARE(actual.time, expected.time);
    QCOMPARE(actual.client, expected.client);
    QCOMPARE(actual.port, expected.port);
    QCOMPARE(actual.printer, expected.printer);
    QCOMPARE(actual.size, expected.size);
    QCOMPARE(actual.printed, expected.printed);
    QCOMPARE(actual.error, expected.error);
    QCOMPARE(actual.spoolerJobId, expected.spoolerJobId);
    QCOMPARE(int(actual.outcome), int(expected.outcome));
    QCOMPARE(actual.outcomeReason, expected.outcomeReason);
}

JobRecord withOutcome(JobRecord record, int spoolerJobId, JobOutcome outcome, const QByteArray &reason = {})
{
    record.spoolerJobId = spoolerJobId;
    record.outcome = outcome;
    record.outcomeReason = reason;
    return record;
}

// A printed job's outcome line, as the service writes it when the spooler
// has ended the job.
QByteArray outcomeLine(int second, const JobRecord &j, int spoolerJobId, const char *word,
                       const QByteArray &reason = {})
{
    return line(second, Msg::jobOutcome(spoolerJobId, j.printer, j.client, j.port, j.time, word, reason));
}

QByteArray entry(const QByteArray &printer, quint16 port)
{
    return printer + '=' + QByteArray::number(port);
}

// A print server over the private CUPS in a private current directory.
struct Fixture
{
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler;
    PrintServer server{spooler};
    QSignalSpy finished{&server.service(), &PrintService::jobFinished};

    void serve(const QList<QByteArray> &entries)
    {
        server.startUp();
        server.table().replaceEntries(entries);
        server.setServing(true);
    }
    ~Fixture() { server.service().StopService(); }

    JobRecord record(int i) const { return finished.at(i).at(0).value<JobRecord>(); }
};
} // namespace

class JobsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void recordsReadBackFromLogs_data();
    void recordsReadBackFromLogs();
    void loadKeepsTheLastJobsInOrder();
    void liveRecordsAreWhatTheLogsGiveBack();
    void failuresAtOnceReadBackAsLive_data();
    void failuresAtOnceReadBackAsLive();
    void eachFailureIsTold_data();
    void eachFailureIsTold();
    void noticesAtMostOnceAQuietTime();
};

void JobsTest::initTestCase()
{
    qRegisterMetaType<JobRecord>();
}

void JobsTest::recordsReadBackFromLogs_data()
{
    QTest::addColumn<QByteArray>("jobLog");
    QTest::addColumn<QByteArray>("errorLog");
    QTest::addColumn<QList<JobRecord>>("expected");

    const JobRecord printed = job(1, "10.0.0.7", 9100, "Office Laser", 48213, true);
    QTest::newRow("printed, among service lines")
        << line(0, Msg::startService()) + jobLines(1, 2, printed) + line(3, Msg::getFrom("10.0.0.8"))
               + line(4, Msg::stopService())
        << QByteArray() << QList<JobRecord>{printed};

    const JobRecord failed = job(5, "10.0.0.9", 9101, "Label", 12, false,
                                 Msg::openPrinterFailed("10.0.0.9", "Label"));
    // Only the failed job's own lines: its client, its start or end time.
    const QByteArray errors = line(5, Msg::openPrinterFailed("10.0.0.9", "Label"))
        + line(5, Msg::openPrinterFailed("10.0.0.1", "Label")) + line(9, Msg::writeFailed("10.0.0.9"))
        + line(6, Msg::errStart("Label", "9101"));
    QTest::newRow("failed, with its error line")
        << jobLines(5, 6, failed) << errors << QList<JobRecord>{failed};

    // A job the stop cut: its failure line and the cancel line after it.
    const QByteArray cancelled = Msg::jobCancelledAtStop("10.0.0.9", "Label", 12);
    const JobRecord cutAtStop = job(7, "10.0.0.9", 9101, "Label", 12, false,
                                    Msg::writeFailed("10.0.0.9") + "; " + cancelled);
    QTest::newRow("failed, cut at the stop")
        << jobLines(7, 8, cutAtStop) << line(8, Msg::writeFailed("10.0.0.9")) + line(8, cancelled)
        << QList<JobRecord>{cutAtStop};
    // The next job of its printer, cancelled before it began, wrote only
    // its cancel line: not the failed job's.
    const JobRecord beforeStop = job(7, "10.0.0.9", 9101, "Label", 12, false, Msg::writeFailed("10.0.0.9"));
    QTest::newRow("failed, then another job cancelled before it began")
        << jobLines(7, 8, beforeStop)
        << line(8, Msg::writeFailed("10.0.0.9")) + line(8, Msg::jobCancelledAtStop("10.0.0.9", "Label", 99))
        << QList<JobRecord>{beforeStop};

    // Jobs of one client in one second, each with its own lines, as the
    // spooler's lines wrote them, job by job: neither shares nor swaps.
    const QByteArray missed = Msg::openPrinterFailed("10.0.0.9", "Label");
    const JobRecord first = job(7, "10.0.0.9", 9101, "Label", 12, false, missed);
    const JobRecord second = job(7, "10.0.0.9", 9101, "Label", 13, false, missed);
    QTest::newRow("same client, same second, same printer")
        << jobLines(7, 7, first) + jobLines(7, 7, second) << line(7, missed) + line(7, missed)
        << QList<JobRecord>{first, second};
    const JobRecord toA = job(7, "10.0.0.9", 9100, "A", 5, false, Msg::endDocFailed("10.0.0.9"));
    const JobRecord toB = job(7, "10.0.0.9", 9101, "B", 6, false, Msg::openPrinterFailed("10.0.0.9", "B"));
    const JobRecord toC = job(7, "10.0.0.9", 9102, "C", 7, false,
                              Msg::writeFailed("10.0.0.9") + "; " + Msg::jobCancelledAtStop("10.0.0.9", "C", 7));
    const JobRecord between = job(7, "10.0.0.9", 9103, "D", 8, true);
    QTest::newRow("same client, same second, three printers")
        << jobLines(7, 7, toA) + jobLines(7, 7, between) + jobLines(7, 7, toB) + jobLines(7, 8, toC)
        << line(7, Msg::endDocFailed("10.0.0.9")) + line(7, Msg::droppedAtStop("10.0.0.9", 9104, "E", 10))
               + line(7, Msg::openPrinterFailed("10.0.0.9", "B")) + line(7, Msg::openPrinterFailed("10.0.0.8", "B"))
               + line(8, Msg::writeFailed("10.0.0.9")) + line(8, Msg::jobCancelledAtStop("10.0.0.9", "C", 7))
        << QList<JobRecord>{toA, between, toB, toC};
    // A client's address whose zone holds a "-", as the time may.
    const QByteArray zoned = "fe80::1%br-lan";
    const JobRecord fromZone = job(9, zoned, 9100, "A", 1, false, Msg::startDocFailed(zoned));
    const JobRecord fromOther = job(9, "::1", 9100, "A", 2, false, Msg::startDocFailed("::1"));
    QTest::newRow("hyphen in the client's address")
        << jobLines(9, 9, fromZone) + jobLines(9, 9, fromOther)
        << line(9, Msg::startDocFailed("::1")) + line(9, Msg::startDocFailed(zoned))
        << QList<JobRecord>{fromZone, fromOther};

    const JobRecord oddName = job(3, "::1", 70000, "A, JobSize: 5,  Printer: B", 0, true);
    QTest::newRow("name that holds the line's own pieces")
        << jobLines(3, 3, oddName) << QByteArray() << QList<JobRecord>{oddName};

    // Outcomes come later, in the order the spooler ended the jobs; two
    // jobs of one client in one second take theirs by the spooler's numbers.
    const JobRecord early = job(7, "10.0.0.9", 9100, "Office", 5, true);
    const JobRecord late = job(7, "10.0.0.9", 9100, "Office", 6, true);
    QTest::newRow("outcomes in reverse order")
        << jobLines(7, 7, early) + jobLines(7, 7, late) + line(8, Msg::startService())
               + outcomeLine(9, late, 42, Msg::OutcomeCancelled, "job-canceled-by-user")
               + outcomeLine(12, early, 41, Msg::OutcomeCompleted)
        << QByteArray()
        << QList<JobRecord>{withOutcome(early, 41, JobOutcome::Completed),
                            withOutcome(late, 42, JobOutcome::Cancelled, "job-canceled-by-user")};
    const JobRecord odd = job(3, "::1", 9100, "P, Client=::2, Service=1, Outcome=completed", 9, true);
    QTest::newRow("outcome with a reason, name holding the line's pieces")
        << jobLines(3, 3, odd) + outcomeLine(5, odd, 7, Msg::OutcomeAborted, "Unable to open (x): y")
        << QByteArray()
        << QList<JobRecord>{withOutcome(odd, 7, JobOutcome::Aborted, "Unable to open (x): y")};
    // Given up, or forgotten by the spooler; a job still followed when the
    // program ended has none; an outcome of a job not in the log is no job.
    const JobRecord gone = job(4, "10.0.0.1", 9100, "A", 1, true);
    const JobRecord open = job(5, "10.0.0.1", 9100, "A", 2, true);
    QTest::newRow("outcome unknown, none, and of no job")
        << jobLines(4, 4, gone) + jobLines(5, 5, open) + outcomeLine(6, gone, 3, Msg::OutcomeUnknown, Msg::OutcomeGone)
               + outcomeLine(6, job(1, "10.0.0.2", 9100, "A", 1, true), 2, Msg::OutcomeCompleted)
        << QByteArray()
        << QList<JobRecord>{withOutcome(gone, 3, JobOutcome::Unknown, Msg::OutcomeGone), open};

    QByteArray lf = jobLines(1, 2, printed);
    lf.replace("\r\n", "\n");
    QTest::newRow("LF line ends") << lf << QByteArray() << QList<JobRecord>{printed};

    // A job cut off by the end of the process, a result of another client,
    // lines mangled: none is a job.
    const QByteArray cut = line(1, Msg::clientJob("10.0.0.1", 9100, "P", 5));
    const QByteArray otherClient = line(2, Msg::clientJob("10.0.0.2", 9100, "P", 5))
        + line(2, Msg::printResult("10.0.0.3", true));
    const QByteArray mangled = line(3, "Client: 10.0.0.4, Service: x,  Printer: P, JobSize: 5")
        + line(3, Msg::printResult("10.0.0.4", true))
        + line(4, Msg::clientJob("10.0.0.5", 9100, "P", 5)) + line(4, "Client=10.0.0.5, PrintRezult=2");
    QTest::newRow("no whole job") << cut + otherClient + mangled << QByteArray() << QList<JobRecord>{};
    QTest::newRow("cut job, then a whole one")
        << cut + jobLines(1, 2, printed) << QByteArray() << QList<JobRecord>{printed};
}

void JobsTest::recordsReadBackFromLogs()
{
    QFETCH(QByteArray, jobLog);
    QFETCH(QByteArray, errorLog);
    QFETCH(QList<JobRecord>, expected);
    const std::vector<JobRecord> jobs = JobRecord::fromLogs(jobLog, errorLog);
    QCOMPARE(qsizetype(jobs.size()), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        compareRecords(jobs[std::size_t(i)], expected[i]);
}

// The older log comes first; only the last Limit jobs are kept, and a job
// beyond them pushes out the oldest.
void JobsTest::loadKeepsTheLastJobsInOrder()
{
    ScopedCurrentDirectory cwd;
    QByteArray older;
    QByteArray current;
    for (int i = 1; i <= 250; ++i)
        (i <= 150 ? older : current) += jobLines(i % 60, i % 60, job(i % 60, "10.0.0.1", i, "P", 1, i % 7 != 0));
    writeFile(QString::fromLatin1(Msg::JobLogOldFile), older);
    writeFile(QString::fromLatin1(Msg::JobLogFile), current);

    RecentJobs jobs;
    QAbstractItemModelTester tester(&jobs, QAbstractItemModelTester::FailureReportingMode::QtTest);
    jobs.load();
    QCOMPARE(jobs.rowCount(), RecentJobs::Limit);
    QCOMPARE(jobs.index(0, RecentJobs::Port).data().toLongLong(), 51);
    QCOMPARE(jobs.last()->port, 250);
    QCOMPARE(jobs.index(0, RecentJobs::Result).data().toString(), QStringLiteral("Printed"));
    QCOMPARE(jobs.index(5, RecentJobs::Port).data().toLongLong(), 56);
    QCOMPARE(jobs.index(5, RecentJobs::Result).data().toString(), QStringLiteral("Failed"));
    QVERIFY(jobs.index(5, 0).data(RecentJobs::FailedRole).toBool());
    QVERIFY(!jobs.index(4, 0).data(RecentJobs::FailedRole).toBool());

    jobs.add(job(0, "10.0.0.2", 251, "P", 2, false, "10.0.0.2 - WritePrinter=FALSE"));
    QCOMPARE(jobs.rowCount(), RecentJobs::Limit);
    QCOMPARE(jobs.index(0, RecentJobs::Port).data().toLongLong(), 52);
    const int lastRow = RecentJobs::Limit - 1;
    QCOMPARE(jobs.index(lastRow, RecentJobs::Client).data().toString(), QStringLiteral("10.0.0.2"));
    QCOMPARE(jobs.index(lastRow, RecentJobs::Error).data().toString(),
             QStringLiteral("10.0.0.2 - WritePrinter=FALSE"));
    QCOMPARE(jobs.headerData(RecentJobs::Printer, Qt::Horizontal).toString(), QStringLiteral("Printer"));
}

// A printed and a failed job through real listeners and CUPS: the service's
// records, the model's rows and what a later start reads from the logs agree.
void JobsTest::liveRecordsAreWhatTheLogsGiveBack()
{
    Fixture f;
    const quint16 portA = freePort();
    const quint16 portMissing = freePort();
    f.serve({entry(PrinterA, portA), entry(Missing, portMissing)});
    QVERIFY(f.server.isServing());
    QAbstractItemModelTester tester(&f.server.recentJobs(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(f.server.recentJobs().rowCount(), 0);

    const QByteArray data = randomBytes(3000, 23);
    auto first = sendAsync(portA, data);
    await(first);
    QVERIFY(QTest::qWaitFor([&] { return f.finished.count() == 1; }, 60000));
    auto second = sendAsync(portMissing, "xyz");
    await(second);
    QVERIFY(QTest::qWaitFor([&] { return f.finished.count() == 2; }, 60000));

    const JobRecord printed = f.record(0);
    QCOMPARE(printed.client, QByteArray("127.0.0.1"));
    QCOMPARE(printed.port, portA);
    QCOMPARE(printed.printer, PrinterA);
    QCOMPARE(printed.size, 3000u);
    QVERIFY(printed.printed);
    QVERIFY(printed.error.isEmpty());
    QVERIFY(!printed.time.isEmpty());
    const JobRecord failed = f.record(1);
    QCOMPARE(failed.port, portMissing);
    QCOMPARE(failed.printer, Missing);
    QCOMPARE(failed.size, 3u);
    QVERIFY(!failed.printed);
    QCOMPARE(failed.error, Msg::openPrinterFailed("127.0.0.1", Missing));

    RecentJobs &live = f.server.recentJobs();
    QCOMPARE(live.rowCount(), 2);
    QCOMPARE(live.index(1, RecentJobs::Error).data().toString(),
             QString::fromLatin1(Msg::openPrinterFailed("127.0.0.1", Missing)));
    QVERIFY(live.index(1, RecentJobs::Time).data(RecentJobs::FailedRole).toBool());

    // The printed job's outcome, once the scheduler has ended it, is read
    // back too.
    QTRY_COMPARE_WITH_TIMEOUT(live.index(0, RecentJobs::Result).data().toString(),
                              QString::fromLatin1(Msg::jobResult(true)), 5000);
    RecentJobs readBack;
    readBack.load();
    QCOMPARE(readBack.rowCount(), 2);
    QCOMPARE(readBack.rowCount(), live.rowCount());
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < RecentJobs::ColumnCount; ++column)
            QCOMPARE(readBack.index(row, column).data(), live.index(row, column).data());
}

void JobsTest::failuresAtOnceReadBackAsLive_data()
{
    QTest::addColumn<QList<QByteArray>>("printers");
    QTest::newRow("one printer") << QList<QByteArray>{Missing, Missing, Missing};
    QTest::newRow("three printers") << QList<QByteArray>{Missing, Missing + "-2", Missing + "-3"};
}

// Failed jobs of one client sent at once, so that their lines are written
// within a second or so of each other: each record holds its own error line,
// live and as a later start reads it from the logs.
void JobsTest::failuresAtOnceReadBackAsLive()
{
    QFETCH(QList<QByteArray>, printers);
    Fixture f;
    QList<QByteArray> entries;
    QList<quint16> ports;
    for (const QByteArray &printer : printers) {
        ports << freePort();
        entries << entry(printer, ports.last());
    }
    f.serve(entries);
    QVERIFY(f.server.isServing());
    std::vector<std::future<QByteArray>> clients;
    for (quint16 port : ports)
        clients.push_back(sendAsync(port, "abc"));
    for (auto &client : clients)
        await(client);
    QVERIFY(QTest::qWaitFor([&] { return f.finished.count() == printers.size(); }, 60000));

    // Jobs to different printers end in any order: rows are matched by port.
    const auto rowsByPort = [](const RecentJobs &jobs) {
        std::map<qint64, QVariantList> rows;
        for (int row = 0; row < jobs.rowCount(); ++row) {
            QVariantList cells;
            for (int column = 0; column < RecentJobs::ColumnCount; ++column)
                cells << jobs.index(row, column).data();
            rows[jobs.index(row, RecentJobs::Port).data().toLongLong()] = cells;
        }
        return rows;
    };
    const auto live = rowsByPort(f.server.recentJobs());
    QCOMPARE(live.size(), std::size_t(printers.size()));
    for (qsizetype i = 0; i < printers.size(); ++i)
        QCOMPARE(live.at(ports[i]).at(RecentJobs::Error).toString(),
                 QString::fromLatin1(Msg::openPrinterFailed("127.0.0.1", printers[i])));
    RecentJobs readBack;
    readBack.load();
    QCOMPARE(rowsByPort(readBack), live);
}

void JobsTest::eachFailureIsTold_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("job") << QStringLiteral("job");
    QTest::newRow("port") << QStringLiteral("port");
    QTest::newRow("log") << QStringLiteral("log");
}

void JobsTest::eachFailureIsTold()
{
    QFETCH(QString, kind);
    Fixture f;
    FailureNotices notices(f.server.service());
    QSignalSpy told(&notices, &FailureNotices::notice);
    QSignalSpy failing(&notices, &FailureNotices::failingChanged);
    const quint16 port = freePort();
    QTcpServer holder;
    if (kind == QLatin1String("port"))
        QVERIFY(holder.listen(QHostAddress::Any, port));
    if (kind == QLatin1String("log"))
        QVERIFY(QDir().mkdir(QString::fromLatin1(Msg::JobLogFile)));
    const QByteArray printer = kind == QLatin1String("job") ? Missing : PrinterA;
    const quint16 other = freePort();
    f.serve({entry(printer, port), entry(PrinterA, other)});
    if (kind == QLatin1String("job")) {
        auto client = sendAsync(port, "abc");
        await(client);
    }
    QVERIFY(QTest::qWaitFor([&] { return told.count() == 1; }, 60000));
    const QByteArray title = told.at(0).at(0).toByteArray();
    const QByteArray text = told.at(0).at(1).toByteArray();
    if (kind == QLatin1String("job")) {
        QCOMPARE(title, Msg::jobFailedTitle());
        QCOMPARE(text, Msg::jobFailed("127.0.0.1", Missing, Msg::openPrinterFailed("127.0.0.1", Missing)));
    } else if (kind == QLatin1String("port")) {
        QCOMPARE(title, Msg::portFailedTitle());
        QCOMPARE(text, Msg::portFailed(PrinterA, QByteArray::number(port)));
    } else {
        QCOMPARE(title, Msg::logFailedTitle());
        QCOMPARE(text, Log::instance().problem());
        QVERIFY(text.contains(Msg::JobLogFile));
    }
    QCOMPARE(failing.count(), 1);
    QVERIFY(notices.failing());
    notices.acknowledge();
    QVERIFY(!notices.failing());
    QCOMPARE(failing.count(), 2);
    QCOMPARE(failing.at(1).at(0).toBool(), false);
    f.server.service().StopService();
    if (kind == QLatin1String("log")) {
        // The log is written again before the next test.
        QVERIFY(QDir().rmdir(QString::fromLatin1(Msg::JobLogFile)));
        WriteLog("again", LogFile::Job);
        QVERIFY(Log::instance().problem().isEmpty());
    }
}

// Failures in a row: the first is told at once, those in the quiet time
// after it as one count when it is over, and nothing when a quiet time ends
// with nothing held back.
void JobsTest::noticesAtMostOnceAQuietTime()
{
    Fixture f;
    FailureNotices notices(f.server.service(), std::chrono::milliseconds(1500));
    QSignalSpy told(&notices, &FailureNotices::notice);
    // Three ports held by others fail in one start, inside one quiet time.
    QTcpServer holders[3];
    QList<QByteArray> entries;
    const quint16 port = freePort();
    entries << entry(Missing, port);
    for (QTcpServer &holder : holders) {
        QVERIFY(holder.listen(QHostAddress::Any, freePort()));
        entries << entry(PrinterA, holder.serverPort());
    }
    f.serve(entries);
    QVERIFY(f.server.isServing());
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.at(0).at(0).toByteArray(), Msg::portFailedTitle());
    QVERIFY(notices.holdingBack());
    QVERIFY(QTest::qWaitFor([&] { return told.count() == 2; }, 10000));
    QCOMPARE(told.at(1).at(0).toByteArray(), Msg::moreFailuresTitle());
    QCOMPARE(told.at(1).at(1).toByteArray(), Msg::moreFailures(2));

    // Its quiet time ends with nothing held back: nothing is told then, and
    // the next failure is told at once.
    QVERIFY(notices.holdingBack());
    QVERIFY(QTest::qWaitFor([&] { return !notices.holdingBack(); }, 10000));
    QCOMPARE(told.count(), 2);
    auto late = sendAsync(port, "abc");
    await(late);
    QVERIFY(QTest::qWaitFor([&] { return told.count() == 3; }, 60000));
    QCOMPARE(told.at(2).at(0).toByteArray(), Msg::jobFailedTitle());
    QCOMPARE(f.finished.count(), 1);
}

QTEST_GUILESS_MAIN(JobsTest)
#include "tst_jobs.moc"
