// The program as a whole process: one instance per executable name, the
// START, HIDE and STOP keywords, signals, and the exit code 0 on every road.

#include "TestSupport.h"
#include "log/Messages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Program = QStringLiteral(VELLOMAR_BINARY_DIR "/bin/vellomar");

// A folder for the program's files and its own runtime folder, so the test
// never meets an instance started by anyone else.
struct Sandbox
{
    ScopedCurrentDirectory cwd;
    QTemporaryDir runtime;
    quint16 port = freePort();

    Sandbox()
    {
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(QStringLiteral("Vellomar.ini"), "vellomar-a=" + QByteArray::number(port) + "\n");
        // Announcing has tests of its own (tst_announce).
        writeFile(QString::fromLatin1(Msg::AnnounceChoiceFile), "Announce=0\r\n");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    // Starts the program in the background.
    std::unique_ptr<QProcess> start(const QStringList &args, const QString &program = Program) const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->setWorkingDirectory(cwd.path());
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(program, args);
        p->waitForStarted();
        return p;
    }

    // Runs the program to its end and gives its exit code (-1 if it hangs).
    int run(const QStringList &args, const QString &program = Program, int timeoutMs = 15000) const
    {
        auto p = start(args, program);
        if (!p->waitForFinished(timeoutMs)) {
            p->kill();
            p->waitForFinished();
            return -1;
        }
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

    // The instance is up once it says its table is loaded and its service
    // started.
    bool waitInstance(const QString &exeName = QStringLiteral("vellomar")) const
    {
        return waitInstanceReady(runtime.path(), exeName, [] { return true; });
    }

    bool listening() const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        const bool ok = probe.waitForConnected(2000);
        probe.abort();
        return ok;
    }
};

bool finishes(QProcess &p, int ms = 15000)
{
    return endsWell(p, ms);
}
} // namespace

class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    void startServesAndStopEndsIt_data();
    void startServesAndStopEndsIt();
    void secondStartLeavesFirstUntouched();
    void stopWithoutInstanceDoesNothing_data();
    void stopWithoutInstanceDoesNothing();
    void stopStartWithInstanceStartsNothingNew();
    void hideAloneRunsWithServiceStopped();
    void renamedCopyIsSeparate();
    void terminationSignalSavesAndStops_data();
    void terminationSignalSavesAndStops();
    void killedInstanceDoesNotBlock();
    void otherUserCannotStopOrReach_data();
    void otherUserCannotStopOrReach();
    void noPrivateFolderRefusesToStart_data();
    void noPrivateFolderRefusesToStart();
    void backgroundStartWithNothingToServeSaysSo();
    void leftoversOfInterruptedSavesRemoved_data();
    void leftoversOfInterruptedSavesRemoved();
};

void StartupTest::startServesAndStopEndsIt_data()
{
    QTest::addColumn<QStringList>("startArgs");
    QTest::addColumn<QStringList>("stopArgs");
    QTest::newRow("START / STOP") << QStringList{"START"} << QStringList{"STOP"};
    QTest::newRow("start hide / stop") << QStringList{"start", "hide"} << QStringList{"stop"};
    QTest::newRow("RESTART / /Stop") << QStringList{"RESTART"} << QStringList{"/Stop"};
    QTest::newRow("-start / -STOP") << QStringList{"-start"} << QStringList{"-STOP"};
    QTest::newRow("START / a Stopwatch path") << QStringList{"START"} << QStringList{"C:\\Stopwatch\\file.txt"};
}

