// The two logs' line format, WriteLog's failure behaviour and the exception
// reporter.

#include "log/AppException.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "log/RegionalTime.h"
#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

class LogsTest : public QObject
{
    Q_OBJECT
private slots:
    void timestamp_data();
    void timestamp();
    void lineFormat();
    void appendsAndCreatesOnlyWhatIsWritten();
    void unwritableLogIsSilent();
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
    QVERIFY(QFile::exists(QStringLiteral("VellomarJob.log")));
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));

    const QByteArray binary("\x00\xff\xc0 text", 8);
    WriteLog(binary, LogFile::Job);
    WriteLog("e", LogFile::Error);

    const QByteArray job = readFile(QStringLiteral("VellomarJob.log"));
    QCOMPARE(job.count("\r\n"), 2);
    QVERIFY(job.contains("- ------ Start service ------ \r\n"));
    QVERIFY(job.endsWith("-" + binary + "\r\n"));
    QCOMPARE(errorLog(), QList<QByteArray>{"e"});
}

void LogsTest::unwritableLogIsSilent()
{
    ScopedCurrentDirectory cwd;
    // A folder in the log's place can never be opened for appending.
    QDir().mkdir(QStringLiteral("VellomarJob.log"));
    WriteLog("lost", LogFile::Job);
    WriteLog("kept", LogFile::Error);
    QVERIFY(QFileInfo(QStringLiteral("VellomarJob.log")).isDir());
    QCOMPARE(errorLog(), QList<QByteArray>{"kept"});
}

void LogsTest::appException_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("closes");
    QTest::newRow("plain") << QByteArray("Cannot open file Vellomar.ini") << false;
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
    QVERIFY(log.endsWith("-MuEx::" + message + "\r\n"));
    QVERIFY(!QFile::exists(QStringLiteral("VellomarJob.log")));
}

void LogsTest::guardedHandsEveryExceptionOver()
{
    ScopedCurrentDirectory cwd;
    bool after = false;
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

QTEST_GUILESS_MAIN(LogsTest)
#include "tst_logs.moc"
