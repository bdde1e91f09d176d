// Each port's IPP printer end to end: the real service on 127.0.0.1 over the
// private CUPS, CUPS's own conformance suite run by ipptool, and requests
// written here for what the suite does not try (framings, compression,
// documents cut short, bad input), and raw jobs on the same port.

#include "FailureNotices.h"
#include "PrintServer.h"
#include "PrintService.h"
#include "PrinterUuids.h"
#include "job/DocumentFeed.h"
#include "log/JobRecord.h"
#include "log/Messages.h"
#include "net/ClientConnection.h"
#include "Ghostscript.h"
#include "TestSupport.h"
#include "ipp/IppReader.h"
#include "ipp/IppWriter.h"
#include "spool/CupsSpooler.h"
#include "table/PrinterPortTable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtEndian>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <algorithm>
#include <future>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The queue's name in the private CUPS, and also the name in the port table, so the same constant
// finds the printer on both sides.
const QByteArray Printer = "vellomar-a";

struct Fixture
{
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler;
    PrinterPortTable table;
    PrintService service{spooler};
    quint16 port = freePort();
    QByteArray printer;

    explicit Fixture(const QByteArray &servedPrinter = Printer) : printer(servedPrinter)
    {
        table.replaceEntries({printer + '=' + QByteArray::number(port)});
        service.StartService(table);
    }
    ~Fixture() { service.StopService(); }

    QByteArray uri() const { return "ipp://127.0.0.1:" + QByteArray::number(port) + "/ipp/print"; }

    // The printer's description has come from the spooler.
    bool describe()
    {
        return QTest::qWaitFor([&] { return service.watch().capabilities(printer).known; }, 20000);
    }
};

// Compresses data in one go. windowBits picks the wrapper as zlib defines it: 15 gives a zlib
// stream, which HTTP and IPP call deflate, and 31, that is 15 + 16, gives a gzip stream.
QByteArray gzip(const QByteArray &data, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, as the bound depends on its settings. With room
    // for the worst case a single deflate call with Z_FINISH can complete; the array is then cut
    // to what was written.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// The operation attributes the requests here share, with charset and language first as IPP
// demands. They are in the first group, so callers add their own through groups.front().
IppMessage request(IppOperation operation, const QByteArray &uri)
{
    IppMessage m;
    m.code = static_cast<std::uint16_t>(operation);
    m.requestId = 42;
    IppGroup &op = m.addGroup(IppTag::OperationGroup);
    op.add("attributes-charset", IppValue::string(IppTag::Charset, "utf-8"));
    op.add("attributes-natural-language", IppValue::string(IppTag::NaturalLanguage, "en"));
    op.add("printer-uri", IppValue::uri(uri));
    op.add("requesting-user-name", IppValue::name("tester"));
    return m;
}

// Wraps a body as a POST with its true length. extraHeaders goes in as it is, so each header in it
// must bring its own line end. Connection: close asks the printer to hang up after its answer.
QByteArray post(const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\nConnection: close\r\n"
        + extraHeaders + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Cuts the body into HTTP chunks, each with its size in hex: a piece of 7000 bytes is headed 1b58,
// and 10 bytes in pieces of 4 become 4, 4 and 2. With last false the closing zero chunk is left
// out, and the body counts as unfinished.
QByteArray chunked(const QByteArray &body, qsizetype piece, bool last = true)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray part = body.mid(at, piece);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    if (last)
        out += "0\r\n\r\n";
    return out;
}

// The data of a chunked body; empty when it is not one (a size that is
// not hex, a chunk cut short, no last chunk).
QByteArray dechunked(const QByteArray &body)
{
    QByteArray data;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = body.indexOf("\r\n", at);
        if (lineEnd < 0)
            return {};
        bool ok = false;
        const qsizetype size = body.mid(at, lineEnd - at).toLongLong(&ok, 16);
        if (!ok || size < 0 || lineEnd + 2 + size + 2 > body.size())
            return {};
        if (size == 0)
            return data;
        data += body.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

// The IPP message of an HTTP reply, its body plain or chunked; status is
// its HTTP status.
IppMessage ippOf(QByteArray reply, int *status = nullptr)
{
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    if (reply.startsWith(interim))
        reply.remove(0, interim.size());
    if (status)
        *status = reply.mid(9, 3).toInt();
    const qsizetype bodyAt = reply.indexOf("\r\n\r\n");
    if (bodyAt < 0)
        return {};
    QByteArray body = reply.mid(bodyAt + 4);
    if (reply.left(bodyAt).contains("\r\nTransfer-Encoding: chunked"))
        body = dechunked(body);
    return IppReader::read(body, {}).message;
}

QByteArray exchange(quint16 port, const QByteArray &bytes)
{
    ClientOptions options;
    options.waitForReply = true;
    auto reply = sendAsync(port, bytes, options);
    return await(reply);
}

// 0 means that the reply names no job, as after a refusal, so callers check for a value above 0.
int jobIdOf(const IppMessage &response)
{
    const IppAttribute *id = response.find(IppTag::JobGroup, "job-id");
    return id ? id->first().toInteger() : 0;
}

// The job's state as the printer tells it.
int jobState(quint16 port, const QByteArray &uri, int jobId)
{
    // Asks over a connection of its own, so tests can call this again and again while they wait.
    // The results are IPP's job states: 7 canceled, 8 aborted, 9 completed; 0 means the reply had
    // no state.
    IppMessage m = request(IppOperation::GetJobAttributes, uri);
    m.groups.front().add("job-id", IppValue::integer(jobId));
    const IppMessage reply = ippOf(exchange(port, post(IppWriter::write(m))));
    const IppAttribute *state = reply.find(IppTag::JobGroup, "job-state");
    return state ? state->first().toInteger() : 0;
}

// Runs one of the scheduler's tools; empty when it ended well, else what
// it said.
QByteArray runTool(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program.toUtf8() + " failed: " + p.readAll();
    return {};
}

// A document made by Ghostscript at 150 dpi in the folder; its path, or
// empty when gs failed.
QByteArray makeDocument(const QString &folder, const char *device, const char *name, const char *postscript)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    return Ghostscript::make(path, QLatin1String(device), 150, QLatin1String(postscript)) ? QFile::encodeName(path)
                                                                                         : QByteArray();
}
} // namespace

