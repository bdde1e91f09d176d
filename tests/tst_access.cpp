// Who may print: the address rules as a table of cases, the allow file's
// encodings, the refusal lines under a scan, and the real program serving
// clients of other addresses, made inside network namespaces of the test's
// own (two namespaces joined by a veth pair; nothing leaves the machine).

#include "AllowFile.h"
#include "RefusalLog.h"
#include "TestSupport.h"
#include "log/Messages.h"
#include "net/AccessList.h"
#include "net/PeerGroup.h"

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

// Tests address admission at three levels: AccessList and PeerGroup fed with text, AllowFile and
// RefusalLog judged by the error log they leave, and the built program reached over real sockets.
// Each table in a _data function feeds the test of the same name, one run per row. Tests that read
// the log compare it with exact lines, so each makes its own current directory before the code
// under test runs. NamespacePair supplies the two ends for the last test, and a machine that
// refuses namespaces skips it.
const QString Program = QStringLiteral(VELLOMAR_BINARY_DIR "/bin/vellomar");
const QByteArray Printer = "vellomar-a";
// Stands for the built-in rules in the list column. An empty list cannot do that job, because an
// empty file is a case of its own and admits no one. rules() compares by value, so no real list in
// the table may have this text.
constexpr char DefaultList[] = "<no allow file>";

// ASCII text in UTF-16 or UTF-32 (a code unit of 2 or 4 bytes), byte-order
// mark first unless told otherwise.
QByteArray wideText(QByteArrayView ascii, int unit, bool bigEndian, bool mark = true)
{
    QList<char32_t> characters;
    // The mark passes through the same loop as the text, so its bytes come out in the chosen
    // order: FF FE for little-endian UTF-16, FE FF for big-endian.
    if (mark)
        characters << U'\uFEFF';
    for (char c : ascii)
        characters << char32_t(static_cast<unsigned char>(c));
    QByteArray bytes;
    for (char32_t c : characters) {
        // Takes one byte per turn, lowest first or highest first. '@' (0x40) with unit 2 gives 40
        // 00 in little-endian and 00 40 in big-endian order. With unit 2, bits above the low 16
        // are dropped and no surrogate pair is made, so such characters must be supplied as ready
        // bytes.
        for (int i = 0; i < unit; ++i)
            bytes += char((c >> (8 * (bigEndian ? unit - 1 - i : i))) & 0xff);
    }
    return bytes;
}