void StartupTest::startServesAndStopEndsIt()
{
    QFETCH(QStringList, startArgs);
    QFETCH(QStringList, stopArgs);
    Sandbox box;
    auto instance = box.start(startArgs);
    QVERIFY(box.waitInstance());
    // The service was started before the first event: its line is there.
    QCOMPARE(jobLogWithoutOutcomes().value(0), QByteArray(" ------ Start service ------ "));
    QVERIFY(box.listening());
    // The probe's connection is an (empty) job of its own: its lines come
    // when the spooler is done with it, which may be after a STOP sent at
    // once. Wait for them, so that the stop line is the last.
    QTRY_VERIFY_WITH_TIMEOUT(jobLogWithoutOutcomes().last().contains("PrintRezult="), 10000);

    const qint64 pid = instance->processId();
    QCOMPARE(box.run(stopArgs), 0);
    // The stop waited for the instance to save, stop and end.
    QVERIFY(endsAtOnce(pid));
    QCOMPARE(jobLogWithoutOutcomes().last(), QByteArray(" ------ Stop service ------"));
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), "vellomar-a=" + QByteArray::number(box.port) + "\r\n");
    QVERIFY(finishes(*instance));
    QVERIFY(!box.listening());
}

void StartupTest::secondStartLeavesFirstUntouched()
{
    Sandbox box;
    auto first = box.start({QStringLiteral("START")});
    QVERIFY(box.waitInstance());
    for (const QStringList &args : {QStringList{}, QStringList{QStringLiteral("START")}, QStringList{QStringLiteral("HIDE")}})
        QCOMPARE(box.run(args), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(box.listening());
    QCOMPARE(jobLogWithoutOutcomes().count(" ------ Start service ------ "), 1); // nothing restarted
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(*first));
}

void StartupTest::stopWithoutInstanceDoesNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("STOP") << QStringList{"STOP"};
    QTest::newRow("STOP START") << QStringList{"STOP", "START"};
}

void StartupTest::stopWithoutInstanceDoesNothing()
{
    QFETCH(QStringList, args);
    Sandbox box;
    const QByteArray before = readFile(QStringLiteral("Vellomar.ini"));
    QCOMPARE(box.run(args), 0);
    QVERIFY(!QFile::exists(QStringLiteral("VellomarJob.log")));
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), before);
}

void StartupTest::stopStartWithInstanceStartsNothingNew()
{
    Sandbox box;
    auto instance = box.start({QStringLiteral("START")});
    QVERIFY(box.waitInstance());
    QCOMPARE(box.run({QStringLiteral("STOP START")}), 0);
    QVERIFY(finishes(*instance));
    QTest::qWait(300);
    QVERIFY(!box.listening());
    QCOMPARE(jobLogWithoutOutcomes().count(" ------ Start service ------ "), 1);
}

void StartupTest::hideAloneRunsWithServiceStopped()
{
    Sandbox box;
    auto instance = box.start({QStringLiteral("HIDE")});
    QVERIFY(box.waitInstance());
    QCOMPARE(instance->state(), QProcess::Running);
    QVERIFY(!box.listening());
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(*instance));
    // No service ran, so nothing was logged; the table was saved at the close.
    QVERIFY(!QFile::exists(QStringLiteral("VellomarJob.log")));
    QVERIFY(readFile(QStringLiteral("Vellomar.ini")).endsWith("\r\n"));
}

void StartupTest::renamedCopyIsSeparate()
{
    Sandbox box;
    const QString copy = box.cwd.file(QStringLiteral("vellomar-copy"));
    QVERIFY(QFile::copy(Program, copy));
    QFile::setPermissions(copy, QFile::permissions(Program));
    // The copy lies beside its own side files, but needs none of them here.
    auto original = box.start({QStringLiteral("START")});
    QVERIFY(box.waitInstance());
    auto second = box.start({QStringLiteral("HIDE")}, copy);
    QVERIFY(box.waitInstance(QStringLiteral("vellomar-copy")));
    QCOMPARE(second->state(), QProcess::Running);

    // STOP given to the copy ends the copy only.
    QCOMPARE(box.run({QStringLiteral("STOP")}, copy), 0);
    QVERIFY(finishes(*second));
    QCOMPARE(original->state(), QProcess::Running);
    QVERIFY(box.listening());
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(*original));
}

