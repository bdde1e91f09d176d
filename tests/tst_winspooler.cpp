// The Windows spooler under test: WinSpooler through the system's winspool
// (under Wine it prints into the private CUPS that scripts/windows-test.sh
// starts, each printer writing every job to its file), the spill file of big
// jobs, and the regional timestamp of the logs. Windows only.

#include "job/JobStore.h"
#include "job/SpillFile.h"
#include "spool/PrintRaw.h"
#include "spool/SystemSpooler.h"
#include "spool/WinSpooler.h"
#include "log/RegionalTime.h"
#include "log/SystemCodePage.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <windows.h>

#include <memory>
#include <vector>

namespace {
const QByteArray PrinterA("vellomar-a");
const QByteArray PrinterB("vellomar-b");

QByteArray everyByteValue()
{
    QByteArray bytes("a\0b\r\nc\n\r", 8);
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>(i & 0xFF);
    return bytes;
}

// Prints a job and waits until the printer's file holds it.
bool printed(PrintSpooler &spooler, const QByteArray &printer, const QByteArray &job)
{
    return PrintRaw(spooler, printer, job.constData(), static_cast<std::uint64_t>(job.size()), "c")
           && PrivateCups::waitForOutput(printer, job);
}

QStringList spillFilesInTemp()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("vellomar-job-*")}, QDir::Files | QDir::Hidden | QDir::System);
}
} // namespace

class WinSpoolerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void printsByteForByte_data();
    void printsByteForByte();
    void writesInPiecesThatFitTheLimit();
    void jobPartlyInAFile();
    void emptyJobRunsEveryStep();
    void unknownOrEmptyPrinter_data();
    void unknownOrEmptyPrinter();
    void cancelledJobIsNotPrinted();
    void jobCancelledMidDocumentIsNotPrinted();
    void installedPrinters();
    void nonAsciiPrinterNames_data();
    void nonAsciiPrinterNames();
    void namesToTheCodePage_data();
    void namesToTheCodePage();
    void namesFromTheCodePage_data();
    void namesFromTheCodePage();
    void systemSpoolerIsWinSpooler();

    void spillFileIsPrivateAndGoesWithItsHandle();
    void spillFileReadsAtOffsets();
    void spillFilesOpenAtOnce_data();
    void spillFilesOpenAtOnce();

    void timestampLeavesOutMidnight();
    void charsetNamesTheAnsiCodePage();
};

void WinSpoolerTest::initTestCase()
{
    if (PrivateCups::dir().isEmpty())
        QSKIP("VELLOMAR_CUPS_DIR is not set: run through scripts/windows-test.sh");
}

void WinSpoolerTest::printsByteForByte_data()
{
    QTest::addColumn<QByteArray>("job");
    QTest::newRow("3 bytes") << QByteArray("GET");
    QTest::newRow("NUL, CR LF and every byte value") << everyByteValue();
    QTest::newRow("several MiB") << randomBytes(6 * 1024 * 1024 + 7, 7);
}

void WinSpoolerTest::printsByteForByte()
{
    QFETCH(QByteArray, job);
    ScopedCurrentDirectory cwd;
    WinSpooler spooler;
    PrivateCups::clearOutput(PrinterA);
    QVERIFY(PrintRaw(spooler, PrinterA, job.constData(), static_cast<std::uint64_t>(job.size()), "127.0.0.1"));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, job));
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
}

void WinSpoolerTest::writesInPiecesThatFitTheLimit()
{
    // The count of one WritePrinter is 32 bits wide: a larger block goes in
    // several calls, in order, each within the limit. A limit of a few KiB
    // makes that road visible without a 4 GiB job.
    ScopedCurrentDirectory cwd;
    WinSpooler spooler(4093);
    const QByteArray job = randomBytes(256 * 1024 + 11, 3);
    PrivateCups::clearOutput(PrinterB);
    QVERIFY(PrintRaw(spooler, PrinterB, job.constData(), static_cast<std::uint64_t>(job.size()), "c"));
    QVERIFY(PrivateCups::waitForOutput(PrinterB, job));
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
}