// Runs a command to its end; gives whether it ended well, with its output.
bool runCommand(const QString &program, const QStringList &args, QByteArray *output = nullptr,
                int timeoutMs = 15000)
{
    QProcess p;
    // The tools report errors on stderr; merging the channels puts that text into output, where
    // NamespacePair takes its problem message from.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Also false when the program could not be started, so a missing command counts as a failure
    // just as a timeout does. After a timeout the output holds whatever had arrived by then.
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
    // Failure is recorded in m_problem, not thrown, and the first failing command ends the setup.
    // A caller must find problem() empty before using inServer or inClient, since both dereference
    // a holder that may be null.
    NamespacePair() : m_server(holder()), m_client(holder())
    {
        if (!m_server || !m_client) {
            m_problem = "unshare --net was refused";
            return;
        }
        // The first command creates both ends of the pair and puts vc straight into the clients'
        // namespace, named by its holder's process id. The server's subnet covers only 192.0.2.x,
        // so replies to the other client addresses need the explicit routes. nodad skips duplicate
        // address detection, during which a new IPv6 address cannot yet be bound.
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
        // The server's commands must run first, because vc does not exist in the clients'
        // namespace until the pair has been made.
        for (const auto &[holder, commands] : {std::pair{m_server.get(), serverSetUp},
                                               std::pair{m_client.get(), clientSetUp}}) {
            for (const QString &command : commands) {
                QByteArray output;
                // Each command is cut at single blanks, so a command must not contain quoted
                // arguments or double blanks: the latter would pass an empty argument to ip.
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
        // Either holder is null when unshare was refused. Waiting after the kill collects the
        // process before its QProcess is destroyed.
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
    // Starts a process whose only task is to keep a network namespace alive for others to enter.
    // Gives null when unshare cannot be started or is refused.
    static std::unique_ptr<QProcess> holder()
    {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("unshare"), {"--net", "--fork", "sleep", "infinity"});
        // Success here means still running: sleep never ends by itself, so an end within 300 ms
        // tells that unshare failed. The pause also gives unshare time to enter its new namespace
        // before anyone uses its process id; nsenter run too early would land in the old one.
        if (!p->waitForStarted() || p->waitForFinished(300))
            return nullptr;
        return p;
    }

    // Builds the arguments for nsenter, not a whole command line: the caller supplies the program
    // name. The "--" ends nsenter's own options, so that an option of the inner command, such as
    // python3's -c, reaches that command.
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

// Qt Test calls a slot's _data partner first and then the slot once per row, so every QFETCH name
// and type must match an addColumn there. refusalLinesUnderAScan has no table and runs once.
class AccessTest : public QObject
{
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void unreadableLines_data();
    void unreadableLines();
    void allowFileEncodings_data();
    void allowFileEncodings();
    void peerGroups_data();
    void peerGroups();
    void refusalLinesByGroup_data();
    void refusalLinesByGroup();
    void refusalLinesUnderAScan();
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
    // Catches a mistyped peer in the table, which would otherwise be judged as a null address and
    // could pass in a row that expects a refusal.
    QVERIFY2(!address.isNull(), qPrintable(peer));
    // A default-constructed list admits the local networks, while parsing an empty text gives one
    // that admits nobody. The null pointer says that bad lines are not wanted here.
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
    // IPv4 inside IPv6 fills the block ::ffff:0:0/96. A prefix of 90 reaches outside that block
    // and so has no IPv4 equivalent, and the line is refused rather than narrowed.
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
    // The expected answer is taken from the file's own text, which works because the one row with
    // a valid @LOCAL ends it with CR LF. A new row that ends it with a bare LF would need this
    // line changed.
    QCOMPARE(list.admitsLocalNetworks(), file.contains("@LOCAL\r\n"));
    QVERIFY(!list.admitsEveryone());
}

void AccessTest::allowFileEncodings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("fromFile"); // else the local networks, as without it
    QTest::addColumn<QByteArrayList>("errorLines");

    // This machine and a stranger that only the file admits.
    const QByteArray list = "@LOCAL\r\n203.0.113.0/24\r\n";
    const QByteArrayList none;
    const QByteArray marked8 = "\xEF\xBB\xBF" + list;
    QTest::newRow("UTF-8 without a mark") << list << true << none;
    QTest::newRow("UTF-8 mark before @LOCAL") << marked8 << true << none;
    QTest::newRow("UTF-16LE, as PowerShell 5 writes") << wideText(list, 2, false) << true << none;
    QTest::newRow("UTF-16BE") << wideText(list, 2, true) << true << none;
    QTest::newRow("UTF-32LE") << wideText(list, 4, false) << true << none;
    QTest::newRow("UTF-32BE") << wideText(list, 4, true) << true << none;
    // The four bytes are the surrogate pair D83D DE00 in little-endian order, that is U+1F600,
    // written by hand because wideText makes no pairs. The last piece is made without a mark, or a
    // second one would stand inside the text.
    QTest::newRow("UTF-16LE, a character beyond U+FFFF in a comment")
        << wideText("@LOCAL # ", 2, false) + QByteArray("\x3D\xD8\x00\xDE", 4)
               + wideText("\r\n203.0.113.0/24\r\n", 2, false, false)
        << true << none;
    QTest::newRow("UTF-16LE, a bad line keeps its number")
        << wideText("@LOCAL\r\nnot an address\r\n203.0.113.0/24\r\n", 2, false) << true
        << QByteArrayList{Msg::allowLineIgnored(2, "not an address")};

    const auto unreadable = [](const QByteArray &reason) {
        return QByteArrayList{Msg::allowFileUnreadable(reason)};
    };
    // The explicit length is needed as the literal holds NUL bytes. After the mark come 40 00, 00
    // D8 and 0A 00: '@', a high surrogate with no partner, and a line end. One such fault rejects
    // the whole file, even if other lines are readable.
    QTest::newRow("UTF-16LE mark, a lone surrogate")
        << QByteArray("\xFF\xFE@\0\0\xD8\n\0", 8) << false << unreadable(Msg::allowFileNotText("UTF-16LE"));
    QTest::newRow("UTF-16BE mark, an odd byte at the end")
        << wideText(list, 2, true) + 'x' << false << unreadable(Msg::allowFileNotText("UTF-16BE"));
    // The last four bytes make 0x00110000, one past the highest character. The file also begins
    // with FF FE, the UTF-16LE mark, so the reported encoding shows that the longer mark wins.
    QTest::newRow("UTF-32LE mark, beyond U+10FFFF")
        << QByteArray("\xFF\xFE\0\0\0\0\x11\0", 8) << false << unreadable(Msg::allowFileNotText("UTF-32LE"));
    QTest::newRow("UTF-32BE mark, three bytes more")
        << wideText(list, 4, true) + "abc" << false << unreadable(Msg::allowFileNotText("UTF-32BE"));
    // With no mark the bytes are not taken as UTF-16, and the zero half of each character is what
    // gets the file rejected. The next row reaches the same reason by another way: well-formed
    // UTF-16 that contains the character U+0000.
    QTest::newRow("UTF-16LE without its mark")
        << wideText(list, 2, false, false) << false << unreadable(Msg::allowFileHoldsNul());
    QTest::newRow("UTF-16LE mark, a NUL character")
        << wideText(QByteArrayView("@LOCAL\0\r\n", 9), 2, false) << false << unreadable(Msg::allowFileHoldsNul());
}

void AccessTest::allowFileEncodings()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, fromFile);
    QFETCH(QByteArrayList, errorLines);
    // Must come before the file is written and read, since the allow file and the error log are
    // both found through the current directory.
    ScopedCurrentDirectory cwd;
    writeFile(QString::fromLatin1(Msg::AllowFile), file);
    AccessInForce access = AllowFile::read();
    QCOMPARE(errorLog(), errorLines);
    // Never no one: this machine may print either way.
    QVERIFY(access.list.admits(QHostAddress::LocalHost));
    QCOMPARE(access.list.admits(QHostAddress(QStringLiteral("203.0.113.7"))), fromFile);
    // The description is the same for all rows read from the file, because each holds @LOCAL and
    // exactly one readable range. A row with other contents would need a column for it.
    QCOMPARE(access.description, fromFile ? Msg::accessFromFile(false, true, 1) : Msg::accessLocalNetworks());
}

