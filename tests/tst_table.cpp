// The printer-port table: port values, the settings file's bytes, the start-up
// filling, adding installed printers, deleting and the operator's edits.

#include "AnnounceChoice.h"
#include "PrintServer.h"
#include "log/AppException.h"
#include "log/Messages.h"
#include "spool/CupsSpooler.h"
#include "table/PortValue.h"
#include "table/PrinterPortTable.h"
#include "table/SettingsFile.h"
#include "table/TitledRows.h"
#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using Entries = QList<QByteArray>;

// Every table of these tests is checked against Qt's model contract after
// each change: a view, a proxy or an accessibility tool relies on it.
struct TestedTable : PrinterPortTable
{
    // A member is built after its base and destroyed before it, so the tester attaches to a
    // complete table and lets go while the table still exists. Fatal mode aborts the whole test
    // program at the first breach of the model contract, instead of failing one data row.
    QAbstractItemModelTester tester{this, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// Qt Test runs the private slots in the order declared and pairs each name_data slot with the slot
// of the same name: the first fills the rows, the second runs once per row. A data slot renamed
// alone would no longer feed its test.
class TableTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the first test. The later tests that take away read or write permission
    // expect the open to fail, which a process with root's rights would get past.
    void initTestCase() { obeyFilePermissions(); }

    void portValue_data();
    void portValue();
    void rows();
    void loadAndSave_data();
    void loadAndSave();
    void startUpFilling_data();
    void startUpFilling();
    void addInstalledPrinters_data();
    void addInstalledPrinters();
    void addFromRealSpooler();
    void deleteCurrentRow_data();
    void deleteCurrentRow();
    void notificationSeesOldRowCount();
    void unreadableSettingsFile();
    void unwritableSettingsFile_data();
    void unwritableSettingsFile();
    void saveReplacesWholeFile();
    void savesKeepTheFileAsItWas_data();
    void savesKeepTheFileAsItWas();
    void announceChoiceNotSaved_data();
    void announceChoiceNotSaved();
    void operatorEdits();
    void leavingBlankRowRemovesIt();
};

// The rows fix the grammar: leading spaces, then either an optional sign and decimal digits, or a
// hex prefix ($, x or 0x, in either letter case) and hex digits. Text outside it gives 0, so a
// result of 0 does not tell a bad port from a written zero.
void TableTest::portValue_data()
{
    // The column names and types must match the QFETCH lines of the test exactly; a mismatch shows
    // only at run time.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("9100") << QByteArray("9100") << 9100;
    QTest::newRow("leading blank") << QByteArray(" 9100") << 9100;
    QTest::newRow("leading blanks") << QByteArray("   9100") << 9100;
    QTest::newRow("trailing blank") << QByteArray("9100 ") << 0;
    QTest::newRow("trailing tab") << QByteArray("9100\t") << 0;
    // Only the space is skipped in front. A tab is an invalid character there, and after the
    // number even a space spoils the value.
    QTest::newRow("leading tab") << QByteArray("\t9100") << 0;
    QTest::newRow("plus") << QByteArray("+9100") << 9100;
    // The hex digits give 2*4096 + 3*256 + 8*16 + 12 = 9100, the same number as the decimal rows.
    QTest::newRow("$238C") << QByteArray("$238C") << 9100;
    QTest::newRow("0x238C") << QByteArray("0x238C") << 9100;
    QTest::newRow("x238C") << QByteArray("x238C") << 9100;
    QTest::newRow("0X238c") << QByteArray("0X238c") << 9100;
    QTest::newRow("X238c") << QByteArray("X238c") << 9100;
    QTest::newRow("blank then hex") << QByteArray(" $10") << 16;
    QTest::newRow("minus") << QByteArray("-9100") << -9100;
    // A sign belongs to the decimal form only; in front of a hex prefix it makes the text invalid.
    QTest::newRow("+$238C") << QByteArray("+$238C") << 0;
    QTest::newRow("-0x238C") << QByteArray("-0x238C") << 0;
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("blanks only") << QByteArray("   ") << 0;
    QTest::newRow("+ alone") << QByteArray("+") << 0;
    QTest::newRow("- alone") << QByteArray("-") << 0;
    QTest::newRow("$ alone") << QByteArray("$") << 0;
    QTest::newRow("0x alone") << QByteArray("0x") << 0;
    QTest::newRow("blank after sign") << QByteArray("+ 9100") << 0;
    QTest::newRow("max") << QByteArray("2147483647") << 2147483647;
    // One past the largest 32-bit int gives 0; the value neither wraps to a negative number nor
    // stops at the maximum.
    QTest::newRow("max + 1") << QByteArray("2147483648") << 0;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and the
    // minus sign is applied only after the literal has been read.
    QTest::newRow("min") << QByteArray("-2147483648") << int(-2147483647 - 1);
    QTest::newRow("min - 1") << QByteArray("-2147483649") << 0;
    QTest::newRow("leading zeros") << QByteArray("0009100") << 9100;
    // Hex digits are taken as a 32-bit pattern and read as signed, so hex reaches up to FFFFFFFF
    // while decimal stops at 2147483647.
    QTest::newRow("$FFFFFFFF") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("$80000000") << QByteArray("$80000000") << int(-2147483647 - 1);
    // Leading zeros do not count towards the 32-bit limit: the limit is on the value, not on the
    // number of digits. The next row has fewer digits and is still too big.
    QTest::newRow("hex leading zeros") << QByteArray("$000000000FFFFFFFF") << -1;
    QTest::newRow("hex too big") << QByteArray("$100000000") << 0;
    QTest::newRow("bad hex digit") << QByteArray("$12G") << 0;
    // The reader does not hold the value to the range of TCP ports; 65536 comes back unchanged, so
    // a caller must check the range itself.
    QTest::newRow("65536") << QByteArray("65536") << 65536;
    QTest::newRow("equals in port") << QByteArray("91=00") << 0;
    QTest::newRow("decimal point") << QByteArray("9100.0") << 0;
    // This number overflows 64 bits as well, so an overflow check made only after the last digit,
    // on a 64-bit sum, would not be enough.
    QTest::newRow("huge") << QByteArray("99999999999999999999999") << 0;
}

void TableTest::portValue()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(PortValue(text), value);
}