void WinSpoolerTest::jobPartlyInAFile()
{
    // Past the spill threshold the job goes on in a temporary file; it is
    // printed piece by piece from memory and file alike.
    ScopedCurrentDirectory cwd;
    const QByteArray job = randomBytes(static_cast<qsizetype>(JobStore::SpillThreshold) + 3 * 1024 * 1024 + 5, 11);
    JobStore store;
    for (qsizetype at = 0; at < job.size(); at += 100000)
        store.append(job.constData() + at, static_cast<std::size_t>(std::min<qsizetype>(100000, job.size() - at)));
    QVERIFY2(!store.failed(), store.failure().constData());
    QCOMPARE(store.size(), static_cast<std::uint64_t>(job.size()));
    QVERIFY(!spillFilesInTemp().isEmpty());

    WinSpooler spooler;
    PrivateCups::clearOutput(PrinterA);
    QVERIFY(PrintRaw(spooler, PrinterA, store, "127.0.0.1"));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, job, std::chrono::seconds(60)));
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
}

void WinSpoolerTest::emptyJobRunsEveryStep()
{
    // Every step succeeds and the spooler reports 0 bytes taken.
    ScopedCurrentDirectory cwd;
    WinSpooler spooler;
    QVERIFY(PrintRaw(spooler, PrinterA, nullptr, 0, "127.0.0.1"));
    QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
}

void WinSpoolerTest::unknownOrEmptyPrinter_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("unknown") << QByteArray("no-such-printer");
    QTest::newRow("empty") << QByteArray();
}

void WinSpoolerTest::unknownOrEmptyPrinter()
{
    QFETCH(QByteArray, name);
    ScopedCurrentDirectory cwd;
    WinSpooler spooler;
    QVERIFY(!PrintRaw(spooler, name, "abc", 3, "127.0.0.1"));
    QCOMPARE(errorLog(), QList<QByteArray>{"127.0.0.1 - OpenPrinter=FALSE " + name});
}

void WinSpoolerTest::cancelledJobIsNotPrinted()
{
    ScopedCurrentDirectory cwd;
    WinSpooler spooler;
    const QByteArray before("before the cancelled job");
    QVERIFY(printed(spooler, PrinterA, before));

    JobCancel cancel;
    cancel.cancelNow();
    QVERIFY(!PrintRaw(spooler, PrinterA, "cancelled", 9, "c", cancel));
    QCOMPARE(errorLog(), QList<QByteArray>{"c - OpenPrinter=FALSE " + PrinterA});
    // Nothing new reached the printer.
    QTest::qWait(1500);
    QCOMPARE(readFile(PrivateCups::outputPath(PrinterA)), before);
}

void WinSpoolerTest::jobCancelledMidDocumentIsNotPrinted()
{
    // A job given up after part of it was written: the document is thrown
    // away rather than ended, so the printer gets nothing of it.
    ScopedCurrentDirectory cwd;
    WinSpooler spooler;
    const QByteArray before("before the job given up");
    QVERIFY(printed(spooler, PrinterB, before));

    JobCancel cancel;
    {
        std::unique_ptr<SpoolerPrinter> printer = spooler.openPrinter(PrinterB, cancel);
        QVERIFY(printer);
        QVERIFY(printer->startDocument(DocumentInfo{"Vellomar", "RAW", 8, {}, {}}));
        QVERIFY(printer->startPage());
        std::uint64_t written = 0;
        QVERIFY(printer->writeData("half", 4, &written));
        QCOMPARE(written, std::uint64_t(4));
        cancel.cancelNow();
        QVERIFY(!printer->writeData("more", 4, &written));
        QCOMPARE(written, std::uint64_t(0));
        printer->endPage();
        QVERIFY(!printer->endDocument());
    }
    if (runsUnderWine())
        QSKIP("Wine's AbortPrinter is a stub and its SetJob ignores JOB_CONTROL_DELETE: "
              "the document given up is still ended when the printer is closed");
    QTest::qWait(1500);
    QCOMPARE(readFile(PrivateCups::outputPath(PrinterB)), before);
}

void WinSpoolerTest::installedPrinters()
{
    // The scheduler's printers, each under the name that opens it, once.
    ScopedCurrentDirectory logs;
    const QList<QByteArray> printers = WinSpooler().installedPrinters();
    QVERIFY2(printers.contains(PrinterA), printers.join(", ").constData());
    QVERIFY2(printers.contains(PrinterB), printers.join(", ").constData());
    QCOMPARE(printers.count(PrinterA), 1);
    for (const QByteArray &name : printers) {
        QVERIFY(!name.isEmpty());
        ScopedCurrentDirectory cwd;
        WinSpooler spooler;
        JobCancel cancel;
        QVERIFY2(spooler.openPrinter(name, cancel) != nullptr, name.constData());
    }
}

