// The tray icon, the jobs window and the plain second start, on a real X
// display (Xvfb) with a real XEmbed system tray (trayer) where a test wants
// one, the private CUPS as the spooler and the real program where a user
// would start it.

#include "Application.h"
#include "FailureNotices.h"
#include "JobsWindow.h"
#include "PortTableView.h"
#include "RecentJobs.h"
#include "TestSupport.h"
#include "TrayIcon.h"
#include "VellomarMain.h"
#include "log/Log.h"
#include "log/Messages.h"
#include "spool/CupsSpooler.h"
#include "table/PrinterPortTable.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>
#include <QScopeGuard>

namespace {
const QByteArray PrinterA = "vellomar-a";
const QByteArray Missing = "no-such-printer";
const QString Program = QStringLiteral(VELLOMAR_BINARY_DIR "/bin/vellomar");

QByteArray entry(const QByteArray &printer, quint16 port)
{
    return printer + '=' + QByteArray::number(port) + "\r\n";
}

QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

int indentOf(const QString &line)
{
    return int(line.size() - line.trimmed().size());
}

// Whether a window of that class sits inside the tray's panel, as xwininfo
// sees the display's window tree.
bool dockedInTray(const QString &windowClass)
{
    const QStringList lines = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                                  .split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains(QLatin1String("(\"panel\" \"trayer\")")))
            continue;
        const int panelIndent = indentOf(lines[i]);
        for (qsizetype j = i + 1; j < lines.size() && indentOf(lines[j]) > panelIndent; ++j)
            if (lines[j].contains(QLatin1Char('"') + windowClass + QLatin1Char('"')))
                return true;
    }
    return false;
}

// Whether a top-level window with that title and class is mapped and viewable.
bool windowViewable(const QString &title, const QString &windowClass)
{
    const QStringList lines = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                                  .split(QLatin1Char('\n'));
    const QString wanted = QLatin1Char('"') + title + QStringLiteral("\": (\"") + windowClass + QLatin1Char('"');
    for (const QString &line : lines) {
        if (!line.contains(wanted))
            continue;
        const QString id = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id})
                .contains(QLatin1String("Map State: IsViewable")))
            return true;
    }
    return false;
}

// An XEmbed system tray on the display for its lifetime.
class TrayHost
{
public:
    TrayHost()
    {
        m_process.start(QStringLiteral("trayer"),
                        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                         QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                         QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                         QStringLiteral("32")});
        m_process.waitForStarted();
    }
    ~TrayHost()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
        // Qt learns that the tray went before the next test looks.
        static_cast<void>(QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    }
    bool started() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// The visible balloon messages of the tray icon: their labels' texts.
QStringList balloonTexts()
{
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || qstrcmp(w->metaObject()->className(), "QBalloonTip") != 0)
            continue;
        for (const QLabel *label : w->findChildren<QLabel *>())
            texts += label->text();
    }
    return texts;
}

// How many pixels of a cell are clearly red.
int redPixels(QTableView *view, const QModelIndex &index)
{
    const QImage image = view->viewport()->grab().toImage();
    const QRect rect = view->visualRect(index).intersected(image.rect());
    int red = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 120 && c.green() < 80 && c.blue() < 80)
                ++red;
        }
    return red;
}

// The program in a private folder with a table, over the private CUPS.
struct Fixture
{
    ScopedCurrentDirectory cwd;
    CupsSpooler spooler;
    std::unique_ptr<Application> app;

    explicit Fixture(const QByteArray &table) { writeFile(QStringLiteral("Vellomar.ini"), table); }
    ~Fixture()
    {
        if (app)
            app->end();
        app.reset();
    }

    void start(Application::Mode mode)
    {
        app = std::make_unique<Application>(spooler, mode, Application::Tray::Desktop);
        if (mode == Application::Mode::WithWindow)
            app->window()->show();
    }
    TrayIcon &tray() { return *app->trayIcon(); }
    QAction *action(const char *name)
    {
        return tray().menu()->findChild<QAction *>(QString::fromLatin1(name));
    }
};
} // namespace

class TrayTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void iconDocksWhenTrayIsThere_data();
    void iconDocksWhenTrayIsThere();
    void withoutTrayNothingChanges();
    void trayMenuDrivesTheProgram();
    void trayQuitThatCannotSaveShowsWhy();
    void jobsWindowFromLogThenLive();
    void failedJobReachesTrayMessage();
    void iconRedrawnOnlyWhenItsPictureChanges();
    void stoppedPrinterShowsInRowAndTray();
    void plainStartShowsHiddenInstance_data();
    void plainStartShowsHiddenInstance();
};

void TrayTest::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "runs on a real X display (Xvfb), QT_QPA_PLATFORM=xcb");
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayTest::iconDocksWhenTrayIsThere_data()
{
    QTest::addColumn<bool>("trayFirst");
    QTest::newRow("tray before the program") << true;
    QTest::newRow("tray after the program") << false;
}

void TrayTest::iconDocksWhenTrayIsThere()
{
    QFETCH(bool, trayFirst);
    const QString appClass = QCoreApplication::applicationName();
    Fixture f(entry(PrinterA, freePort()));
    std::unique_ptr<TrayHost> host;
    if (trayFirst) {
        host = std::make_unique<TrayHost>();
        QVERIFY(host->started());
        QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    }
    f.start(Application::Mode::Background);
    if (!trayFirst) {
        QTest::qWait(200);
        QVERIFY(!dockedInTray(appClass));
        host = std::make_unique<TrayHost>();
        QVERIFY(host->started());
        QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    }
    QVERIFY(QTest::qWaitFor([&] { return dockedInTray(appClass); }, 10000));
    QVERIFY(f.tray().icon().isVisible());
    QVERIFY(!f.app->window()->isVisible()); // the background stays hidden
}

// No tray on the display: the program runs as before, the window hidden in
// the background and shown with a window; the tray's parts do no harm.
void TrayTest::withoutTrayNothingChanges()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    const quint16 port = freePort();
    {
        Fixture f(entry(PrinterA, port));
        f.start(Application::Mode::Background);
        f.app->startServing();
        QVERIFY(f.app->server().isServing());
        QTest::qWait(300);
        QVERIFY(!f.app->window()->isVisible());
        QVERIFY(!dockedInTray(QCoreApplication::applicationName()));
        QCOMPARE(f.tray().picture(), TrayIcon::Picture::Running);
        f.action("ServeAction")->trigger();
        QVERIFY(!f.app->server().isServing());
    }
    Fixture f(entry(PrinterA, port));
    f.start(Application::Mode::WithWindow);
    QVERIFY(QTest::qWaitForWindowExposed(f.app->window()));
    QTest::mouseClick(f.app->window()->CB_Start, Qt::LeftButton);
    QVERIFY(f.app->server().isServing());
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Running);
}

// Each entry of the tray's menu does what the window's own control does.
void TrayTest::trayMenuDrivesTheProgram()
{
    TrayHost host;
    QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    const quint16 port = freePort();
    Fixture f(entry(PrinterA, port));
    f.start(Application::Mode::Background);
    TVellomarForm *window = f.app->window();
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Stopped);
    QCOMPARE(f.action("ServeAction")->text(), QString::fromLatin1(Msg::trayStart()));
    QCOMPARE(f.tray().icon().toolTip(), QString::fromLatin1(Msg::trayTooltip("", "", "")));

    // Start and stop: the "Start" box follows, the tooltip names the port.
    f.action("ServeAction")->trigger();
    QVERIFY(f.app->server().isServing());
    QVERIFY(window->CB_Start->isChecked());
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Running);
    QCOMPARE(f.action("ServeAction")->text(), QString::fromLatin1(Msg::trayStop()));
    QVERIFY(f.tray().icon().toolTip().contains(QString::number(port)));
    f.action("ServeAction")->trigger();
    QVERIFY(!f.app->server().isServing());
    QVERIFY(!window->CB_Start->isChecked());
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Stopped);

    // Show: the hidden window comes up; after "Hide" again, and the box is
    // cleared so that it can hide the window once more.
    QVERIFY(!window->isVisible());
    f.action("ShowAction")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(window->CB_Hide, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !window->isVisible(); }));
    f.action("ShowAction")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(!window->CB_Hide->isChecked());

    // Jobs, from the tray and from the window's button.
    f.action("JobsAction")->trigger();
    QVERIFY(f.app->jobsWindow());
    QVERIFY(QTest::qWaitForWindowExposed(f.app->jobsWindow()));
    f.app->jobsWindow()->close();
    QTest::mouseClick(window->Btn_Jobs, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(f.app->jobsWindow()));

    // Quit: the table as it stands is saved and the server closes.
    f.app->server().table().replaceEntries({"vellomar-b=" + QByteArray::number(port)});
    QSignalSpy closed(&f.app->server(), &PrintServer::closed);
    f.action("QuitAction")->trigger();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), "vellomar-b=" + QByteArray::number(port) + "\r\n");
}