class TestIppPrinter : public QObject
{
    Q_OBJECT
private slots:
    void conformanceSuitePasses_data();
    void conformanceSuitePasses();
    void documentArrivesUnchanged_data();
    void documentArrivesUnchanged();
    void cutUploadPrintsNothing_data();
    void cutUploadPrintsNothing();
    void documentGoesOnAsItArrives();
    void documentGoesAtTheSpoolersPace();
    void badRequestsPrintNothing_data();
    void badRequestsPrintNothing();
    void rawJobsAndPageStayAsTheyWere();
    void iconsAreServed();
    void formatsAreWhatTheQueueTakes_data();
    void formatsAreWhatTheQueueTakes();
    void keptAliveConnectionTakesRequestAfterRequest();
    void keptAliveConnectionSilentBetweenRequestsEnds();
    void cupsPrintsThroughItDriverless();
    void cancelIsTrueToWhatHappens();
    void cancelMyJobsAndCloseJob();
    void identifyPrinterTellsTheOperator();
    void jobsWithoutDocumentsDoNotPileUp();
    void uuidKeptBesideTheTable();
};

void TestIppPrinter::conformanceSuitePasses_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("JPEG") << QByteArray("jpeg") << QByteArray("page.jpg");
    QTest::newRow("PWG raster") << QByteArray("pwgraster") << QByteArray("page.pwg");
    QTest::newRow("PDF") << QByteArray("pdfwrite") << QByteArray("page.pdf");
}

void TestIppPrinter::conformanceSuitePasses()
{
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, name);
    const QString suites = QStringLiteral("/usr/share/cups/ipptool");
    // A machine without the suites skips the test instead of failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("ipptool")).isEmpty()
        || !QFile::exists(suites + QStringLiteral("/ipp-everywhere.test")))
        QSKIP("ipptool and its suites are not installed (scripts/install-deps.sh installs cups-ipp-utils)");
    QTemporaryDir folder;
    // The suite, with the one expectation CUPS 2.4 spells wrong: PWG 5100.6
    // names the override "document-numbers".
    for (const char *file : {"ipp-everywhere.test", "ipp-2.0.test", "ipp-1.1.test"}) {
        QByteArray text = readFile(suites + QLatin1Char('/') + QLatin1String(file));
        QVERIFY(!text.isEmpty());
        // Turns a fixed value into a pattern with an optional s, so both document-number and
        // document-numbers pass. A suite without that text is left as it is.
        text.replace("WITH-VALUE \"document-number\"", "WITH-VALUE \"/^document-numbers?$/\"");
        writeFile(folder.filePath(QLatin1String(file)), text);
    }
    const QByteArray document = makeDocument(folder.path(), device.constData(), name.constData(),
                                             "0 0 1 setrgbcolor 0 0 200 200 rectfill showpage");
    QVERIFY(!document.isEmpty());
    Fixture f;
    QVERIFY(f.describe());

    QProcess ipptool;
    // ipptool runs in the folder with the adjusted copies, so the suite is found there by its bare
    // name and not in the system's directory.
    ipptool.setWorkingDirectory(folder.path());
    ipptool.setProcessChannelMode(QProcess::MergedChannels);
    ipptool.start(QStringLiteral("ipptool"), {QStringLiteral("-V"), QStringLiteral("2.0"), QStringLiteral("-tf"),
                                               QString::fromUtf8(document), QString::fromUtf8(f.uri()),
                                               QStringLiteral("ipp-everywhere.test")});
    QVERIFY(ipptool.waitForStarted());
    // Waiting on the process itself would block this thread and the service's event loop with it,
    // and ipptool would get no answers. The suite has five minutes.
    QVERIFY(QTest::qWaitFor([&] { return ipptool.state() == QProcess::NotRunning; }, 300000));
    const QByteArray output = ipptool.readAll();
    QVERIFY2(ipptool.exitCode() == 0 && !output.contains("[FAIL]"), output.constData());
    // Guards against a run that ends well because it tested next to nothing.
    QVERIFY(output.count("[PASS]") >= 30);
    // The documents of its Print-Job and Send-Document tests reached the
    // queue as they were sent.
    QVERIFY(PrivateCups::waitIdle(Printer));
    // The output holds what the last job left there, so the queue has to be idle before it is
    // compared.
    QCOMPARE(readFile(PrivateCups::outputPath(Printer)), readFile(QString::fromUtf8(document)));
}

void TestIppPrinter::documentArrivesUnchanged_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("compression"); // IPP compression of the document
    QTest::addColumn<bool>("chunks");
    QTest::addColumn<bool>("createJob");
    QTest::newRow("length") << QByteArray() << QByteArray() << false << false;
    QTest::newRow("chunked") << QByteArray() << QByteArray() << true << false;
    QTest::newRow("Content-Encoding gzip") << QByteArray("Content-Encoding: gzip\r\n") << QByteArray() << false << false;
    QTest::newRow("Content-Encoding deflate chunked")
        << QByteArray("Content-Encoding: deflate\r\n") << QByteArray() << true << false;
    QTest::newRow("compression gzip") << QByteArray() << QByteArray("gzip") << false << false;
    QTest::newRow("compression deflate") << QByteArray() << QByteArray("deflate") << true << false;
    QTest::newRow("Expect 100-continue") << QByteArray("Expect: 100-continue\r\n") << QByteArray() << false << false;
    QTest::newRow("Create-Job and Send-Document") << QByteArray() << QByteArray() << false << true;
}

void TestIppPrinter::documentArrivesUnchanged()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, compression);
    QFETCH(bool, chunks);
    QFETCH(bool, createJob);
    Fixture f;
    QVERIFY(f.describe());
    PrivateCups::clearOutput(Printer);
    const QByteArray document = "\x1b%-12345X@PJL ENTER LANGUAGE=PCL\r\n" + randomBytes(300000, 7);

    int jobId = 0;
    IppMessage print = request(IppOperation::PrintJob, f.uri());
    if (createJob) {
        const IppMessage created =
            ippOf(exchange(f.port, post(IppWriter::write(request(IppOperation::CreateJob, f.uri())))));
        QCOMPARE(created.code, std::uint16_t(IppStatus::Ok));
        jobId = jobIdOf(created);
        QVERIFY(jobId > 0);
        print = request(IppOperation::SendDocument, f.uri());
        print.groups.front().add("job-id", IppValue::integer(jobId));
        print.groups.front().add("last-document", IppValue::boolean(true));
    }
    print.groups.front().add("document-format", IppValue::mimeType("application/octet-stream"));
    QByteArray data = document;
    if (!compression.isEmpty()) {
        print.groups.front().add("compression", IppValue::keyword(compression));
        data = gzip(document, compression == "gzip" ? 31 : 15);
    }
    QByteArray body = IppWriter::write(print) + data;
    if (headers.contains("gzip"))
        body = gzip(body, 31);
    else if (headers.contains("deflate"))
        body = gzip(body, 15);
    const QByteArray bytes = chunks
        ? "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\nConnection: close\r\n"
              + headers + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 7000)
        : post(body, headers);

    int status = 0;
    const QByteArray reply = exchange(f.port, bytes);
    const IppMessage response = ippOf(reply, &status);
    QCOMPARE(status, 200);
    if (headers.contains("100-continue"))
        QVERIFY(reply.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200"));
    // Answered the way it was asked: in chunks to a chunked request.
    const qsizetype answerAt = reply.indexOf("HTTP/1.1 200");
    const QByteArray answerHead = reply.mid(answerAt, reply.indexOf("\r\n\r\n", answerAt) - answerAt);
    QCOMPARE(answerHead.contains("\r\nTransfer-Encoding: chunked"), chunks);
    QCOMPARE(answerHead.contains("\r\nContent-Length: "), !chunks);
    QCOMPARE(response.code, std::uint16_t(IppStatus::Ok));
    QVERIFY(jobIdOf(response) > 0);
    if (createJob)
        QCOMPARE(jobIdOf(response), jobId);
    QVERIFY(PrivateCups::waitForOutput(Printer, document));
    // The printer follows the job to its end at the spooler.
    QVERIFY(QTest::qWaitFor([&] { return jobState(f.port, f.uri(), jobIdOf(response)) == 9; }, 20000));

    // The job log names the IPP job and its format before the job's own
    // line, and the jobs window reads the job back as printed.
    const QList<QByteArray> log = jobLogWithoutOutcomes();
    const qsizetype ippLine =
        log.indexOf(Msg::ippJob(jobIdOf(response), "application/octet-stream", "127.0.0.1", f.port, Printer));
    QVERIFY2(ippLine >= 0, log.join('\n').constData());
    QCOMPARE(log.value(ippLine + 1), jobLine(f.port, Printer, document.size()));
    const std::vector<JobRecord> records = JobRecord::fromLogs(readFile(QString::fromLatin1(Msg::JobLogFile)),
                                                               readFile(QString::fromLatin1(Msg::ErrorLogFile)));
    QCOMPARE(records.size(), std::size_t(1));
    QCOMPARE(records.front().printer, Printer);
    QCOMPARE(records.front().size, std::uint64_t(document.size()));
    QVERIFY(records.front().printed);
}