void AccessTest::peerGroups_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("oneGroup");

    QTest::newRow("v4, the same") << "192.0.2.7" << "192.0.2.7" << true;
    QTest::newRow("v4, neighbours") << "192.0.2.7" << "192.0.2.8" << false;
    QTest::newRow("v4 of a dual-stack socket is v4") << "::ffff:192.0.2.7" << "192.0.2.7" << true;
    QTest::newRow("mapped v4 neighbours stay apart") << "::ffff:192.0.2.7" << "::ffff:192.0.2.8" << false;
    QTest::newRow("v4-compatible v6 is not v4") << "::c000:207" << "192.0.2.7" << false;
    QTest::newRow("v6, one /64") << "2001:db8:1:2::7" << "2001:db8:1:2:ffff:ffff:ffff:ffff" << true;
    QTest::newRow("v6, first bit past the /64") << "2001:db8:1:2:8000::" << "2001:db8:1:2::" << true;
    QTest::newRow("v6, last bit of the /64") << "2001:db8:1:3::7" << "2001:db8:1:2::7" << false;
    QTest::newRow("v6, another /48") << "2001:db8:2:2::7" << "2001:db8:1:2::7" << false;
    QTest::newRow("v6, scope left out") << "fe80::1%1" << "fe80::2" << true;
    QTest::newRow("loopbacks") << "::1" << "127.0.0.1" << false;
}

