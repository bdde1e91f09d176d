// Fuzzes the connection handling over real loopback connections: a
// PrintService over a recording spooler listens on a local port, and each
// input becomes one client (or two at once) that sends chunks and closes.
//
// Input: byte 0 the mode; byte 1 a repeat count for the payload (0xA7 stands
// for 16384 and a limit of 6 MiB instead of 512 KiB, so that a job can
// outgrow what the socket reads ahead: an odd value, as the fuzzer is fond
// of 0xFF and big jobs are slow); byte 2 the number of chunk lengths that
// follow (mod 8); those lengths, each a byte shifted left by the mode's top
// 4 bits (at most 12); then the payload. The payload, repeated, is cut into
// the given chunks; what is left is one last chunk.
// Mode bits:
//   1  in step: each chunk is sent only once the service has read all before
//      it, so every chunk is one read of the service;
//   2  the client ends with a reset instead of an orderly close;
//   4  the service keeps a copy of each printed job ("SavePrn");
//   8  a second client, from 127.0.0.2, is connected at the same time and
//      sends the same chunks with every byte's bit 5 flipped ("GET" becomes
//      "get"), each chunk right after the first client's; the first client
//      closes first. The log lines of each are told apart by the address,
//      and the jobs by the order of the "Client:" lines.
//
// Bytes that open with an HTTP request line of another method (an IPP
// client's) are left out. For each client, let D be the bytes it sent and
// "a request" mean more than
// 3 bytes beginning with "GET". Whatever the timing:
// - D a request: nothing printed, the job log holds "GET from " + address, and
//   the reply is empty or the whole status page (or, for a GET of one of the
//   printer's icons, that icon);
// - otherwise: one job printed, equal to D, logged with its size and the
//   print result, and no reply;
// - a reset client: at most one job, a beginning of D that is no request,
//   and exactly one of a printed job or a logged request;
// - in step: the status page comes exactly when the first chunk holding
//   data is a request (and the client then stops sending);
// - with the copy on, the copy file holds the last job printed; without
//   it, or when nothing was printed, there is no copy file;
// - the error log stays empty and every connection is disposed of.

#include "FuzzCheck.h"

#include "net/DescriptorBudget.h"
#include "PrintService.h"
#include "printer/PrinterIcons.h"
#include "table/PrinterPortTable.h"
#include "net/ServerSocket.h"
#include "spool/Spooler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t MaxPayload = 8 * 1024;
constexpr std::size_t MaxSent = 512 * 1024;
// Above the 4 MiB a connection reads ahead of its job.
constexpr std::uint8_t BigJob = 0xA7;
constexpr std::size_t MaxBigSent = 6 * 1024 * 1024;
constexpr int MaxShift = 12;
// A chunk that the loopback carries in one segment.
constexpr qsizetype SmallChunk = 16 * 1024;
// Far above what a connection takes; reaching it is reported as a hang.
constexpr int StepTimeoutMs = 15000;

constexpr char PrinterName[] = "fuzz";

class RecordingSpooler : public PrintSpooler
{
public:
    QList<QByteArray> jobs;

    QList<QByteArray> installedPrinters() override { return {PrinterName}; }
    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView name, const JobCancel &) override
    {
        FUZZ_CHECK(name == PrinterName);
        return std::make_unique<Printer>(*this);
    }

private:
    class Printer : public SpoolerPrinter
    {
    public:
        explicit Printer(RecordingSpooler &s) : m_s(s) {}
        bool startDocument(const DocumentInfo &) override { return true; }
        bool startPage() override { return true; }
        bool writeData(const char *data, std::uint64_t count, std::uint64_t *written) override
        {
            m_s.jobs << QByteArray(data, static_cast<qsizetype>(count));
            *written = count;
            return true;
        }
        bool endPage() override { return true; }
        bool endDocument() override { return true; }

    private:
        RecordingSpooler &m_s;
    };
};

struct Harness
{
    RecordingSpooler spooler;
    PrintService service{spooler};
    PrinterPortTable table;
    QTimer tick; // wakes the event loop while waiting
    int port = 0;
    int listenerDescriptors = 0; // the budget's count with no connection open
    QList<QPointer<ClientConnection>> accepted;
};

Harness *h = nullptr;

// The second client of an input sends its bytes with this xor'ed in.
constexpr char SecondClientFlip = 0x20;

bool isRequest(const QByteArray &bytes)
{
    return bytes.size() > 3 && bytes.startsWith("GET");
}