void TestIppPrinter::cutUploadPrintsNothing_data()
{
    QTest::addColumn<bool>("chunks");
    QTest::addColumn<bool>("gzipped");
    QTest::newRow("before Content-Length") << false << false;
    QTest::newRow("chunked without its last chunk") << true << false;
    QTest::newRow("gzip stream cut") << false << true;
}

void TestIppPrinter::cutUploadPrintsNothing()
{
    QFETCH(bool, chunks);
    QFETCH(bool, gzipped);
    Fixture f;
    QVERIFY(f.describe());
    PrivateCups::clearOutput(Printer);
    const QList<int> completedBefore = PrivateCups::completedJobs(Printer);
    IppMessage print = request(IppOperation::PrintJob, f.uri());
    print.groups.front().add("document-format", IppValue::mimeType("application/octet-stream"));
    const QByteArray document = randomBytes(200000, 3);
    QByteArray bytes;
    if (gzipped) {
        print.groups.front().add("compression", IppValue::keyword("gzip"));
        const QByteArray whole = IppWriter::write(print) + gzip(document, 31);
        // The body's length is what is sent; the gzip stream inside it ends early.
        bytes = post(whole.first(whole.size() - 100));
    } else if (chunks) {
        bytes = "POST /ipp/print HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\n"
            + chunked(IppWriter::write(print) + document, 5000, false);
    } else {
        bytes = post(IppWriter::write(print) + document);
        bytes.chop(1000);
    }
    ClientOptions options;
    options.waitForReply = gzipped;
    auto sent = sendAsync(f.port, bytes, options);
    const QByteArray reply = await(sent);
    if (gzipped)
        QCOMPARE(ippOf(reply).code, std::uint16_t(IppStatus::CompressionError));
    // The job the request made is aborted. What had gone on to the
    // spooler is given up there, never finished: nothing printed.
    QVERIFY(QTest::qWaitFor([&] { return jobState(f.port, f.uri(), 1) == 8; }, 10000));
    const auto givenUp = [] {
        for (const QByteArray &line : errorLog())
            if (line.contains(" - the document for " + Printer + " ended early after "))
                return true;
        return false;
    };
    QVERIFY(QTest::qWaitFor(givenUp, 10000));
    QVERIFY(PrivateCups::waitIdle(Printer));
    QCOMPARE(PrivateCups::completedJobs(Printer), completedBefore);
    QVERIFY(readFile(PrivateCups::outputPath(Printer)).isEmpty());
}

// A document is with the spooler while it still arrives, not first kept
// whole: with half of it sent (and the client waiting) the scheduler has its
// job, and the document prints once it has ended, unchanged.
void TestIppPrinter::documentGoesOnAsItArrives()
{
    Fixture f;
    QVERIFY(f.describe());
    PrivateCups::clearOutput(Printer);
    const int before = PrivateCups::jobCount(Printer);
    IppMessage print = request(IppOperation::PrintJob, f.uri());
    print.groups.front().add("document-format", IppValue::mimeType("application/octet-stream"));
    const QByteArray document = randomBytes(2 * 1024 * 1024, 11);
    const QByteArray bytes = post(IppWriter::write(print) + document);

    std::promise<void> secondHalf;
    auto secondHalfSent = qScopeGuard([&] { secondHalf.set_value(); });
    auto client = std::async(std::launch::async, [port = f.port, &bytes, go = secondHalf.get_future()] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return QByteArray("<no connection>");
        const auto sendAll = [&socket](QByteArrayView part) {
            socket.write(part.data(), part.size());
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(10000)) {
            }
        };
        sendAll(QByteArrayView(bytes).first(bytes.size() / 2));
        go.wait_for(std::chrono::seconds(60));
        sendAll(QByteArrayView(bytes).sliced(bytes.size() / 2));
        QByteArray reply;
        while (socket.waitForReadyRead(30000))
            reply += socket.readAll();
        return reply;
    });
    QVERIFY2(QTest::qWaitFor([&] { return PrivateCups::jobCount(Printer) > before; }, 20000),
             "the scheduler had no job while half the document was sent");
    secondHalfSent.dismiss();
    secondHalf.set_value();
    QVERIFY(QTest::qWaitFor([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                            60000));
    QCOMPARE(ippOf(client.get()).code, std::uint16_t(IppStatus::Ok));
    QVERIFY(PrivateCups::waitForOutput(Printer, document));
    QCOMPARE(PrivateCups::jobCount(Printer), before + 1);
}

