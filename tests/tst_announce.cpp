// Announcing the ports over DNS-SD. The TXT record and the instance name as
// a table; the rest through the real program (and the real window) against a
// real system bus and avahi-daemon in a network namespace of its own that
// holds only lo (tests/announce-netns.sh puts the test there), seen the way
// clients see it, with avahi-browse.

#include "Application.h"
#include "TestSupport.h"
#include "VellomarMain.h"
#include "announce/TxtRecord.h"
#include "log/Messages.h"
#include "spool/SystemSpooler.h"

#include <QCheckBox>
#include <QHostInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString Program = QStringLiteral(VELLOMAR_BINARY_DIR "/bin/vellomar");
const QByteArray PrinterA = "vellomar-a";
const QByteArray PrinterB = "vellomar-b";
const QByteArray ModelA = "Vellomar Test Copy (raw pass-through)";

bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr, int ms = 20000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel); // the tools' complaints, for the test's output
    p.start(program, args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// avahi-browse's escapes ("\032" is a space) undone.
QByteArray unescape(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += char(text.mid(i + 1, 3).toInt());
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Seen
{
    quint16 port = 0;
    QByteArrayList txt;
};

// What the responder resolves of the type now, by instance name.
std::map<QByteArray, Seen> browse(const char *type = Announcer::ServiceType)
{
    QByteArray out;
    run(QStringLiteral("avahi-browse"), {"-rpt", QString::fromLatin1(type)}, &out);
    std::map<QByteArray, Seen> seen;
    for (const QByteArray &line : out.split('\n')) {
        const QByteArrayList f = line.split(';');
        if (f.size() < 10 || f[0] != "=")
            continue;
        Seen s;
        s.port = static_cast<quint16>(f[8].toUInt());
        // "a=b" "c=d": the strings, in the record's order.
        const QByteArray txt = f.mid(9).join(';');
        for (qsizetype at = txt.indexOf('"'); at >= 0;) {
            const qsizetype end = txt.indexOf('"', at + 1);
            if (end < 0)
                break;
            s.txt << txt.mid(at + 1, end - at - 1);
            at = txt.indexOf('"', end + 1);
        }
        seen[unescape(f[3])] = s;
    }
    return seen;
}

QByteArray hostName()
{
    return QHostInfo::localHostName().section(QLatin1Char('.'), 0, 0).toUtf8();
}

QByteArray nameOf(const QByteArray &printer)
{
    return TxtRecord::instanceName(printer, hostName());
}

// The status page of a port of the program.
QByteArray pageOf(quint16 port)
{
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, port);
    if (!page.waitForConnected(5000))
        return {};
    page.write("GET / HTTP/1.0\r\n\r\n");
    if (!QTest::qWaitFor([&] { return page.state() == QAbstractSocket::UnconnectedState; }, 5000))
        return {};
    return page.readAll();
}

// Polls until what is announced satisfies the check.
template <typename Check>
bool waitBrowse(Check check, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!check(browse())) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(300);
    }
    return true;
}

bool announced(const QByteArray &printer, quint16 port)
{
    return waitBrowse([&](const auto &seen) {
        const auto it = seen.find(nameOf(printer));
        return it != seen.end() && it->second.port == port;
    });
}

bool withdrawn(const QByteArray &printer)
{
    return waitBrowse([&](const auto &seen) { return seen.count(nameOf(printer)) == 0; });
}

QList<QByteArray> announceLines()
{
    QList<QByteArray> lines;
    for (const QByteArray &line : errorLog()) {
        if (line.startsWith("DNS-SD "))
            lines << line;
    }
    return lines;
}

// A table in the current folder serving vellomar-a on a free port; gives the port.
quint16 tableForA()
{
    const quint16 port = freePort();
    writeFile(QStringLiteral("Vellomar.ini"), PrinterA + '=' + QByteArray::number(port) + "\r\n");
    return port;
}