// An RFC 9110 token character, what a method is made of.
bool isMethodChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Whether the bytes open with an HTTP/1.x request line of a method other
// than GET (at most 4160 bytes with its line end; the target any visible
// byte, obs-text included): such a connection is an IPP client's, which
// tst_ippprinter and fuzz_http cover.
bool opensOtherRequest(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0 || end + 1 > 4160)
        return false;
    QByteArray line = bytes.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[0] == "GET" || parts[1].isEmpty())
        return false;
    for (char c : parts[0])
        if (c == '\0' || !isMethodChar(c))
            return false;
    for (char c : parts[1])
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f')
            return false;
    return parts[2].size() == 8 && parts[2].startsWith("HTTP/1.") && parts[2][7] >= '0' && parts[2][7] <= '9';
}

// Runs the event loop, disposing of deleted objects too, until done() holds.
void pumpUntil(const std::function<bool()> &done, const char *what)
{
    const QDeadlineTimer deadline(StepTimeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            fuzzFail("the service did not get on", __FILE__, __LINE__, what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QByteArray takeFile(const char *name)
{
    QFile file(QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    file.close();
    file.remove();
    return bytes;
}

// The texts of the job log's lines, timestamps cut off ("C" time format:
// the timestamp holds no "-").
QList<QByteArray> takeLogTexts(const char *name)
{
    QList<QByteArray> texts;
    for (const QByteArray &line : takeFile(name).split('\n')) {
        if (line.isEmpty())
            continue;
        FUZZ_CHECK_MSG(line.endsWith('\r'), shown(line));
        texts << line.mid(line.indexOf('-') + 1).chopped(1);
    }
    return texts;
}

// A GET whose first bytes name one of the printer's icons may get the icon
// instead of the page (when its first read held the whole name).
bool isIconFor(const QByteArray &reply, const QByteArray &sent)
{
    const QByteArray icon = PrinterIcons::reply(PrinterIcons::targetOf(sent.left(64)));
    return !icon.isEmpty() && reply == icon;
}

bool isStatusPage(const QByteArray &reply)
{
    const qsizetype headerEnd = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.0 200 OK\r\n") || headerEnd < 0)
        return false;
    const QByteArray body = reply.mid(headerEnd + 4);
    return reply.left(headerEnd).contains("\r\nContent-Length: " + QByteArray::number(body.size()))
        && body.startsWith("<Html>")
        && body.contains(QByteArray("<b>printer:</b> ") + PrinterName + "<br><b>port:</b> "
                         + QByteArray::number(h->port) + "<br><b>state:</b> unknown<br><b>IPP printer:</b> ipp://")
        && body.endsWith("/ipp/print<hr></Html>"); // by the request's Host, or this computer's name
}

void startService()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::AnyIPv4, 0))
            continue;
        h->port = probe.serverPort();
        probe.close();
        h->table.replaceEntries({QByteArray(PrinterName) + "=" + QByteArray::number(h->port)});
        h->service.StartService(h->table);
        if (h->service.isRunning() && h->service.serverList().front()->socket->isActive())
            break;
        h->service.StopService();
        h->port = 0;
    }
    FUZZ_CHECK(h->port != 0);
    h->listenerDescriptors = DescriptorBudget::instance().inUse();
    ServerSocket *listener = h->service.serverList().front()->socket.get();
    QObject::connect(listener, &ServerSocket::clientConnect,
                     [](ClientConnection *c) { h->accepted.append(c); });
    takeFile("VellomarJob.log"); // the start line
}

struct Client
{
    int fd = -1;
    QByteArray reply;
    bool ended = false; // the service closed its side, or reset

    void connectTo(int port, const char *from)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(fd >= 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        FUZZ_CHECK(::inet_pton(AF_INET, from, &local.sin_addr) == 1);
        FUZZ_CHECK_MSG(::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0, std::strerror(errno));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        FUZZ_CHECK_MSG(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0,
                       std::strerror(errno));
        FUZZ_CHECK(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0);
    }

    // Takes what the service sent; true once it will send no more.
    bool drain()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                reply.append(buf, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                ended = true;
            return ended;
        }
    }

    // Sends the bytes while the service runs; the count taken, short when
    // the service closed the connection first.
    std::size_t sendAll(const char *data, std::size_t size)
    {
        std::size_t done = 0;
        pumpUntil([&] {
            while (done < size) {
                const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            }
            return true;
        }, "sending");
        return done;
    }

    void closeOrderly()
    {
        ::shutdown(fd, SHUT_WR);
        pumpUntil([&] { return drain(); }, "waiting for the service to close");
        ::close(fd);
        fd = -1;
    }

    void reset()
    {
        drain();
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
        fd = -1;
    }
};

