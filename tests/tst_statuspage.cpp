// The page a browser gets on a print port, and the HTTP reply around it.

#include "StatusPage.h"
#include "net/ConnectionBytes.h"
#include "log/SystemCodePage.h"
#include "spool/PrinterState.h"
#include "spool/WinPrinterStatus.h"

#include <QTest>

// Checks the page a browser gets on a print port, the HTTP reply that carries it, the telling of a
// browser's request from print data, and the wording of printer and job states. Where a slot has a
// partner ending in _data, Qt Test calls that partner first and then runs the slot once for each
// row it added. QFETCH finds a column by its name and type, so a renamed or retyped column must
// change in both functions. The slots share no state but the constant page head, so a single row
// can be run alone.
class StatusPageTest : public QObject
{
    Q_OBJECT
private slots:
    void page_data();
    void page();
    void replyIsAnHttpResponseWithThePageAsBody();
    void requestOrJob_data();
    void requestOrJob();
    void printerStateText_data();
    void printerStateText();
    void windowsStatusBits_data();
    void windowsStatusBits();
    void windowsJobStatusBits_data();
    void windowsJobStatusBits();
};

namespace {
// Must name the same charset that page() passes to StatusPageText, or the rows built on it fail at
// their start.
const QByteArray Head = "<Html><header><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"></header>";
}

void StatusPageTest::page_data()
{
    QTest::addColumn<QByteArray>("printer");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("announcedAs"); // empty: not announced
    QTest::addColumn<QByteArray>("state");       // empty: none given
    QTest::addColumn<QByteArray>("ippPrinter");  // empty: none given

    // The one-digit day, hour, minute and second show the zero padding: 5 November 2012, 9:05:07
    // becomes "11/05/12 09:05:07", month first and the year in two digits.
    const QDateTime morning(QDate(2012, 11, 5), QTime(9, 5, 7));
    QTest::newRow("named printer")
        << QByteArray("Office Laser") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> Office Laser<br><b>port:</b> 9100<hr></Html>"
        << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("announced on the network")
        << QByteArray("Office Laser") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> Office Laser<br><b>port:</b> 9100"
                  "<br><b>found on the network as:</b> Office Laser @ pc1 #2<hr></Html>"
        << QByteArray("Office Laser @ pc1 #2") << QByteArray() << QByteArray();
    // With both optional lines given, the network name comes before the state. The state is
    // escaped for HTML, so "<2> &" arrives as "&lt;2&gt; &amp;".
    QTest::newRow("announced, with the printer's state")
        << QByteArray("Office Laser") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> Office Laser<br><b>port:</b> 9100"
                  "<br><b>found on the network as:</b> Office Laser @ pc1"
                  "<br><b>state:</b> stopped (paused, media-empty): Tray &lt;2&gt; &amp; more<hr></Html>"
        << QByteArray("Office Laser @ pc1") << QByteArray("stopped (paused, media-empty): Tray <2> & more")
        << QByteArray();
    // The optional lines do not depend on each other: without a network name the state follows the
    // port directly.
    QTest::newRow("state, not announced")
        << QByteArray("P") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> P<br><b>port:</b> 9100<br><b>state:</b> unknown<hr></Html>"
        << QByteArray() << QByteArray("unknown") << QByteArray();
    // The same "<i>" stands raw in the printer line but escaped in the network line. Only the
    // second is escaped, quotes included.
    QTest::newRow("announced name escaped")
        << QByteArray("<i>") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> <i><br><b>port:</b> 9100"
                  "<br><b>found on the network as:</b> &lt;i&gt; &amp; &quot;x&quot; @ pc1<hr></Html>"
        << QByteArray("<i> & \"x\" @ pc1") << QByteArray() << QByteArray();
    // A time of exactly 00:00:00 is left out together with the blank before it, so the rule
    // follows the date.
    QTest::newRow("midnight: date alone")
        << QByteArray("P") << qint64(1) << QDateTime(QDate(2012, 11, 6), QTime(0, 0))
        << Head + "11/06/12<hr><b>printer:</b> P<br><b>port:</b> 1<hr></Html>" << QByteArray() << QByteArray()
        << QByteArray();
    // The port is a qint64 and is printed in full: 65536 does not fit 16 bits and would come out
    // as 0 if it were narrowed on the way.
    QTest::newRow("markup unescaped")
        << QByteArray("<b>&x") << qint64(65536) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> <b>&x<br><b>port:</b> 65536<hr></Html>" << QByteArray()
        << QByteArray() << QByteArray();
    // An empty printer name and port 0 still give both labels, unlike the optional lines, which
    // vanish when empty.
    QTest::newRow("no entry")
        << QByteArray() << qint64(0) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> <br><b>port:</b> 0<hr></Html>" << QByteArray()
        << QByteArray() << QByteArray();
    // The "%25" before the zone eth0 is the URI form of a percent sign and has to reach the page
    // as it is, neither decoded nor encoded again. With false as its second argument,
    // IppPrinterLine adds no note.
    QTest::newRow("its IPP printer, by a link-local address")
        << QByteArray("P") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> P<br><b>port:</b> 9100<br><b>state:</b> ready"
                  "<br><b>IPP printer:</b> ipp://[fe80::1%25eth0]:9100/ipp/print<hr></Html>"
        << QByteArray() << QByteArray("ready") << IppPrinterLine("[fe80::1%25eth0]:9100", false);
    // With true, the note in brackets follows the address. The apostrophe in it stays a plain
    // character.
    QTest::newRow("IPP printer of a raw queue")
        << QByteArray("P") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> P<br><b>port:</b> 9100"
                  "<br><b>IPP printer:</b> ipp://pc1:9100/ipp/print (the printer's own language only: the queue "
                  "has no driver)<hr></Html>"
        << QByteArray() << QByteArray() << IppPrinterLine("pc1:9100", true);
}