// The system bus and avahi-daemon of the namespace, started and stopped on cue.
class Responder
{
public:
    static bool startBus()
    {
        if (QFile::exists(QStringLiteral("/run/dbus/system_bus_socket")))
            return true;
        QDir().mkpath(QStringLiteral("/run/dbus"));
        return run(QStringLiteral("dbus-daemon"), {"--system", "--fork"});
    }
    static bool running() { return run(QStringLiteral("avahi-daemon"), {"-c"}); }
    static bool start()
    {
        if (!running() && !run(QStringLiteral("avahi-daemon"), {"-D"}))
            return false;
        return QTest::qWaitFor([] { return running(); }, 10000);
    }
    static qint64 pid()
    {
        QFile file(QStringLiteral("/run/avahi-daemon/pid"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    static bool stop()
    {
        if (running())
            run(QStringLiteral("avahi-daemon"), {"-k"});
        return QTest::qWaitFor([] { return !running(); }, 10000);
    }
};

// The program in the background in a folder of its own (the test's current
// folder unless told, so errorLog() reads its log).
class Instance
{
public:
    explicit Instance(const QString &folder = {})
    {
        QFile::setPermissions(m_runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!folder.isEmpty())
            m_process.setWorkingDirectory(folder);
    }
    ~Instance() { stop(); }

    // Set before start().
    void setEnvironmentValue(const QString &name, const QString &value) { m_extra.insert(name, value); }

    bool start()
    {
        m_process.setProcessEnvironment(environment());
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(Program, {"START", "HIDE"});
        return waitInstanceReady(m_runtime.path(), QStringLiteral("vellomar"),
                                 [this] { return m_process.state() != QProcess::NotRunning; });
    }
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(Program, {"STOP"});
        // STOP says 0 only once the instance has ended, within its time.
        const bool stopped = endsWell(p, 20000);
        return endsWell(m_process, 20000) && stopped;
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(m_extra);
        return env;
    }

    QTemporaryDir m_runtime;
    QProcess m_process;
    QProcessEnvironment m_extra;
};

} // namespace

class AnnounceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void txtRecord_data();
    void txtRecord();
    void txtRecordLimits_data();
    void txtRecordLimits();
    void instanceName_data();
    void instanceName();

    void eachPortAnnouncedAndWithdrawnAtStop();
    void checkBoxTurnsAnnouncingOffAndOn();
    void backgroundStartHonoursTheChoice();
    void noResponderThenStarted();
    void responderRestarted();
    void hungResponderHoldsUpNothing();
    void hungSchedulerAndResponderAtTheEnd();
    void nameCollisionTakesTheNextName();
    void cupsFindsThePortAndPrintsThroughIt();

private:
    void needNamespace();
    QString m_skip; // why the tests through the network cannot run here
};

void AnnounceTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("VELLOMAR_NETNS"))
        m_skip = QStringLiteral("not in a network namespace of our own (run through tests/announce-netns.sh as root)");
    else if (!Responder::startBus())
        m_skip = QStringLiteral("no private system bus could be started");
    else if (!Responder::start())
        m_skip = QStringLiteral("avahi-daemon could not be started");
}

// Each test through the network begins with the responder running.
void AnnounceTest::needNamespace()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QVERIFY(Responder::start());
}

void AnnounceTest::txtRecord_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("makeAndModel");
    QTest::addColumn<QByteArray>("deviceId");
    QTest::addColumn<QByteArrayList>("expected");

    const QByteArray admin = "adminurl=http://host.local:9100/";
    QTest::newRow("nothing known") << QByteArray() << QByteArray() << QByteArray()
                                   << QByteArrayList{"txtvers=1", "qtotal=1", admin, "priority=50"};
    QTest::newRow("location and model")
        << QByteArray(" Room 12 ") << QByteArray("Acme Laser 5") << QByteArray()
        << QByteArrayList{"txtvers=1", "qtotal=1", "note=Room 12", "ty=Acme Laser 5",
                          "product=(Acme Laser 5)", admin, "priority=50"};
    QTest::newRow("short device ID keys")
        << QByteArray() << QByteArray("Acme Laser 5") << QByteArray("MFG:Acme;MDL:Laser 5;CMD:PCL,PJL;")
        << QByteArrayList{"txtvers=1", "qtotal=1", "ty=Acme Laser 5", "product=(Acme Laser 5)",
                          "usb_MFG=Acme", "usb_MDL=Laser 5", "usb_CMD=PCL,PJL", admin, "priority=50"};
    QTest::newRow("long device ID keys, any case, blanks")
        << QByteArray() << QByteArray() << QByteArray("manufacturer: Acme ; Model:Laser 5;COMMAND SET:PS;CLS:PRINTER")
        << QByteArrayList{"txtvers=1", "qtotal=1", "usb_MFG=Acme", "usb_MDL=Laser 5", "usb_CMD=PS", admin,
                          "priority=50"};
    QTest::newRow("device ID without command set")
        << QByteArray() << QByteArray() << QByteArray("MFG:Acme;MDL:;")
        << QByteArrayList{"txtvers=1", "qtotal=1", "usb_MFG=Acme", admin, "priority=50"};
    QTest::newRow("UTF-8 location") << QByteArray("Büro 3") << QByteArray() << QByteArray()
                                    << QByteArrayList{"txtvers=1", "qtotal=1", "note=Büro 3", admin, "priority=50"};
}

