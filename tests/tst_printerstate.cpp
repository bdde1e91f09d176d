// What happens after the hand-over, against the private CUPS: the printer's
// state on the status page and each printed job's outcome in the job log
// and the jobs' model, live and read back, as the scheduler changes them
// (paused, rejecting, held, cancelled, failing filter or device, the
// scheduler itself stopped).

#include "PrintServer.h"
#include "spool/CupsSpooler.h"
#include "TestSupport.h"
#include "log/Messages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

// Each case runs a print server against one CUPS queue made for it, disturbs the queue or a job
// with the CUPS tools or a signal, and polls until what the user sees matches. The queue has to
// exist before the Fixture starts serving, because the Fixture ties a free port to it by name.
// Bytes sent to that port become a job, jobFinished brings back its record, and the spooler's job
// number in it is what later commands and expected log lines are built from. Declaring the record
// as a metatype lets it be taken out of the signal spy's arguments.
Q_DECLARE_METATYPE(JobRecord)

namespace {
// A printer of this test's own, made anew for each case.
const QByteArray Printer = "vellomar-state";
// From the scheduler knowing a change to the page and the log saying it.
constexpr int ReachMs = 3000;

// Runs one of the CUPS tools against the private scheduler (CUPS_SERVER);
// the tool's output when it failed.
QByteArray tool(const QString &program, const QStringList &arguments)
{
    // An empty result means success, so callers compare with an empty byte array and a failing
    // comparison prints the tool's own words. Merging the channels brings the error text into that
    // output.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // A program that cannot be started ends here too, since waitForFinished() then returns false;
    // so do a crash, a non-zero exit and a run longer than 30 seconds.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program.toLatin1() + " failed: " + p.readAll();
    return {};
}

// A macro rather than a function, because QCOMPARE returns from the function it stands in: a
// failed tool thus ends the test itself. The program must be a string literal.
#define TOOL(program, ...) QCOMPARE(tool(QStringLiteral(program), QStringList{__VA_ARGS__}), QByteArray())

QString name() { return QString::fromLatin1(Printer); }

// A filter that fails every job, where cupsd accepts filters (root-owned
// when it runs as root).
QString failingFilter()
{
    const QString path = PrivateCups::dir() + QStringLiteral("/filter/vellomar-failing-filter");
    writeFile(path, "#!/bin/sh\necho 'ERROR: the test filter fails' >&2\nexit 1\n");
    // Mode 0755: the scheduler must be able to execute the script, and cupsd refuses filters that
    // group or others may write to.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return path;
}

// The test's printer: the device, the error policy and, where given, a PPD.
void addPrinter(const QString &device, const QString &policy, const QString &ppd = {})
{
    // lpadmin -p changes a queue that already exists, so a case may call this again to swap the
    // device or PPD of the one init() made. The -E has to follow -p: there it enables the queue
    // and lets it accept jobs, before it the option asks for encryption.
    QStringList args{QStringLiteral("-p"), name(), QStringLiteral("-E"), QStringLiteral("-v"), device,
                     QStringLiteral("-P"), ppd.isEmpty() ? PrivateCups::dir() + QStringLiteral("/copy.ppd") : ppd,
                     QStringLiteral("-o"), QStringLiteral("printer-error-policy=") + policy};
    const QByteArray failed = tool(QStringLiteral("lpadmin"), args);
    // On failure this returns from addPrinter() only; the test is marked failed but its caller
    // runs on.
    QVERIFY2(failed.isEmpty(), failed.constData());
}

QByteArray statusOf(const QByteArray &page)
{
    const qsizetype at = page.indexOf("<br><b>state:</b> ");
    if (at < 0)
        return "<none>";
    // Up to the next piece of the page (the state is escaped: no '<' in it).
    const qsizetype from = at + 18;
    return page.mid(from, page.indexOf('<', from) - from);
}

// The program's parts a user sees, over the private scheduler.
struct Fixture
{
    // Members are built in this order and destroyed in reverse: the server is given the spooler,
    // and the spy needs the server's service.
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler;
    PrintServer server{spooler};
    const quint16 port = freePort();
    QSignalSpy finished{&server.service(), &PrintService::jobFinished};

    Fixture()
    {
        // One table entry in the form NAME=PORT, for example vellomar-state=9100, set before
        // serving begins.
        server.table().replaceEntries({Printer + '=' + QByteArray::number(port)});
        server.setServing(true);
    }
    ~Fixture() { server.setServing(false); }