// Once the spooler's line reads a document, it streams: the client can send
// only a few MiB ahead of what the spooler takes, rather than the service
// taking all of it into a file. With the scheduler frozen mid-document the
// client's sending stalls; thawed, the document prints unchanged.
void TestIppPrinter::documentGoesAtTheSpoolersPace()
{
    Fixture f;
    QVERIFY(f.describe());
    PrivateCups::clearOutput(Printer);
    const int before = PrivateCups::jobCount(Printer);
    IppMessage print = request(IppOperation::PrintJob, f.uri());
    print.groups.front().add("document-format", IppValue::mimeType("application/octet-stream"));
    constexpr qsizetype MiB = 1024 * 1024;
    // What may pass the frozen scheduler all the same: the kernel's buffers
    // of the client's send and of the service's receive (autotuned up to
    // their limits), the stream's window, and a few MiB on the way to the
    // scheduler. The document is larger by far.
    const auto kernelLimit = [](const char *file) {
        const QList<QByteArray> values = readFile(QString::fromLatin1(file)).simplified().split(' ');
        return values.size() == 3 ? values[2].toLongLong() : 0;
    };
    const qint64 mayPass = kernelLimit("/proc/sys/net/ipv4/tcp_rmem") + kernelLimit("/proc/sys/net/ipv4/tcp_wmem")
        + qint64(DocumentFeed::StreamWindow) + 8 * MiB;
    const QByteArray document = randomBytes(16 * MiB + mayPass + 16 * MiB, 12);
    const QByteArray bytes = post(IppWriter::write(print) + document);
    const QDir spool(PrivateCups::dir() + QStringLiteral("/spool"));

    // The service runs on this thread's event loop: the client sends
    // without blocking, the loop turning while the socket is full.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(f.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    QVERIFY(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0);
    qsizetype sent = 0;
    // Sends up to `upTo` bytes; stops there, or after `patience` without
    // the socket taking a byte.
    const auto sendUpTo = [&](qsizetype upTo, std::chrono::milliseconds patience) {
        QElapsedTimer quiet;
        quiet.start();
        while (sent < upTo && !quiet.hasExpired(patience.count())) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(std::min<qsizetype>(upTo - sent, MiB)),
                                     MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                quiet.restart();
            } else {
                QTest::qWait(5);
            }
        }
    };

    sendUpTo(16 * MiB, std::chrono::seconds(30));
    QCOMPARE(sent, 16 * MiB);
    QVERIFY2(QTest::qWaitFor([&] { return PrivateCups::jobCount(Printer) > before; }, 20000),
             "the scheduler had no job");
    // The line has caught up with what came before it read: the scheduler's
    // copy of the document is (nearly) as long as what was sent.
    const auto spooled = [&] {
        // The scheduler receives a document into a file named by eight hex
        // digits, renamed once the request is complete.
        static const QRegularExpression incoming(QStringLiteral("^[0-9a-f]{8}$"));
        qint64 largest = 0;
        for (const QFileInfo &file : spool.entryInfoList(QDir::Files))
            if (incoming.match(file.fileName()).hasMatch())
                largest = std::max(largest, file.size());
        return largest;
    };
    QVERIFY2(QTest::qWaitFor([&] { return spooled() >= 12 * MiB; }, 30000), "the scheduler did not get the document");

    const pid_t cupsd = pid_t(readFile(PrivateCups::dir() + QStringLiteral("/cupsd.pid")).trimmed().toInt());
    QVERIFY(cupsd > 0);
    QCOMPARE(::kill(cupsd, SIGSTOP), 0);
    auto thaw = qScopeGuard([cupsd] { ::kill(cupsd, SIGCONT); });
    const qsizetype frozenAt = sent;
    sendUpTo(bytes.size(), std::chrono::seconds(2));
    // What the client got rid of with the spooler taking nothing: the
    // buffers on the way, not the rest of the document.
    QVERIFY2(sent - frozenAt <= mayPass,
             (QByteArray::number(sent - frozenAt) + " sent, " + QByteArray::number(mayPass) + " may pass").constData());
    thaw.dismiss();
    QCOMPARE(::kill(cupsd, SIGCONT), 0);

    sendUpTo(bytes.size(), std::chrono::seconds(30));
    QCOMPARE(sent, bytes.size());
    QByteArray reply;
    QVERIFY(QTest::qWaitFor([&] {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            reply.append(buffer, n);
        return n == 0; // the answer, then the close (Connection: close)
    }, 60000));
    QCOMPARE(ippOf(reply).code, std::uint16_t(IppStatus::Ok));
    QVERIFY(PrivateCups::waitForOutput(Printer, document, std::chrono::seconds(60)));
    QCOMPARE(PrivateCups::jobCount(Printer), before + 1);
}

// An ippStatus of -1 marks a request refused by HTTP itself, with no IPP answer to check. Where
// HTTP had nothing to object to, its status is 200 and the refusal is in the IPP message.
void TestIppPrinter::badRequestsPrintNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("ippStatus");
    const QByteArray head = "POST /ipp/print HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\n";
    QTest::newRow("HTTP/1.2") << QByteArray("POST /ipp/print HTTP/1.2\r\n\r\n") << 505 << -1;
    QTest::newRow("header without colon") << head + "Broken header\r\n\r\n" << 400 << -1;
    // Longer than a target may be, yet short enough for a request line (a
    // longer line is no request, and prints as a raw job).
    QTest::newRow("target too long") << "POST /" + QByteArray(4100, 'a') + " HTTP/1.1\r\n\r\n" << 414 << -1;
    QTest::newRow("length and chunked")
        << head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" << 400 << -1;
    QTest::newRow("unknown transfer coding") << head + "Transfer-Encoding: gzip\r\n\r\n" << 400 << -1;
    QTest::newRow("not IPP") << QByteArray("POST /ipp/print HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi")
                             << 415 << -1;
    QTest::newRow("other path") << QByteArray("POST /admin HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 404 << -1;
    QTest::newRow("PUT") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 405 << -1;
    // A header, the operation group's tag, a value tag and then the first half of a two-byte name
    // length. The HTTP body is complete, so waiting for more cannot help, and the printer has to
    // answer BadRequest.
    const QByteArray garbage("\x02\x00\x00\x02\x00\x00\x00\x01\x01\x47\x00", 11);
    QTest::newRow("IPP cut inside its attributes") << post(garbage) << 200 << int(IppStatus::BadRequest);
    // The rows are built before there is a Fixture, so the address has no port in it.
    IppMessage wrongFormat = request(IppOperation::PrintJob, "ipp://127.0.0.1/ipp/print");
    wrongFormat.groups.front().add("document-format", IppValue::mimeType("application/x-unknown"));
    QTest::newRow("format not offered") << post(IppWriter::write(wrongFormat) + "data") << 200
                                        << int(IppStatus::DocumentFormatNotSupported);
    // 70 values of 1000 bytes make more than 70000 bytes of attributes. The request is sound
    // otherwise, so it must be refused for its size and not as a bad one.
    IppMessage big = request(IppOperation::GetPrinterAttributes, "ipp://127.0.0.1/ipp/print");
    for (int i = 0; i < 70; ++i)
        big.groups.front().add("x" + QByteArray::number(i), IppValue::text(QByteArray(1000, 't')));
    QTest::newRow("attributes beyond the limit") << post(IppWriter::write(big)) << 200
                                                 << int(IppStatus::RequestEntityTooLarge);
}

