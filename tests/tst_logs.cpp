// The two logs' line format, their size limit, WriteLog's failure reports
// and the exception reporter.

#include "log/AppException.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "log/RegionalTime.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

// Drives the logging code through real files and checks what lands on disk, byte for byte where
// the format matters. Most tests switch into a temporary folder with ScopedCurrentDirectory, call
// WriteLog, AppException or Guarded, then read the two logs back. The Log object is shared by the
// whole process, so a size limit set by one test has to be put back before the next. Failures to
// write are provoked mostly in a child process: main() sees an environment variable and runs
// logsChild() in place of the tests, which leaves this process's Log untouched and lets the parent
// read the child's standard error.
class LogsTest : public QObject
{
    Q_OBJECT
private slots:
    void timestamp_data();
    void timestamp();
    void lineFormat();
    void appendsAndCreatesOnlyWhatIsWritten();
    void cleanup();
    void rotation_data();
    void rotation();
    void writersOnSeveralThreadsAcrossRotations();
    void unwritableLogIsToldOnce_data();
    void unwritableLogIsToldOnce();
    void windowLearnsOfUnwritableLog();
    void appException_data();
    void appException();
    void guardedHandsEveryExceptionOver();
    void catalogue_data();
    void catalogue();
};

void LogsTest::timestamp_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("expected");
    // The "C" time format: %x is MM/DD/YY, %X is HH:MM:SS.
    QTest::newRow("morning") << QDateTime(QDate(2012, 11, 5), QTime(9, 5, 7)) << QByteArray("11/05/12 09:05:07");
    // The time part is dropped when hour, minute and second are all zero; milliseconds do not
    // count. So 00:00:00.999 still gives the date alone, while 00:00:01 brings the time back. Code
    // that parses log lines has to accept both forms.
    QTest::newRow("midnight: date alone") << QDateTime(QDate(2012, 11, 6), QTime(0, 0, 0)) << QByteArray("11/06/12");
    QTest::newRow("midnight with ms still alone") << QDateTime(QDate(2012, 11, 6), QTime(0, 0, 0, 999)) << QByteArray("11/06/12");
    QTest::newRow("one second past") << QDateTime(QDate(2012, 11, 6), QTime(0, 0, 1)) << QByteArray("11/06/12 00:00:01");
    QTest::newRow("last second") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)) << QByteArray("12/31/99 23:59:59");
}

void LogsTest::timestamp()
{
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, expected);
    QCOMPARE(RegionalTimestamp(time), expected);
}

void LogsTest::lineFormat()
{
    const QDateTime t(QDate(2012, 11, 5), QTime(9, 6, 12));
    // The time is passed in rather than taken from the clock, so the whole line can be compared
    // exactly, down to the two spaces before "Printer". The case after this one uses midnight,
    // which is why its prefix is "11/06/12-" with no time.
    QCOMPARE(LogLine(Msg::clientJob("10.0.0.7", 9100, "Office Laser", 48213), t),
             QByteArray("11/05/12 09:06:12-Client: 10.0.0.7, Service: 9100,  Printer: Office Laser, JobSize: 48213\r\n"));
    // Text line breaks stay as the text carries them; exactly one CR LF ends it.
    QCOMPARE(LogLine("a\nb\r\nc", QDateTime(QDate(2012, 11, 6), QTime(0, 0))),
             QByteArray("11/06/12-a\nb\r\nc\r\n"));
}

void LogsTest::appendsAndCreatesOnlyWhatIsWritten()
{
    ScopedCurrentDirectory cwd;
    WriteLog(Msg::startService(), LogFile::Job);
    // A log file comes into being with its first line, so one write to the job log must not leave
    // an empty error log beside it.
    QVERIFY(QFile::exists(QStringLiteral("VellomarJob.log")));
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));

    // The length is given because the first byte is NUL: without it the array would end before it
    // began. The 8 bytes are NUL, FF, C0, a space and "text"; they have to reach the file
    // unchanged, with no text conversion on the way.
    const QByteArray binary("\x00\xff\xc0 text", 8);
    WriteLog(binary, LogFile::Job);
    WriteLog("e", LogFile::Error);

    const QByteArray job = readFile(QStringLiteral("VellomarJob.log"));
    // Two line ends for two writes show that the second was appended to the first and did not
    // replace it.
    QCOMPARE(job.count("\r\n"), 2);
    QVERIFY(job.contains("- ------ Start service ------ \r\n"));
    QVERIFY(job.endsWith("-" + binary + "\r\n"));
    QCOMPARE(errorLog(), QList<QByteArray>{"e"});
}

