// The page a browser gets on a print port, and the HTTP reply around it.

#include "StatusPage.h"
#include "net/ConnectionBytes.h"
#include "log/SystemCodePage.h"

#include <QTest>

class StatusPageTest : public QObject
{
    Q_OBJECT
private slots:
    void page_data();
    void page();
    void replyIsAnHttpResponseWithThePageAsBody();
    void requestOrJob_data();
    void requestOrJob();
};

namespace {
const QByteArray Head = "<Html><header><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"></header>";
}

void StatusPageTest::page_data()
{
    QTest::addColumn<QByteArray>("printer");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("announcedAs"); // empty: not announced

    const QDateTime morning(QDate(2012, 11, 5), QTime(9, 5, 7));
    QTest::newRow("named printer")
        << QByteArray("Office Laser") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> Office Laser<br><b>port:</b> 9100<hr></Html>"
        << QByteArray();
    QTest::newRow("announced on the network")
        << QByteArray("Office Laser") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> Office Laser<br><b>port:</b> 9100"
                  "<br><b>found on the network as:</b> Office Laser @ pc1 #2<hr></Html>"
        << QByteArray("Office Laser @ pc1 #2");
    QTest::newRow("announced name escaped")
        << QByteArray("<i>") << qint64(9100) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> <i><br><b>port:</b> 9100"
                  "<br><b>found on the network as:</b> &lt;i&gt; &amp; &quot;x&quot; @ pc1<hr></Html>"
        << QByteArray("<i> & \"x\" @ pc1");
    QTest::newRow("midnight: date alone")
        << QByteArray("P") << qint64(1) << QDateTime(QDate(2012, 11, 6), QTime(0, 0))
        << Head + "11/06/12<hr><b>printer:</b> P<br><b>port:</b> 1<hr></Html>" << QByteArray();
    QTest::newRow("markup unescaped")
        << QByteArray("<b>&x") << qint64(65536) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> <b>&x<br><b>port:</b> 65536<hr></Html>" << QByteArray();
    QTest::newRow("no entry")
        << QByteArray() << qint64(0) << morning
        << Head + "11/05/12 09:05:07<hr><b>printer:</b> <br><b>port:</b> 0<hr></Html>" << QByteArray();
}

void StatusPageTest::page()
{
    QFETCH(QByteArray, printer);
    QFETCH(qint64, port);
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, announcedAs);
    const QByteArray text = StatusPageText(printer, port, time, "windows-1251", announcedAs);
    QCOMPARE(text, expected);
    QVERIFY(!text.contains('\n'));
    QCOMPARE(text.indexOf("11/0"), 97); // the head piece is 97 bytes
}

void StatusPageTest::replyIsAnHttpResponseWithThePageAsBody()
{
    const QByteArray name = QString::fromUtf8("Принтер Office").toLocal8Bit();
    const QByteArray reply = StatusPageReply(name, 9100);
    const qsizetype split = reply.indexOf("\r\n\r\n");
    QVERIFY(split > 0);
    const QByteArray head = reply.first(split);
    const QByteArray body = reply.sliced(split + 4);

    const QByteArray charset = SystemCharsetName();
    QVERIFY(head.startsWith("HTTP/1.0 200 OK\r\n"));
    QVERIFY(head.contains("\r\nContent-Type: text/html; charset=" + charset + "\r\n"));
    QVERIFY(head.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));
    QVERIFY(head.endsWith("\r\nConnection: close"));
    // The page declares the same charset as the header, and carries the name's bytes.
    QVERIFY(body.startsWith("<Html><header><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\"></header>"));
    QVERIFY(body.contains("<b>printer:</b> " + name + "<br><b>port:</b> 9100<hr></Html>"));
    QVERIFY(body.endsWith("</Html>"));
}

void StatusPageTest::requestOrJob_data()
{
    QTest::addColumn<QByteArray>("firstBytes");
    QTest::addColumn<bool>("request");
    QTest::newRow("browser") << QByteArray("GET / HTTP/1.1\r\n") << true;
    QTest::newRow("four bytes") << QByteArray("GETX") << true;
    QTest::newRow("GET alone is too short") << QByteArray("GET") << false;
    QTest::newRow("lower case") << QByteArray("get /") << false;
    QTest::newRow("blank first") << QByteArray(" GET /") << false;
    QTest::newRow("other method") << QByteArray("POST / HTTP/1.1") << false;
    QTest::newRow("print data") << QByteArray("\x1b@GET") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void StatusPageTest::requestOrJob()
{
    QFETCH(QByteArray, firstBytes);
    QFETCH(bool, request);
    QCOMPARE(ClassifyConnectionBytes(firstBytes) == ConnectionBytes::Request, request);
}

QTEST_GUILESS_MAIN(StatusPageTest)
#include "tst_statuspage.moc"
