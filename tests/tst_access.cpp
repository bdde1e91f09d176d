// Who may print: the address rules as a table of cases, and the real program
// serving clients of other addresses, made inside network namespaces of the
// test's own (two namespaces joined by a veth pair; nothing leaves the
// machine).

#include "TestSupport.h"
#include "log/Messages.h"
#include "net/AccessList.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString Program = QStringLiteral(VELLOMAR_BINARY_DIR "/bin/vellomar");
const QByteArray Printer = "vellomar-a";
constexpr char DefaultList[] = "<no allow file>";

// Runs a command to its end; gives whether it ended well, with its output.
bool runCommand(const QString &program, const QStringList &args, QByteArray *output = nullptr,
                int timeoutMs = 15000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ended = p.waitForFinished(timeoutMs);
    if (!ended)
        p.kill();
    if (output)
        *output = p.readAll();
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Two network namespaces, the server's and the clients', joined by a veth
// pair. The server has 192.0.2.1/24 and 2001:db8:1::1; the clients have an
// address on the server's subnet (192.0.2.9), a private one (10.9.0.7) and
// two from documentation ranges no interface of the server holds
// (203.0.113.7, 2001:db8::7).
class NamespacePair
{
public:
    NamespacePair() : m_server(holder()), m_client(holder())
    {
        if (!m_server || !m_client) {
            m_problem = "unshare --net was refused";
            return;
        }
        const QStringList serverSetUp{
            "ip link add vs type veth peer name vc netns " + QString::number(m_client->processId()),
            "ip link set lo up", "ip link set vs up",
            "ip addr add 192.0.2.1/24 dev vs",
            "ip route add 10.9.0.7/32 dev vs", "ip route add 203.0.113.7/32 dev vs",
            "ip -6 addr add 2001:db8:1::1/128 dev vs nodad", "ip -6 route add 2001:db8::7/128 dev vs"};
        const QStringList clientSetUp{
            "ip link set lo up", "ip link set vc up",
            "ip addr add 192.0.2.9/24 dev vc", "ip addr add 10.9.0.7/32 dev vc",
            "ip addr add 203.0.113.7/32 dev vc",
            "ip -6 addr add 2001:db8::7/128 dev vc nodad", "ip -6 route add 2001:db8:1::1/128 dev vc"};
        for (const auto &[holder, commands] : {std::pair{m_server.get(), serverSetUp},
                                               std::pair{m_client.get(), clientSetUp}}) {
            for (const QString &command : commands) {
                QByteArray output;
                if (!runCommand(QStringLiteral("nsenter"),
                                inNamespace(*holder, command.split(QLatin1Char(' '))), &output)) {
                    m_problem = command.toLatin1() + ": " + output.trimmed();
                    return;
                }
            }
        }
    }

    ~NamespacePair()
    {
        for (QProcess *p : {m_server.get(), m_client.get()}) {
            if (p) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

    // Empty when the namespaces are ready.
    QByteArray problem() const { return m_problem; }

    QStringList inServer(const QStringList &command) const { return inNamespace(*m_server, command); }
    QStringList inClient(const QStringList &command) const { return inNamespace(*m_client, command); }

private:
    static std::unique_ptr<QProcess> holder()
    {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("unshare"), {"--net", "--fork", "sleep", "infinity"});
        if (!p->waitForStarted() || p->waitForFinished(300))
            return nullptr;
        return p;
    }

    static QStringList inNamespace(const QProcess &holder, const QStringList &command)
    {
        return QStringList{"-t", QString::number(holder.processId()), "-n", "--"} + command;
    }

    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_client;
    QByteArray m_problem;
};

// A raw client in the clients' namespace: from the source address to the
// server's, sends the bytes, half-closes and reads until the end. Prints
// what the server sent, then "<closed>" or "<reset>".
const char ClientScript[] = R"(
import socket, sys
source, server, port, data = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].encode()
family = socket.AF_INET6 if ':' in server else socket.AF_INET
s = socket.socket(family)
s.settimeout(20)
s.bind((source, 0))
reply = b''
try:
    s.connect((server, port))
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        reply += piece
    end = '<closed>'
except (ConnectionResetError, BrokenPipeError):
    end = '<reset>'
sys.stdout.write(reply.decode('latin-1') + end)
)";

} // namespace