namespace {

// Index 0 is the job log and index 1 the error log, in both arrays. rotation() indexes them with
// the comparison file == LogFile::Error, so the order must stay the same in the two.
const char *const LogNames[] = {"VellomarJob.log", "VellomarERR.log"};
const char *const OldLogNames[] = {"VellomarJob.log.1", "VellomarERR.log.1"};

// A text that says which write it was: "<n>:" padded with x to the size.
QByteArray numberedText(int n, int size)
{
    // numberedText(3, 10) gives "3:" and eight x. The padding only lengthens: a size smaller than
    // the number and its colon leaves the text longer than asked, and the size sums in
    // rotation_data() would no longer hold.
    QByteArray text = QByteArray::number(n) + ':';
    return text.leftJustified(size, 'x');
}

// A log's lines, each named by the write it came from ("<n>"), or "prefill"
// / "stale" for the contents put there before; "split" for anything else.
// Fails the test when the file does not end with a whole line.
QStringList linesOf(const QString &path, const QByteArray &prefill, const QByteArray &stale)
{
    QStringList names;
    // A missing file and an empty one both give an empty list here; rotation() tells them apart by
    // listing the folder afterwards.
    if (!QFile::exists(path))
        return names;
    QByteArray bytes = readFile(path);
    if (!bytes.isEmpty() && !bytes.endsWith("\r\n"))
        return {QStringLiteral("split")};
    static const QRegularExpression line(QStringLiteral(R"(^\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?-(\d+):x*$)"));
    qsizetype at = 0;
    while (at < bytes.size()) {
        // The search cannot come back empty: the file was found to end with CR LF above, so there
        // is a line end at or after each start position.
        const qsizetype end = bytes.indexOf("\r\n", at) + 2;
        const QByteArray one = bytes.mid(at, end - at);
        at = end;
        // Only the first line is tested against the prefill. On a match the loop jumps over the
        // whole prefill, so 5000 bytes of it become one "prefill" entry rather than five lines.
        // The jump is valid only if all of those bytes are still there in order, hence the check
        // that follows.
        if (!prefill.isEmpty() && prefill.startsWith(one) && names.isEmpty()) {
            // The prefill is one or more whole lines, written before.
            at = prefill.size();
            if (!bytes.startsWith(prefill))
                return {QStringLiteral("split")};
            names += QStringLiteral("prefill");
            continue;
        }
        // The stale line carries no timestamp, so it has to be recognised before the pattern is
        // tried, or it would be reported as "split".
        if (one == stale) {
            names += QStringLiteral("stale");
            continue;
        }
        // The pattern must cover the line from start to end, with the time optional for midnight.
        // Two writes run together, or a line missing its beginning, do not match and show up as
        // "split" in the compared list.
        const auto m = line.match(QString::fromLatin1(one.chopped(2)));
        names += m.hasMatch() ? m.captured(2) : QStringLiteral("split");
    }
    return names;
}

QByteArray filledLines(qsizetype size)
{
    // Whole lines of "p", the last one taking what is left.
    QByteArray bytes;
    while (bytes.size() < size) {
        // Each line holds at most 1000 bytes including CR LF: 901 gives 899 p and a line end, 5000
        // gives five full lines. Avoid sizes that leave a remainder of 1, since the final left()
        // would then cut between CR and LF and the prefill would not end with a whole line.
        const qsizetype take = std::min<qsizetype>(size - bytes.size(), 1000);
        bytes += QByteArray(std::max<qsizetype>(take - 2, 0), 'p') + "\r\n";
    }
    return bytes.left(size);
}

} // namespace

void LogsTest::cleanup()
{
    // Qt Test calls this after each test function and after each data row, also when one failed.
    // Without it a limit of 100 or 1000 bytes would carry over into later tests, and the rows
    // meant for the default limit would not run with it.
    Log::instance().setSizeLimit(Log::DefaultSizeLimit);
}