void StartupTest::terminationSignalSavesAndStops_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void StartupTest::terminationSignalSavesAndStops()
{
    QFETCH(int, signalNumber);
    Sandbox box;
    auto instance = box.start({QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(box.waitInstance());
    ::kill(static_cast<pid_t>(instance->processId()), signalNumber);
    QVERIFY(finishes(*instance));
    QCOMPARE(jobLogWithoutOutcomes().last(), QByteArray(" ------ Stop service ------"));
    QVERIFY(readFile(QStringLiteral("Vellomar.ini")).endsWith("\r\n"));
}

void StartupTest::killedInstanceDoesNotBlock()
{
    Sandbox box;
    auto killed = box.start({QStringLiteral("START")});
    QVERIFY(box.waitInstance());
    killed->kill();
    killed->waitForFinished();
    // The socket file is left behind; the next start takes over at once.
    auto next = box.start({QStringLiteral("START")});
    // Ready once its start-up is done: the service's line is written before
    // its ports listen.
    QVERIFY(box.waitInstance());
    QCOMPARE(jobLogWithoutOutcomes().count(" ------ Start service ------ "), 2);
    QVERIFY(box.listening());
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(*next));
}

void StartupTest::otherUserCannotStopOrReach_data()
{
    QTest::addColumn<bool>("openedUp");
    QTest::addColumn<int>("stopStatus");
    // The STOP cannot enter the folder: it stopped nothing and says so.
    QTest::newRow("runtime folder as made") << false << 1;
    // Even with the folder and the socket opened to everyone, the instance
    // itself turns away a peer of another user. That user's STOP looks for
    // an instance of its own, and none runs.
    QTest::newRow("folder and socket opened up") << true << 0;
}

void StartupTest::otherUserCannotStopOrReach()
{
    QFETCH(bool, openedUp);
    QFETCH(int, stopStatus);
    if (::geteuid() != 0)
        QSKIP("switching to another user needs root");
    Sandbox box;
    auto instance = box.start({QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(box.waitInstance());
    const QStringList sockets = QDir(box.runtime.path()).entryList({QStringLiteral("vellomar.*.sock")}, QDir::System | QDir::Files);
    QCOMPARE(sockets.size(), 1);
    const QString socketPath = box.runtime.filePath(sockets.first());
    if (openedUp) {
        QVERIFY(::chmod(QFile::encodeName(box.runtime.path()).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(socketPath).constData(), 0777) == 0);
    }

    const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral("--")};
    // A STOP started by another user leaves the instance running.
    QProcess stop;
    stop.setProcessEnvironment(box.environment());
    stop.setWorkingDirectory(QStringLiteral("/"));
    stop.start(QStringLiteral("setpriv"), asNobody + QStringList{Program, QStringLiteral("STOP")});
    QVERIFY(stop.waitForFinished(20000));
    QCOMPARE(stop.exitCode(), stopStatus);
    QCOMPARE(stop.readAllStandardError().contains("STOP: the control channel is not this user's"),
             stopStatus != 0);

    // A probe by another user gets no answer to the close request.
    QProcess probe;
    probe.setWorkingDirectory(QStringLiteral("/"));
    probe.start(QStringLiteral("setpriv"), asNobody + QStringList{QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
        QStringLiteral("import socket,sys\n"
                       "s=socket.socket(socket.AF_UNIX)\n"
                       "try:\n"
                       "    s.settimeout(5); s.connect(sys.argv[1]); s.sendall(b'CLOSE\\n'); print(repr(s.recv(100)))\n"
                       "except OSError as e: print('refused', e.errno)\n"), socketPath});
    QVERIFY(probe.waitForFinished(20000));
    const QByteArray answer = probe.readAllStandardOutput().trimmed();
    QVERIFY2(answer.startsWith("refused") || answer == "b''", (answer + probe.readAllStandardError()).constData());

    QCOMPARE(instance->state(), QProcess::Running);
    QVERIFY(box.listening());
    QCOMPARE(jobLogWithoutOutcomes().count(" ------ Stop service ------"), 0);
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(*instance));
}

void StartupTest::noPrivateFolderRefusesToStart_data()
{
    QTest::addColumn<QString>("inTheWay");
    // Without XDG_RUNTIME_DIR the instance's folder is vellomar-UID in the
    // temporary folder; someone may have put something else there first.
    QTest::newRow("folder open to everyone") << "open folder";
    QTest::newRow("a file of that name") << "file";
}

void StartupTest::noPrivateFolderRefusesToStart()
{
    QFETCH(QString, inTheWay);
    Sandbox box;
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("vellomar-%1").arg(::getuid()));
    if (inTheWay == QLatin1String("file")) {
        writeFile(folder, "x");
    } else {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    }
    QProcessEnvironment env = box.environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(box.cwd.path());
    p.start(Program, {QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(p.readAllStandardError().contains("Cannot start: the instance lock needs a folder"),
             "no reason given");
    // Nothing was served and no lock or socket landed anywhere shared.
    QVERIFY(!box.listening());
    const QStringList left = QDir(box.cwd.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, (QStringList{QStringLiteral("Vellomar.ini"), QString::fromLatin1(Msg::AnnounceChoiceFile)}));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

void StartupTest::backgroundStartWithNothingToServeSaysSo()
{
    Sandbox box;
    QTcpServer other; // holds the table's port
    QVERIFY(other.listen(QHostAddress::Any, box.port));
    QProcess instance;
    instance.setProcessEnvironment(box.environment());
    instance.setWorkingDirectory(box.cwd.path());
    instance.start(Program, {QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(box.waitInstance());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += instance.readAllStandardError()).contains(
                                 "No port of the table could be opened; nothing is served"), 10000);
    QVERIFY(readFile(QStringLiteral("VellomarERR.log")).contains("-Err start printer=vellomar-a on port="));
    QCOMPARE(jobLogWithoutOutcomes().last(), QByteArray(" ------ Stop service ------"));
    // Still the instance: a STOP ends it the ordinary way.
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(instance));
}

void StartupTest::leftoversOfInterruptedSavesRemoved_data()
{
    QTest::addColumn<bool>("linked");
    QTest::newRow("beside the files") << false;
    QTest::newRow("beside the file the settings link names") << true;
}

// A save cut short by the end of the process leaves its temporary beside
// the file: the next start removes those of the settings file and of the
// announce choice, and nothing that only looks like one.
void StartupTest::leftoversOfInterruptedSavesRemoved()
{
    QFETCH(bool, linked);
    Sandbox box;
    QString table = QStringLiteral("Vellomar.ini");
    if (linked) {
        QVERIFY(QDir().mkdir(QStringLiteral("real")));
        QVERIFY(QFile::rename(table, QStringLiteral("real/Vellomar.ini")));
        QVERIFY(QFile::link(QStringLiteral("real/Vellomar.ini"), table));
        table = QStringLiteral("real/Vellomar.ini");
    }
    const QString choice = QString::fromLatin1(Msg::AnnounceChoiceFile);
    const QString saving = QString::fromLatin1(Msg::SavingPiece);
    const QStringList leftovers{table + saving + QStringLiteral("Ab12Cd"),
                                choice + saving + QStringLiteral("x9Y8z7")};
    const QStringList alike{table + QStringLiteral(".backup"),
                            table + saving + QStringLiteral("Ab12C"),
                            table + saving + QStringLiteral("Ab12Cd7"),
                            table + saving + QStringLiteral("Ab-2Cd"),
                            QStringLiteral("Other.ini") + saving + QStringLiteral("Ab12Cd"),
                            QString::fromLatin1(Msg::JobLogFile) + saving + QStringLiteral("Ab12Cd")};
    for (const QString &file : leftovers + alike)
        writeFile(file, "x");
    const QString folder = table + saving + QStringLiteral("F0lder");
    const QString link = choice + saving + QStringLiteral("L1nk00");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::link(alike.first(), link));

    auto instance = box.start({QStringLiteral("HIDE")});
    QVERIFY(box.waitInstance());
    for (const QString &file : leftovers)
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    for (const QString &file : alike + QStringList{folder, link})
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(*instance));
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