void TestIppPrinter::badRequestsPrintNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, httpStatus);
    QFETCH(int, ippStatus);
    Fixture f;
    QVERIFY(f.describe());
    const int before = PrivateCups::jobCount(Printer);
    int status = 0;
    const QByteArray reply = exchange(f.port, bytes);
    const IppMessage response = ippOf(reply, &status);
    QCOMPARE(status, httpStatus);
    if (ippStatus >= 0)
        QCOMPARE(int(response.code), ippStatus);
    // Leaves time for a wrongly accepted job to show up in the queue before it is counted.
    QTest::qWait(300);
    QCOMPARE(PrivateCups::jobCount(Printer), before);
}

void TestIppPrinter::rawJobsAndPageStayAsTheyWere()
{
    Fixture f;
    // Bytes that begin like a request but are none go to the printer as
    // they are, like any raw job.
    for (const QByteArray &job : {QByteArray("POSTSCRIPT is not a method\r\n"), QByteArray("POST /x HTTP/1.1 and more"),
                                  QByteArray("%!PS-Adobe-3.0\n%%EOF\n"), QByteArray("post /ipp/print HTTP/1.1\r\n\r\n"),
                                  QByteArray("POST /ipp/print HTTP/2.0\r\n\r\n")}) {
        auto sent = sendAsync(f.port, job);
        await(sent);
        // Waiting for each job's output before the next is sent keeps a later one from replacing
        // what is being compared.
        QVERIFY2(PrivateCups::waitForOutput(Printer, job), job.constData());
    }
    // The page is the page.
    const QByteArray page = exchange(f.port, "GET / HTTP/1.1\r\n\r\n");
    QVERIFY(page.startsWith("HTTP/1."));
    QVERIFY(page.contains(Printer));
}

// printer-icons names PNG icons of 48, 128 and 512 pixels that a GET of
// each gets, on a connection of its own or after an IPP request.
void TestIppPrinter::iconsAreServed()
{
    Fixture f;
    IppMessage ask = request(IppOperation::GetPrinterAttributes, f.uri());
    ask.groups.front().add("requested-attributes", IppValue::keyword("printer-icons"));
    const IppMessage described = ippOf(exchange(f.port, post(IppWriter::write(ask))));
    const IppAttribute *icons = described.find(IppTag::PrinterGroup, "printer-icons");
    QVERIFY(icons);
    QCOMPARE(icons->values.size(), 3u);
    const QList<quint32> sizes{48, 128, 512};
    for (int i = 0; i < 3; ++i) {
        const QByteArray uri = icons->values[std::size_t(i)].toString();
        const QByteArray path = uri.mid(uri.indexOf('/', 7));
        QCOMPARE(path, "/icon-" + QByteArray::number(sizes[i]) + ".png");
        // The first round sends the GET alone, the second puts an IPP request before it.
        // Connection: close is taken out of that request, or the printer would hang up before it
        // came to the GET.
        for (const QByteArray &before : {QByteArray(), post(IppWriter::write(ask)).replace("Connection: close\r\n", "")}) {
            const QByteArray reply = exchange(f.port, before + "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
            // On a shared connection the IPP answer comes first, so the icon's is the last one in
            // the reply.
            const qsizetype at = reply.lastIndexOf("HTTP/1.1 200 OK");
            QVERIFY(at >= 0);
            QVERIFY(reply.indexOf("Content-Type: image/png", at) > at);
            const QByteArray png = reply.mid(reply.indexOf("\r\n\r\n", at) + 4);
            QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
            // IHDR: the width and the height, big-endian, from byte 16.
            QCOMPARE(qFromBigEndian<quint32>(png.constData() + 16), sizes[i]);
            QCOMPARE(qFromBigEndian<quint32>(png.constData() + 20), sizes[i]);
        }
    }
}

void TestIppPrinter::formatsAreWhatTheQueueTakes_data()
{
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QByteArrayList>("formats");
    QTest::newRow("queue with a driver") << false
                                         << QByteArrayList{"application/octet-stream", "application/pdf", "image/jpeg",
                                                           "image/pwg-raster", "image/urf"};
    QTest::newRow("raw queue") << true << QByteArrayList{"application/octet-stream"};
}

// The printer offers what its queue converts, and its own bytes always; a
// raw queue converts nothing, so a phone's JPEG is refused there instead of
// reaching the printer as bytes it cannot read. It names its page.
void TestIppPrinter::formatsAreWhatTheQueueTakes()
{
    QFETCH(bool, raw);
    QFETCH(QByteArrayList, formats);
    const QByteArray rawQueue = "vellomar-raw";
    const QString socket = PrivateCups::dir() + QStringLiteral("/cups.sock");
    const auto lpadmin = [&](const QStringList &arguments) {
        return runTool(QStringLiteral("/usr/sbin/lpadmin"), QStringList{QStringLiteral("-h"), socket} + arguments);
    };
    if (raw) {
        // No PPD and no model: the scheduler passes the bytes on as they are.
        const QString device = QStringLiteral("file://") + PrivateCups::outputPath(rawQueue);
        const QByteArray failed = lpadmin({QStringLiteral("-p"), QString::fromLatin1(rawQueue), QStringLiteral("-E"),
                                           QStringLiteral("-v"), device});
        QVERIFY2(failed.isEmpty(), failed.constData());
    }
    const auto removeQueue = qScopeGuard([&] {
        if (raw)
            lpadmin({QStringLiteral("-x"), QString::fromLatin1(rawQueue)});
    });
    Fixture f(raw ? rawQueue : Printer);
    QVERIFY(f.describe());

    IppMessage ask = request(IppOperation::GetPrinterAttributes, f.uri());
    ask.groups.front().add("requested-attributes", IppValue::keyword("all"));
    const IppMessage description = ippOf(exchange(f.port, post(IppWriter::write(ask))));
    QCOMPARE(description.code, std::uint16_t(IppStatus::Ok));
    const IppAttribute *supported = description.find(IppTag::PrinterGroup, "document-format-supported");
    QVERIFY(supported);
    QByteArrayList offered;
    for (const IppValue &value : supported->values)
        offered << value.toString();
    std::sort(offered.begin(), offered.end());
    QCOMPARE(offered, formats);
    const IppAttribute *moreInfo = description.find(IppTag::PrinterGroup, "printer-more-info");
    QVERIFY(moreInfo);
    QCOMPARE(moreInfo->first().toString(), "http://127.0.0.1:" + QByteArray::number(f.port) + "/");
    // The page names the IPP printer by the way the browser came (this
    // computer's name for a bare GET), and what a raw queue cannot take.
    const QByteArray note = raw ? " (the printer's own language only: the queue has no driver)" : "";
    const QByteArray page = exchange(f.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.port)
                                                 + "\r\nConnection: close\r\n\r\n");
    QVERIFY2(page.contains("<b>printer:</b> " + f.printer + "<br>"), page.constData());
    QVERIFY2(page.contains("<br><b>IPP printer:</b> " + f.uri() + note + "<hr></Html>"), page.constData());
    const QByteArray barePage = exchange(f.port, "GET / HTTP/1.0\r\n\r\n");
    const QByteArray byName = "<br><b>IPP printer:</b> ipp://" + QSysInfo::machineHostName().toUtf8() + ":"
        + QByteArray::number(f.port) + "/ipp/print" + note + "<hr></Html>";
    QVERIFY2(barePage.contains(byName), barePage.constData());
    const IppAttribute *uris = description.find(IppTag::PrinterGroup, "printer-uri-supported");
    QVERIFY(uris);
    QCOMPARE(uris->first().toString(), f.uri());
    // A Host that names a port (one forwarded to ours) is the way back.
    const QByteArray body = IppWriter::write(ask);
    const IppMessage forwarded = ippOf(exchange(
        f.port, "POST /ipp/print HTTP/1.1\r\nHost: router.local:8631\r\nContent-Type: application/ipp\r\n"
                "Connection: close\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body));
    moreInfo = forwarded.find(IppTag::PrinterGroup, "printer-more-info");
    QVERIFY(moreInfo);
    QCOMPARE(moreInfo->first().toString(), QByteArray("http://router.local:8631/"));

    if (!raw)
        return;
    const int before = PrivateCups::jobCount(rawQueue);
    IppMessage print = request(IppOperation::PrintJob, f.uri());
    print.groups.front().add("document-format", IppValue::mimeType("image/jpeg"));
    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(print) + "\xff\xd8\xff\xe0 not for this queue"))).code,
             std::uint16_t(IppStatus::DocumentFormatNotSupported));
    QCOMPARE(PrivateCups::jobCount(rawQueue), before);
}