void WinSpoolerTest::nonAsciiPrinterNames_data()
{
    // Printers of the scheduler named beyond ASCII (scripts/windows-test.sh
    // adds them, each printing into the file of an ASCII name). The table is
    // in windows-1252 here.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("tableName"); // empty: the code page cannot hold it
    QTest::addColumn<QByteArray>("changedName"); // what a lossy conversion makes of it
    QTest::newRow("e acute, in the code page")
        << QStringLiteral("vellomar-\u00e9t\u00e9") << QByteArray("vellomar-latin")
        << QByteArray("vellomar-\xe9t\xe9") << QByteArray();
    QTest::newRow("Cyrillic, not in it")
        << QStringLiteral("vellomar-\u0416") << QByteArray("vellomar-cyrillic") << QByteArray()
        << QByteArray("vellomar-?");
    QTest::newRow("L with stroke, which has a look-alike")
        << QStringLiteral("vellomar-\u0141") << QByteArray("vellomar-stroke") << QByteArray()
        << QByteArray("vellomar-L");
}

void WinSpoolerTest::nonAsciiPrinterNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, tableName);
    QFETCH(QByteArray, changedName);
    if (GetACP() != 1252)
        QSKIP("the rows are written for the ANSI code page windows-1252");
    ScopedCurrentDirectory cwd;
    WinSpooler spooler;
    const QList<QByteArray> printers = spooler.installedPrinters();
    const QList<QByteArray> errors = errorLog();

    if (tableName.isEmpty()) {
        // Left out, with one line that names it, and never under another name
        // (a "?" or a look-alike opens nothing, or another printer).
        const QByteArray shown = "vellomar-<U+" + QByteArray::number(name.at(9).unicode(), 16).toUpper().rightJustified(4, '0') + '>';
        const QByteArray line = "Printer " + shown
            + " left out: its name cannot be written in the code page windows-1252 of Vellomar.ini";
        QVERIFY2(errors.count(line) == 1, (errors.join('\n') + "\nlisted: " + printers.join(", ")).constData());
        QVERIFY2(!printers.contains(changedName), printers.join(", ").constData());
        return;
    }
    // Listed as the table holds it, and printing through that name reaches
    // the printer of that name.
    QVERIFY2(printers.contains(tableName), printers.join(", ").constData());
    const QByteArray job = "to " + tableName + '\n' + everyByteValue();
    PrivateCups::clearOutput(output);
    QVERIFY(PrintRaw(spooler, tableName, job.constData(), static_cast<std::uint64_t>(job.size()), "c"));
    QVERIFY(PrivateCups::waitForOutput(output, job));
    for (const QByteArray &line : errors)
        QVERIFY2(!line.contains(tableName), line.constData());
}

void WinSpoolerTest::namesToTheCodePage_data()
{
    // The spooler's wide names as the table would hold them, in code pages
    // other than the one these tests run in.
    QTest::addColumn<uint>("codePage");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("1252, ASCII") << 1252u << QStringLiteral("HP LaserJet 4") << true << QByteArray("HP LaserJet 4");
    QTest::newRow("1252, euro sign") << 1252u << QStringLiteral("\u20ac-Drucker") << true << QByteArray("\x80-Drucker");
    QTest::newRow("1252, Cyrillic") << 1252u << QStringLiteral("\u041f\u0440\u0438\u043d\u0442\u0435\u0440") << false << QByteArray();
    QTest::newRow("1252, best fit L") << 1252u << QStringLiteral("\u0141\u00f3d\u017a") << false << QByteArray();
    QTest::newRow("1252, full-width A") << 1252u << QStringLiteral("\uff21") << false << QByteArray();
    QTest::newRow("1251, Cyrillic") << 1251u << QStringLiteral("\u041f\u0440\u0438\u043d\u0442\u0435\u0440") << true
                                    << QByteArray("\xcf\xf0\xe8\xed\xf2\xe5\xf0");
    QTest::newRow("1251, e acute") << 1251u << QStringLiteral("caf\u00e9") << false << QByteArray();
    QTest::newRow("1250, L with stroke") << 1250u << QStringLiteral("\u0141\u00f3d\u017a") << true << QByteArray("\xa3\xf3\x64\x9f");
    QTest::newRow("932, Japanese") << 932u << QStringLiteral("\u30d7\u30ea\u30f3\u30bf") << true
                                   << QByteArray("\x83\x76\x83\x8a\x83\x93\x83\x5e");
    QTest::newRow("932, Hangul") << 932u << QStringLiteral("\ud504\ub9b0\ud130") << false << QByteArray();
    QTest::newRow("UTF-8, anything") << 65001u << QStringLiteral("\u041f-\u00e9-\u30d7-\U0001F5A8") << true
                                     << QByteArray("\xd0\x9f-\xc3\xa9-\xe3\x83\x97-\xf0\x9f\x96\xa8");
    QTest::newRow("UTF-8, lone surrogate") << 65001u << QString(QChar(0xd800)) + QStringLiteral("x") << false << QByteArray();
}