void AnnounceTest::txtRecord()
{
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, makeAndModel);
    QFETCH(QByteArray, deviceId);
    QFETCH(QByteArrayList, expected);
    const PrinterFacts facts{location, makeAndModel, deviceId};
    QCOMPARE(TxtRecord::build(facts, "host.local", 9100), expected);
}

void AnnounceTest::txtRecordLimits_data()
{
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<QByteArrayList>("droppedKeys");

    QTest::newRow("fits") << 100 << QByteArray("a") << QByteArrayList{};
    QTest::newRow("each string cut to 255") << 300 << QByteArray("a") << QByteArrayList{"usb_CMD", "note"};
    QTest::newRow("cut between characters") << 300 << QByteArray("ü") << QByteArrayList{"usb_CMD", "note"};
    QTest::newRow("cut between 4-byte characters") << 300 << QByteArray("\xF0\x9F\x96\xA8")
                                                   << QByteArrayList{"usb_CMD", "note"};
}

// Every string within 255 bytes and never cut inside a character; the record
// under 1300 bytes, the least needed keys gone first.
void AnnounceTest::txtRecordLimits()
{
    QFETCH(int, valueSize);
    QFETCH(QByteArray, piece);
    QFETCH(QByteArrayList, droppedKeys);
    QByteArray value;
    while (value.size() < valueSize)
        value += piece;
    const PrinterFacts facts{value, value, "MFG:" + value + ";MDL:" + value + ";CMD:" + value + ";"};
    const QByteArrayList strings = TxtRecord::build(facts, "host.local", 9100);

    QVERIFY(TxtRecord::wireSize(strings) <= TxtRecord::MaxRecord);
    QCOMPARE(strings.first(), QByteArray("txtvers=1"));
    QStringList keys;
    for (const QByteArray &s : strings) {
        QVERIFY(s.size() <= TxtRecord::MaxString);
        QVERIFY2(QString::fromUtf8(s).toUtf8() == s, s.constData()); // whole characters only
        keys << QString::fromLatin1(s.left(s.indexOf('=')));
    }
    for (const char *key : {"txtvers", "qtotal", "ty", "product", "adminurl", "priority"})
        QVERIFY2(keys.contains(QLatin1String(key)), key);
    for (const QByteArray &key : {QByteArray("note"), QByteArray("usb_MFG"), QByteArray("usb_MDL"), QByteArray("usb_CMD")})
        QCOMPARE(keys.contains(QString::fromLatin1(key)), !droppedKeys.contains(key));
    const QByteArray product = strings[keys.indexOf(QStringLiteral("product"))];
    QVERIFY(product.startsWith("product=(") && product.endsWith(')'));
}

void AnnounceTest::instanceName_data()
{
    QTest::addColumn<QByteArray>("printer");
    QTest::addColumn<QByteArray>("computer");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("Office") << QByteArray("pc1") << QByteArray("Office @ pc1");
    QTest::newRow("too long: the printer's part is cut")
        << QByteArray(70, 'p') << QByteArray("pc1") << QByteArray(57, 'p') + " @ pc1";
    QTest::newRow("cut never inside a character")
        << QByteArray("ä").repeated(40) << QByteArray("pc1") << QByteArray("ä").repeated(28) + " @ pc1";
}

void AnnounceTest::instanceName()
{
    QFETCH(QByteArray, printer);
    QFETCH(QByteArray, computer);
    QFETCH(QByteArray, expected);
    const QByteArray name = TxtRecord::instanceName(printer, computer);
    QCOMPARE(name, expected);
    QVERIFY(name.size() <= TxtRecord::MaxInstanceName);
}