void TestIppPrinter::keptAliveConnectionTakesRequestAfterRequest()
{
    Fixture f;
    QVERIFY(f.describe());
    // All three requests go out together, without waiting for answers in between. Just the last
    // asks to close the connection, so the earlier two must leave it open.
    QByteArray bytes;
    for (int i = 0; i < 3; ++i) {
        IppMessage m = request(IppOperation::GetPrinterAttributes, f.uri());
        m.requestId = 100 + i;
        m.groups.front().add("requested-attributes", IppValue::keyword("printer-state"));
        const QByteArray body = IppWriter::write(m);
        bytes += "POST /ipp/print HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n" + (i == 2 ? "Connection: close\r\n" : "") + "\r\n" + body;
    }
    const QByteArray reply = exchange(f.port, bytes);
    QCOMPARE(reply.count("HTTP/1.1 200 OK"), 3);
    // Each answer carries its own request's id, in order.
    qsizetype at = 0;
    for (int i = 0; i < 3; ++i) {
        // Steps from answer to answer: past the blank line that ends the headers, then past the
        // IPP message by what the reader consumed. The next search thus starts at the following
        // answer's headers and not inside binary data.
        at = reply.indexOf("\r\n\r\n", at) + 4;
        const IppReader::Result read = IppReader::read(QByteArrayView(reply).sliced(at));
        QCOMPARE(read.status, IppReader::Status::Complete);
        QCOMPARE(read.message.requestId, 100 + i);
        QVERIFY(read.message.find(IppTag::PrinterGroup, "printer-state"));
        at += read.consumed;
    }
}

// A kept-alive connection that sends no next request is closed after the
// idle limit, like a silent raw one: an answered client cannot hold a
// connection for ever. Until then it may ask again.
void TestIppPrinter::keptAliveConnectionSilentBetweenRequestsEnds()
{
    constexpr int LimitMs = 1500;
    ClientConnection::setIdleLimit(std::chrono::milliseconds(LimitMs));
    const auto restore = qScopeGuard([] { ClientConnection::setIdleLimit(ClientConnection::DefaultIdleLimit); });
    Fixture f;
    QVERIFY(f.describe());
    IppMessage m = request(IppOperation::GetPrinterAttributes, f.uri());
    m.groups.front().add("requested-attributes", IppValue::keyword("printer-state"));
    const QByteArray body = IppWriter::write(m);
    const QByteArray ask = "POST /ipp/print HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, f.port);
    QTRY_VERIFY(client.state() == QAbstractSocket::ConnectedState);
    QByteArray received;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
    for (int i = 0; i < 3; ++i) {
        // Each next request comes after most of the limit, the two together
        // after more than it: each request starts it again.
        if (i > 0)
            QTest::qWait(LimitMs * 2 / 3);
        client.write(ask);
        QTRY_COMPARE_WITH_TIMEOUT(received.count("HTTP/1.1 200 OK"), i + 1, 10000);
    }
    QElapsedTimer silent;
    silent.start();
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 10 * LimitMs);
    QVERIFY2(silent.elapsed() >= LimitMs / 2, QByteArray::number(silent.elapsed()).constData());
    QCOMPARE(received.count("HTTP/1.1 "), 3); // closed without a word
}