// Checks the numbering that the other tests use: titled row 0 is the heading and titled row 1 is
// the first entry.
void TableTest::rows()
{
    TestedTable table;
    // An empty table still counts two rows, the heading and one blank row to type into.
    QCOMPARE(TitledRows(table).count(), 2);
    QCOMPARE(TitledRows(table).printerName(0), QByteArray("Printer name"));
    QCOMPARE(TitledRows(table).portText(0), QByteArray("Port listen"));
    // The heading's port text goes through the same number reading and is no number, hence 0.
    QCOMPARE(TitledRows(table).portValue(0), 0);
    QCOMPARE(TitledRows(table).printerName(1), QByteArray());
    // An entry is split at its first equals sign. Without one, the whole text is the port and the
    // name is empty; with several, the later ones stay in the port, so a=b=c gives name a and port
    // b=c.
    table.replaceEntries({"9100", "a=b=c", "=", "P=0x10"});
    QCOMPARE(TitledRows(table).count(), 5);
    QCOMPARE(TitledRows(table).printerName(1), QByteArray());
    QCOMPARE(TitledRows(table).portText(1), QByteArray("9100"));
    QCOMPARE(TitledRows(table).portValue(1), 9100);
    QCOMPARE(TitledRows(table).printerName(2), QByteArray("a"));
    QCOMPARE(TitledRows(table).portText(2), QByteArray("b=c"));
    QCOMPARE(TitledRows(table).portValue(4), 16);
    QCOMPARE(TitledRows(table).current(), 1);
}