    // Fetches the page anew on each call, so the QTRY macros can poll it. The request goes to the
    // same port that takes print jobs.
    QByteArray page()
    {
        ClientOptions browser;
        browser.waitForReply = true;
        auto reply = sendAsync(port, "GET / HTTP/1.0\r\n\r\n", browser);
        return statusOf(await(reply));
    }

    // Sends one job and gives its record once the spooler has it.
    JobRecord print(const QByteArray &bytes)
    {
        // Counted before sending, because the signal may already arrive while await() runs; a
        // count taken afterwards would wait for a second job.
        const qsizetype before = finished.count();
        auto sent = sendAsync(port, bytes);
        await(sent);
        if (!QTest::qWaitFor([&] { return finished.count() > before; }, 30000))
            return {};
        return finished.last().at(0).value<JobRecord>();
    }

    // The text in the model's result column; the cases print one job each and so ask for row 0.
    QString resultShown(int row) const
    {
        RecentJobs &jobs = const_cast<Fixture *>(this)->server.recentJobs();
        return jobs.index(row, RecentJobs::Result).data().toString();
    }
};

// The job log's outcome lines.
QList<QByteArray> outcomeLines()
{
    // Reads the log again on each call, so a test can poll for a line that is yet to be written.
    QList<QByteArray> lines;
    for (const QByteArray &line : jobLog()) {
        if (line.startsWith(Msg::OutcomeJobPiece))
            lines += line;
    }
    return lines;
}

// Built without a reason, so it serves as the start of a logged line. With an empty outcome it
// gives all that precedes the outcome, to which a test can append outcome and reason.
QByteArray outcomeLine(const JobRecord &job, const QByteArray &outcome)
{
    return Msg::jobOutcome(job.spoolerJobId, job.printer, job.client, job.port, job.time, outcome, {});
}
} // namespace

class PrinterStateTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void printerStateReachesThePage_data();
    void printerStateReachesThePage();
    void hungSchedulerIsUnknownAndHoldsNothingUp();
    void jobOutcome_data();
    void jobOutcome();
    void heldJobThenCancelled();
    void jobFollowedTooLongIsGivenUp();
};

// Qt Test runs this before every data row, not just every test function, so no row inherits a
// paused or rejecting queue.
void PrinterStateTest::init()
{
    qRegisterMetaType<JobRecord>();
    addPrinter(QStringLiteral("file://") + PrivateCups::dir() + "/out/" + name() + ".prn",
               QStringLiteral("abort-job"));
}

// Jobs left held or stopped are cancelled before the queue is deleted. The results are ignored, so
// trouble here does not fail the case.
void PrinterStateTest::cleanup()
{
    tool(QStringLiteral("cancel"), {QStringLiteral("-a"), name()});
    tool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name()});
}

void PrinterStateTest::printerStateReachesThePage_data()
{
    // Each command is a list with the program first and its arguments after it.
    QTest::addColumn<QList<QStringList>>("commands");
    QTest::addColumn<QByteArray>("expected");
    const QString p = name();
    QTest::newRow("ready") << QList<QStringList>{} << QByteArray("ready");
    QTest::newRow("paused with a message")
        << QList<QStringList>{{"cupsdisable", "-r", "Out of paper", p}}
        << QByteArray("stopped (paused): Out of paper");
    // The reason holds markup characters to show that the page escapes them.
    QTest::newRow("rejecting jobs")
        << QList<QStringList>{{"cupsreject", "-r", "Tray <full> & off", p}}
        << QByteArray("not accepting jobs: Tray &lt;full&gt; &amp; off");
    // "=TEXT": waits until the page says so.
    QTest::newRow("stopped and rejecting, then enabled and accepting again")
        << QList<QStringList>{{"cupsdisable", "-r", "Off", p},
                              {"cupsreject", p},
                              {"=stopped, not accepting jobs (paused): Rejecting Jobs"},
                              {"cupsenable", p},
                              {"cupsaccept", p}}
        << QByteArray("ready");
}