void AccessTest::peerGroups()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, oneGroup);
    const QHostAddress hostA(a);
    const QHostAddress hostB(b);
    QVERIFY(!hostA.isNull() && !hostB.isNull());
    const QByteArray groupA = PeerGroup::of(hostA);
    QCOMPARE(groupA == PeerGroup::of(hostB), oneGroup);
    // The address as the server writes it is in the same group.
    QCOMPARE(PeerGroup::of(a.toLatin1()), groupA);
    QCOMPARE(PeerGroup::of(b.toLatin1()) == groupA, oneGroup);
}

void AccessTest::refusalLinesByGroup_data()
{
    QTest::addColumn<QByteArrayList>("clients"); // refused in this order within a minute
    QTest::addColumn<QByteArrayList>("logged");  // those with a line
    // Counts refusals, not addresses: in the /64 row the second and third refusals both fall into
    // the first one's group, giving 2.
    QTest::addColumn<int>("notLogged");

    QTest::newRow("one address again and again")
        << QByteArrayList{"203.0.113.7", "203.0.113.7", "203.0.113.7"} << QByteArrayList{"203.0.113.7"} << 2;
    QTest::newRow("v4 neighbours")
        << QByteArrayList{"203.0.113.7", "203.0.113.8"} << QByteArrayList{"203.0.113.7", "203.0.113.8"} << 0;
    QTest::newRow("two addresses of one v6 /64")
        << QByteArrayList{"2001:db8:1:2::7", "2001:db8:1:2:abcd::1", "2001:db8:1:2::7"}
        << QByteArrayList{"2001:db8:1:2::7"} << 2;
    QTest::newRow("two v6 /64s")
        << QByteArrayList{"2001:db8:1:2::7", "2001:db8:1:3::7"}
        << QByteArrayList{"2001:db8:1:2::7", "2001:db8:1:3::7"} << 0;
}

void AccessTest::refusalLinesByGroup()
{
    QFETCH(QByteArrayList, clients);
    QFETCH(QByteArrayList, logged);
    QFETCH(int, notLogged);
    ScopedCurrentDirectory cwd;
    const std::int64_t port = 9100;
    std::int64_t now = 1000;
    // The log reads its time through this lambda, so the test moves the minute on by changing now.
    // The variable is captured by reference and has to be declared before the log.
    RefusalLog refusals([&now] { return now; });
    for (const QByteArray &client : clients)
        refusals.refused(client, port);
    QByteArrayList expected;
    for (const QByteArray &client : logged)
        expected << Msg::refused(client, port);
    QCOMPARE(errorLog(), expected);

    // A minute on, the first refusal ends the minute before its own line: the
    // count, if any, then a line for a group that had one already.
    now += RefusalLog::MinuteMs;
    refusals.refused(clients.first(), port);
    if (notLogged > 0)
        expected << Msg::refusedNotLogged(notLogged);
    // In the first row the log ends with three lines: the refusal from the first minute, the count
    // of 2, and the new refusal. Where nothing was held back, no count line may appear.
    expected << Msg::refused(clients.first(), port);
    QCOMPARE(errorLog(), expected);
}