// Each row holds the bytes read, the entries they give and the bytes written back. The third
// column differs from the first where line ends are unified to CR LF, a missing last line end is
// added or text after a NUL is dropped.
void TableTest::loadAndSave_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("CR LF") << QByteArray("A=9100\r\nB=9101\r\n") << Entries{"A=9100", "B=9101"} << QByteArray("A=9100\r\nB=9101\r\n");
    QTest::newRow("LF") << QByteArray("A=1\nB=2\n") << Entries{"A=1", "B=2"} << QByteArray("A=1\r\nB=2\r\n");
    QTest::newRow("CR") << QByteArray("A=1\rB=2\r") << Entries{"A=1", "B=2"} << QByteArray("A=1\r\nB=2\r\n");
    QTest::newRow("no final line end") << QByteArray("A=1\r\nB=2") << Entries{"A=1", "B=2"} << QByteArray("A=1\r\nB=2\r\n");
    // Only CR followed by LF is one line end. Here LF ends A and the CR then ends an empty line,
    // which gives three entries.
    QTest::newRow("LF CR is two ends") << QByteArray("A\n\rB") << Entries{"A", "", "B"} << QByteArray("A\r\n\r\nB\r\n");
    QTest::newRow("empty lines") << QByteArray("\r\n\r\nA=1\r\n") << Entries{"", "", "A=1"} << QByteArray("\r\n\r\nA=1\r\n");
    // The explicit length is needed: built from a plain C string, the array would stop at the NUL
    // and the row would not test it. Reading ends there, so the C line is lost, and the unfinished
    // B line still counts as an entry.
    QTest::newRow("NUL ends the text") << QByteArray("A=1\r\nB=\0x\r\nC=3", 15) << Entries{"A=1", "B="} << QByteArray("A=1\r\nB=\r\n");
    QTest::newRow("no equals") << QByteArray("9100\r\n") << Entries{"9100"} << QByteArray("9100\r\n");
    QTest::newRow("two equals") << QByteArray("A=B=1\r\n") << Entries{"A=B=1"} << QByteArray("A=B=1\r\n");
    // The file is a plain list of lines despite its ending: a section line is an entry like the
    // others and is written back.
    QTest::newRow("section line") << QByteArray("[Printers]\r\n") << Entries{"[Printers]"} << QByteArray("[Printers]\r\n");
    QTest::newRow("blanks kept") << QByteArray(" A = 9100 \r\n") << Entries{" A = 9100 "} << QByteArray(" A = 9100 \r\n");
    // These bytes are not valid UTF-8, so a load or save that went through a UTF-8 string would
    // damage them. Entries stay byte arrays for that reason.
    QTest::newRow("8-bit bytes") << QByteArray("\xcf\xf0\xe8=9100\r\n") << Entries{"\xcf\xf0\xe8=9100"} << QByteArray("\xcf\xf0\xe8=9100\r\n");
    QTest::newRow("repeated names") << QByteArray("A=1\r\nA=1\r\n") << Entries{"A=1", "A=1"} << QByteArray("A=1\r\nA=1\r\n");
    QTest::newRow("empty file") << QByteArray() << Entries{} << QByteArray();
    // A NUL in front leaves no text at all, so the result is that of an empty file: no entries,
    // not one empty entry.
    QTest::newRow("only NUL") << QByteArray("\0A=1", 4) << Entries{} << QByteArray();
}

void TableTest::loadAndSave()
{
    QFETCH(QByteArray, file);
    QFETCH(Entries, entries);
    QFETCH(QByteArray, saved);
    // Must come before the file is written, because the bare file names below are resolved against
    // the current directory.
    ScopedCurrentDirectory cwd;
    writeFile(QStringLiteral("Vellomar.ini"), file);

    TestedTable table;
    QSignalSpy changes(&table, &PrinterPortTable::stringsChanged);
    LoadTable(table, QStringLiteral("Vellomar.ini"));
    QCOMPARE(table.entries(), entries);
    // A load notifies once for the whole list, not once per line, and does so even when the file
    // is empty.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(TitledRows(table).current(), 1);

    // With the loaded file gone, the bytes read back below can only come from the save.
    QFile::remove(QStringLiteral("Vellomar.ini"));
    SaveTable(table, QStringLiteral("Vellomar.ini"));
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), saved);
}

// The installed printers P1 and P2 are added when the load gave no entries, or exactly one whose
// name is blank. They go behind that one entry and do not replace it.
void TableTest::startUpFilling_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Entries>("entries");
    QTest::newRow("no file") << false << QByteArray() << Entries{"P1=", "P2="};
    QTest::newRow("empty file") << true << QByteArray() << Entries{"P1=", "P2="};
    QTest::newRow("one entry with blank name") << true << QByteArray("=9100\r\n") << Entries{"=9100", "P1=", "P2="};
    // A name of just spaces and tabs counts as blank here, though the entry keeps those bytes.
    QTest::newRow("one blank-ish name") << true << QByteArray(" \t=1\r\n") << Entries{" \t=1", "P1=", "P2="};
    QTest::newRow("one named entry") << true << QByteArray("X=1\r\n") << Entries{"X=1"};
    // Two entries stop the filling even when both names are blank: the name is looked at only when
    // there is a single entry.
    QTest::newRow("two blank entries") << true << QByteArray("=1\r\n=2\r\n") << Entries{"=1", "=2"};
    // An empty line is an entry with an empty name, so this file counts as one blank entry, unlike
    // the file of no bytes above.
    QTest::newRow("one empty line") << true << QByteArray("\r\n") << Entries{"", "P1=", "P2="};
}