// Line sizes below: a 17-byte timestamp, "-", the text, CR LF: text + 20.
void LogsTest::rotation_data()
{
    QTest::addColumn<qint64>("limit"); // 0: the default
    QTest::addColumn<QByteArray>("prefill");
    QTest::addColumn<bool>("staleOld"); // an old log is there from before
    QTest::addColumn<QList<int>>("textSizes");
    QTest::addColumn<QStringList>("old");
    QTest::addColumn<QStringList>("current");

    const QStringList none;
    // Both ends are included: numbers(10, 19) names ten lines.
    const auto numbers = [](int from, int to) {
        QStringList n;
        for (int i = from; i <= to; ++i)
            n += QString::number(i);
        return n;
    };
    // Parentheses and braces differ here: QList<int>(5, 80) is five texts of 80 bytes,
    // QList<int>{80} is a single one. Five lines of 100 bytes make 500, well below 1000.
    QTest::newRow("below the limit nothing moves")
        << qint64(1000) << QByteArray() << false << QList<int>(5, 80) << none << numbers(0, 4);
    // 900 bytes are there and the new line adds 80 + 20 = 100, which makes exactly 1000. The limit
    // is the largest size allowed, so nothing moves; the next row starts one byte higher and does
    // move.
    QTest::newRow("a line that reaches the limit exactly stays")
        << qint64(1000) << filledLines(900) << false << QList<int>{80} << none
        << QStringList{"prefill", "0"};
    QTest::newRow("one byte past it begins a new log")
        << qint64(1000) << filledLines(901) << false << QList<int>{80} << QStringList{"prefill"}
        << QStringList{"0"};
    QTest::newRow("only one old log is kept")
        << qint64(1000) << QByteArray() << false << QList<int>(30, 80) << numbers(10, 19)
        << numbers(20, 29);
    QTest::newRow("an old log from before is replaced")
        << qint64(1000) << filledLines(990) << true << QList<int>{80} << QStringList{"prefill"}
        << QStringList{"0"};
    QTest::newRow("an old log from before stays until the limit")
        << qint64(1000) << QByteArray() << true << QList<int>{80} << QStringList{"stale"}
        << QStringList{"0"};
    QTest::newRow("a line longer than the limit stands alone")
        << qint64(100) << QByteArray() << false << QList<int>{50, 200, 10} << QStringList{"1"}
        << QStringList{"2"};
    QTest::newRow("a log far past the limit from before moves at the first line")
        << qint64(1000) << filledLines(5000) << false << QList<int>{80} << QStringList{"prefill"}
        << QStringList{"0"};
    // 1048576 - 100 bytes plus a line of 100 is exactly 1 MiB and stays. The row after this one
    // begins with one byte more and moves.
    QTest::newRow("default: 1 MiB holds")
        << qint64(0) << filledLines(1024 * 1024 - 100) << false << QList<int>{80} << none
        << QStringList{"prefill", "0"};
    QTest::newRow("default: past 1 MiB moves")
        << qint64(0) << filledLines(1024 * 1024 - 99) << false << QList<int>{80}
        << QStringList{"prefill"} << QStringList{"0"};
}

void LogsTest::rotation()
{
    QFETCH(qint64, limit);
    QFETCH(QByteArray, prefill);
    QFETCH(bool, staleOld);
    QFETCH(QList<int>, textSizes);
    QFETCH(QStringList, old);
    QFETCH(QStringList, current);

    const QByteArray stale = "stale old log\r\n";
    // The same row runs for each log in a fresh folder, so both have to rotate by the same rules
    // and independently of each other.
    for (const LogFile file : {LogFile::Job, LogFile::Error}) {
        ScopedCurrentDirectory cwd;
        const QString name = QString::fromLatin1(LogNames[file == LogFile::Error]);
        const QString oldName = QString::fromLatin1(OldLogNames[file == LogFile::Error]);
        if (!prefill.isEmpty())
            writeFile(name, prefill);
        if (staleOld)
            writeFile(oldName, stale);
        // A limit of 0 in the row means hands off: the default restored by cleanup() after the
        // previous row stays in force.
        if (limit > 0)
            Log::instance().setSizeLimit(limit);

        for (int i = 0; i < textSizes.size(); ++i)
            WriteLog(numberedText(i, textSizes[i]), file);

        // The order of the writes matters to the expected lists: the number in each text is its
        // place in textSizes, so a lost, doubled or reordered line changes the list.
        QCOMPARE(linesOf(oldName, prefill, stale), old);
        QCOMPARE(linesOf(name, prefill, stale), current);
        // Nothing else appears: no second old log, nothing in the other log.
        QStringList expectedFiles{name};
        if (!old.isEmpty())
            expectedFiles += oldName;
        expectedFiles.sort();
        // Folders are listed too, so anything left behind by a rotation is caught, not just an
        // extra log file.
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), expectedFiles);
    }
}