// Both ports with their TXT record (the facts from the spooler: make and
// model, the device ID of the queue's PPD), and gone once the program stops.
void AnnounceTest::eachPortAnnouncedAndWithdrawnAtStop()
{
    needNamespace();
    ScopedCurrentDirectory cwd;
    const quint16 portA = freePort();
    const quint16 portB = freePort() + 1;
    writeFile(QStringLiteral("Vellomar.ini"), PrinterA + '=' + QByteArray::number(portA) + "\r\n" + PrinterB
                                                  + '=' + QByteArray::number(portB) + "\r\n");
    Instance program;
    QVERIFY(program.start());
    QVERIFY(announced(PrinterA, portA));
    QVERIFY(announced(PrinterB, portB));

    const auto seen = browse();
    const QByteArrayList txtA = seen.at(nameOf(PrinterA)).txt;
    const QByteArray fqdn = hostName() + ".local";
    QCOMPARE(txtA, (QByteArrayList{"txtvers=1", "qtotal=1", "ty=" + ModelA, "product=(" + ModelA + ")",
                                   "usb_MFG=Vellomar", "usb_MDL=Test Copy", "usb_CMD=PCL,PJL",
                                   "adminurl=http://" + fqdn + ':' + QByteArray::number(portA) + '/',
                                   "priority=50"}));
    QVERIFY(seen.at(nameOf(PrinterB)).txt.contains("adminurl=http://" + fqdn + ':' + QByteArray::number(portB) + '/'));
    // The status page tells what printer dialogs list the port as.
    QVERIFY(pageOf(portA).contains("<b>found on the network as:</b> " + nameOf(PrinterA) + "<br><b>state:</b> "));

    // Each port is also its IPP printer, under the same name, found by the
    // subtypes driverless clients browse: "_print" always, "_universal"
    // (phones) where Apple raster is offered, as the test queue's driver does.
    for (const char *type : {Announcer::IppServiceType, Announcer::PrintSubtype, Announcer::UniversalSubtype}) {
        std::map<QByteArray, Seen> ipp;
        QVERIFY2(QTest::qWaitFor([&] {
                     ipp = browse(type);
                     return ipp.count(nameOf(PrinterA)) && ipp.count(nameOf(PrinterB));
                 }, 20000),
                 type);
        QCOMPARE(ipp.at(nameOf(PrinterA)).port, portA);
        const QByteArrayList ippTxt = ipp.at(nameOf(PrinterA)).txt;
        QCOMPARE(ippTxt.mid(0, 3), (QByteArrayList{"txtvers=1", "qtotal=1", "rp=ipp/print"}));
        for (const QByteArray &key : {QByteArray("ty=" + ModelA), QByteArray("kind=document"), QByteArray("Color=F"),
                                      QByteArray("Duplex=F"), QByteArray("priority=50"),
                                      "adminurl=http://" + fqdn + ':' + QByteArray::number(portA) + '/',
                                      QByteArray("pdl=image/pwg-raster,image/urf,image/jpeg,application/pdf,application/octet-stream")})
            QVERIFY2(ippTxt.contains(key), key.constData());
        QVERIFY(std::any_of(ippTxt.begin(), ippTxt.end(), [](const QByteArray &t) { return t.startsWith("URF=V1.4"); }));
        QVERIFY(std::any_of(ippTxt.begin(), ippTxt.end(), [](const QByteArray &t) {
            return QRegularExpression(QStringLiteral("^UUID=[0-9a-f-]{36}$")).match(QString::fromLatin1(t)).hasMatch();
        }));
    }

    QVERIFY(program.stop());
    QVERIFY(withdrawn(PrinterA));
    QVERIFY(withdrawn(PrinterB));
    QCOMPARE(announceLines(), QList<QByteArray>{});
}

// The window's box turns announcing off and on at once while serving, and
// the choice is kept beside the settings file without touching it.
void AnnounceTest::checkBoxTurnsAnnouncingOffAndOn()
{
    needNamespace();
    ScopedCurrentDirectory cwd;
    const quint16 port = freePort();
    const QByteArray table = PrinterA + '=' + QByteArray::number(port) + "\r\n";
    writeFile(QStringLiteral("Vellomar.ini"), table);
    const std::unique_ptr<PrintSpooler> spooler = CreateSystemSpooler();
    {
        Application app(*spooler, Application::Mode::WithWindow);
        TVellomarForm *form = app.window();
        QVERIFY(form->CB_Announce->isChecked()); // on by default
        app.startServing();
        QVERIFY(app.server().isServing());
        QVERIFY(announced(PrinterA, port));

        form->CB_Announce->click();
        QVERIFY(withdrawn(PrinterA));
        QVERIFY(pageOf(port).contains("<b>port:</b> " + QByteArray::number(port) + "<br><b>state:</b> "));
        QCOMPARE(readFile(QString::fromLatin1(Msg::AnnounceChoiceFile)), QByteArray("Announce=0\r\n"));
        QVERIFY(app.server().isServing());

        form->CB_Announce->click();
        QVERIFY(announced(PrinterA, port));
        QCOMPARE(readFile(QString::fromLatin1(Msg::AnnounceChoiceFile)), QByteArray("Announce=1\r\n"));

        form->CB_Announce->click();
        QVERIFY(withdrawn(PrinterA));
        QVERIFY(app.close());
    }
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), table);

    // The next start keeps the choice.
    Application again(*spooler, Application::Mode::WithWindow);
    QVERIFY(!again.window()->CB_Announce->isChecked());
    QVERIFY(again.close());
}