void TableTest::startUpFilling()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, file);
    QFETCH(Entries, entries);
    ScopedCurrentDirectory cwd;
    if (fileExists)
        writeFile(QStringLiteral("Vellomar.ini"), file);
    TestedTable table;
    // The same object must see both calls, startUp first: it remembers how the load went, and the
    // filling depends on that.
    TableSettings settings;
    settings.startUp(table);
    settings.fillWithInstalled(table, {"P1", "P2"});
    QCOMPARE(table.entries(), entries);
    QCOMPARE(TitledRows(table).current(), 1);
    // Nothing is written by the start-up.
    QCOMPARE(QFile::exists(QStringLiteral("Vellomar.ini")), fileExists);
}

// A printer counts as present when its name occurs anywhere in the table's text, compared with
// letter case, not only when it equals an entry's name. The order of the list therefore matters.
void TableTest::addInstalledPrinters_data()
{
    QTest::addColumn<Entries>("before");
    QTest::addColumn<Entries>("printers");
    QTest::addColumn<Entries>("after");
    // Office is found inside the line just added for Office Laser and is skipped. In the next row
    // Office Laser is not found in "Office=", so both are added.
    QTest::newRow("longer name first") << Entries{} << Entries{"Office Laser", "Office"} << Entries{"Office Laser="};
    QTest::newRow("shorter name first") << Entries{} << Entries{"Office", "Office Laser"} << Entries{"Office=", "Office Laser="};
    QTest::newRow("letter case") << Entries{"office=9100"} << Entries{"Office"} << Entries{"office=9100", "Office="};
    QTest::newRow("name inside a port text") << Entries{"X=Lab"} << Entries{"Lab"} << Entries{"X=Lab"};
    // The second A is looked up in a table that already holds the first one, so a repeated name is
    // added once.
    QTest::newRow("listed twice") << Entries{} << Entries{"A", "A"} << Entries{"A="};
    QTest::newRow("name with equals") << Entries{} << Entries{"Fax=2"} << Entries{"Fax=2="};
    QTest::newRow("second add adds nothing") << Entries{"A=", "B=9100"} << Entries{"A", "B"} << Entries{"A=", "B=9100"};
    QTest::newRow("empty list") << Entries{"A=1"} << Entries{} << Entries{"A=1"};
}

void TableTest::addInstalledPrinters()
{
    QFETCH(Entries, before);
    QFETCH(Entries, printers);
    QFETCH(Entries, after);
    TestedTable table;
    table.replaceEntries(before);
    // Puts the current row on the last one, where an append could most easily move it. For an
    // empty table the count is 2, which gives titled row 1, the blank row.
    table.setCurrentRow(TitledRows::toModelRow(TitledRows(table).count() - 1));
    const int current = TitledRows(table).current();
    QSignalSpy changes(&table, &PrinterPortTable::stringsChanged);
    table.addInstalledPrinters(printers);
    QCOMPARE(table.entries(), after);
    // One notification for each entry appended and none for a name that was skipped.
    QCOMPARE(changes.count(), after.size() - before.size());
    QCOMPARE(TitledRows(table).current(), current);
    // Only the "name with equals" row gets here. The line is split at its first equals sign, so
    // the printer's own name Fax=2 reads back as name Fax with port text 2=.
    if (after.size() > 1 && after.last() == "Fax=2=") {
        QCOMPARE(TitledRows(table).printerName(1), QByteArray("Fax"));
        QCOMPARE(TitledRows(table).portText(1), QByteArray("2="));
    }
}