// Quit from the tray with a table that cannot be saved: the program stays,
// and its hidden window comes up saying why.
void TrayTest::trayQuitThatCannotSaveShowsWhy()
{
    Fixture f(QByteArray{});
    QVERIFY(QFile::remove(QStringLiteral("Vellomar.ini")));
    QVERIFY(QDir().mkdir(QStringLiteral("Vellomar.ini")));
    f.start(Application::Mode::Background);
    f.app->server().table().replaceEntries({entry(PrinterA, freePort()).trimmed()});
    QSignalSpy closed(&f.app->server(), &PrintServer::closed);
    f.action("QuitAction")->trigger();
    QCOMPARE(closed.count(), 0);
    QVERIFY(QTest::qWaitForWindowExposed(f.app->window()));
    const auto notices = f.app->window()->findChildren<QMessageBox *>(QStringLiteral("UnsavedNotice"));
    QCOMPARE(notices.size(), 1);
    QTRY_VERIFY(notices.front()->isVisible());
    notices.front()->close();
    QVERIFY(QDir().rmdir(QStringLiteral("Vellomar.ini")));
}

// The jobs of the logs are there at the start, the failed one in red, and a
// new job comes in while the window is open.
void TrayTest::jobsWindowFromLogThenLive()
{
    const quint16 port = freePort();
    Fixture f(entry(PrinterA, port));
    const QDateTime at(QDate(2026, 12, 1), QTime(8, 0, 0));
    writeFile(QString::fromLatin1(Msg::JobLogFile),
              LogLine(Msg::clientJob("10.0.0.7", 9100, "Office", 100), at)
                  + LogLine(Msg::printResult("10.0.0.7", true), at)
                  + LogLine(Msg::clientJob("10.0.0.8", 9101, "Label", 5), at)
                  + LogLine(Msg::printResult("10.0.0.8", false), at));
    writeFile(QString::fromLatin1(Msg::ErrorLogFile), LogLine(Msg::writeFailed("10.0.0.8"), at));
    f.start(Application::Mode::WithWindow);
    QTest::mouseClick(f.app->window()->Btn_Jobs, Qt::LeftButton);
    JobsWindow *jobs = f.app->jobsWindow();
    QVERIFY(jobs);
    QVERIFY(QTest::qWaitForWindowExposed(jobs));
    QAbstractItemModel *model = jobs->JobsTable->model();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(1, RecentJobs::Error).data().toString(),
             QString::fromLatin1(Msg::writeFailed("10.0.0.8")));
    QCOMPARE(redPixels(jobs->JobsTable, model->index(0, RecentJobs::Client)), 0);
    QVERIFY(redPixels(jobs->JobsTable, model->index(1, RecentJobs::Client)) > 0);

    f.app->startServing();
    const QByteArray data = randomBytes(777, 5);
    auto client = sendAsync(port, data);
    await(client);
    QVERIFY(QTest::qWaitFor([&] { return model->rowCount() == 3; }, 60000));
    QCOMPARE(model->index(2, RecentJobs::Printer).data().toString(), QString::fromLatin1(PrinterA));
    QCOMPARE(model->index(2, RecentJobs::Size).data().toLongLong(), 777);
    // At the spooler first, printed once the scheduler has done it.
    QTRY_COMPARE_WITH_TIMEOUT(model->index(2, RecentJobs::Result).data().toString(),
                              QString::fromLatin1(Msg::jobResult(true)), 5000);
    QVERIFY(jobs->JobsTable->viewport()->rect().intersects(jobs->JobsTable->visualRect(model->index(2, 0))));
    QVERIFY(PrivateCups::waitForOutput(PrinterA, data));
}