// Lines from several threads while the log keeps moving: every line whole,
// in one of the two files, and each thread's kept lines without a gap up to
// its last one.
void LogsTest::writersOnSeveralThreadsAcrossRotations()
{
    ScopedCurrentDirectory cwd;
    constexpr qint64 limit = 8 * 1024;
    constexpr int threads = 4;
    constexpr int linesEach = 1000;
    Log::instance().setSizeLimit(limit);

    const auto text = [](int thread, int n) {
        // Sizes vary so that rotations fall on every kind of line.
        return "T" + QByteArray::number(thread) + "-" + numberedText(n, 10 + (n * 7 + thread * 13) % 90);
    };
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t, &text] {
            for (int n = 0; n < linesEach; ++n)
                WriteLog(text(t, n), LogFile::Job);
        });
    for (std::thread &w : writers)
        w.join();

    QCOMPARE(QDir().entryList(QDir::Files), (QStringList{"VellomarJob.log", "VellomarJob.log.1"}));
    // For each thread, the line number expected next. -1 means none seen so far: the first kept
    // line may have any number, because the ones before it can have gone with a dropped log.
    QList<int> next(threads, -1);
    QList<int> kept(threads, 0);
    // The old log is read first, since its lines were written before those of the current one. In
    // the other order the check for gaps would fail at the border between the files.
    for (const char *name : {"VellomarJob.log.1", "VellomarJob.log"}) {
        const QByteArray bytes = readFile(QString::fromLatin1(name));
        QVERIFY2(bytes.size() <= limit, name);
        QVERIFY2(bytes.endsWith("\r\n"), name);
        // Taking off the last LF keeps split() from adding an empty piece at the end. Each piece
        // still carries its CR, which is checked and then removed.
        for (const QByteArray &line : bytes.chopped(1).split('\n')) {
            QVERIFY2(line.endsWith('\r'), line.constData());
            const QByteArray body = line.mid(line.indexOf('-') + 1).chopped(1);
            const int t = body.mid(1, body.indexOf('-') - 1).toInt();
            QVERIFY2(t >= 0 && t < threads, line.constData());
            const int n = body.mid(body.indexOf('-') + 1).split(':').first().toInt();
            // The text is built again from the two numbers just read and compared whole, so bytes
            // of another thread's line mixed into the padding are found as well.
            QCOMPARE(body, text(t, n));
            if (next[t] >= 0)
                QCOMPARE(n, next[t]);
            next[t] = n + 1;
            ++kept[t];
        }
    }
    // A thread that finished early may have all its lines in dropped logs.
    QVERIFY(std::accumulate(kept.begin(), kept.end(), 0) > 0);
    // The newest lines are the ones kept, so a thread with any line left must have its last one,
    // 999, which leaves 1000 here. A lower value means a later line was lost while an earlier one
    // survived.
    for (int t = 0; t < threads; ++t)
        if (kept[t] > 0)
            QCOMPARE(next[t], linesEach);
}