// Needs a running CUPS that offers both queues named below. The checks look only for these two, so
// other installed printers do not disturb the test.
void TableTest::addFromRealSpooler()
{
    TestedTable table;
    CupsSpooler spooler;
    table.addInstalledPrinters(spooler.installedPrinters());
    QVERIFY(table.entries().contains("vellomar-a="));
    QVERIFY(table.entries().contains("vellomar-b="));
    // The list is asked for a second time and must add nothing, as the names are now in the table.
    const Entries once = table.entries();
    table.addInstalledPrinters(spooler.installedPrinters());
    QCOMPARE(table.entries(), once);
}

// The row numbers are titled rows, so 1 is the first entry. After a deletion the number stays and
// the next entry moves up into it; after deleting the last entry it goes back by one, but not
// below 1.
void TableTest::deleteCurrentRow_data()
{
    QTest::addColumn<Entries>("before");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<Entries>("after");
    QTest::addColumn<int>("currentAfter");
    // The blank in front of the 2 shows that the question and the file carry the port text as
    // stored, not a trimmed or converted number.
    const Entries three{"A=1", "B= 2", "C=3"};
    QTest::newRow("no") << three << 2 << false << three << 2;
    QTest::newRow("yes, first") << three << 1 << true << Entries{"B= 2", "C=3"} << 1;
    QTest::newRow("yes, middle") << three << 2 << true << Entries{"A=1", "C=3"} << 2;
    QTest::newRow("yes, last") << three << 3 << true << Entries{"A=1", "B= 2"} << 2;
    QTest::newRow("yes, only entry") << Entries{"A=1"} << 1 << true << Entries{} << 1;
}

void TableTest::deleteCurrentRow()
{
    QFETCH(Entries, before);
    QFETCH(int, row);
    QFETCH(bool, yes);
    QFETCH(Entries, after);
    QFETCH(int, currentAfter);
    ScopedCurrentDirectory cwd;
    TestedTable table;
    table.replaceEntries(before);
    table.setCurrentRow(TitledRows::toModelRow(row));

    QByteArray askedText, askedCaption;
    // No row has the number -1, so a deletion that sent no notification would fail the comparison
    // below.
    int currentSeenByHandler = -1;
    connect(&table, &PrinterPortTable::stringsChanged, this,
            [&] { currentSeenByHandler = TitledRows(table).current(); });
    TableSettings settings;
    // The question is passed in as a function, so the test can answer it and look at the exact
    // text. Its answer decides the deletion and is also what the call returns here.
    const bool deleted = settings.deleteCurrentRow(table, [&](const QByteArray &text, const QByteArray &caption) {
        askedText = text;
        askedCaption = caption;
        return yes;
    });
    QCOMPARE(deleted, yes);
    QCOMPARE(askedCaption, QByteArray("Vellomar - Delete record"));
    // The list before the deletion has no heading, so titled row 2 is its index 1.
    QCOMPARE(askedText, "Delete record ?\r\nPrinter name: " + PrinterPortTable::entryPrinterName(before.at(row - 1)) + "\r\nPort: "
                            + PrinterPortTable::entryPortText(before.at(row - 1)));
    QCOMPARE(table.entries(), after);
    QCOMPARE(TitledRows(table).current(), currentAfter);
    if (yes) {
        // The handler already sees the moved current row; the whole table is saved.
        QCOMPARE(currentSeenByHandler, currentAfter);
        QByteArray expected;
        for (const QByteArray &e : after)
            expected += e + "\r\n";
        QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), expected);
    } else {
        // After a No the file must not even be created: saving is part of the deletion, not of the
        // question.
        QVERIFY(!QFile::exists(QStringLiteral("Vellomar.ini")));
    }
}