// CUPS as a client machine's spooler, with a queue made driverless from
// what the printer says of itself (lpadmin -m everywhere): a two-page PDF
// and a JPEG reach the shared printer's queue with their pages.
void TestIppPrinter::cupsPrintsThroughItDriverless()
{
    const QString script = QStringLiteral(VELLOMAR_SOURCE_DIR "/scripts/private-cups.sh");
    QTemporaryDir folder;
    QTemporaryDir clientCups;
    // The scheduler's user (lp) must be able to enter it.
    QFile::setPermissions(clientCups.path(), QFile::permissions(clientCups.path()) | QFileDevice::ExeOther
                                                 | QFileDevice::ReadOther);
    const QString clientDir = clientCups.path() + QStringLiteral("/cups");
    QVERIFY(QProcess::execute(script, {QStringLiteral("start"), clientDir}) == 0);
    const auto stopClient = qScopeGuard([&] { QProcess::execute(script, {QStringLiteral("stop"), clientDir}); });
    const QString socket = clientDir + QStringLiteral("/cups.sock");
    const QByteArray pdf = makeDocument(folder.path(), "pdfwrite", "two.pdf",
                                        "/Helvetica findfont 20 scalefont setfont 72 72 moveto (one) show showpage "
                                        "72 72 moveto (two) show showpage");
    const QByteArray jpeg = makeDocument(folder.path(), "jpeg", "photo.jpg",
                                         "1 0 0 setrgbcolor 0 0 200 200 rectfill showpage");
    QVERIFY(!pdf.isEmpty() && !jpeg.isEmpty());
    Fixture f;
    QVERIFY(f.describe());

    // lpadmin asks the printer for its attributes and makes the queue's
    // description from them; it waits for the answer, so not on this thread.
    auto lpadmin = std::async(std::launch::async, [&] {
        const QStringList arguments{QStringLiteral("-h"), socket, QStringLiteral("-p"), QStringLiteral("Shared"),
                                    QStringLiteral("-E"), QStringLiteral("-v"), QString::fromUtf8(f.uri()),
                                    QStringLiteral("-m"), QStringLiteral("everywhere")};
        return runTool(QStringLiteral("/usr/sbin/lpadmin"), arguments, 60000);
    });
    QVERIFY(QTest::qWaitFor([&] { return lpadmin.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                            90000));
    const QByteArray failed = lpadmin.get();
    QVERIFY2(failed.isEmpty(), failed.constData());

    const int before = PrivateCups::jobCount(Printer);
    for (const QByteArray &document : {pdf, jpeg}) {
        PrivateCups::clearOutput(Printer);
        QProcess lp;
        lp.start(QStringLiteral("lp"), {QStringLiteral("-h"), socket, QStringLiteral("-d"), QStringLiteral("Shared"),
                                        QString::fromUtf8(document)});
        QVERIFY(lp.waitForFinished(30000) && lp.exitCode() == 0);
        QVERIFY(QTest::qWaitFor([&] { return !readFile(PrivateCups::outputPath(Printer)).isEmpty(); }, 60000));
        QVERIFY(PrivateCups::waitIdle(Printer));
    }
    QCOMPARE(PrivateCups::jobCount(Printer), before + 2);
    // The last job is the photo, as the client sent it; the one before it
    // the PDF with both its pages.
    QVERIFY(readFile(PrivateCups::outputPath(Printer)).startsWith("\xff\xd8"));
    const QList<int> done = PrivateCups::completedJobs(Printer);
    QVERIFY(done.size() >= 2);
    const QString pdfCopy = folder.filePath(QStringLiteral("arrived.pdf"));
    writeFile(pdfCopy, PrivateCups::spooledJob(done.at(done.size() - 2)));
    QCOMPARE(Ghostscript::pages(pdfCopy, 10).size(), 2);
}

// A job not yet with the spooler is cancelled at once; one the spooler has
// is cancelled there, and said to be cancelled only once the spooler has
// done it; one that has printed can no longer be cancelled.
void TestIppPrinter::cancelIsTrueToWhatHappens()
{
    Fixture f;
    QVERIFY(f.describe());
    const IppMessage created = ippOf(exchange(f.port, post(IppWriter::write(request(IppOperation::CreateJob, f.uri())))));
    const int waiting = jobIdOf(created);
    QVERIFY(waiting > 0);
    IppMessage cancel = request(IppOperation::CancelJob, f.uri());
    cancel.groups.front().add("job-id", IppValue::integer(waiting));
    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(cancel)))).code, std::uint16_t(IppStatus::Ok));
    QCOMPARE(jobState(f.port, f.uri(), waiting), 7);
    // Its document, sent after all, goes nowhere.
    const int before = PrivateCups::jobCount(Printer);
    IppMessage send = request(IppOperation::SendDocument, f.uri());
    send.groups.front().add("job-id", IppValue::integer(waiting));
    send.groups.front().add("last-document", IppValue::boolean(true));
    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(send) + "late"))).code,
             std::uint16_t(IppStatus::NotPossible));

    // At the spooler: the queue is stopped, so the job waits there.
    const auto run = [](const char *program) {
        return runTool(QString::fromLatin1(program), {QString::fromLatin1(Printer)}).isEmpty();
    };
    QVERIFY(run("cupsdisable"));
    auto enabled = qScopeGuard([&] { run("cupsenable"); });
    PrivateCups::clearOutput(Printer);
    IppMessage print = request(IppOperation::PrintJob, f.uri());
    const int atSpooler = jobIdOf(ippOf(exchange(f.port, post(IppWriter::write(print) + "never printed"))));
    QVERIFY(atSpooler > 0);
    QCOMPARE(PrivateCups::jobCount(Printer), before + 1);
    cancel.groups.front().attributes.back() = IppAttribute("job-id", IppValue::integer(atSpooler));
    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(cancel)))).code, std::uint16_t(IppStatus::Ok));
    QVERIFY(QTest::qWaitFor([&] { return jobState(f.port, f.uri(), atSpooler) == 7; }, 20000));
    enabled.dismiss();
    QVERIFY(run("cupsenable"));
    QVERIFY(PrivateCups::waitIdle(Printer));
    QVERIFY(!readFile(PrivateCups::outputPath(Printer)).contains("never printed"));

    const QByteArray document = "printed before the cancel";
    const int printed = jobIdOf(ippOf(exchange(f.port, post(IppWriter::write(print) + document))));
    QVERIFY(printed > 0);
    QVERIFY(PrivateCups::waitForOutput(Printer, document));
    QVERIFY(QTest::qWaitFor([&] { return jobState(f.port, f.uri(), printed) == 9; }, 20000));
    cancel.groups.front().attributes.back() = IppAttribute("job-id", IppValue::integer(printed));
    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(cancel)))).code, std::uint16_t(IppStatus::NotPossible));
    QCOMPARE(jobState(f.port, f.uri(), printed), 9);
}

// Cancel-My-Jobs takes the asking user's jobs and no one else's; Close-Job
// ends a job that never got a document, once.
void TestIppPrinter::cancelMyJobsAndCloseJob()
{
    Fixture f;
    QVERIFY(f.describe());
    const auto create = [&](const QByteArray &user) {
        IppMessage m = request(IppOperation::CreateJob, f.uri());
        m.groups.front().attributes.back() = IppAttribute("requesting-user-name", IppValue::name(user));
        return jobIdOf(ippOf(exchange(f.port, post(IppWriter::write(m)))));
    };
    const int mine = create("tester");
    const int alsoMine = create("tester");
    const int theirs = create("someone else");
    QVERIFY(mine > 0 && alsoMine > 0 && theirs > 0);
    QCOMPARE(jobState(f.port, f.uri(), theirs), 3);

    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(request(IppOperation::CancelMyJobs, f.uri()))))).code,
             std::uint16_t(IppStatus::Ok));
    QCOMPARE(jobState(f.port, f.uri(), mine), 7);
    QCOMPARE(jobState(f.port, f.uri(), alsoMine), 7);
    QCOMPARE(jobState(f.port, f.uri(), theirs), 3);

    IppMessage close = request(IppOperation::CloseJob, f.uri());
    close.groups.front().add("job-id", IppValue::integer(theirs));
    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(close)))).code, std::uint16_t(IppStatus::Ok));
    QCOMPARE(jobState(f.port, f.uri(), theirs), 8);
    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(close)))).code, std::uint16_t(IppStatus::NotPossible));
    close.groups.front().attributes.back() = IppAttribute("job-id", IppValue::integer(theirs + 1000));
    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(close)))).code, std::uint16_t(IppStatus::NotFound));
}