void WinSpoolerTest::namesToTheCodePage()
{
    QFETCH(uint, codePage);
    QFETCH(QString, name);
    QFETCH(bool, held);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> inTable = WinSpooler::tableName(name.toStdWString(), codePage);
    QCOMPARE(inTable.has_value(), held);
    if (held) {
        QCOMPARE(*inTable, bytes);
        // And back to the very name the spooler gave.
        QCOMPARE(WinSpooler::wideName(*inTable, codePage), std::optional<std::wstring>(name.toStdWString()));
    }
}

void WinSpoolerTest::namesFromTheCodePage_data()
{
    // The table's bytes to the spooler's wide name: bytes that are no text
    // of the code page are refused, not replaced.
    QTest::addColumn<uint>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("text");
    QTest::newRow("1251, Cyrillic") << 1251u << QByteArray("\xcf\xf0\xe8\xed\xf2\xe5\xf0") << true;
    QTest::newRow("932, whole pairs") << 932u << QByteArray("\x83\x76\x83\x8a") << true;
    QTest::newRow("932, lead byte alone") << 932u << QByteArray("ab\x83") << false;
    QTest::newRow("UTF-8, whole") << 65001u << QByteArray("\xc3\xa9t\xc3\xa9") << true;
    QTest::newRow("UTF-8, cut short") << 65001u << QByteArray("\xc3") << false;
    QTest::newRow("UTF-8, Latin-1 byte") << 65001u << QByteArray("caf\xe9") << false;
}

void WinSpoolerTest::namesFromTheCodePage()
{
    QFETCH(uint, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, text);
    const std::optional<std::wstring> wide = WinSpooler::wideName(bytes, codePage);
    QCOMPARE(wide.has_value(), text);
    if (text)
        QCOMPARE(WinSpooler::tableName(*wide, codePage), std::optional<QByteArray>(bytes));
}

void WinSpoolerTest::systemSpoolerIsWinSpooler()
{
    const std::unique_ptr<PrintSpooler> spooler = CreateSystemSpooler();
    QVERIFY(dynamic_cast<WinSpooler *>(spooler.get()) != nullptr);
}

void WinSpoolerTest::spillFileIsPrivateAndGoesWithItsHandle()
{
    const QStringList before = spillFilesInTemp();
    QStringList created;
    {
        SpillFile file;
        QVERIFY2(file.create(), file.error().constData());
        QVERIFY(file.append("abc", 3));
        created = spillFilesInTemp();
        for (const QString &name : before)
            created.removeAll(name);
        QCOMPARE(created.size(), 1);
        // Nobody else can open it while it is in use.
        QFile other(QDir(QDir::tempPath()).filePath(created.first()));
        QVERIFY(!other.open(QIODevice::ReadOnly));
    }
    QVERIFY(!spillFilesInTemp().contains(created.first()));
}

void WinSpoolerTest::spillFileReadsAtOffsets()
{
    SpillFile file;
    QVERIFY(file.create());
    const QByteArray first = randomBytes(300000, 1);
    const QByteArray second = randomBytes(5000, 2);
    QVERIFY(file.append(first.constData(), static_cast<std::size_t>(first.size())));
    char part[100];
    QVERIFY(file.read(1000, part, sizeof part));
    QCOMPARE(QByteArray(part, sizeof part), first.mid(1000, 100));
    // An append after a read still lands at the end.
    QVERIFY(file.append(second.constData(), static_cast<std::size_t>(second.size())));
    QByteArray all(first.size() + second.size(), Qt::Uninitialized);
    QVERIFY(file.read(0, all.data(), static_cast<std::size_t>(all.size())));
    QCOMPARE(all, first + second);
    // A read past the end fails.
    QVERIFY(!file.read(static_cast<std::uint64_t>(all.size()) - 10, part, sizeof part));
}