void TableTest::notificationSeesOldRowCount()
{
    TestedTable table;
    QList<int> seen;
    // The handler already sees the new entries.
    connect(&table, &PrinterPortTable::stringsChanged, this, [&](int rowCountBefore) {
        // The argument is the count from before the change, while the table itself has already
        // changed, so a listener can compare the two.
        seen << TitledRows::countFor(rowCountBefore);
        QCOMPARE(table.text().count("\r\n"), table.entryCount());
    });
    table.appendEntry("A=1");   // 2 rows before, 2 after
    table.appendEntry("B=2");   // 2 before, 3 after
    table.removeEntry(0);       // 3 before, 2 after
    table.removeEntry(0);       // 2 before, 2 after
    table.replaceEntries({});   // a load with no line still notifies
    // The table held 0, 1, 2, 1 and 0 entries before the five changes. None and one both count as
    // 2 titled rows, two count as 3. The extra parentheses keep the commas from splitting the
    // macro's arguments.
    QCOMPARE(seen, (QList<int>{2, 2, 3, 2, 2}));
    QCOMPARE(TitledRows(table).count(), 2);
    // The model's rows are the entries (or the blank row), the titles its header.
    QCOMPARE(table.rowCount(), 1);
    table.replaceEntries({"A=1", "B=2"});
    QCOMPARE(table.rowCount(), 2);
    // Model rows start at 0 without the heading, so row 1, column 1 is the port of the second
    // entry.
    QCOMPARE(table.data(table.index(1, 1)).toString(), QStringLiteral("2"));
    QCOMPARE(table.headerData(PrinterPortTable::PortColumn, Qt::Horizontal).toString(),
             QStringLiteral("Port listen"));
}

void TableTest::unreadableSettingsFile()
{
    ScopedCurrentDirectory cwd;
    writeFile(QStringLiteral("Vellomar.ini"), "A=9100\r\n");
    // Leaves the file writable but not readable, so only the load fails. A save on close could
    // still overwrite it, which is what must not happen.
    QFile::setPermissions(QStringLiteral("Vellomar.ini"), QFileDevice::WriteOwner);
    TestedTable table;
    TableSettings settings;
    try {
        settings.startUp(table);
        QFAIL("the load did not fail");
    } catch (const VellomarError &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("Cannot open file Vellomar.ini"));
    }
    // No filling after a failed load, and the close does not overwrite the file.
    QVERIFY(!settings.wantsInstalledPrinters(table));
    settings.fillWithInstalled(table, {"P1"});
    QVERIFY(table.entries().isEmpty());
    // Gives the table content that differs from the file, so a write on close would be visible.
    table.appendEntry("B=1");
    settings.saveOnClose(table);
    // Reading must be allowed again before the test itself can look at the file.
    QFile::setPermissions(QStringLiteral("Vellomar.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), QByteArray("A=9100\r\n"));
    // An explicit save writes, and so does every close after it.
    settings.save(table);
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), QByteArray("B=1\r\n"));
    table.appendEntry("C=2");
    settings.saveOnClose(table);
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), QByteArray("B=1\r\nC=2\r\n"));
}

void TableTest::unwritableSettingsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only file") << "file";
    QTest::newRow("folder of that name") << "folder";
    QTest::newRow("folder not writable") << "parent";
}

// Three different causes must end in the same message, with the old content untouched.
void TableTest::unwritableSettingsFile()
{
    QFETCH(QString, kind);
    ScopedCurrentDirectory cwd;
    if (kind == QLatin1String("file")) {
        writeFile(QStringLiteral("Vellomar.ini"), "A=1\r\n");
        // On POSIX, replacing a file by renaming needs write permission on the folder, not on the
        // file. The save must therefore refuse a read-only file by itself.
        QFile::setPermissions(QStringLiteral("Vellomar.ini"), QFileDevice::ReadOwner);
    } else if (kind == QLatin1String("folder")) {
        QDir().mkdir(QStringLiteral("Vellomar.ini"));
    } else {
        // The folder can still be listed and entered, but no file can be created in it, not even a
        // temporary one.
        QFile::setPermissions(cwd.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    TestedTable table;
    table.replaceEntries({"B=2"});
    try {
        SaveTable(table, QStringLiteral("Vellomar.ini"));
        QFAIL("the save did not fail");
    } catch (const VellomarError &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("Cannot create file Vellomar.ini"));
    }
    // Gives the folder its write permission back, needed before anything in it can be created or
    // removed again.
    QFile::setPermissions(cwd.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (kind == QLatin1String("file"))
        QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), QByteArray("A=1\r\n"));
    // Nothing half-written is left behind.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden).size(), kind == QLatin1String("file") ? 1 : 0);
}