// A job that cannot be printed: the tray says so, its picture shows the
// failure until the jobs window has been opened.
void TrayTest::failedJobReachesTrayMessage()
{
    TrayHost host;
    QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    const quint16 port = freePort();
    Fixture f(entry(Missing, port));
    f.start(Application::Mode::Background);
    QVERIFY(QTest::qWaitFor([&] { return dockedInTray(QCoreApplication::applicationName()); }, 10000));
    f.action("ServeAction")->trigger();
    QVERIFY(f.app->server().isServing());
    auto client = sendAsync(port, "never printed");
    await(client);
    const QString title = QString::fromLatin1(Msg::jobFailedTitle());
    QVERIFY(QTest::qWaitFor([&] { return balloonTexts().contains(title); }, 60000));
    QVERIFY(balloonTexts().join(QLatin1Char(' ')).contains(QString::fromLatin1(Missing)));
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Failure);
    QVERIFY(f.tray().icon().toolTip().contains(QString::fromLatin1(Msg::jobResult(false))));
    // Still failing after a stop and a start; looking at the jobs clears it.
    f.action("ServeAction")->trigger();
    f.action("ServeAction")->trigger();
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Failure);
    f.action("JobsAction")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(f.app->jobsWindow()));
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Running);

    // A failure while the jobs window is open but behind another: turning
    // to the jobs window again clears it.
    f.app->showWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.app->window()));
    auto again = sendAsync(port, "never printed either");
    await(again);
    QVERIFY(QTest::qWaitFor([&] { return f.tray().picture() == TrayIcon::Picture::Failure; }, 60000));
    f.app->jobsWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.app->jobsWindow()));
    QTRY_COMPARE(f.tray().picture(), TrayIcon::Picture::Running);
}

// A served printer that stops: its row's picture turns red with the state
// as the tooltip, the tray shows it in its picture and tooltip with one
// message; enabled again, all is as before.
void TrayTest::stoppedPrinterShowsInRowAndTray()
{
    TrayHost host;
    QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    const quint16 port = freePort();
    Fixture f(entry(PrinterA, port));
    f.start(Application::Mode::WithWindow);
    QVERIFY(QTest::qWaitForWindowExposed(f.app->window()));
    QVERIFY(QTest::qWaitFor([&] { return dockedInTray(QCoreApplication::applicationName()); }, 10000));
    f.app->startServing();
    PortTableView *rows = f.app->window()->ValueListEditor1;
    const QModelIndexList found = rows->model()->match(rows->model()->index(0, PrinterPortTable::NameColumn),
                                                       Qt::DisplayRole, QString::fromLatin1(PrinterA), 1,
                                                       Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    const QModelIndex name = found.front();
    const auto greenPixels = [&] {
        const QImage image = rows->viewport()->grab().toImage();
        const QRect rect = rows->visualRect(name).intersected(image.rect());
        int green = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                green += c.green() > 120 && c.red() < 80 && c.blue() < 100;
            }
        return green;
    };
    QTRY_VERIFY_WITH_TIMEOUT(greenPixels() > 0, 3000);
    QCOMPARE(redPixels(rows, name), 0);
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Running);

    QProcess disable;
    disable.start(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("Out of paper"),
                                                  QString::fromLatin1(PrinterA)});
    QVERIFY(endsWell(disable, 10000));
    const auto resume = qScopeGuard([] {
        QProcess::execute(QStringLiteral("cupsenable"), {QString::fromLatin1(PrinterA)});
    });
    const QString state = QStringLiteral("stopped (paused): Out of paper");
    QTRY_COMPARE_WITH_TIMEOUT(f.tray().picture(), TrayIcon::Picture::Attention, 3000);
    QVERIFY2(f.tray().icon().toolTip().contains(QString::fromLatin1(Msg::trayPrinter(PrinterA, state.toLatin1()))),
             qPrintable(f.tray().icon().toolTip()));
    const QString title = QString::fromLatin1(Msg::printerAttentionTitle());
    QVERIFY(QTest::qWaitFor([&] { return balloonTexts().contains(title); }, 3000));
    QVERIFY(balloonTexts().join(QLatin1Char(' ')).contains(state));
    QTRY_VERIFY_WITH_TIMEOUT(redPixels(rows, name) > 0, 3000);
    QHelpEvent tip(QEvent::ToolTip, rows->visualRect(name).center(),
                   rows->viewport()->mapToGlobal(rows->visualRect(name).center()));
    QVERIFY(rows->itemDelegate()->helpEvent(&tip, rows, QStyleOptionViewItem(), name));
    QTRY_COMPARE(QToolTip::text(), state);

    QVERIFY(QProcess::execute(QStringLiteral("cupsenable"), {QString::fromLatin1(PrinterA)}) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.tray().picture(), TrayIcon::Picture::Running, 3000);
    QVERIFY(!f.tray().icon().toolTip().contains(state));
    QTRY_COMPARE_WITH_TIMEOUT(redPixels(rows, name), 0, 3000);
    QVERIFY(greenPixels() > 0);
}