void WinSpoolerTest::spillFilesOpenAtOnce_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("a few") << 3;
    // The C runtime has about 2,048 descriptors; the service admits far more
    // connections, each of which may hold a spill file.
    QTest::newRow("past the C runtime's descriptors") << 2200;
}

void WinSpoolerTest::spillFilesOpenAtOnce()
{
    QFETCH(int, files);
    const QStringList before = spillFilesInTemp();
    {
        std::vector<std::unique_ptr<SpillFile>> open;
        for (int i = 0; i < files; ++i) {
            auto file = std::make_unique<SpillFile>();
            QVERIFY2(file->create(), qPrintable(QStringLiteral("file %1: %2").arg(i).arg(QString::fromLocal8Bit(file->error()))));
            const QByteArray text = "file " + QByteArray::number(i) + ';';
            QVERIFY2(file->append(text.constData(), static_cast<std::size_t>(text.size())), file->error().constData());
            open.push_back(std::move(file));
        }
        // Each reads back its own bytes while all of them are open.
        for (int i = 0; i < files; ++i) {
            const QByteArray text = "file " + QByteArray::number(i) + ';';
            QByteArray back(text.size(), Qt::Uninitialized);
            QVERIFY(open[static_cast<std::size_t>(i)]->read(0, back.data(), static_cast<std::size_t>(back.size())));
            QCOMPARE(back, text);
        }
        QCOMPARE(spillFilesInTemp().size(), before.size() + files);
    }
    // Every one of them is gone with its handle.
    QCOMPARE(spillFilesInTemp(), before);
}

void WinSpoolerTest::timestampLeavesOutMidnight()
{
    const QDate day(2012, 11, 6);
    const QByteArray midnight = RegionalTimestamp(QDateTime(day, QTime(0, 0, 0)));
    const QByteArray withMs = RegionalTimestamp(QDateTime(day, QTime(0, 0, 0, 999)));
    const QByteArray second = RegionalTimestamp(QDateTime(day, QTime(0, 0, 1)));
    const QByteArray noon = RegionalTimestamp(QDateTime(day, QTime(12, 0, 0)));
    const QByteArray evening = RegionalTimestamp(QDateTime(day, QTime(23, 59, 59)));

    // The date alone at midnight, milliseconds or not.
    QVERIFY(!midnight.isEmpty());
    QVERIFY2(!midnight.contains(' '), midnight.constData());
    QCOMPARE(withMs, midnight);
    // Otherwise the same date, a blank and the time with its seconds.
    for (const QByteArray &stamp : {second, noon, evening}) {
        QVERIFY2(stamp.startsWith(midnight + ' '), stamp.constData());
        QVERIFY2(stamp.size() > midnight.size() + 5, stamp.constData());
    }
    QVERIFY2(second.contains(":01"), second.constData());
    QVERIFY2(evening.contains(":59:59"), evening.constData());
    QVERIFY(noon != second);
    // The year, month and day of the date are those given.
    QVERIFY2(midnight.contains("2012") || midnight.contains("12"), midnight.constData());
    QVERIFY2(midnight.contains("11") && midnight.contains('6'), midnight.constData());
}

void WinSpoolerTest::charsetNamesTheAnsiCodePage()
{
    // The texts are in the ANSI code page (not the console's OEM one).
    const UINT page = GetACP();
    const QHash<UINT, QByteArray> names{{1250, "windows-1250"}, {1251, "windows-1251"},
                                        {1252, "windows-1252"}, {65001, "utf-8"},
                                        {932, "shift_jis"}, {28591, "iso-8859-1"}};
    if (!names.contains(page))
        QSKIP(qPrintable(QStringLiteral("code page %1 is not among this test's names").arg(page)));
    QCOMPARE(SystemCharsetName(), names.value(page));
}

QTEST_GUILESS_MAIN(WinSpoolerTest)
#include "tst_winspooler.moc"