// The steps a child process takes, then what it said on standard error and
// what its logs hold. Steps: "job:TEXT", "err:TEXT", "block:job|err"
// (a folder, or a read-only file, in the log's place), "unblock:job|err",
// "fsize:N" (the largest file the child may write, a stand-in for a full
// disk).
void LogsTest::unwritableLogIsToldOnce_data()
{
    QTest::addColumn<QByteArray>("how"); // folder | readonly
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("jobNotices");
    QTest::addColumn<int>("errNotices");
    QTest::addColumn<QList<QByteArray>>("errLinesOnStderr");
    QTest::addColumn<QList<QByteArray>>("jobLogAfter");
    QTest::addColumn<QList<QByteArray>>("errLogAfter");

    using L = QList<QByteArray>;
    for (const QByteArray how : {"folder", "readonly"}) {
        QTest::addRow("%s: once for many lines", how.constData())
            << how << QStringList{"block:job", "job:a", "job:b", "job:c", "err:kept"} << 1 << 0 << L{}
            << L{} << L{"kept"};
        // The two ways of blocking leave different contents. Putting a folder in place removes the
        // log first, so "a" and "d" go with it and only "f" remains; a read-only file keeps them.
        // Both have two separate spells of failure, hence two notices for the three lost lines b,
        // c and e.
        QTest::addRow("%s: again after it worked in between", how.constData())
            << how
            << QStringList{"job:a", "block:job", "job:b", "job:c", "unblock:job", "job:d", "block:job",
                           "job:e", "unblock:job", "job:f"}
            << 2 << 0 << L{} << (how == "folder" ? L{"f"} : L{"a", "d", "f"}) << L{};
        // Lost error lines are repeated on standard error, each of them, while the notice comes
        // once. The job log is not affected and takes "y" as usual.
        QTest::addRow("%s: the error log's lost lines on standard error", how.constData())
            << how << QStringList{"block:err", "err:x", "job:y", "err:z"} << 0 << 1 << L{"x", "z"}
            << L{"y"} << L{};
    }
#ifndef Q_OS_WIN
    // "before" is written while the limit is still off, so the file is already longer than the 1
    // byte then allowed and the next append fails. What was there earlier must survive.
    QTest::newRow("full disk: the job that could not be kept is on standard error")
        << QByteArray("folder")
        << QStringList{"err:before", "fsize:1", "err:" + QString::fromLatin1(Msg::jobNotKept("10.0.0.7", "No space left on device"))}
        << 0 << 1 << L{Msg::jobNotKept("10.0.0.7", "No space left on device")} << L{}
        << L{"before"};
#endif
}

void LogsTest::unwritableLogIsToldOnce()
{
    QFETCH(QByteArray, how);
    QFETCH(QStringList, steps);
    QFETCH(int, jobNotices);
    QFETCH(int, errNotices);
    QFETCH(QList<QByteArray>, errLinesOnStderr);
    QFETCH(QList<QByteArray>, jobLogAfter);
    QFETCH(QList<QByteArray>, errLogAfter);

    // Wine maps the read-only attribute to the file's mode bits, which a
    // process of root's (as the tests run) writes all the same.
    if (how == "readonly" && runsUnderWine())
        QSKIP("under Wine run as root a read-only file is still written");
    ScopedCurrentDirectory cwd;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable is what makes main() act as the child; its value also tells the child how to
    // block a log. The steps travel as ordinary arguments.
    env.insert(QStringLiteral("VELLOMAR_LOGS_CHILD"), QString::fromLatin1(how));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(cwd.path());
    child.start(QCoreApplication::applicationFilePath(), steps);
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Any other code points to the child itself: 2 if the file size limit could not be set, 3 for
    // a step it does not know.
    QCOMPARE(child.exitCode(), 0);
    if (steps.contains(QStringLiteral("fsize:1")) && child.readAllStandardOutput().contains("no fsize"))
        QSKIP("no file size limit here");

    QList<QByteArray> said;
    // Trimming removes a CR at the end, so the comparisons do not depend on how the platform ends
    // lines on standard error.
    for (const QByteArray &l : child.readAllStandardError().split('\n'))
        said += l.trimmed();
    const auto count = [&](const QByteArray &prefix) {
        return int(std::count_if(said.begin(), said.end(), [&](const QByteArray &l) { return l.startsWith(prefix); }));
    };
    QCOMPARE(count("Cannot write VellomarJob.log: "), jobNotices);
    QCOMPARE(count("Cannot write VellomarERR.log: "), errNotices);
    QList<QByteArray> lost;
    // The notice begins with "Cannot write", so this prefix picks out only the repeated lines. The
    // text starts after the first "-", as in the log itself.
    for (const QByteArray &l : said)
        if (l.startsWith("VellomarERR.log: "))
            lost += l.mid(l.indexOf('-') + 1);
    QCOMPARE(lost, errLinesOnStderr);
    QVERIFY2(count("VellomarJob.log: ") == 0, "job-log lines are not repeated on standard error");

    // When the run ends with a folder still in the log's place there is no file to read, and the
    // row's expected lines are not compared. With read-only files the log can still be read and is
    // always checked.
    if (how == "readonly" || !QFileInfo(QStringLiteral("VellomarJob.log")).isDir())
        QCOMPARE(jobLog(), jobLogAfter);
    if (how == "readonly" || !QFileInfo(QStringLiteral("VellomarERR.log")).isDir())
        QCOMPARE(errorLog(), errLogAfter);
}