class AccessTest : public QObject
{
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void unreadableLines_data();
    void unreadableLines();
    void throughTheProgram_data();
    void throughTheProgram();
};

void AccessTest::rules_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("admitted");

    const QByteArray local = DefaultList;
    const struct
    {
        const char *peer;
        bool admitted;
    } byDefault[] = {
        {"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true},
        {"10.1.2.3", true}, {"172.16.0.1", true}, {"172.31.255.255", true}, {"172.32.0.1", false},
        {"192.168.5.5", true}, {"192.169.0.1", false}, {"169.254.3.4", true},
        {"100.64.0.1", true}, {"100.127.255.255", true}, {"100.128.0.1", false},
        {"fe80::1", true}, {"fe80::1%1", true}, {"febf::1", true}, {"fec0::1", false},
        {"fc00::1", true}, {"fd12:3456::1", true}, {"fe00::1", false},
        {"8.8.8.8", false}, {"203.0.113.7", false}, {"2001:db8::1", false},
        {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"::", false}, {"0.0.0.0", false},
    };
    for (const auto &row : byDefault)
        QTest::addRow("default: %s", row.peer) << local << QString::fromLatin1(row.peer) << row.admitted;

    const struct
    {
        const char *name;
        const char *list;
        const char *peer;
        bool admitted;
    } listed[] = {
        {"v4 range, inside", "203.0.113.0/24\n", "203.0.113.200", true},
        {"v4 range, outside", "203.0.113.0/24\n", "203.0.114.1", false},
        {"v4 range, mapped peer", "203.0.113.0/24\n", "::ffff:203.0.113.9", true},
        {"v4 range, not local without @LOCAL", "203.0.113.0/24\n", "127.0.0.1", false},
        {"v4 range, host bits set", "203.0.113.77/24", "203.0.113.1", true},
        {"v4 address", "198.51.100.7", "198.51.100.7", true},
        {"v4 address, neighbour", "198.51.100.7", "198.51.100.8", false},
        {"v6 range, inside", "2001:db8::/32", "2001:db8:5::1", true},
        {"v6 range, outside", "2001:db8::/32", "2001:db9::1", false},
        {"v6 range, v4 peer", "2001:db8::/32", "203.0.113.1", false},
        {"v6 address", "2001:db8::7", "2001:db8::7", true},
        {"mapped entry, inside", "::ffff:198.51.100.0/120", "198.51.100.77", true},
        {"mapped entry, outside", "::ffff:198.51.100.0/120", "198.51.101.1", false},
        {"@LOCAL and a range: local", "@LOCAL\n203.0.113.0/24 # the VPN\n", "10.0.0.1", true},
        {"@LOCAL and a range: range", "@LOCAL\n203.0.113.0/24 # the VPN\n", "203.0.113.3", true},
        {"@LOCAL and a range: other", "@LOCAL\n203.0.113.0/24 # the VPN\n", "8.8.8.8", false},
        {"everyone, v4", "*\n", "8.8.8.8", true},
        {"everyone, v6", "  *  # all\r\n", "2001:db8::1", true},
        {"all of IPv4", "0.0.0.0/0", "8.8.8.8", true},
        {"all of IPv4, v6 peer", "0.0.0.0/0", "2001:db8::1", false},
        {"empty file: no one", "", "127.0.0.1", false},
        {"comments only: no one", "# nobody yet\n\n", "10.0.0.1", false},
        {"bad lines never widen", "10/8\n*foo\nall\n0x0a000001\n", "10.0.0.1", false},
        {"bad lines never widen, loopback", "10/8\n*foo\nall\n", "127.0.0.1", false},
    };
    for (const auto &row : listed)
        QTest::newRow(row.name) << QByteArray(row.list) << QString::fromLatin1(row.peer) << row.admitted;
}

void AccessTest::rules()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, peer);
    QFETCH(bool, admitted);
    const QHostAddress address(peer);
    QVERIFY2(!address.isNull(), qPrintable(peer));
    AccessList access = list == DefaultList ? AccessList() : AccessList::parse(list, nullptr);
    QCOMPARE(access.admits(address), admitted);
}