void StatusPageTest::page()
{
    QFETCH(QByteArray, printer);
    QFETCH(qint64, port);
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, announcedAs);
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, ippPrinter);
    const QByteArray text = StatusPageText(printer, port, time, "windows-1251", announcedAs, state, ippPrinter);
    QCOMPARE(text, expected);
    QVERIFY(!text.contains('\n'));
    // Finds the start of the date, which is "11/05" or "11/06" in the rows, so "11/0" fits both.
    // This pins the length of the head apart from the comparison above; a row in another month
    // would need another search text.
    QCOMPARE(text.indexOf("11/0"), 97); // the head piece is 97 bytes
}

void StatusPageTest::replyIsAnHttpResponseWithThePageAsBody()
{
    // Cyrillic letters in the system's 8-bit encoding, so that the bytes looked for in the body
    // are those handed in, not a version converted on the way.
    const QByteArray name = QString::fromUtf8("Принтер Office").toLocal8Bit();
    const QByteArray reply = StatusPageReply(name, 9100);
    const qsizetype split = reply.indexOf("\r\n\r\n");
    QVERIFY(split > 0);
    const QByteArray head = reply.first(split);
    // Skips the four bytes of the blank line that ends the headers; what remains must be exactly
    // what Content-Length counts, in bytes and not in characters.
    const QByteArray body = reply.sliced(split + 4);

    const QByteArray charset = SystemCharsetName();
    QVERIFY(head.startsWith("HTTP/1.0 200 OK\r\n"));
    QVERIFY(head.contains("\r\nContent-Type: text/html; charset=" + charset + "\r\n"));
    QVERIFY(head.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));
    // The head was cut before the blank line, so its last header has no line break of its own.
    // This also fixes Connection as the last header.
    QVERIFY(head.endsWith("\r\nConnection: close"));
    // The page declares the same charset as the header, and carries the name's bytes.
    QVERIFY(body.startsWith("<Html><header><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\"></header>"));
    // No time is passed to StatusPageReply, so only the part after the date is compared. The rule
    // right after the port shows that none of the optional lines is there.
    QVERIFY(body.contains("<b>printer:</b> " + name + "<br><b>port:</b> 9100<hr></Html>"));
    QVERIFY(body.endsWith("</Html>"));
}