// The window's status asks the logs what is wrong and hears when that
// changes: once when a log fails, once when it works again.
void LogsTest::windowLearnsOfUnwritableLog()
{
    ScopedCurrentDirectory cwd;
    Log &log = Log::instance();
    // The signal marks a change of state, not a failed write: the count goes from 0 to 1 over
    // three lost lines and to 2 on recovery. The first check also needs both logs to be working
    // when this test begins.
    QSignalSpy changed(&log, &Log::problemChanged);
    WriteLog("fine", LogFile::Job);
    QCOMPARE(changed.count(), 0);
    QVERIFY(log.problem().isEmpty());

    // The file has to go before a folder can take its name; with a folder there, opening the log
    // for writing fails.
    QVERIFY(QFile::remove(QStringLiteral("VellomarJob.log")));
    QVERIFY(QDir().mkdir(QStringLiteral("VellomarJob.log")));
    WriteLog("lost 1", LogFile::Job);
    WriteLog("lost 2", LogFile::Job);
    // A failure on another thread finds the log already known to be failing, so it must not signal
    // again.
    std::thread([] { WriteLog("lost 3", LogFile::Job); }).join();
    QCOMPARE(changed.count(), 1);
    QVERIFY2(log.problem().startsWith("Cannot write VellomarJob.log: "), log.problem().constData());
    // A good write to one log must not clear the trouble of the other, nor signal a recovery.
    WriteLog("error log still works", LogFile::Error);
    QCOMPARE(changed.count(), 1);

    QVERIFY(QDir().rmdir(QStringLiteral("VellomarJob.log")));
    WriteLog("works again", LogFile::Job);
    QCOMPARE(changed.count(), 2);
    QVERIFY(log.problem().isEmpty());
    // Lines lost during the failure are not written later; the log resumes with the first line
    // that succeeds.
    QCOMPARE(jobLog(), QList<QByteArray>{"works again"});
}

void LogsTest::appException_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("closes");
    QTest::newRow("plain") << QByteArray("Cannot open file Vellomar.ini") << false;
    // The application is asked to close when the text contains "Access violation" at any position,
    // with exactly this case. Other messages are only logged.
    QTest::newRow("access violation") << QByteArray("Access violation at address 0") << true;
    QTest::newRow("inside the text") << QByteArray("x: Access violation") << true;
    QTest::newRow("other case") << QByteArray("access violation") << false;
    QTest::newRow("multi-line") << QByteArray("line 1\r\nline 2") << false;
}

void LogsTest::appException()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, closes);
    ScopedCurrentDirectory cwd;
    QSignalSpy close(&AppExceptionHandler::instance(), &AppExceptionHandler::closeRequested);
    AppExceptionHandler::instance().AppException(message);
    QCOMPARE(close.count(), closes ? 1 : 0);
    const QByteArray log = readFile(QStringLiteral("VellomarERR.log"));
    // The raw end of the file is compared because a message may hold CR LF itself; it must stay
    // one entry, with a single line end added.
    QVERIFY(log.endsWith("-MuEx::" + message + "\r\n"));
    QVERIFY(!QFile::exists(QStringLiteral("VellomarJob.log")));
}

void LogsTest::guardedHandsEveryExceptionOver()
{
    ScopedCurrentDirectory cwd;
    bool after = false;
    // No exception may leave Guarded(), whatever its type: a program error logs its own message,
    // bad_alloc a fixed text, and a thrown int, which has no message, "Unknown exception". The
    // last call shows that a function that does not throw simply runs, before Guarded() returns.
    Guarded([] { throw VellomarError("Stream write error"); });
    Guarded([] { throw std::bad_alloc(); });
    Guarded([] { throw 42; });
    Guarded([&] { after = true; });
    QVERIFY(after);
    QCOMPARE(errorLog(), (QList<QByteArray>{"MuEx::Stream write error", "MuEx::Out of memory",
                                            "MuEx::Unknown exception"}));
}