void AccessTest::unreadableLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<int>>("badLines");
    QTest::addColumn<int>("ranges");

    QTest::newRow("all good, CR LF") << QByteArray("@LOCAL\r\n10.0.0.0/8\r\n# x\r\n\r\n::1\r\n") << QList<int>{} << int(2);
    QTest::newRow("short v4 forms") << QByteArray("10/8\n127.1\n10.0.0\n") << QList<int>{1, 2, 3} << int(0);
    QTest::newRow("octal and hexadecimal parts") << QByteArray("010.0.0.1\n0x0a.0.0.1\n10.0.0.1\n") << QList<int>{1, 2} << int(1);
    QTest::newRow("part beyond 255") << QByteArray("10.0.0.256\n") << QList<int>{1} << int(0);
    QTest::newRow("prefixes out of range") << QByteArray("10.0.0.0/33\n::1/129\n10.0.0.0/-1\n10.0.0.0/\n/8\n10.0.0.0/8/8\n") << QList<int>{1, 2, 3, 4, 5, 6} << int(0);
    QTest::newRow("two entries on a line") << QByteArray("10.0.0.0/8 192.168.0.0/16\n") << QList<int>{1} << int(0);
    QTest::newRow("blank inside an entry") << QByteArray("10.0.0.0 /8\n") << QList<int>{1} << int(0);
    QTest::newRow("scoped v6") << QByteArray("fe80::1%eth0\n") << QList<int>{1} << int(0);
    QTest::newRow("keywords are exact") << QByteArray("@local\nLOCAL\n**\n") << QList<int>{1, 2, 3} << int(0);
    QTest::newRow("names are not addresses") << QByteArray("printserver.example\nlocalhost\n") << QList<int>{1, 2} << int(0);
    QTest::newRow("mapped entry wider than IPv4") << QByteArray("::ffff:0.0.0.0/90\n") << QList<int>{1} << int(0);
    QTest::newRow("numbers count comments and blanks") << QByteArray("# a\n\n10.0.0.0/8\nbad\n") << QList<int>{4} << int(1);
    QTest::newRow("no final newline") << QByteArray("10.0.0.0/8\nbad") << QList<int>{2} << int(1);
}

void AccessTest::unreadableLines()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, badLines);
    QFETCH(int, ranges);
    std::vector<AccessList::BadLine> bad;
    const AccessList list = AccessList::parse(file, &bad);
    QList<int> numbers;
    for (const AccessList::BadLine &line : bad)
        numbers << line.number;
    QCOMPARE(numbers, badLines);
    QCOMPARE(int(list.rangeCount()), ranges);
    QCOMPARE(list.admitsLocalNetworks(), file.contains("@LOCAL\r\n"));
    QVERIFY(!list.admitsEveryone());
}

void AccessTest::throughTheProgram_data()
{
    QTest::addColumn<QByteArray>("allowFile");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("admitted");
    QTest::addColumn<QByteArray>("errorLine"); // expected in the error log, or empty

    const QByteArray none; // no allow file
    QTest::newRow("private address, default") << none << "10.9.0.7" << true << QByteArray();
    QTest::newRow("the server's own subnet, default") << none << "192.0.2.9" << true << QByteArray();
    QTest::newRow("stranger, default") << none << "203.0.113.7" << false << QByteArray();
    QTest::newRow("stranger over IPv6, default") << none << "2001:db8::7" << false << QByteArray();
    QTest::newRow("stranger, allow list admits it")
        << QByteArray("@LOCAL\n203.0.113.0/24\nnot an address\n") << "203.0.113.7" << true
        << QByteArray("Vellomar.allow line 3 cannot be read and is ignored: not an address");
    QTest::newRow("v6 stranger, allow list admits it")
        << QByteArray("2001:db8::/32\n") << "2001:db8::7" << true << QByteArray();
    QTest::newRow("private address, allow list without @LOCAL")
        << QByteArray("2001:db8::/32\n") << "10.9.0.7" << false << QByteArray();
    QTest::newRow("a bad line is not everyone")
        << QByteArray("* everyone\n") << "203.0.113.7" << false
        << QByteArray("Vellomar.allow line 1 cannot be read and is ignored: * everyone");
}