void StatusPageTest::requestOrJob_data()
{
    QTest::addColumn<QByteArray>("firstBytes");
    QTest::addColumn<bool>("request");
    QTest::newRow("browser") << QByteArray("GET / HTTP/1.1\r\n") << true;
    // The byte after "GET" need not be a blank, but it has to be there: "GETX" counts as a
    // request, "GET" in the next row does not.
    QTest::newRow("four bytes") << QByteArray("GETX") << true;
    QTest::newRow("GET alone is too short") << QByteArray("GET") << false;
    QTest::newRow("lower case") << QByteArray("get /") << false;
    QTest::newRow("blank first") << QByteArray(" GET /") << false;
    QTest::newRow("other method") << QByteArray("POST / HTTP/1.1") << false;
    // "GET" further on does not count, only at the very start. The hex escape ends at "@", which
    // is no hex digit, so the first byte is 0x1b.
    QTest::newRow("print data") << QByteArray("\x1b@GET") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void StatusPageTest::requestOrJob()
{
    QFETCH(QByteArray, firstBytes);
    QFETCH(bool, request);
    // Compares only whether the answer is Request; which other value the classifier gives for the
    // remaining rows is not checked here.
    QCOMPARE(ClassifyConnectionBytes(firstBytes) == ConnectionBytes::Request, request);
}

// Supplies main() with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(StatusPageTest)
void StatusPageTest::printerStateText_data()
{
    using A = PrinterState::Activity;
    QTest::addColumn<int>("activity");
    QTest::addColumn<bool>("accepting");
    QTest::addColumn<QList<QByteArray>>("reasons");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("attention");

    // Without an answer from the printer the reasons and the message are dropped, though both are
    // filled in here, and no attention is asked for.
    QTest::newRow("no answer") << int(A::Unknown) << true << QList<QByteArray>{"paused"} << QByteArray("x")
                               << QByteArray("unknown") << false;
    QTest::newRow("ready") << int(A::Idle) << true << QList<QByteArray>{} << QByteArray() << QByteArray("ready")
                           << false;
    QTest::newRow("printing, with a message")
        << int(A::Printing) << true << QList<QByteArray>{} << QByteArray("Page 2") << QByteArray("printing: Page 2")
        << false;
    QTest::newRow("stopped, reasons and message")
        << int(A::Stopped) << true << QList<QByteArray>{"paused", "media-empty-error"} << QByteArray("Out of paper")
        << QByteArray("stopped (paused, media-empty-error): Out of paper") << true;
    // Refusing jobs takes the place of "ready" and asks for attention even though the printer is
    // idle.
    QTest::newRow("refusing jobs") << int(A::Idle) << false << QList<QByteArray>{} << QByteArray()
                                   << QByteArray("not accepting jobs") << true;
    // Here the refusal comes before the activity, while in the next row "stopped" comes before the
    // refusal.
    QTest::newRow("refusing jobs while printing") << int(A::Printing) << false << QList<QByteArray>{}
                                                  << QByteArray() << QByteArray("not accepting jobs, printing") << true;
    QTest::newRow("stopped and refusing") << int(A::Stopped) << false << QList<QByteArray>{"paused"}
                                          << QByteArray() << QByteArray("stopped, not accepting jobs (paused)") << true;
}

void StatusPageTest::printerStateText()
{
    QFETCH(int, activity);
    QFETCH(bool, accepting);
    QFETCH(QList<QByteArray>, reasons);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, text);
    QFETCH(bool, attention);
    PrinterState state;
    // The column holds the activity as an int, so it is cast back to the enumeration here.
    state.activity = PrinterState::Activity(activity);
    state.accepting = accepting;
    state.reasons = reasons;
    state.message = message;
    QCOMPARE(state.text(), text);
    QCOMPARE(state.needsAttention(), attention);
}