// One client of an input and what became of it.
struct Peer
{
    Client client;
    QPointer<ClientConnection> server; // its connection in the service
    QByteArray address;                // the local address it connects from
    char flip = 0;                     // xor'ed into every byte it sends
    QByteArray sent;
    QByteArray firstChunk;             // the first chunk that held data
    bool answered = false;             // in step: the service closed after a chunk
    bool stopped = false;              // sends no more

    void connect()
    {
        const qsizetype before = h->accepted.size();
        client.connectTo(h->port, address.constData());
        pumpUntil([&] { return h->accepted.size() == before + 1; }, "accepting");
        server = h->accepted.back();
    }

    void send(const QByteArray &original, bool inStep)
    {
        if (stopped || original.isEmpty())
            return;
        QByteArray chunk = original;
        for (char &c : chunk)
            c ^= flip;
        if (firstChunk.isEmpty())
            firstChunk = chunk;
        const std::size_t taken = client.sendAll(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        sent += chunk.left(static_cast<qsizetype>(taken));
        if (inStep) {
            pumpUntil([&] {
                const ClientConnection *c = server;
                return !c || c->state() != ClientConnection::State::Receiving
                    || c->receivedSize() == std::size_t(sent.size());
            }, "reading a chunk");
            const ClientConnection *c = server;
            answered = !c || c->state() == ClientConnection::State::Closed;
        }
        stopped = answered || taken < std::size_t(chunk.size());
    }

    // Closes and waits until the service is done with the connection.
    void finish(bool reset)
    {
        if (reset)
            client.reset();
        else
            client.closeOrderly();
        pumpUntil([&] { return !server; }, "closing");
    }

    // Checks what the service did with this client: its lines of the job
    // log and the jobs printed for it.
    void check(bool inStep, bool reset, const QList<QByteArray> &log, const QList<QByteArray> &jobs)
    {
        const QByteArray &reply = client.reply;
        const std::string about = "sent " + shown(sent) + (inStep ? " in step" : "") + (reset ? " reset" : "")
            + ", first chunk " + shown(firstChunk) + ", log " + std::to_string(log.size()) + " lines"
            + (log.isEmpty() ? std::string() : " first " + shown(log.first())) + ", reply " + shown(reply)
            + ", " + std::to_string(jobs.size()) + " jobs"
            + (jobs.isEmpty() ? std::string() : " first " + shown(jobs.first()));

        FUZZ_CHECK_MSG(jobs.size() <= 1, about);
        const QByteArray getLine = "GET from " + address;
        auto jobLines = [this](const QByteArray &job) {
            return QList<QByteArray>{"Client: " + address + ", Service: " + QByteArray::number(h->port)
                                         + ",  Printer: " + PrinterName + ", JobSize: "
                                         + QByteArray::number(job.size()),
                                     "Client=" + address + ", PrintRezult=1"};
        };

        if (inStep) {
            // Each chunk was one read of the service.
            const bool page = isRequest(firstChunk);
            FUZZ_CHECK_MSG(answered == page, about);
            if (page)
                FUZZ_CHECK_MSG(firstChunk.startsWith(sent), about);
            // A small request is read whole before the answer, so the
            // closing leaves nothing unread that would reset the connection.
            if (page && !reset && firstChunk.size() <= SmallChunk)
                FUZZ_CHECK_MSG(isStatusPage(reply) || isIconFor(reply, sent), about);
            if (!page)
                FUZZ_CHECK_MSG(reply.isEmpty(), about);
        }
        if (isRequest(sent)) {
            if (reset) {
                // A reset may cut the request short, to a job of its first bytes.
                FUZZ_CHECK_MSG(log == QList<QByteArray>{getLine}
                                   || (jobs.size() == 1 && !isRequest(jobs.first())
                                       && sent.startsWith(jobs.first()) && log == jobLines(jobs.first())),
                               about);
            } else {
                FUZZ_CHECK_MSG(jobs.isEmpty(), about);
                FUZZ_CHECK_MSG(log == QList<QByteArray>{getLine}, about);
            }
            FUZZ_CHECK_MSG(reply.isEmpty() || isStatusPage(reply) || isIconFor(reply, sent), about);
        } else {
            FUZZ_CHECK_MSG(reply.isEmpty(), about);
            FUZZ_CHECK_MSG(jobs.size() == 1, about);
            const QByteArray &job = jobs.first();
            if (reset && !inStep)
                FUZZ_CHECK_MSG(sent.startsWith(job), about);
            else
                FUZZ_CHECK_MSG(job == sent, about);
            FUZZ_CHECK_MSG(log == jobLines(job), about);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_connection";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    enterScratchFolder();
    h = new Harness;
    h->tick.setInterval(1);
    h->tick.start();
    startService();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint8_t mode = data[0];
    const bool inStep = mode & 1;
    const bool reset = mode & 2;
    const bool savePrn = mode & 4;
    const bool two = mode & 8;
    const int shift = std::min<int>(mode >> 4, MaxShift);
    const bool big = data[1] == BigJob;
    const std::size_t repeat = big ? 16384 : std::max<std::size_t>(data[1], 1);
    const std::size_t maxSent = big ? MaxBigSent : MaxSent;
    const std::size_t chunkCount = data[2] % 8;
    if (size < 3 + chunkCount)
        return 0;
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < chunkCount; ++i)
        lengths.push_back(std::size_t(data[3 + i]) << shift);
    const char *payload = reinterpret_cast<const char *>(data) + 3 + chunkCount;
    const std::size_t payloadSize = std::min(size - 3 - chunkCount, MaxPayload);

    QByteArray all;
    for (std::size_t i = 0; i < repeat && std::size_t(all.size()) + payloadSize <= maxSent; ++i)
        all.append(payload, static_cast<qsizetype>(payloadSize));
    QByteArray flipped = all;
    for (char &c : flipped)
        c ^= SecondClientFlip;
    if (opensOtherRequest(all) || (two && opensOtherRequest(flipped)))
        return 0;
    std::vector<QByteArray> chunks;
    qsizetype at = 0;
    for (std::size_t length : lengths) {
        chunks.push_back(all.mid(at, static_cast<qsizetype>(length)));
        at += chunks.back().size();
    }
    chunks.push_back(all.mid(at));

    h->service.setSavePrn(savePrn);
    h->accepted.clear();
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < (two ? 2 : 1); ++i) {
        peers.push_back(std::make_unique<Peer>());
        peers.back()->flip = i == 0 ? 0 : SecondClientFlip;
        peers.back()->address = i == 0 ? "127.0.0.1" : "127.0.0.2";
        peers.back()->connect();
    }
    for (const QByteArray &chunk : chunks)
        for (auto &peer : peers)
            peer->send(chunk, inStep);
    for (auto &peer : peers)
        peer->finish(reset);
    // Every connection disposed of: only the listener's own descriptor and
    // the printer's line (kept open for the next job a while) are left in
    // the budget.
    pumpUntil([] {
        return DescriptorBudget::instance().inUse()
            == h->listenerDescriptors + h->service.spoolerQueue().lineCount();
    }, "disposing");

    const QList<QByteArray> jobs = std::exchange(h->spooler.jobs, {});
    const QList<QByteArray> log = takeLogTexts("VellomarJob.log");
    const QByteArray errors = takeFile("VellomarERR.log");
    const bool copied = QFile::exists(QStringLiteral("Vellomar.prn"));
    const QByteArray copy = takeFile("Vellomar.prn");
    FUZZ_CHECK_MSG(errors.isEmpty(), shown(errors));
    // The copy is the last job printed.
    if (savePrn && !jobs.isEmpty())
        FUZZ_CHECK_MSG(copied && copy == jobs.last(), "copy " + shown(copy) + ", last job " + shown(jobs.last()));
    else
        FUZZ_CHECK_MSG(!copied, "copy " + shown(copy));

    // Each job follows its "Client:" line.
    qsizetype nextJob = 0;
    std::vector<QList<QByteArray>> peerLog(peers.size()), peerJobs(peers.size());
    for (const QByteArray &line : log) {
        std::size_t owner = peers.size();
        for (std::size_t i = 0; i < peers.size(); ++i) {
            const QByteArray &a = peers[i]->address;
            if (line == "GET from " + a || line.startsWith("Client: " + a + ",")
                || line.startsWith("Client=" + a + ","))
                owner = i;
        }
        FUZZ_CHECK_MSG(owner < peers.size(), "unexpected log line " + shown(line));
        peerLog[owner] << line;
        if (line.startsWith("Client: ")) {
            FUZZ_CHECK_MSG(nextJob < jobs.size(), "a logged job was not printed: " + shown(line));
            peerJobs[owner] << jobs[nextJob++];
        }
    }
    FUZZ_CHECK_MSG(nextJob == jobs.size(), "a job was printed unlogged");
    for (std::size_t i = 0; i < peers.size(); ++i)
        peers[i]->check(inStep, reset, peerLog[i], peerJobs[i]);
    return 0;
}
