// The program as a whole on Windows (under Wine): START, HIDE and STOP, one
// instance per executable name, an instance killed without notice not
// blocking the next start, and the control pipe's name held against anyone
// who created it first. The packaged executable's neighbours are not
// needed: the Qt DLLs and plugins come from the paths scripts/windows-test.sh
// gives. Windows only.

#include "Platform.h"
#include "SingleInstance.h"
#include "TestSupport.h"
#include "log/Messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <windows.h>

namespace {
const QString PipePrefix = QStringLiteral("\\\\.\\pipe\\");

struct HandleCloser
{
    void operator()(HANDLE h) const
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A pipe name of this test alone.
QString freshPipeName()
{
    static int count = 0;
    return QStringLiteral("vellomar-test-%1-%2").arg(GetCurrentProcessId()).arg(++count);
}

// Creates the pipe as anyone could: default security, no claim to be first.
Handle createPipe(const QString &fullName, DWORD maxInstances = PIPE_UNLIMITED_INSTANCES)
{
    return Handle(CreateNamedPipeW(fullName.toStdWString().c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                   maxInstances, 0, 0, 0, nullptr));
}

Handle connectPipe(const QString &fullName)
{
    return Handle(CreateFileW(fullName.toStdWString().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr));
}

QString program(const QString &name = QStringLiteral("vellomar.exe"))
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// A folder of the program's own with a one-row table on a free port.
struct Sandbox
{
    ScopedCurrentDirectory cwd;
    quint16 port = freePort();

    Sandbox() { writeFile(QStringLiteral("Vellomar.ini"), "vellomar-a=" + QByteArray::number(port) + "\r\n"); }

    std::unique_ptr<QProcess> start(const QStringList &args, const QString &exe = program()) const
    {
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(cwd.path());
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(exe, args);
        p->waitForStarted(15000);
        return p;
    }

    // Runs the program to its end: its exit code, -1 when it hangs.
    int run(const QStringList &args, const QString &exe = program()) const
    {
        auto p = start(args, exe);
        if (!p->waitForFinished(30000)) {
            p->kill();
            p->waitForFinished();
            return -1;
        }
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

    // Whether the program serves the port: a browser's request is answered
    // with the status page (a bare connection would be a job, and binding the
    // port to see whether it is taken could take it from the program).
    bool serving() const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (!probe.waitForConnected(2000))
            return false;
        probe.write("GET / HTTP/1.0\r\n\r\n");
        QByteArray reply;
        while (probe.waitForReadyRead(5000))
            reply += probe.readAll();
        return reply.contains("<b>port:</b> " + QByteArray::number(port));
    }
    bool waitServing() const { return QTest::qWaitFor([&] { return serving(); }, 30000); }
    // Once the program has ended: nothing holds the port any more.
    bool released() const
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::AnyIPv4, port);
    }
};

bool finishes(QProcess &p, int ms = 30000)
{
    return endsWell(p, ms);
}
} // namespace

class WinStartupTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startServesAndStopEndsIt_data();
    void startServesAndStopEndsIt();
    void stopWithoutInstanceDoesNothing();
    void secondStartLeavesFirstUntouched();
    void renamedCopyIsSeparate();
    void killedInstanceDoesNotBlock();
    void installedStartKeepsFilesInUserFolder_data();
    void installedStartKeepsFilesInUserFolder();

    void controlNameGuardHoldsAFreeName_data();
    void controlNameGuardHoldsAFreeName();
    void controlNameGuardRefusesATakenName_data();
    void controlNameGuardRefusesATakenName();
    void serverCheckNeedsAPipe();
    void takenControlNameIsNotJoined();
};

void WinStartupTest::initTestCase()
{
    if (!QFile::exists(program()))
        QSKIP("vellomar.exe is not beside the test");
}

void WinStartupTest::startServesAndStopEndsIt_data()
{
    QTest::addColumn<QString>("stopWord");
    QTest::newRow("STOP") << QStringLiteral("STOP");
    QTest::newRow("lower case, slash") << QStringLiteral("/stop");
}

void WinStartupTest::startServesAndStopEndsIt()
{
    QFETCH(QString, stopWord);
    Sandbox box;
    auto instance = box.start({QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(box.waitServing());
    QCOMPARE(instance->state(), QProcess::Running);
    QCOMPARE(jobLogWithoutOutcomes(), (QList<QByteArray>{" ------ Start service ------ ", "GET from 127.0.0.1"}));

    QCOMPARE(box.run({stopWord}), 0);
    // The answer comes once the instance has saved and stopped.
    QVERIFY(finishes(*instance));
    QCOMPARE(jobLogWithoutOutcomes().last(), QByteArray(" ------ Stop service ------"));
    QVERIFY(box.released());
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), "vellomar-a=" + QByteArray::number(box.port) + "\r\n");
}

void WinStartupTest::stopWithoutInstanceDoesNothing()
{
    Sandbox box;
    QFile::remove(QStringLiteral("Vellomar.ini"));
    QCOMPARE(box.run({QStringLiteral("STOP"), QStringLiteral("START")}), 0);
    // Nothing started, nothing written.
    QVERIFY(QDir().entryList(QDir::Files).isEmpty());
}