// The Windows spooler's printer status bits (PRINTER_STATUS_*, and the
// WORK_OFFLINE attribute) as the page and the window tell them.
void StatusPageTest::windowsStatusBits_data()
{
    QTest::addColumn<quint32>("status");
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<quint32>("jobs");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("idle") << 0u << 0u << 0u << QByteArray("ready");
    // No status bit is set; the two queued jobs alone turn "ready" into "printing".
    QTest::newRow("idle with jobs queued") << 0u << 0u << 2u << QByteArray("printing");
    QTest::newRow("printing") << 0x400u << 0u << 1u << QByteArray("printing");
    // A stopping bit outweighs the queue: three waiting jobs do not make it "printing".
    QTest::newRow("paused") << 0x1u << 0u << 3u << QByteArray("stopped (paused)");
    // 0x18 is 0x8 and 0x10 together, jam and paper out, and each bit adds its own reason.
    QTest::newRow("paper out and jam") << 0x18u << 0u << 1u << QByteArray("stopped (media-jam, media-empty)");
    QTest::newRow("offline") << 0x80u << 0u << 0u << QByteArray("stopped (offline-report)");
    // 0x400 means work offline among the attributes but printing among the status bits, as two
    // rows up from "paused and jam" style rows show, so the two arguments must not be swapped.
    QTest::newRow("used offline") << 0u << 0x400u << 0u << QByteArray("stopped (offline-report)");
    // A warning is listed as a reason but does not stop the printer.
    QTest::newRow("toner low: a warning") << 0x20000u << 0u << 0u << QByteArray("ready (toner-low)");
    QTest::newRow("no toner, door open") << 0x440000u << 0u << 0u
                                         << QByteArray("stopped (toner-empty, door-open)");
    QTest::newRow("error") << 0x2u << 0u << 0u << QByteArray("stopped (other-error)");
    QTest::newRow("being deleted") << 0x4u << 0u << 0u << QByteArray("not accepting jobs (deactivated)");
}

void StatusPageTest::windowsStatusBits()
{
    QFETCH(quint32, status);
    QFETCH(quint32, attributes);
    QFETCH(quint32, jobs);
    QFETCH(QByteArray, text);
    QCOMPARE(PrinterStateFromWindows(status, attributes, jobs).text(), text);
}

void StatusPageTest::windowsJobStatusBits_data()
{
    using S = SpoolerJobState::Stage;
    QTest::addColumn<quint32>("status");
    QTest::addColumn<int>("stage");
    QTest::addColumn<QList<QByteArray>>("reasons");

    QTest::newRow("queued") << 0u << int(S::Pending) << QList<QByteArray>{};
    QTest::newRow("spooling") << 0x8u << int(S::Pending) << QList<QByteArray>{};
    QTest::newRow("printing") << 0x10u << int(S::Processing) << QList<QByteArray>{};
    QTest::newRow("paused") << 0x1u << int(S::Held) << QList<QByteArray>{"job-hold-until-specified"};
    // 0x30 joins printing (0x10) and offline (0x20); the obstacle wins over the progress.
    QTest::newRow("printer offline") << 0x30u << int(S::Stopped) << QList<QByteArray>{"printer-stopped"};
    QTest::newRow("paper out, error") << 0x42u << int(S::Stopped) << QList<QByteArray>{"media-empty", "other-error"};
    QTest::newRow("printed") << 0x80u << int(S::Completed) << QList<QByteArray>{};
    QTest::newRow("complete") << 0x1000u << int(S::Completed) << QList<QByteArray>{};
    // 0x14 joins deleting (0x4) and printing (0x10); the deletion wins, and no reason is given.
    QTest::newRow("deleting while printing") << 0x14u << int(S::Cancelled) << QList<QByteArray>{};
}

void StatusPageTest::windowsJobStatusBits()
{
    QFETCH(quint32, status);
    QFETCH(int, stage);
    QFETCH(QList<QByteArray>, reasons);
    const SpoolerJobState state = JobStateFromWindows(status, "text");
    QCOMPARE(int(state.stage), stage);
    QCOMPARE(state.reasons, reasons);
    // The spooler's own status text is handed on unchanged, whatever the stage.
    QCOMPARE(state.message, QByteArray("text"));
}

#include "tst_statuspage.moc"