void LogsTest::catalogue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    // These texts are compared to the byte, so spelling and spaces are part of them: the start
    // line ends with a space and the stop line does not. Blanks inside an argument are kept, so
    // port " 9100" appears after "Port: " with two spaces.
    QTest::newRow("start") << Msg::startService() << QByteArray(" ------ Start service ------ ");
    QTest::newRow("stop") << Msg::stopService() << QByteArray(" ------ Stop service ------");
    QTest::newRow("err start") << Msg::errStart("Office", "  91x") << QByteArray("Err start printer=Office on port=  91x");
    QTest::newRow("get") << Msg::getFrom("127.0.0.1") << QByteArray("GET from 127.0.0.1");
    QTest::newRow("job") << Msg::clientJob("1.2.3.4", 0, "", 0) << QByteArray("Client: 1.2.3.4, Service: 0,  Printer: , JobSize: 0");
    QTest::newRow("result 1") << Msg::printResult("1.2.3.4", true) << QByteArray("Client=1.2.3.4, PrintRezult=1");
    QTest::newRow("result 0") << Msg::printResult("", false) << QByteArray("Client=, PrintRezult=0");
    QTest::newRow("open") << Msg::openPrinterFailed("c", "") << QByteArray("c - OpenPrinter=FALSE ");
    QTest::newRow("mismatch") << Msg::byteCountMismatch("") << QByteArray(" - dwBytesWritten != dwCount");
    QTest::newRow("delete question") << Msg::deleteQuestion("P", " 9100")
                                     << QByteArray("Delete record ?\r\nPrinter name: P\r\nPort:  9100");
}

void LogsTest::catalogue()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(text, expected);
}

// The child of unwritableLogIsToldOnce: takes its steps in the current
// folder, with its standard error for the parent to read.
static int logsChild(const QByteArray &how, const QStringList &steps)
{
    obeyFilePermissions();
    for (const QString &step : steps) {
        const QString what = step.section(QLatin1Char(':'), 0, 0);
        // Everything after the first colon is the argument, so a message that contains colons
        // itself arrives whole.
        const QByteArray arg = step.section(QLatin1Char(':'), 1).toLatin1();
        const QString name = QString::fromLatin1(arg == "err" ? "VellomarERR.log" : "VellomarJob.log");
        if (what == QLatin1String("job")) {
            WriteLog(arg, LogFile::Job);
        } else if (what == QLatin1String("err")) {
            WriteLog(arg, LogFile::Error);
        } else if (what == QLatin1String("block") && how == "folder") {
            // mkdir() cannot take the name of an existing file, so the log is removed first and
            // its lines are lost.
            QFile::remove(name);
            QDir().mkdir(name);
        } else if (what == QLatin1String("unblock") && how == "folder") {
            QDir().rmdir(name);
        } else if (what == QLatin1String("block")) {
            // Permissions can only be set on a file that exists, so an empty log is created when
            // nothing has been written yet.
            if (!QFile::exists(name))
                writeFile(name, {});
            QFile::setPermissions(name, QFileDevice::ReadOwner);
        } else if (what == QLatin1String("unblock")) {
            QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else if (what == QLatin1String("fsize")) {
#ifdef Q_OS_WIN
            std::fputs("no fsize\n", stdout);
            return 0;
#else
            // Past the limit a write fails with EFBIG, as it would with ENOSPC.
            std::signal(SIGXFSZ, SIG_IGN);
            // The signal has to be ignored before the limit is set, since its default action would
            // end the child at the first write past the limit instead of letting the write fail.
            // The limit counts for regular files only, so the child can still report through the
            // pipe on standard error.
            const rlimit limit{arg.toULong(), arg.toULong()};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
#endif
        } else {
            return 3;
        }
    }
    return 0;
}

int main(int argc, char *argv[])
{
    // This comes before Qt Test sees the arguments: in the child they are steps such as "job:a",
    // which it would take for names of test functions.
    const QByteArray how = qgetenv("VELLOMAR_LOGS_CHILD");
    if (!how.isEmpty()) {
        QStringList steps;
        for (int i = 1; i < argc; ++i)
            steps += QString::fromLocal8Bit(argv[i]);
        return logsChild(how, steps);
    }
    QCoreApplication app(argc, argv);
    LogsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_logs.moc"