void AccessTest::throughTheProgram()
{
    QFETCH(QByteArray, allowFile);
    QFETCH(QString, from);
    QFETCH(bool, admitted);
    QFETCH(QByteArray, errorLine);
    for (const char *tool : {"unshare", "nsenter", "ip", "python3"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
    NamespacePair network;
    if (!network.problem().isEmpty())
        QSKIP(("no network namespaces of our own: " + network.problem()).constData());

    ScopedCurrentDirectory cwd;
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const quint16 port = 9100;
    writeFile(QStringLiteral("Vellomar.ini"), Printer + '=' + QByteArray::number(port) + '\n');
    // Not announced: the error log holds only what the access list causes.
    writeFile(QString::fromLatin1(Msg::AnnounceChoiceFile), "Announce=0\r\n");
    if (!allowFile.isNull())
        writeFile(QString::fromLatin1(Msg::AllowFile), allowFile);
    PrivateCups::clearOutput(Printer);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess server;
    server.setProcessEnvironment(env);
    server.setWorkingDirectory(cwd.path());
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(QStringLiteral("nsenter"), network.inServer({Program, "START", "HIDE"}));
    QVERIFY(waitInstanceReady(runtime.path(), QStringLiteral("vellomar"),
                              [&server] { return server.state() != QProcess::NotRunning; }));
    const auto stopServer = qScopeGuard([&] {
        QProcess stop;
        stop.setProcessEnvironment(env);
        stop.start(QStringLiteral("nsenter"), network.inServer({Program, "STOP"}));
        stop.waitForFinished(20000);
        server.waitForFinished(20000);
    });

    const QString to = from.contains(QLatin1Char(':')) ? QStringLiteral("2001:db8:1::1") : QStringLiteral("192.0.2.1");
    const auto send = [&](const QByteArray &bytes) {
        QByteArray reply;
        runCommand(QStringLiteral("nsenter"),
                   network.inClient({"python3", "-c", ClientScript, from, to, QString::number(port),
                                     QString::fromLatin1(bytes)}),
                   &reply, 30000);
        return reply;
    };

    const QByteArray job = "a job from " + from.toLatin1();
    const QByteArray fromText = from.toLatin1();
    if (admitted) {
        QCOMPARE(send(job), QByteArray("<closed>"));
        QVERIFY(PrivateCups::waitForOutput(Printer, job));
        QVERIFY(QTest::qWaitFor([&] { return jobLog().contains("Client=" + fromText + ", PrintRezult=1"); }, 10000));
        QVERIFY(jobLog().contains(Msg::clientJob(fromText, port, Printer, std::uint64_t(job.size()))));
        QVERIFY(send("GET / HTTP/1.0\r\n\r\n").contains("<b>printer:</b> " + Printer));
    } else {
        // Turned away at once, unread: no page, nothing printed; one line
        // for the address however often it comes within the minute.
        QCOMPARE(send(job), QByteArray("<reset>"));
        QCOMPARE(send(job), QByteArray("<reset>"));
        QCOMPARE(send("GET / HTTP/1.0\r\n\r\n"), QByteArray("<reset>"));
        const QByteArray refusedLine = Msg::refused(fromText, port, 0);
        QVERIFY(QTest::qWaitFor([&] { return errorLog().contains(refusedLine); }, 5000));
        QTest::qWait(300);
        QCOMPARE(errorLog().count(refusedLine), 1);
        QVERIFY(!jobLog().join('\n').contains("Client: " + fromText));
        QVERIFY(!jobLog().join('\n').contains("GET from"));
        QCOMPARE(readFile(PrivateCups::outputPath(Printer)), QByteArray());
    }
    if (!errorLine.isEmpty())
        QVERIFY2(errorLog().contains(errorLine), errorLog().join('\n').constData());
    // Nothing else went wrong.
    for (const QByteArray &line : errorLog()) {
        QVERIFY2(line == errorLine || line.contains(" - Refused, Port: "), line.constData());
    }
}

QTEST_GUILESS_MAIN(AccessTest)
#include "tst_access.moc"