void PrinterStateTest::printerStateReachesThePage()
{
    QFETCH(QList<QStringList>, commands);
    QFETCH(QByteArray, expected);
    Fixture f;
    // Starts from a state known to have reached the page, so that what follows is seen as a
    // change.
    QTRY_COMPARE_WITH_TIMEOUT(f.page(), QByteArray("ready"), ReachMs);
    // The "=" steps matter where a row ends as it began: without one, the last row's "ready" could
    // be met by the old page before the pause was ever noticed.
    for (const QStringList &command : commands) {
        if (command.front().startsWith(QLatin1Char('=')))
            QTRY_COMPARE_WITH_TIMEOUT(f.page(), command.front().mid(1).toUtf8(), ReachMs);
        else
            QCOMPARE(tool(command.front(), command.mid(1)), QByteArray());
    }
    QElapsedTimer since;
    since.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.page(), expected, ReachMs);
    qInfo("on the page after %lld ms", since.elapsed());
    // The same fact for everyone who shows it.
    QCOMPARE(QByteArray(f.server.service().watch().state(Printer).text())
                 .replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;"),
             expected);
}

void PrinterStateTest::hungSchedulerIsUnknownAndHoldsNothingUp()
{
    Fixture f;
    QTRY_COMPARE_WITH_TIMEOUT(f.page(), QByteArray("ready"), ReachMs);
    bool ok = false;
    const pid_t cupsd = readFile(PrivateCups::dir() + QStringLiteral("/cupsd.pid")).trimmed().toInt(&ok);
    // Zero must be ruled out as well: kill() with pid 0 would signal the test's own process group.
    QVERIFY(ok && cupsd > 0);
    // A stopped process keeps its sockets open, so questions hang unanswered instead of being
    // refused.
    QCOMPARE(::kill(cupsd, SIGSTOP), 0);
    // Covers the early returns of the checks below; a scheduler left stopped would also block
    // cleanup() and the cases after it.
    auto resume = qScopeGuard([cupsd] { ::kill(cupsd, SIGCONT); });
    // Unknown once a question has gone unanswered for its bound; the page
    // comes at once all the while.
    const int bound = int((SpoolerWatch::Period + CupsSpooler::StateLimit).count()) + 2000;
    QElapsedTimer since;
    since.start();
    QByteArray state;
    // Polled by hand instead of with a QTRY macro, so that every single fetch can be timed.
    while (since.elapsed() < bound && state != "unknown") {
        QElapsedTimer pageTime;
        pageTime.start();
        state = f.page();
        QVERIFY2(pageTime.elapsed() < 1000, QByteArray::number(pageTime.elapsed()).constData());
        QTest::qWait(200);
    }
    QCOMPARE(state, QByteArray("unknown"));
    resume.dismiss();
    QCOMPARE(::kill(cupsd, SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.page(), QByteArray("ready"), bound);
}

void PrinterStateTest::jobOutcome_data()
{
    QTest::addColumn<QString>("device");  // empty: the ordinary file device
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("failingFilter");
    QTest::addColumn<QByteArray>("logged"); // the outcome and its reason; empty: none while followed
    QTest::addColumn<QString>("shown");     // in the jobs' model

    QTest::newRow("completed") << QString() << "abort-job" << false << QByteArray("completed")
                               << "Printed";
    QTest::newRow("device that fails, abort-job")
        << "serial:/dev/vellomar-no-such-port" << "abort-job" << false
        << QByteArray("aborted (Unable to open serial port: No such file or directory)")
        << "Failed at the printer: Unable to open serial port: No such file or directory";
    // Here the job stays stopped in the queue in spite of the abort-job policy, so no outcome is
    // logged until the test cancels it.
    QTest::newRow("file that cannot be opened: stopped")
        << "file:///vellomar-no-such-folder/out.prn" << "abort-job" << false << QByteArray()
        << "Held: stopped: job-printing";
    QTest::newRow("failing filter: stopped") << QString() << "abort-job" << true << QByteArray()
                                             << "Held: stopped: the test filter fails";
}

void PrinterStateTest::jobOutcome()
{
    QFETCH(QString, device);
    QFETCH(QString, policy);
    QFETCH(bool, failingFilter);
    QFETCH(QByteArray, logged);
    QFETCH(QString, shown);
    // The plain "completed" row keeps the queue from init(); the others set it up again.
    if (!device.isEmpty() || failingFilter) {
        QString ppd;
        if (failingFilter) {
            ppd = PrivateCups::dir() + QStringLiteral("/failing.ppd");
            QByteArray text = readFile(PrivateCups::dir() + QStringLiteral("/copy.ppd"));
            const qsizetype at = text.indexOf("*cupsFilter:");
            // Replaces the first filter line up to its newline and keeps the rest; copy.ppd must
            // contain such a line. The :: is needed because the local bool hides the function of
            // that name.
            text = text.left(at) + "*cupsFilter: \"*/* 0 " + QFile::encodeName(::failingFilter()) + "\"\n"
                + text.mid(text.indexOf('\n', at) + 1);
            writeFile(ppd, text);
        }
        addPrinter(device.isEmpty() ? QStringLiteral("file://") + PrivateCups::dir() + "/out/" + name() + ".prn"
                                    : device,
                   policy, ppd);
    }
    Fixture f;
    const JobRecord job = f.print("a job to follow\n");
    QVERIFY(job.printed);
    QVERIFY(job.spoolerJobId > 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.resultShown(0), shown, 30000);
    if (logged.isEmpty()) {
        // Still with the spooler: nothing is logged, the job is followed on.
        QVERIFY(outcomeLines().isEmpty());
        QCOMPARE(f.server.service().watch().followedJobs(), 1);
        // What the scheduler then does with it is logged too.
        TOOL("cancel", QString::number(job.spoolerJobId));
        logged = "cancelled";
        shown = QStringLiteral("Cancelled");
        QTRY_COMPARE_WITH_TIMEOUT(f.resultShown(0), shown, ReachMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(outcomeLines().size(), 1, ReachMs);
    const QByteArray line = outcomeLines().front();
    // Only the first word is compared here: "aborted (Unable to open ...)" is cut to "aborted".
    QVERIFY2(line.startsWith(outcomeLine(job, logged.split(' ').front())), line.constData());
    if (logged.contains(' ')) // with its reason
        QCOMPARE(line, outcomeLine(job, {}) + logged);
    QCOMPARE(f.server.service().watch().followedJobs(), 0);

    // Read back at the next start: as it was shown live.
    RecentJobs readBack;
    // A second model, filled only from what was stored, must agree with the live one.
    readBack.load();
    QCOMPARE(readBack.rowCount(), 1);
    QCOMPARE(readBack.index(0, RecentJobs::Result).data().toString(), shown);
    // Of the texts expected here only the aborted row's begins with "Failed"; printed and
    // cancelled jobs must not carry the flag.
    QCOMPARE(readBack.index(0, RecentJobs::Result).data(RecentJobs::FailedRole).toBool(),
             shown.startsWith(QLatin1String("Failed")));
}

void PrinterStateTest::heldJobThenCancelled()
{
    // Paused before printing, so the job cannot complete before it is held.
    TOOL("cupsdisable", name());
    Fixture f;
    const JobRecord job = f.print("held, then cancelled\n");
    QVERIFY(job.spoolerJobId > 0);
    QCOMPARE(f.resultShown(0), QStringLiteral("At the spooler"));
    TOOL("lp", "-i", QString::number(job.spoolerJobId), "-H", "indefinite");
    QTRY_COMPARE_WITH_TIMEOUT(f.resultShown(0), QStringLiteral("Held: job-hold-until-specified"), ReachMs);
    QVERIFY(outcomeLines().isEmpty());
    TOOL("cancel", QString::number(job.spoolerJobId));
    QTRY_COMPARE_WITH_TIMEOUT(f.resultShown(0), QStringLiteral("Cancelled"), ReachMs);
    QTRY_COMPARE_WITH_TIMEOUT(outcomeLines().size(), 1, ReachMs);
    QVERIFY2(outcomeLines().front().startsWith(outcomeLine(job, Msg::OutcomeCancelled)),
             outcomeLines().front().constData());
}

void PrinterStateTest::jobFollowedTooLongIsGivenUp()
{
    TOOL("cupsdisable", name());
    Fixture f;
    // Set before the job is sent, so that following it ends after one second.
    f.server.service().watch().setFollowLimitForTests(std::chrono::milliseconds(1000));
    const JobRecord job = f.print("never printed\n");
    QVERIFY(job.spoolerJobId > 0);
    QTRY_COMPARE_WITH_TIMEOUT(outcomeLines().size(), 1, 10000);
    QCOMPARE(outcomeLines().front(),
             outcomeLine(job, Msg::OutcomeUnknown) + " (" + Msg::OutcomeGivenUp + ')');
    // Compared without waiting: once the log has the line, the model must already show the same
    // outcome.
    QCOMPARE(f.resultShown(0), QStringLiteral("Outcome unknown: ") + QLatin1String(Msg::OutcomeGivenUp));
    QCOMPARE(f.server.service().watch().followedJobs(), 0);
}

QTEST_MAIN(PrinterStateTest)
#include "tst_printerstate.moc"