// Every job and every start or stop comes to the icon; it gets a new
// picture, which the tray then redraws, only when the picture changes.
void TrayTest::iconRedrawnOnlyWhenItsPictureChanges()
{
    const quint16 port = freePort();
    Fixture f(entry(PrinterA, port));
    f.start(Application::Mode::Background);
    f.action("ServeAction")->trigger();
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Running);
    const qint64 running = f.tray().icon().icon().cacheKey();
    for (int i = 1; i <= 2; ++i) {
        auto client = sendAsync(port, "job " + QByteArray::number(i));
        await(client);
        QVERIFY(QTest::qWaitFor([&] { return f.app->server().recentJobs().rowCount() == i; }, 60000));
        // The tooltip tells of the job: the icon has been brought up to date.
        QVERIFY(f.tray().icon().toolTip().contains(QString::fromLatin1(Msg::jobResult(true))));
        QCOMPARE(f.tray().icon().icon().cacheKey(), running);
    }
    f.action("ServeAction")->trigger();
    QCOMPARE(f.tray().picture(), TrayIcon::Picture::Stopped);
    const qint64 stopped = f.tray().icon().icon().cacheKey();
    QVERIFY(stopped != running);
    f.action("ServeAction")->trigger();
    QVERIFY(f.tray().icon().icon().cacheKey() != stopped);
}

void TrayTest::plainStartShowsHiddenInstance_data()
{
    QTest::addColumn<bool>("withTray");
    QTest::newRow("with a tray") << true;
    QTest::newRow("without a tray") << false;
}

// The real program, started with HIDE, then again as the user would.
void TrayTest::plainStartShowsHiddenInstance()
{
    QFETCH(bool, withTray);
    std::unique_ptr<TrayHost> host;
    if (withTray)
        host = std::make_unique<TrayHost>();
    ScopedCurrentDirectory cwd;
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(QStringLiteral("Vellomar.ini"), entry(PrinterA, freePort()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const auto run = [&](const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(Program, args);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    };
    QProcess instance;
    instance.setProcessEnvironment(env);
    instance.setProcessChannelMode(QProcess::ForwardedChannels);
    instance.start(Program, {QStringLiteral("HIDE")});
    QVERIFY(instance.waitForStarted());
    QVERIFY(waitInstanceReady(runtime.path(), QStringLiteral("vellomar"),
                              [&] { return instance.state() == QProcess::Running; }));
    const QString title = QStringLiteral("Vellomar ");
    const QString windowClass = QStringLiteral("vellomar");
    if (withTray)
        QVERIFY(QTest::qWaitFor([&] { return dockedInTray(windowClass); }, 10000));
    QVERIFY(!windowViewable(title, windowClass));

    // START and HIDE leave it as it is.
    QCOMPARE(run({QStringLiteral("START")}), 0);
    QCOMPARE(run({QStringLiteral("HIDE")}), 0);
    QTest::qWait(300);
    QVERIFY(!windowViewable(title, windowClass));

    QCOMPARE(run({}), 0);
    QVERIFY(QTest::qWaitFor([&] { return windowViewable(title, windowClass); }, 10000));
    QCOMPARE(instance.state(), QProcess::Running);

    QCOMPARE(run({QStringLiteral("STOP")}), 0);
    QVERIFY(endsWell(instance, 15000));
}

QTEST_MAIN(TrayTest)
#include "tst_tray.moc"