void WinStartupTest::secondStartLeavesFirstUntouched()
{
    Sandbox box;
    auto first = box.start({QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(box.waitServing());
    // A plain start asks the instance (hidden, with its tray icon) to show
    // its window, which it answers; the others say nothing to it.
    for (const QStringList &args : {QStringList{QStringLiteral("START"), QStringLiteral("HIDE")},
                                    QStringList{QStringLiteral("HIDE")}, QStringList{}})
        QCOMPARE(box.run(args), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(box.serving());
    // One start of the service only.
    QCOMPARE(jobLogWithoutOutcomes().count(" ------ Start service ------ "), 1);
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(*first));
}

void WinStartupTest::renamedCopyIsSeparate()
{
    // A copy under another file name is an instance of its own.
    Sandbox box;
    const QString copy = program(QStringLiteral("vellomar-copy.exe"));
    QFile::remove(copy);
    QVERIFY(QFile::copy(program(), copy));
    auto original = box.start({QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(box.waitServing());

    Sandbox other;
    auto second = other.start({QStringLiteral("START"), QStringLiteral("HIDE")}, copy);
    QVERIFY(other.waitServing());
    // STOP through the copy ends the copy alone.
    QCOMPARE(other.run({QStringLiteral("STOP")}, copy), 0);
    QVERIFY(finishes(*second));
    QCOMPARE(original->state(), QProcess::Running);
    QVERIFY(box.serving());
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(*original));
    QFile::remove(copy);
}

void WinStartupTest::killedInstanceDoesNotBlock()
{
    // The instance's lock goes with its process, however it ends.
    Sandbox box;
    auto instance = box.start({QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(box.waitServing());
    instance->kill();
    QVERIFY(instance->waitForFinished(15000));
    QVERIFY(QTest::qWaitFor([&] { return box.released(); }, 15000));

    auto next = box.start({QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(box.waitServing());
    QCOMPARE(next->state(), QProcess::Running);
    QCOMPARE(box.run({QStringLiteral("STOP")}), 0);
    QVERIFY(finishes(*next));
}

// The folders a start of the program involves.
enum class Folder { Program, System, Other, User };

void WinStartupTest::installedStartKeepsFilesInUserFolder_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<Folder>("startIn");
    QTest::addColumn<Folder>("filesIn");
    // The Start menu and logon entries start it in its own folder; Windows
    // starts some programs in its system folder.
    QTest::newRow("installed, in its folder") << true << Folder::Program << Folder::User;
    QTest::newRow("installed, in the system folder") << true << Folder::System << Folder::User;
    // A shell keeps its folder; so does an unpacked zip in its own.
    QTest::newRow("installed, in another folder") << true << Folder::Other << Folder::Other;
    QTest::newRow("unpacked, in its folder") << false << Folder::Program << Folder::Program;
}

void WinStartupTest::installedStartKeepsFilesInUserFolder()
{
    QFETCH(bool, installed);
    QFETCH(Folder, startIn);
    QFETCH(Folder, filesIn);
    Sandbox box;
    const QString programFolder = box.cwd.file(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(programFolder));
    const QString exe = programFolder + QStringLiteral("/vellomar.exe");
    QVERIFY(QFile::copy(program(), exe));
    if (installed)
        writeFile(programFolder + QLatin1Char('/') + QLatin1String(Msg::InstalledMarkerFile), "installed\r\n");
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    QVERIFY(length > 0 && length < MAX_PATH);
    const QString systemFolder = QString::fromWCharArray(system, int(length));
    const QString userFolder = PrivateRuntimeDirectory();
    QVERIFY(!userFolder.isEmpty());
    const auto folderOf = [&](Folder f) {
        switch (f) {
        case Folder::Program:
            return programFolder;
        case Folder::System:
            return systemFolder;
        case Folder::User:
            return userFolder;
        case Folder::Other:
            break;
        }
        return box.cwd.path();
    };
    const QString startFolder = folderOf(startIn);
    const QString filesFolder = folderOf(filesIn);
    const QStringList files = {QStringLiteral("Vellomar.ini"), QString::fromLatin1(Msg::JobLogFile),
                               QString::fromLatin1(Msg::ErrorLogFile)};
    // The table only where the program must look: anywhere else it finds
    // none and serves nothing.
    const QByteArray table = readFile(QStringLiteral("Vellomar.ini"));
    for (const QString &folder : {userFolder, box.cwd.path()}) {
        for (const QString &name : files)
            QFile::remove(folder + QLatin1Char('/') + name);
    }
    writeFile(filesFolder + QStringLiteral("/Vellomar.ini"), table);

    QProcess instance;
    instance.setWorkingDirectory(startFolder);
    instance.setProcessChannelMode(QProcess::ForwardedChannels);
    instance.start(exe, {QStringLiteral("START"), QStringLiteral("HIDE")});
    QVERIFY(instance.waitForStarted(15000));
    const bool served = box.waitServing();
    if (!served) {
        instance.kill();
        instance.waitForFinished(15000);
    }
    QVERIFY2(served, qPrintable(QStringLiteral("no table read from ") + filesFolder));
    QCOMPARE(box.run({QStringLiteral("STOP")}, exe), 0);
    QVERIFY(finishes(instance));

    const QByteArray jobLogText = readFile(filesFolder + QLatin1Char('/') + QLatin1String(Msg::JobLogFile));
    QVERIFY2(jobLogText.contains(" ------ Stop service ------"), jobLogText.constData());
    QCOMPARE(readFile(filesFolder + QStringLiteral("/Vellomar.ini")), table);
    // Nothing written where it was started, when that is not the folder.
    if (startFolder != filesFolder) {
        for (const QString &name : files)
            QVERIFY2(!QFile::exists(startFolder + QLatin1Char('/') + name), qPrintable(name));
    }
    if (filesFolder == userFolder) {
        for (const QString &name : files)
            QFile::remove(userFolder + QLatin1Char('/') + name);
    }
}

void WinStartupTest::controlNameGuardHoldsAFreeName_data()
{
    QTest::addColumn<bool>("fullName");
    QTest::newRow("server name") << false;
    QTest::newRow("full pipe name") << true;
}

void WinStartupTest::controlNameGuardHoldsAFreeName()
{
    QFETCH(bool, fullName);
    const QString name = (fullName ? PipePrefix : QString()) + freshPipeName();
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    {
        const ControlNameGuard guard(name);
        QVERIFY(guard.isOurs());
        // From now on the name is taken for everyone else...
        QVERIFY(!ControlNameGuard(name).isOurs());
        // ...but not for the instance's own server, which joins the pipe.
        QVERIFY2(server.listen(name), qPrintable(server.errorString()));
    }
    // The guard's own pipe end has gone with it: a client reaches the
    // server, and each end sees the other run as this user.
    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket *peer = server.nextPendingConnection();
    QVERIFY(peer);
    QVERIFY(ServerIsSameUser(client.socketDescriptor()));
    QVERIFY(PeerIsSameUser(peer->socketDescriptor()));
    client.write("CLOSE\n");
    QVERIFY(client.waitForBytesWritten(5000));
    QVERIFY(peer->waitForReadyRead(5000));
    QCOMPARE(peer->readLine(), QByteArray("CLOSE\n"));
    // Still taken while the server listens.
    QVERIFY(!ControlNameGuard(name).isOurs());
    client.abort();
    delete peer;
    server.close();
    // Free again once nobody holds it.
    QVERIFY(ControlNameGuard(name).isOurs());
}

void WinStartupTest::controlNameGuardRefusesATakenName_data()
{
    QTest::addColumn<DWORD>("maxInstances");
    QTest::newRow("taken, instances free") << DWORD(PIPE_UNLIMITED_INSTANCES);
    QTest::newRow("taken, no instance free") << DWORD(1);
}

void WinStartupTest::controlNameGuardRefusesATakenName()
{
    QFETCH(DWORD, maxInstances);
    const QString name = freshPipeName();
    const Handle taken = createPipe(PipePrefix + name, maxInstances);
    QVERIFY(taken.get() != INVALID_HANDLE_VALUE);
    QVERIFY(!ControlNameGuard(name).isOurs());
    QVERIFY(!ControlNameGuard(PipePrefix + name).isOurs());
}

void WinStartupTest::serverCheckNeedsAPipe()
{
    // What is not the client end of a pipe tells nothing of a server: the
    // check fails closed.
    QVERIFY(!ServerIsSameUser(reinterpret_cast<qintptr>(INVALID_HANDLE_VALUE)));
    ScopedCurrentDirectory cwd;
    writeFile(QStringLiteral("plain"), "not a pipe");
    const Handle file(CreateFileW(L"plain", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    QVERIFY(file.get() != INVALID_HANDLE_VALUE);
    QVERIFY(!ServerIsSameUser(reinterpret_cast<qintptr>(file.get())));
}

void WinStartupTest::takenControlNameIsNotJoined()
{
    // Someone created the instance's control pipe before it started (here:
    // this test, its one instance busy with a client of its own). The
    // program must not add its own ends to that pipe, where a STOP could
    // not tell them from the other's.
    Sandbox box;
    const QString name = PipePrefix + SingleInstance(QStringLiteral("vellomar.exe")).socketPath();
    const Handle taken = createPipe(name);
    QVERIFY(taken.get() != INVALID_HANDLE_VALUE);
    const Handle busy = connectPipe(name);
    QVERIFY(busy.get() != INVALID_HANDLE_VALUE);

    auto instance = box.start({QStringLiteral("START"), QStringLiteral("HIDE")});
    // Serving means the control channel's turn has passed.
    QVERIFY(box.waitServing());
    const Handle another = connectPipe(name);
    const DWORD error = GetLastError();
    QVERIFY2(another.get() == INVALID_HANDLE_VALUE, "the program listens on a pipe created by another");
    QCOMPARE(error, DWORD(ERROR_PIPE_BUSY));

    instance->kill();
    QVERIFY(instance->waitForFinished(15000));
}

QTEST_GUILESS_MAIN(WinStartupTest)
#include "tst_winstartup.moc"