void TestIppPrinter::identifyPrinterTellsTheOperator()
{
    Fixture f;
    FailureNotices notices(f.service, std::chrono::milliseconds(60000));
    // Set up before the request goes out, as the notice can arrive while exchange() is still
    // waiting for the reply.
    QSignalSpy told(&notices, &FailureNotices::notice);
    IppMessage identify = request(IppOperation::IdentifyPrinter, f.uri());
    identify.groups.front().add("message", IppValue::text("Anna's phone"));
    QCOMPARE(ippOf(exchange(f.port, post(IppWriter::write(identify)))).code, std::uint16_t(IppStatus::Ok));
    // The count comes first because wait() looks for a further signal and would run into its 5
    // seconds if the notice were already there.
    QVERIFY(told.count() == 1 || told.wait(5000));
    QCOMPARE(told.first().at(0).toByteArray(), Msg::identifyTitle());
    QCOMPARE(told.first().at(1).toByteArray(), Msg::identify(Printer, "Anna's phone"));
    QVERIFY(told.first().at(1).toByteArray().contains(Printer));
}

// A client that makes jobs and never sends their documents: each is aborted
// after the printer's wait, and no more than the printer keeps are made.
void TestIppPrinter::jobsWithoutDocumentsDoNotPileUp()
{
    Fixture f;
    // The table has a single entry, so the first server is the one for this printer. Its waiting
    // time can be changed while the service runs.
    IppPrinter &printer = *f.service.serverList().front()->ipp;
    const IppMessage first = ippOf(exchange(f.port, post(IppWriter::write(request(IppOperation::CreateJob, f.uri())))));
    QVERIFY(jobIdOf(first) > 0);
    // Shortened after the job was made, so the new wait has to apply to a job already waiting. 8
    // is aborted.
    printer.setDocumentWaitForTests(std::chrono::milliseconds(300));
    QVERIFY(QTest::qWaitFor([&] { return jobState(f.port, f.uri(), jobIdOf(first)) == 8; }, 5000));

    // An hour keeps the jobs below from being aborted while they are counted, which would make
    // room and let more through.
    printer.setDocumentWaitForTests(std::chrono::hours(1));
    int made = 0;
    IppMessage last;
    // One request more than the printer keeps: if it kept 10, 11 would be sent, the first 10
    // accepted and the last answered Busy.
    for (int i = 0; i <= IppPrinter::KeptJobs; ++i) {
        last = ippOf(exchange(f.port, post(IppWriter::write(request(IppOperation::CreateJob, f.uri())))));
        if (last.code == std::uint16_t(IppStatus::Ok))
            ++made;
    }
    // The aborted one made room; then as many as are kept, and no more.
    QCOMPARE(made, IppPrinter::KeptJobs);
    QCOMPARE(last.code, std::uint16_t(IppStatus::Busy));
}

namespace {
// The printer-uuid each port's printer gives now, through the program's own
// start (its table and the files beside it in the current folder).
QList<QByteArray> uuidsServed(CupsSpooler &spooler, const QList<quint16> &ports)
{
    PrintServer server{spooler};
    server.startUp();
    server.setServing(true);
    QList<QByteArray> uuids;
    for (const quint16 port : ports) {
        const QByteArray uri = "ipp://127.0.0.1:" + QByteArray::number(port) + "/ipp/print";
        IppMessage ask = request(IppOperation::GetPrinterAttributes, uri);
        ask.groups.front().add("requested-attributes", IppValue::string(IppTag::Keyword, "printer-uuid"));
        const IppMessage reply = ippOf(exchange(port, post(IppWriter::write(ask))));
        const IppAttribute *uuid = reply.find(IppTag::PrinterGroup, "printer-uuid");
        uuids.append(uuid ? uuid->first().toString() : QByteArray());
    }
    server.setServing(false);
    return uuids;
}
} // namespace

// A client that set the printer up knows it again after a restart: the uuid
// is written down beside the table at the first start and read back after,
// also when the name-based one would differ (another machine id, a restored
// backup). A folder that cannot be written costs a line, not the uuid.
void TestIppPrinter::uuidKeptBesideTheTable()
{
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler;
    const quint16 portA = freePort();
    quint16 portB = freePort();
    while (portB == portA)
        portB = freePort();
    writeFile(QStringLiteral("Vellomar.ini"), Printer + '=' + QByteArray::number(portA) + "\r\nvellomar-b="
                                                  + QByteArray::number(portB) + "\r\n");
    const QList<QByteArray> first = uuidsServed(spooler, {portA, portB});
    QCOMPARE(first.size(), 2);
    QVERIFY(first[0].startsWith("urn:uuid:") && first[1].startsWith("urn:uuid:"));
    QVERIFY(first[0] != first[1]);
    const QString uuidFile = QString::fromLatin1(Msg::PrinterUuidsFile);
    const QByteArray saved = readFile(uuidFile);
    QVERIFY2(saved.contains(first[0] + ' ' + QByteArray::number(portA) + ' ' + Printer + "\r\n"), saved.constData());
    QCOMPARE(uuidsServed(spooler, {portA, portB}), first);
    QCOMPARE(readFile(uuidFile), saved);

    // The file wins over the name-based uuid, and its other lines stay.
    const QByteArray other = "urn:uuid:6a1f3c4e-1111-4222-8333-944455566677";
    QByteArray edited = saved;
    edited.replace(first[0], other);
    edited.prepend("a line of a later version\r\n");
    writeFile(uuidFile, edited);
    QCOMPARE(uuidsServed(spooler, {portA, portB}), (QList<QByteArray>{other, first[1]}));
    QCOMPARE(readFile(uuidFile), edited);

    // A uuid that cannot be written down (a folder in the file's place)
    // still holds for the run, and each is said once.
    QVERIFY(QFile::remove(uuidFile));
    QVERIFY(QDir().mkdir(uuidFile));
    QCOMPARE(uuidsServed(spooler, {portA, portB}), first);
    QList<QByteArray> saidNotSaved;
    for (const QByteArray &line : errorLog()) {
        if (line.contains(Msg::PrinterUuidsFile))
            saidNotSaved.append(line);
    }
    QCOMPARE(saidNotSaved, (QList<QByteArray>{Msg::printerUuidNotSaved(Msg::PrinterUuidsFile, Printer, portA),
                                              Msg::printerUuidNotSaved(Msg::PrinterUuidsFile, "vellomar-b", portB)}));
}

// Builds a main() with an application object but no GUI, so the tests have an event loop and need
// no display.
QTEST_GUILESS_MAIN(TestIppPrinter)
#include "tst_ippprinter.moc"