// A start in the background keeps the choice: turned off, the port is
// served and never announced; turned on again, it is.
void AnnounceTest::backgroundStartHonoursTheChoice()
{
    needNamespace();
    ScopedCurrentDirectory cwd;
    const quint16 port = tableForA();
    writeFile(QString::fromLatin1(Msg::AnnounceChoiceFile), "Announce=0\r\n");
    {
        Instance program;
        QVERIFY(program.start());
        auto page = sendAsync(port, "GET / HTTP/1.0\r\n\r\n", {.waitForReply = true});
        QVERIFY(await(page).contains(PrinterA));
        // Another program, started after it with announcing on: once its
        // port is announced, the first one's would have been by then.
        QTemporaryDir folder;
        const quint16 portB = freePort();
        writeFile(folder.filePath(QStringLiteral("Vellomar.ini")),
                  PrinterB + '=' + QByteArray::number(portB) + "\r\n");
        Instance other(folder.path());
        QVERIFY(other.start());
        QVERIFY(announced(PrinterB, portB));
        QCOMPARE(browse().count(nameOf(PrinterA)), 0u);
        QVERIFY(other.stop());
        QVERIFY(program.stop());
    }
    writeFile(QString::fromLatin1(Msg::AnnounceChoiceFile), "Announce=1\r\n");
    Instance program;
    QVERIFY(program.start());
    QVERIFY(announced(PrinterA, port));
}

// Without a responder the program serves as before and says why once; the
// responder started later is found and the ports announced then.
void AnnounceTest::noResponderThenStarted()
{
    needNamespace();
    QVERIFY(Responder::stop());
    ScopedCurrentDirectory cwd;
    const quint16 port = tableForA();
    Instance program;
    QVERIFY(program.start());

    PrivateCups::clearOutput(PrinterA);
    const QByteArray job = randomBytes(20000, 22);
    auto client = sendAsync(port, job);
    QCOMPARE(await(client), QByteArray());
    QVERIFY(PrivateCups::waitForOutput(PrinterA, job));
    QTRY_COMPARE_WITH_TIMEOUT(announceLines(), QList<QByteArray>{Msg::announceUnavailable("Daemon not running")},
                              10000);

    QVERIFY(Responder::start());
    QVERIFY(announced(PrinterA, port));
    QCOMPARE(announceLines().size(), 1);
    QVERIFY(program.running());
}

// The responder restarted under a running program: announced again.
void AnnounceTest::responderRestarted()
{
    needNamespace();
    ScopedCurrentDirectory cwd;
    const quint16 port = tableForA();
    Instance program;
    QVERIFY(program.start());
    QVERIFY(announced(PrinterA, port));

    QVERIFY(Responder::stop());
    QVERIFY(Responder::start());
    QVERIFY(announced(PrinterA, port));
    QVERIFY(program.running());
}

// A responder that stops answering (its calls wait for the bus's 25 s):
// jobs and pages go on, and STOP still ends the program in its time.
void AnnounceTest::hungResponderHoldsUpNothing()
{
    needNamespace();
    ScopedCurrentDirectory cwd;
    const quint16 port = tableForA();
    Instance program;
    QVERIFY(program.start());
    QVERIFY(announced(PrinterA, port));
    const qint64 daemon = Responder::pid();
    QVERIFY(daemon > 0);
    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    const auto resume = qScopeGuard([daemon] { ::kill(pid_t(daemon), SIGCONT); });

    PrivateCups::clearOutput(PrinterA);
    const QByteArray job = randomBytes(30000, 23);
    auto client = sendAsync(port, job);
    QCOMPARE(await(client), QByteArray());
    QVERIFY(PrivateCups::waitForOutput(PrinterA, job));
    QVERIFY(pageOf(port).contains("<b>port:</b> " + QByteArray::number(port)));

    // The stop's withdrawal waits on the hung responder; the end does not.
    QVERIFY(program.stop());
}