void AccessTest::refusalLinesUnderAScan()
{
    ScopedCurrentDirectory cwd;
    std::int64_t now = 1000;
    RefusalLog refusals([&now] { return now; });
    // A scan from many addresses, IPv4 and IPv6 (each in a /64 of its own),
    // on two ports, within one minute.
    const int scanners = 5000;
    for (int i = 0; i < scanners; ++i) {
        const QByteArray client = i % 2 ? QHostAddress(0xcb007100u + quint32(i)).toString().toLatin1()
                                         : "2001:db8:" + QByteArray::number(i, 16) + "::1";
        refusals.refused(client, 9100 + i % 2);
        // 5000 turns of 10 ms make 50 seconds, which keeps the whole scan inside one minute.
        now += 10;
    }
    const QList<QByteArray> inTheMinute = errorLog();
    QCOMPARE(inTheMinute.size(), RefusalLog::Budget);
    for (const QByteArray &line : inTheMinute)
        QVERIFY2(line.contains(" - Refused, Port: 910"), line.constData());

    // The minute ends with no refusal after it: the count comes by itself.
    now += RefusalLog::MinuteMs;
    const QByteArray countLine = Msg::refusedNotLogged(scanners - RefusalLog::Budget);
    // No refused() call follows, so the wait has to keep events running for the line to arrive.
    // The clock is moved on beforehand, since by the log's own time the minute would otherwise
    // still be open.
    QVERIFY(QTest::qWaitFor([] { return errorLog().size() > RefusalLog::Budget; }, 5000));
    QCOMPARE(errorLog(), inTheMinute + QList<QByteArray>{countLine});

    // The next minute has its budget again.
    refusals.refused("198.51.100.7", 9100);
    // The budget's lines from the first minute, the count line, and this new refusal.
    QCOMPARE(errorLog().size(), RefusalLog::Budget + 2);
    QCOMPARE(errorLog().last(), Msg::refused("198.51.100.7", 9100));
}

void AccessTest::throughTheProgram_data()
{
    QTest::addColumn<QByteArray>("allowFile");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("admitted");
    QTest::addColumn<QByteArray>("errorLine"); // expected in the error log, or empty

    // A null array, which throughTheProgram tells apart from an empty one: null writes no file and
    // leaves the defaults in force, while an empty file would admit nobody.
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
    // This machine's own jobs (127.0.0.1, sent inside the server's namespace).
    QTest::newRow("this machine, UTF-8 mark before @LOCAL")
        << QByteArray("\xEF\xBB\xBF@LOCAL\r\n203.0.113.0/24\r\n") << "127.0.0.1" << true << QByteArray();
    QTest::newRow("this machine, UTF-16LE as PowerShell 5 writes")
        << wideText("@LOCAL\r\n203.0.113.0/24\r\n", 2, false) << "127.0.0.1" << true << QByteArray();
    QTest::newRow("stranger, UTF-16LE as PowerShell 5 writes")
        << wideText("@LOCAL\r\n203.0.113.0/24\r\n", 2, false) << "203.0.113.7" << true << QByteArray();
    // DC 00 after the mark is a low surrogate with no high one before it, so the file is not valid
    // text. The program must then fall back to the local networks, which is why this machine is
    // still admitted.
    QTest::newRow("this machine, nonsense with a UTF-16BE mark")
        << QByteArray("\xFE\xFF\xDC\x00@LOCAL\r\n", 12) << "127.0.0.1" << true
        << Msg::allowFileUnreadable(Msg::allowFileNotText("UTF-16BE"));
}