void TableTest::saveReplacesWholeFile()
{
    ScopedCurrentDirectory cwd;
    // Far longer than what is saved next, so any old bytes left behind the new text would show in
    // the size.
    writeFile(QStringLiteral("Vellomar.ini"), QByteArray(10000, 'x'));
    TestedTable table;
    SaveTable(table, QStringLiteral("Vellomar.ini"));
    // An empty table gives a file of no bytes, without a lone line end.
    QCOMPARE(QFileInfo(QStringLiteral("Vellomar.ini")).size(), 0);
    table.replaceEntries({"A=1"});
    SaveTable(table, QStringLiteral("Vellomar.ini"));
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), QByteArray("A=1\r\n"));
}

void TableTest::savesKeepTheFileAsItWas_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("settings file") << QStringLiteral("Vellomar.ini");
    QTest::newRow("announce choice") << QString::fromLatin1(Msg::AnnounceChoiceFile);
}

// The settings file and the announce choice are saved alike: replaced
// whole, keeping the old file's mode and, where the system lets us, its
// owner and group (run as root, a user's file stays the user's), with
// nothing else left in the folder. (Others may write the file: the test
// runs without root's right to write what it may not.)
void TableTest::savesKeepTheFileAsItWas()
{
    QFETCH(QString, file);
    ScopedCurrentDirectory cwd;
    const QByteArray name = QFile::encodeName(file);
    writeFile(file, "old\r\n");
    // A mode that a usual umask does not give a new file: finding it afterwards shows that it was
    // carried over. chmod sets it exactly, whereas a mode given at creation is cut by the umask.
    QCOMPARE(::chmod(name.constData(), 0606), 0);
    const bool root = ::geteuid() == 0;
    // Only root may give a file to another user, so a foreign owner is tried only then. Otherwise
    // the ids are the process's own and the check is that they stay so.
    const uid_t owner = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    if (root)
        QCOMPARE(::chown(name.constData(), owner, group), 0);

    QByteArray expected;
    if (file == QLatin1String("Vellomar.ini")) {
        TestedTable table;
        table.replaceEntries({"A=1"});
        SaveTable(table, file);
        expected = "A=1\r\n";
    } else {
        // The path passed is that of the settings file, while the choice is checked in a file of
        // its own beside it. False is written as 0.
        QVERIFY(AnnounceChoice::write(QStringLiteral("Vellomar.ini"), false));
        expected = "Announce=0\r\n";
    }
    QCOMPARE(readFile(file), expected);
    struct stat st{};
    QCOMPARE(::stat(name.constData(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits and the set-id and
    // sticky bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0606));
    QCOMPARE(st.st_uid, owner);
    QCOMPARE(st.st_gid, group);
    // Hidden and system entries are listed too, so a leftover temporary file would be found under
    // any name.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{file});
}

void TableTest::announceChoiceNotSaved_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("read-only file") << false;
    QTest::newRow("folder of that name") << true;
}

// An Announce choice that cannot be saved is said in the error log, and
// holds until the end; the file is left as it was.
void TableTest::announceChoiceNotSaved()
{
    QFETCH(bool, folder);
    ScopedCurrentDirectory cwd;
    const QString choice = QString::fromLatin1(Msg::AnnounceChoiceFile);
    if (folder) {
        QVERIFY(QDir().mkdir(choice));
    } else {
        writeFile(choice, "Announce=1\r\n");
        QVERIFY(QFile::setPermissions(choice, QFileDevice::ReadOwner));
    }
    CupsSpooler spooler;
    PrintServer server(spooler);
    QSignalSpy told(&server, &PrintServer::announcingChanged);
    // The switch takes effect and is signalled once although the save fails: the running server
    // follows the operator, not the file.
    server.setAnnouncing(false);
    QVERIFY(!server.isAnnouncing());
    QCOMPARE(told.count(), 1);
    // The whole log is compared, so a second message about the same failure would fail the test.
    QCOMPARE(errorLog(), QList<QByteArray>{Msg::announceChoiceNotSaved(Msg::AnnounceChoiceFile, false)});
    if (folder) {
        QVERIFY(QFileInfo(choice).isDir());
    } else {
        QVERIFY(QFile::setPermissions(choice, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readFile(choice), QByteArray("Announce=1\r\n"));
    }
    // Only files are listed, so in the folder case the choice itself is absent and just the error
    // log remains. Both lists are sorted because the order of the names does not matter.
    QStringList left = QDir().entryList(QDir::Files | QDir::Hidden | QDir::System);
    QStringList expected{QString::fromLatin1(Msg::ErrorLogFile)};
    if (!folder)
        expected << choice;
    left.sort();
    expected.sort();
    QCOMPARE(left, expected);
}

void TableTest::operatorEdits()
{
    TestedTable table;
    QSignalSpy changes(&table, &PrinterPortTable::stringsChanged);
    // No new row while the current name is empty.
    QVERIFY(!table.appendBlankRow());
    // Typing into the blank row of an empty table creates the first entry, keystroke by keystroke.
    table.setPrinterNameText(0, "O");
    // Each call passes the full text of the field so far, not the new letter, and replaces the
    // name of the same entry.
    table.setPrinterNameText(0, "Of");
    QCOMPARE(table.entries(), Entries{"Of="});
    // An equals sign is allowed in the port, because the split is at the first one: Of=9=1 still
    // reads as name Of.
    table.setPortTextAt(0, "9=1");
    QCOMPARE(table.entries(), Entries{"Of=9=1"});
    QCOMPARE(changes.count(), 3);
    // "=" is refused in a name and the entry keeps its line.
    QVERIFY_THROWS_EXCEPTION(VellomarError, table.setPrinterNameText(0, "O=f"));
    QCOMPARE(table.entries(), Entries{"Of=9=1"});
    // The refused name sent no notification; the count is still the two name edits and the one
    // port edit.
    QCOMPARE(changes.count(), 3);

    QVERIFY(table.appendBlankRow());
    // A blank row is stored as a lone equals sign, and the new row becomes the current one.
    QCOMPARE(table.entries(), (Entries{"Of=9=1", "="}));
    QCOMPARE(TitledRows(table).current(), 2);
    QVERIFY(!table.insertBlankRow()); // the current name is empty
    // The edit calls take model rows, so 1 here is titled row 2, the blank row just added. Once it
    // has a name, a further blank row is allowed.
    table.setPrinterNameText(1, "B");
    // The new row goes in front of the current one and takes over its number: B moves to titled
    // row 3 and the current row stays 2, now blank.
    QVERIFY(table.insertBlankRow());
    QCOMPARE(table.entries(), (Entries{"Of=9=1", "=", "B="}));
    QCOMPARE(TitledRows(table).current(), 2);
    table.removeCurrentRowIfBlank(); // Escape on a blank row
    QCOMPARE(table.entries(), (Entries{"Of=9=1", "B="}));
    table.removeCurrentRowIfBlank(); // not blank: stays
    QCOMPARE(table.entries(), (Entries{"Of=9=1", "B="}));
    table.setCurrentRow(TitledRows::toModelRow(2));
    table.removeCurrentRow(); // Ctrl+Delete on the last row
    QCOMPARE(table.entries(), Entries{"Of=9=1"});
    QCOMPARE(TitledRows(table).current(), 1);
    // Removing the only entry brings back the empty table with its blank row, hence the count of
    // 2. The table itself asks no question; that is done in TableSettings.
    table.removeCurrentRow();
    QVERIFY(table.entries().isEmpty());
    QCOMPARE(TitledRows(table).count(), 2);
}

// Moving the current row away from a blank entry removes that entry, both for an empty line and
// for a lone equals sign.
void TableTest::leavingBlankRowRemovesIt()
{
    TestedTable table;
    table.replaceEntries({"A=1", "", "B=2", "="});
    table.setCurrentRow(TitledRows::toModelRow(2));
    // The target is numbered before the removal: B is titled row 3 when asked for and row 2 once
    // the empty line is gone. The current row must follow the entry, not the number.
    table.setCurrentRow(TitledRows::toModelRow(3)); // leaves the empty line: removed, now on B
    QCOMPARE(table.entries(), (Entries{"A=1", "B=2", "="}));
    QCOMPARE(TitledRows(table).printerName(TitledRows(table).current()), QByteArray("B"));
    table.setCurrentRow(TitledRows::toModelRow(3));
    // Here the removed row lies below the target, so the target's number needs no correction.
    table.setCurrentRow(TitledRows::toModelRow(1)); // leaves "=" upwards
    QCOMPARE(table.entries(), (Entries{"A=1", "B=2"}));
    QCOMPARE(TitledRows(table).current(), 1);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TableTest)
#include "tst_table.moc"