// The scheduler and the responder hung at once: a job waits in the one, the
// announcing thread in the other. STOP still ends the program in its time,
// cleanly: nothing it left running touches what the end destroyed (the
// sanitizer build would fail the exit).
void AnnounceTest::hungSchedulerAndResponderAtTheEnd()
{
    needNamespace();
    ScopedCurrentDirectory cwd;
    const quint16 port = tableForA();
    // A scheduler that takes connections and never answers.
    const QByteArray hungPath = QFile::encodeName(cwd.file(QStringLiteral("hung.sock")));
    const int hung = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(hung >= 0);
    const auto closeHung = qScopeGuard([hung] { ::close(hung); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(hungPath.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, hungPath.constData(), size_t(hungPath.size()));
    QCOMPARE(::bind(hung, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::listen(hung, 64), 0);

    const qint64 daemon = Responder::pid();
    QVERIFY(daemon > 0);
    QCOMPARE(::kill(pid_t(daemon), SIGSTOP), 0);
    const auto resume = qScopeGuard([daemon] { ::kill(pid_t(daemon), SIGCONT); });

    Instance program;
    program.setEnvironmentValue(QStringLiteral("CUPS_SERVER"), QString::fromLocal8Bit(hungPath));
    QVERIFY(program.start());
    auto client = sendAsync(port, randomBytes(30000, 29));
    (void)await(client);

    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(program.stop());
    QVERIFY2(stopping.elapsed() < 15000, QByteArray::number(stopping.elapsed()).constData());
    QVERIFY(!program.running());
}

// Another service holds the name: the port goes by the responder's next
// name, and the log says so.
void AnnounceTest::nameCollisionTakesTheNextName()
{
    needNamespace();
    ScopedCurrentDirectory cwd;
    QProcess other;
    other.start(QStringLiteral("avahi-publish"), {"-s", QString::fromUtf8(nameOf(PrinterA)),
                                                  QString::fromLatin1(Announcer::ServiceType), "4242"});
    QVERIFY(other.waitForStarted());
    const auto stopOther = qScopeGuard([&] {
        other.terminate();
        other.waitForFinished();
    });
    QVERIFY(announced(PrinterA, 4242));

    const quint16 port = tableForA();
    Instance program;
    QVERIFY(program.start());
    const QByteArray second = nameOf(PrinterA) + " #2";
    QVERIFY(waitBrowse([&](const auto &seen) {
        const auto it = seen.find(second);
        return it != seen.end() && it->second.port == port;
    }));
    QCOMPARE(browse().at(nameOf(PrinterA)).port, quint16(4242));
    QVERIFY(QTest::qWaitFor([&] { return pageOf(port).contains("as:</b> " + second + "<br><b>state:</b> "); }, 10000));
    QCOMPARE(announceLines(), QList<QByteArray>{Msg::announceRenamed(nameOf(PrinterA), second)});
}

// A real client: CUPS' dnssd backend on another "machine" lists the port as a
// dnssd:// queue, and a job printed on that queue arrives byte for byte.
void AnnounceTest::cupsFindsThePortAndPrintsThroughIt()
{
    needNamespace();
    ScopedCurrentDirectory cwd;
    const quint16 port = tableForA();
    Instance program;
    QVERIFY(program.start());
    QVERIFY(announced(PrinterA, port));

    PrivateCups::clearOutput(PrinterA);
    QByteArray job;
    for (int i = 0; i < 256; ++i)
        job += char(i);
    job += randomBytes(100000, 7);
    writeFile(QStringLiteral("job.bin"), job);
    QByteArray found;
    QVERIFY(run(QStringLiteral(VELLOMAR_SOURCE_DIR "/tests/announce-client.sh"),
                {QString::fromUtf8(nameOf(PrinterA)), QDir::current().filePath(QStringLiteral("job.bin"))},
                &found, 180000));
    QVERIFY2(found.startsWith("dnssd://"), found.constData());
    QVERIFY(PrivateCups::waitForOutput(PrinterA, job));
    // The backend resolves the host to a loopback address (IPv4 or IPv6).
    QVERIFY(QTest::qWaitFor([] { const QList<QByteArray> lines = jobLogWithoutOutcomes();
        return !lines.isEmpty() && lines.last().endsWith(", PrintRezult=1"); }, 10000));
}

QTEST_MAIN(AnnounceTest)
#include "tst_announce.moc"