void AccessTest::throughTheProgram()
{
    QFETCH(QByteArray, allowFile);
    QFETCH(QString, from);
    QFETCH(bool, admitted);
    QFETCH(QByteArray, errorLine);
    // A missing tool fails the test, while a refusal to make namespaces only skips it, as that
    // depends on the rights the test runs with.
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
    // The rows share one printer, so output left by an earlier row could pass for this row's job
    // or spoil the check that nothing was printed.
    PrivateCups::clearOutput(Printer);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // START and STOP get the same runtime folder through env, which lets the second call find the
    // first one's instance and keeps both apart from an instance of the user's own.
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
    // Runs on every later return, including those made by a failing QVERIFY. It is declared after
    // network, cwd and server, so it runs before they are destroyed and the program can still end
    // in an orderly way.
    const auto stopServer = qScopeGuard([&] {
        QProcess stop;
        stop.setProcessEnvironment(env);
        stop.start(QStringLiteral("nsenter"), network.inServer({Program, "STOP"}));
        stop.waitForFinished(20000);
        server.waitForFinished(20000);
    });

    const bool local = from == QLatin1String("127.0.0.1");
    const QString to = local                           ? from
                       : from.contains(QLatin1Char(':')) ? QStringLiteral("2001:db8:1::1")
                                                         : QStringLiteral("192.0.2.1");
    // The bytes travel as a command-line argument, so they cannot contain NUL. The 30 second limit
    // exceeds the script's 20 second socket timeout, so a silent server ends as a Python error in
    // the reply, which then matches neither expected ending.
    const auto send = [&](const QByteArray &bytes) {
        const QStringList client{"python3", "-c", ClientScript, from, to, QString::number(port),
                                 QString::fromLatin1(bytes)};
        QByteArray reply;
        runCommand(QStringLiteral("nsenter"), local ? network.inServer(client) : network.inClient(client),
                   &reply, 30000);
        return reply;
    };

    const QByteArray job = "a job from " + from.toLatin1();
    const QByteArray fromText = from.toLatin1();
    if (admitted) {
        // A print job gets no answer, only an orderly close. The GET further down goes to the same
        // port and is answered with a page, so the program tells the two apart by their content.
        QCOMPARE(send(job), QByteArray("<closed>"));
        QVERIFY(PrivateCups::waitForOutput(Printer, job));
        QVERIFY(QTest::qWaitFor([&] { return jobLogWithoutOutcomes().contains("Client=" + fromText + ", PrintRezult=1"); }, 10000));
        QVERIFY(jobLogWithoutOutcomes().contains(Msg::clientJob(fromText, port, Printer, std::uint64_t(job.size()))));
        QVERIFY(send("GET / HTTP/1.0\r\n\r\n").contains("<b>printer:</b> " + Printer));
    } else {
        // Turned away at once, unread: no page, nothing printed; one line
        // for the address however often it comes within the minute.
        QCOMPARE(send(job), QByteArray("<reset>"));
        QCOMPARE(send(job), QByteArray("<reset>"));
        QCOMPARE(send("GET / HTTP/1.0\r\n\r\n"), QByteArray("<reset>"));
        const QByteArray refusedLine = Msg::refused(fromText, port);
        QVERIFY(QTest::qWaitFor([&] { return errorLog().contains(refusedLine); }, 5000));
        // Leaves time for a surplus line to reach the log. Three connections were refused, and
        // without the pause a late second line would escape the count.
        QTest::qWait(300);
        QCOMPARE(errorLog().count(refusedLine), 1);
        QVERIFY(!jobLogWithoutOutcomes().join('\n').contains("Client: " + fromText));
        QVERIFY(!jobLogWithoutOutcomes().join('\n').contains("GET from"));
        QCOMPARE(readFile(PrivateCups::outputPath(Printer)), QByteArray());
    }
    if (!errorLine.isEmpty())
        QVERIFY2(errorLog().contains(errorLine), errorLog().join('\n').constData());
    // Nothing else went wrong.
    for (const QByteArray &line : errorLog()) {
        // In rows that expect no error line, errorLine is empty, so any line that is not a refusal
        // fails the test and is shown.
        QVERIFY2(line == errorLine || line.contains(" - Refused, Port: "), line.constData());
    }
}

// Supplies a main with a QCoreApplication and no GUI, enough for QProcess and the event-driven
// waits. The moc include is needed since the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(AccessTest)
#include "tst_access.moc"
