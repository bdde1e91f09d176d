// The main window and the about box, driven as the operator drives them:
// real clicks and keystrokes on the offscreen platform. Whatever the window
// hands to the desktop (files, web pages, mail) is caught by URL handlers
// instead of being opened.

#include "log/AppException.h"
#include "log/Log.h"
#include "LinkLabel.h"
#include "PortTableView.h"
#include "Application.h"
#include "PrintServer.h"
#include "table/PrinterPortTable.h"
#include "net/ServerSocket.h"
#include "table/TitledRows.h"
#include "spool/Spooler.h"
#include "VellomarAboutUnit.h"
#include "VellomarMain.h"
#ifndef Q_OS_WIN
#include "PosixDesktopCommands.h"
#endif

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLocalServer>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>
#include <QWindow>
#include <QtTest>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace {

// Stands in for the system's print spooler. A test sets the printers it reports and can hold the
// answer back, as a scheduler that hangs would. The list is asked for on a thread other than the
// test's, hence the mutex and the condition variable.
class ScriptedSpooler : public PrintSpooler
{
public:
    // Read by installedPrinters() on the asking thread. Tests assign it only before they trigger a
    // listing, so a new test should do the same and not change it while one is under way.
    QList<QByteArray> printers;

    // A scheduler that does not answer the list until let go.
    void holdList()
    {
        const std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void releaseList()
    {
        {
            // The inner scope gives the mutex back before the waiters are woken; otherwise a woken
            // thread would at once block again on the mutex still held here.
            const std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }

    QList<QByteArray> installedPrinters() override
    {
        std::unique_lock lock(m_mutex);
        // Returns at once when nothing is held. The condition is checked again after each wake-up,
        // so a spurious one does not let the list out early. The list is then copied with the
        // mutex still held.
        m_released.wait(lock, [this] { return !m_held; });
        return printers;
    }
    // No printer can be opened through this spooler: the tests here are about listing printers, so
    // whoever asks for one gets null.
    std::unique_ptr<SpoolerPrinter> openPrinter(QByteArrayView, const JobCancel &) override { return nullptr; }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
};

// The status page of 127.0.0.1:port, fetched on a thread of its own so the
// test's event loop goes on serving meanwhile.
std::future<QByteArray> fetchPage(quint16 port)
{
    // The launch policy matters: without it the work could be put off until get() is called, and a
    // caller polling with wait_for() would never see the future become ready. The port is captured
    // by value because this function returns before the thread is done.
    return std::async(std::launch::async, [port] {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        // Failure shows as an empty reply, which fails a caller's check on the status line.
        if (!client.waitForConnected(5000))
            return QByteArray();
        client.write("GET / HTTP/1.0\r\n\r\n");
        client.waitForBytesWritten(5000);
        QByteArray reply;
        // Collects until the server closes the connection or stays silent for five seconds. The
        // readAll() after the loop takes whatever was still buffered when the wait gave up.
        while (client.waitForReadyRead(5000))
            reply += client.readAll();
        return reply + client.readAll();
    });
}

QByteArray readFile(const QString &name)
{
    // A file that is missing or cannot be opened reads as empty, so a log check then fails instead
    // of crashing. Where the difference between missing and empty matters, the tests ask
    // QFile::exists() as well.
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    // A failed check in a helper marks the test as failed but returns only from the helper; the
    // calling test carries on with its next line.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick an unused port. A result of 0 means that none could be had, and
    // callers check for it.
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    // The probe stops listening as it goes out of scope, which leaves the port free for the
    // service to open. Nothing reserves it after that, so use the number soon.
    return probe.serverPort();
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // This wait blocks the test's event loop, yet it succeeds for a port the program itself
    // serves: the system completes the connection as soon as something listens, before the service
    // has accepted it. It therefore tells whether a listener is open, not whether it answers.
    const bool connected = socket.waitForConnected(3000);
    socket.abort();
    return connected;
}

// Each event goes to whichever widget has the focus at that moment, as with
// typing: the first key may open a cell editor that takes the rest.
void type(const QTestEventList &events)
{
    for (QTestEvent *event : events) {
        QWidget *target = QApplication::focusWidget();
        // Without an active window there is no focus widget. The typing then stops here with the
        // test marked as failed.
        QVERIFY(target);
        // A string added with addKeyClicks() is a single event, so all its characters go to the
        // widget that had the focus at its start. Use strings of several characters only once the
        // cell editor is open, as the data below does; a single character may be the one that
        // opens it.
        event->simulate(target);
    }
}

QTestEventList keys(std::initializer_list<Qt::Key> list)
{
    QTestEventList events;
    // These clicks carry no modifiers. Combinations such as Ctrl+Delete are added to the list
    // afterwards with addKeyClick().
    for (Qt::Key key : list)
        events.addKeyClick(key);
    return events;
}

// A copy of what the box showed, since the box itself may be gone by the time the test looks. If
// no box came up, shown stays false and the rest keeps its defaults.
struct MessageBoxSeen
{
    bool shown = false;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButtons buttons;
};

// Answers the next modal message box with the button and notes what it showed.
void answerNextMessageBox(QMessageBox::StandardButton answer, MessageBoxSeen &seen)
{
    // A modal box runs an event loop of its own inside the click that opens it, so the test cannot
    // answer it after that click. The timer is started beforehand and fires within the box's loop.
    // Call this just before the action that opens the box, and keep the MessageBoxSeen alive until
    // then, because the timer writes to it by reference.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer, &seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped first, so that no further tick answers a second box. The timer is deleted later
        // and not here, because this very function is running from its signal and its captures
        // live in that connection.
        poll->stop();
        poll->deleteLater();
        // Everything is read before the click, since the click closes the box. The default button
        // comes as a pointer and is turned into its standard value, which a test can compare.
        seen = {true, box->windowTitle(), box->text(), box->icon(),
                box->standardButton(box->defaultButton()), box->standardButtons()};
        // The answer must be one of the buttons the box offers; button() returns null for any
        // other.
        box->button(answer)->click();
    });
    poll->start();
}

} // namespace

// Stands in for the desktop: notes every address the program asks to open.
class DesktopRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls the handler by its name, so this has to stay a slot called open,
    // matching the string given in initTestCase().
    void open(const QUrl &url) { opened << url; }
};

// Each test, and each data row of a test, runs between init() and cleanup(): a fresh temporary
// folder as the current folder and, once makeForm() is called, a program of its own. Files are
// therefore named without a path throughout, and no test sees what another one wrote.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void buttonsAfterStartUp_data();
    void buttonsAfterStartUp();
    void unreadableSettingsFileIsLoggedAndTheWindowOpens();
    void editingCellsKeystrokeByKeystroke_data();
    void editingCellsKeystrokeByKeystroke();
    void equalsSignInNameIsRefusedAndLogged();
    void editingKeys_data();
    void editingKeys();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void addAsksForTheInstalledPrintersAgain();
    void addWaitsForTheSpoolerOffTheEventLoop();
    void unwritableLogShowsInTheStatusBar();
    void save_data();
    void save();
    void startCheckBoxStartsAndStopsTheService();
    void accessLabelShowsTheListInForce();
    void savePrnCheckBoxReachesTheService();
    void hideHidesOnlyTheMainWindow();
    void closingSavesAndStopsTheService();
    void unsavableTableKeepsTheWindowOpenAndServing();
    void closingEndsTheProgram_data();
    void closingEndsTheProgram();
    void startBoxShowsWhetherAnythingListens_data();
    void startBoxShowsWhetherAnythingListens();
    void stopFromInsideAConnectionsEvent_data();
    void stopFromInsideAConnectionsEvent();
    void accessViolationClosesTheWindow_data();
    void accessViolationClosesTheWindow();
    void sideFilesAndLogsOpenWhereTheyAre_data();
    void sideFilesAndLogsOpenWhereTheyAre();
    void printerQueue_data();
    void printerQueue();
    void focusOrderSkipsTheFlatButtons();
    void aboutBoxIsOneNonModalWindow();
    void aboutBoxLinks();
#ifndef Q_OS_WIN
    void queueViewerCommand_data();
    void queueViewerCommand();
    void queuePageAddress_data();
    void queuePageAddress();
    void terminalCommand_data();
    void terminalCommand();
#endif

private:
    // The program put together with its window; the window goes with it.
    TVellomarForm *makeForm();
    TVellomarForm *makeShownForm();
    // A shown window serving "Office" on a free port; null when it could not.
    TVellomarForm *makeServingForm(quint16 *port);
    // The row is counted as the table does, with the title as row 0 and the first entry as row 1.
    // setPortTextAt() and setPrinterNameText() count entries from 0 instead.
    void selectRow(TVellomarForm &form, int tableRow, int column = PrinterPortTable::NameColumn);

    // Declared before m_app, which is built on it, so that it is destroyed after the program that
    // uses it.
    ScriptedSpooler m_spooler;
    std::unique_ptr<Application> m_app;
    DesktopRecorder m_desktop;
    // Kept for the whole run, because PATH points to it from initTestCase() on.
    QTemporaryDir m_emptyPath;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_startDir;
};

void tst_MainWindow::initTestCase()
{
    // The handlers belong to the whole process, not to a window, so one registration serves all
    // tests. They are taken back in cleanupTestCase(), before m_desktop is destroyed.
    for (const char *scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_desktop, "open");
    // No queue viewer and no terminal can be found: the window falls back
    // to opening addresses, which the recorder catches.
    QVERIFY(m_emptyPath.isValid());
    // This replaces the search path for the whole process, so the outcome does not depend on which
    // desktop tools the machine has installed.
    qputenv("PATH", QFile::encodeName(m_emptyPath.path()));
    // Noted here because init() changes the current folder before the first test runs.
    m_startDir = QDir::currentPath();
}

void tst_MainWindow::cleanupTestCase()
{
    for (const char *scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void tst_MainWindow::init()
{
    // The program names its settings and logs without a folder, so making an empty folder the
    // current one is what isolates a test. It must happen before makeForm(), since the settings
    // are read at start-up.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_spooler.printers.clear();
    m_desktop.opened.clear();
}

void tst_MainWindow::cleanup()
{
    // A test that failed while the list was held would leave a thread waiting inside
    // installedPrinters() while the program is being taken down, so the list is let go first.
    m_spooler.releaseList();
    // The program goes while the test's folder is still the current one, so anything it writes on
    // its way out lands there.
    m_app.reset();
    // Leave the folder before it is removed; some systems refuse to delete a folder that is in use
    // as the current one.
    QDir::setCurrent(m_startDir);
    m_dir.reset();
}

TVellomarForm *tst_MainWindow::makeForm()
{
    // Announcing has tests of its own (tst_announce): its line would mix
    // with the error-log lines these tests look for.
    if (!QFile::exists(QString::fromLatin1(Msg::AnnounceChoiceFile)))
        writeFile(QString::fromLatin1(Msg::AnnounceChoiceFile), "Announce=0\r\n");
    // The settings file is loaded and the printers are asked for at start-up, so a test must have
    // written Vellomar.ini and set m_spooler.printers before it gets here.
    m_app = std::make_unique<Application>(m_spooler, Application::Mode::WithWindow);
    // The window stays the property of m_app. The pointer is good until cleanup() resets the
    // program, and a test must not delete it.
    TVellomarForm *form = m_app->window();
    // The start-up filling comes from the spooler's thread.
    if (!QTest::qWaitFor([this] { return !m_app->server().isListingPrinters(); }))
        qWarning("the installed printers did not come");
    // Every change the window makes is checked against Qt's model contract.
    new QAbstractItemModelTester(&form->table(),
                                 QAbstractItemModelTester::FailureReportingMode::Fatal, form);
    // The start-up filling is over by now and the model checker attached, so from here on a change
    // that breaks the model contract aborts the run. The checker has the window as its parent and
    // goes with it.
    return form;
}

TVellomarForm *tst_MainWindow::makeShownForm()
{
    auto form = makeForm();
    form->show();
    // An inactive window has no focus widget, and then neither type() nor the focus checks could
    // work.
    if (!QTest::qWaitForWindowActive(form))
        return nullptr;
    // Keys sent through type() start out at the grid, whatever had the focus when the window came
    // up.
    form->ValueListEditor1->setFocus();
    return form;
}

TVellomarForm *tst_MainWindow::makeServingForm(quint16 *port)
{
    m_spooler.printers = {"Office"};
    // The start-up filling turns the one printer into the entry "Office=", which is the entry 0
    // that gets the port below.
    auto form = makeShownForm();
    *port = freePort();
    if (!form || !*port)
        return nullptr;
    // The port goes in before the box is checked, because checking it is what opens the ports
    // listed in the table.
    form->table().setPortTextAt(0, QByteArray::number(*port));
    form->CB_Start->setChecked(true);
    // The service can fail to open the port without raising anything, so the result is read back
    // from the server.
    return form->server().isServing() ? form : nullptr;
}

void tst_MainWindow::selectRow(TVellomarForm &form, int tableRow, int column)
{
    PortTableView *view = form.ValueListEditor1;
    // The grid has its titles in a header and not in a row, so its rows count from 0: table row 2
    // is grid row 1.
    view->setCurrentIndex(view->model()->index(tableRow - 1, column));
    // Selecting in the grid has to move the table's own current row as well, since the tests below
    // compare both. A mismatch returns only from this helper, with the test marked as failed.
    QCOMPARE(TitledRows(form.table()).current(), tableRow);
}

// --- "Delete" and "JobInfo..." follow the current row ------------------------

void tst_MainWindow::buttonsAfterStartUp_data()
{
    // Kept apart from the contents because an empty file and no file give different results: with
    // no file "JobInfo..." stays enabled, with an empty one it is disabled.
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QByteArray>>("printers");
    QTest::addColumn<bool>("deleteEnabled");
    QTest::addColumn<bool>("jobEnabled");

    QTest::newRow("file with entries") << true << QByteArray("Office=9100\r\nLab=9101\r\n")
                                       << QList<QByteArray>{} << true << true;
    // Nothing changes the list, so the buttons keep their first state.
    QTest::newRow("no file, no printer") << false << QByteArray() << QList<QByteArray>{} << false
                                         << true;
    // The load reports one change with a blank current row.
    QTest::newRow("empty file, no printer") << true << QByteArray() << QList<QByteArray>{} << false
                                            << false;
    // The filling changes the list, so the buttons are worked out again. The current row is now
    // "Office", a name that is not blank, and both are enabled.
    QTest::newRow("no file, printers added") << false << QByteArray()
                                             << QList<QByteArray>{"Office", "Lab"} << true << true;
    QTest::newRow("one blank-named entry") << true << QByteArray("=9100\r\n")
                                           << QList<QByteArray>{} << false << false;
    // The printer is appended below; the current row's name is still blank.
    QTest::newRow("blank-named entry, printer appended")
        << true << QByteArray("=9100\r\n") << QList<QByteArray>{"Office"} << false << false;
}

void tst_MainWindow::buttonsAfterStartUp()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, file);
    QFETCH(QList<QByteArray>, printers);
    QFETCH(bool, deleteEnabled);
    QFETCH(bool, jobEnabled);

    if (fileExists)
        writeFile(QStringLiteral("Vellomar.ini"), file);
    // The start-up filling reads this, so it is set before the program is made.
    m_spooler.printers = printers;
    auto form = makeForm();

    // Row 1 is current in each of these cases, even with an empty table, which still shows one
    // blank row.
    QCOMPARE(TitledRows(form->table()).current(), 1);
    QCOMPARE(form->Btn_Delete->isEnabled(), deleteEnabled);
    QCOMPARE(form->Btn_Job->isEnabled(), jobEnabled);
}

void tst_MainWindow::unreadableSettingsFileIsLoggedAndTheWindowOpens()
{
    // A socket of that name exists but cannot be opened, whoever runs the test.
    QLocalServer blocker;
    // The full path is needed: on Unix a bare name would put the socket into the system's
    // temporary folder instead of the test's.
    QVERIFY(blocker.listen(QDir::current().absoluteFilePath(QStringLiteral("Vellomar.ini"))));
    m_spooler.printers = {"Office"};

    auto form = makeShownForm();
    QVERIFY(form);

    QCOMPARE(readFile(QStringLiteral("VellomarERR.log")).count("-MuEx::Cannot open file Vellomar.ini\r\n"),
             1);
    // The filling does not run after a failed load, and nothing changed.
    QCOMPARE(form->table().entries(), QList<QByteArray>{});
    QVERIFY(!form->Btn_Delete->isEnabled());
    QVERIFY(form->Btn_Job->isEnabled());
    // Asking for printers by hand still works after the failed load. The click only starts the
    // listing, so the test waits for it to end before it compares.
    form->Btn_Add->click();
    QTRY_VERIFY(!form->server().isListingPrinters());
    QCOMPARE(form->table().entries(), QList<QByteArray>{"Office="});
}

void tst_MainWindow::editingCellsKeystrokeByKeystroke_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    // Typed after the test has opened the cell editor with F2, so the keys here start inside the
    // editor.
    QTest::addColumn<QTestEventList>("typing");
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<bool>("buttonsEnabled");

    constexpr int Name = PrinterPortTable::NameColumn;
    constexpr int Port = PrinterPortTable::PortColumn;
    const QByteArray one = "AB=9100\r\n";

    QTest::newRow("one character of the only name left")
        << one << 1 << Name << keys({Qt::Key_End, Qt::Key_Backspace})
        << QList<QByteArray>{"A=9100"} << true;
    // "AB" loses both letters and leaves "=9100". With the only name blank, both buttons are
    // disabled while the editor is still open.
    QTest::newRow("last character of the only name gone")
        << one << 1 << Name << keys({Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace})
        << QList<QByteArray>{"=9100"} << false;
    QTestEventList retype = keys({Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace});
    // Goes on from the blanked name: the first new letter is enough to enable both buttons again.
    retype.addKeyClicks(QStringLiteral("X"));
    QTest::newRow("first character of a new name") << one << 1 << Name << retype
                                                   << QList<QByteArray>{"X=9100"} << true;
    // Unlike the only row above, a name blanked beside another entry leaves the buttons enabled.
    QTest::newRow("name cleared among two rows")
        << QByteArray("A=1\r\nB=2\r\n") << 1 << Name << keys({Qt::Key_End, Qt::Key_Backspace})
        << QList<QByteArray>{"=1", "B=2"} << true;
    // An empty table has no entries but shows a blank row. The first letter typed there turns it
    // into the real entry "Q=".
    QTestEventList first;
    first.addKeyClicks(QStringLiteral("Q"));
    QTest::newRow("typing into the blank row of an empty table")
        << QByteArray() << 1 << Name << first << QList<QByteArray>{"Q="} << true;
    // The port "9100" loses its last digit and becomes "910", and "1=" makes it "9101=". The
    // equals sign is refused only in names, where it would blur the border between name and port.
    QTestEventList port = keys({Qt::Key_End, Qt::Key_Backspace});
    port.addKeyClicks(QStringLiteral("1="));
    QTest::newRow("port text, equals sign allowed")
        << one << 1 << Port << port << QList<QByteArray>{"AB=9101="} << true;
    // Home and Right put the cursor behind the "B", so "BC" becomes "BxC".
    QTestEventList middle = keys({Qt::Key_Home, Qt::Key_Right});
    middle.addKeyClicks(QStringLiteral("x"));
    QTest::newRow("second row, in the middle of the name")
        << QByteArray("A=1\r\nBC=2\r\n") << 2 << Name << middle << QList<QByteArray>{"A=1", "BxC=2"}
        << true;
}

void tst_MainWindow::editingCellsKeystrokeByKeystroke()
{
    QFETCH(QByteArray, file);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QTestEventList, typing);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(bool, buttonsEnabled);

    writeFile(QStringLiteral("Vellomar.ini"), file);
    auto form = makeShownForm();
    QVERIFY(form);
    selectRow(*form, row, column);

    // F2 opens the cell's editor; the typing goes into it.
    QTest::keyClick(form->ValueListEditor1, Qt::Key_F2);
    // Without an open editor the keys would go to the grid and test something else.
    QVERIFY(form->ValueListEditor1->cellEditor());
    type(typing);

    // The editor has not been closed or confirmed, so this also shows that each keystroke reaches
    // the table at once.
    QCOMPARE(form->table().entries(), entries);
    QCOMPARE(form->Btn_Delete->isEnabled(), buttonsEnabled);
    QCOMPARE(form->Btn_Job->isEnabled(), buttonsEnabled);
    // Nothing is saved by editing.
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), file);
}

void tst_MainWindow::equalsSignInNameIsRefusedAndLogged()
{
    writeFile(QStringLiteral("Vellomar.ini"), "AB=9100\r\n");
    auto form = makeShownForm();
    QVERIFY(form);

    QTest::keyClick(form->ValueListEditor1, Qt::Key_F2);
    // The same editor is used to the end of the test: the refusal must neither close nor replace
    // it.
    CellEditor *editor = form->ValueListEditor1->cellEditor();
    QVERIFY(editor);
    // Home and Right place the cursor between "A" and "B", so a refusal that moved it to the end
    // or past the rejected character would show.
    QTest::keyClick(editor, Qt::Key_Home);
    QTest::keyClick(editor, Qt::Key_Right);
    QTest::keyClick(editor, '=');

    QCOMPARE(form->table().entries(), QList<QByteArray>{"AB=9100"});
    QCOMPARE(editor->text(), QStringLiteral("AB"));
    // Back at position 1, where the equals sign was typed, which is why the "x" below gives "AxB".
    QCOMPARE(editor->cursorPosition(), 1);
    const QByteArray log = readFile(QStringLiteral("VellomarERR.log"));
    QVERIFY2(log.endsWith("-MuEx::Key may not contain equals sign (\"=\")\r\n"), log.constData());
    // One keystroke, one line: undoing the character in the editor must not be reported a second
    // time.
    QCOMPARE(log.count('\n'), 1);

    // The refusal leaves the editor usable.
    QTest::keyClick(editor, 'x');
    QCOMPARE(form->table().entries(), QList<QByteArray>{"AxB=9100"});
}

// --- Insert, Down, Ctrl+Delete and Escape ------------------------------------

void tst_MainWindow::editingKeys_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("startRow");
    QTest::addColumn<QTestEventList>("typing");
    QTest::addColumn<QList<QByteArray>>("entries");
    // Counted with the title as row 0, like startRow.
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<bool>("editing");

    const QByteArray two = "A=1\r\nB=2\r\n";
    const QByteArray three = "A=1\r\nB=2\r\nC=3\r\n";
    const QList<QByteArray> twoEntries{"A=1", "B=2"};
    QTestEventList ctrlDelete;
    ctrlDelete.addKeyClick(Qt::Key_Delete, Qt::ControlModifier);
    QTestEventList editCtrlDelete = keys({Qt::Key_F2});
    editCtrlDelete.addKeyClick(Qt::Key_Delete, Qt::ControlModifier);
    // On the last of two rows, Down appends a blank row 3, the "X" opens its editor and the Escape
    // undoes the "X". The row itself stays until a second Escape, which the copied list below
    // adds.
    QTestEventList typeThenEscape = keys({Qt::Key_Down});
    typeThenEscape.addKeyClicks(QStringLiteral("X"));
    typeThenEscape.addKeyClick(Qt::Key_Escape);
    QTestEventList typeThenEscapeTwice = typeThenEscape;
    typeThenEscapeTwice.addKeyClick(Qt::Key_Escape);
    QTestEventList editThenEscape = keys({Qt::Key_F2, Qt::Key_End});
    editThenEscape.addKeyClicks(QStringLiteral("yz"));
    editThenEscape.addKeyClick(Qt::Key_Escape);
    // Makes "Bx" of the last row's name and then leaves by Down. Unlike Escape, this keeps what
    // was typed.
    QTestEventList editThenDown = keys({Qt::Key_F2, Qt::Key_End});
    editThenDown.addKeyClicks(QStringLiteral("x"));
    editThenDown.addKeyClick(Qt::Key_Down);
    QTestEventList editThenInsert = keys({Qt::Key_F2});
    editThenInsert.addKeyClick(Qt::Key_Insert);

    // The new blank entry takes the place of "B" as row 2 and becomes current, and "B" moves down
    // to row 3.
    QTest::newRow("Insert before the current row")
        << two << 2 << keys({Qt::Key_Insert}) << QList<QByteArray>{"A=1", "=", "B=2"} << 2 << false;
    // A blank row must be filled before another can be inserted, so nothing changes here.
    QTest::newRow("Insert refused on a blank name")
        << QByteArray("=1\r\nB=2\r\n") << 1 << keys({Qt::Key_Insert})
        << QList<QByteArray>{"=1", "B=2"} << 1 << false;
    QTest::newRow("Down on the last row appends")
        << two << 2 << keys({Qt::Key_Down}) << QList<QByteArray>{"A=1", "B=2", "="} << 3 << false;
    QTest::newRow("Down elsewhere only moves") << two << 1 << keys({Qt::Key_Down}) << twoEntries
                                               << 2 << false;
    QTest::newRow("Down on a new blank row adds no second one")
        << two << 2 << keys({Qt::Key_Down, Qt::Key_Down}) << QList<QByteArray>{"A=1", "B=2", "="}
        << 3 << false;
    // Down appends row 3 and Up leaves it. Still blank, it is removed, and row 2 is current again.
    QTest::newRow("leaving a new blank row removes it")
        << two << 2 << keys({Qt::Key_Down, Qt::Key_Up}) << twoEntries << 2 << false;
    // The insert makes the blank entry row 2 and pushes "B" to row 3. Down moves on to "B", the
    // blank row goes, and "B" is row 2 again.
    QTest::newRow("leaving an inserted blank row removes it")
        << two << 2 << keys({Qt::Key_Insert, Qt::Key_Down}) << twoEntries << 2 << false;
    // Row 3 no longer exists afterwards, so the current row moves up to the new last one. Deleting
    // the first row keeps number 1, now showing the next entry.
    QTest::newRow("Ctrl+Delete on the last row") << three << 3 << ctrlDelete << twoEntries << 2
                                                 << false;
    QTest::newRow("Ctrl+Delete on the first row")
        << three << 1 << ctrlDelete << QList<QByteArray>{"B=2", "C=3"} << 1 << false;
    // No entry is left, but the current row stays 1, the blank row an empty table shows.
    QTest::newRow("Ctrl+Delete on the only row")
        << QByteArray("A=1\r\n") << 1 << ctrlDelete << QList<QByteArray>{} << 1 << false;
    QTest::newRow("Escape removes a blank row")
        << two << 2 << keys({Qt::Key_Down, Qt::Key_Escape}) << twoEntries << 2 << false;
    QTest::newRow("Escape removes an inserted blank row")
        << two << 2 << keys({Qt::Key_Insert, Qt::Key_Escape}) << twoEntries << 2 << false;
    QTest::newRow("Escape keeps a filled row") << two << 2 << keys({Qt::Key_Escape}) << twoEntries
                                               << 2 << false;

    // The same keys while a cell editor is open.
    QTest::newRow("Escape undoes the edit") << two << 1 << editThenEscape << twoEntries << 1
                                            << false;
    // With nothing typed there is nothing to undo, so a single Escape removes the row, where a row
    // with typing needs two.
    QTest::newRow("Escape in an untouched editor of a blank row removes it")
        << two << 2 << keys({Qt::Key_Down, Qt::Key_F2, Qt::Key_Escape}) << twoEntries << 2 << false;
    QTest::newRow("first Escape undoes the typing into a new row")
        << two << 2 << typeThenEscape << QList<QByteArray>{"A=1", "B=2", "="} << 3 << false;
    QTest::newRow("second Escape removes the row")
        << two << 2 << typeThenEscapeTwice << twoEntries << 2 << false;
    QTest::newRow("Ctrl+Delete while editing") << two << 1 << editCtrlDelete
                                               << QList<QByteArray>{"B=2"} << 1 << false;
    QTest::newRow("Down while editing the last row")
        << two << 2 << editThenDown << QList<QByteArray>{"A=1", "Bx=2", "="} << 3 << false;
    QTest::newRow("Down while editing moves on") << two << 1 << keys({Qt::Key_F2, Qt::Key_Down})
                                                 << twoEntries << 2 << false;
    // The editor opened with F2 is closed by the Insert, and the new row comes in before the one
    // that was being edited.
    QTest::newRow("Insert while editing")
        << two << 2 << editThenInsert << QList<QByteArray>{"A=1", "=", "B=2"} << 2 << false;
    // The only case that ends with an open editor: blanking the name by typing must not count as
    // leaving the blank row.
    QTest::newRow("editor stays open while typing")
        << two << 1 << keys({Qt::Key_F2, Qt::Key_End, Qt::Key_Backspace})
        << QList<QByteArray>{"=1", "B=2"} << 1 << true;
}

void tst_MainWindow::editingKeys()
{
    QFETCH(QByteArray, file);
    QFETCH(int, startRow);
    QFETCH(QTestEventList, typing);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(int, currentRow);
    QFETCH(bool, editing);

    writeFile(QStringLiteral("Vellomar.ini"), file);
    auto form = makeShownForm();
    QVERIFY(form);
    selectRow(*form, startRow);

    type(typing);
    QCoreApplication::processEvents(); // closed editors go away

    QCOMPARE(form->table().entries(), entries);
    QCOMPARE(TitledRows(form->table()).current(), currentRow);
    // The grid shows the table's current row as its selected row.
    PortTableView *view = form->ValueListEditor1;
    // The grid's rows count from 0 below the header, so table row 2 must be grid row 1.
    QCOMPARE(view->currentIndex().row(), currentRow - 1);
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    // Exactly one row is selected, also after the only entry was deleted, when it is the blank
    // row.
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), currentRow - 1);
    QCOMPARE(view->cellEditor() != nullptr, editing);
    // None of these keys saves anything.
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), file);
}

// --- Commands ------------------------------------------------------------------

void tst_MainWindow::deleteAsksFirst_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QByteArray>("file");

    // The first entry's port was edited and not saved.
    QTest::newRow("No") << QMessageBox::No << QList<QByteArray>{"A=7", "B=2"}
                        << QByteArray("A=1\r\nB=2\r\n");
    // Yes deletes "B" and saves the whole table, so the unsaved port 7 of the first entry reaches
    // the file too. No leaves the 7 in the table and the file as it was.
    QTest::newRow("Yes") << QMessageBox::Yes << QList<QByteArray>{"A=7"} << QByteArray("A=7\r\n");
}

void tst_MainWindow::deleteAsksFirst()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QByteArray, file);

    writeFile(QStringLiteral("Vellomar.ini"), "A=1\r\nB=2\r\n");
    auto form = makeShownForm();
    QVERIFY(form);
    // Entry 0 is "A", not the row about to be deleted, so the edit must survive either answer.
    form->table().setPortTextAt(0, "7");
    selectRow(*form, 2);

    MessageBoxSeen seen;
    // Has to come before the click, which does not return until the box is closed.
    answerNextMessageBox(answer, seen);
    QTest::mouseClick(form->Btn_Delete, Qt::LeftButton);

    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QStringLiteral("Vellomar - Delete record"));
    QCOMPARE(seen.text, QStringLiteral("Delete record ?\nPrinter name: B\nPort: 2"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(seen.defaultButton, QMessageBox::Yes);
    QCOMPARE(form->table().entries(), entries);
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), file);
}

void tst_MainWindow::addAsksForTheInstalledPrintersAgain()
{
    m_spooler.printers = {"Office"};
    auto form = makeForm();
    QCOMPARE(form->table().entries(), QList<QByteArray>{"Office="});

    m_spooler.printers = {"Office", "Lab"};
    form->Btn_Add->click();
    QTRY_VERIFY(!form->server().isListingPrinters());
    // Only the name not yet in the table is appended, and "Office" is not doubled. The next click
    // finds nothing new and changes nothing.
    QCOMPARE(form->table().entries(), (QList<QByteArray>{"Office=", "Lab="}));
    form->Btn_Add->click();
    QTRY_VERIFY(!form->server().isListingPrinters());
    QCOMPARE(form->table().entries(), (QList<QByteArray>{"Office=", "Lab="}));
    // Adding printers changes the table only; the file is left to the save.
    QVERIFY(!QFile::exists(QStringLiteral("Vellomar.ini")));
}

// A scheduler that does not answer the list leaves the window live and the
// ports answering; the printers come in when it answers.
void tst_MainWindow::addWaitsForTheSpoolerOffTheEventLoop()
{
    quint16 port = 0;
    auto form = makeServingForm(&port);
    QVERIFY(form);

    // Held before the click, so that the listing cannot finish before the checks on the waiting
    // window.
    m_spooler.holdList();
    m_spooler.printers = {"Office", "Lab"};
    form->Btn_Add->click();
    // The click has returned although the spooler has not answered. Until it does, the button is
    // disabled and the cursor shows that the window is busy.
    QVERIFY(form->server().isListingPrinters());
    QVERIFY(!form->Btn_Add->isEnabled());
    QCOMPARE(form->cursor().shape(), Qt::BusyCursor);

    std::future<QByteArray> page = fetchPage(port);
    // The page is served by the event loop of this thread, which runs between these polls. Calling
    // get() straight away would block that loop, and the client would wait for an answer until it
    // timed out.
    QTRY_VERIFY(page.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QVERIFY(page.get().startsWith("HTTP/1.0 200 OK\r\n"));
    QVERIFY(form->server().isListingPrinters()); // the spooler was still asked

    m_spooler.releaseList();
    QTRY_VERIFY(!form->server().isListingPrinters());
    QVERIFY(form->Btn_Add->isEnabled());
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    // The entry that was already there keeps its port; the new printer comes in behind it without
    // one.
    QCOMPARE(form->table().entries(),
             (QList<QByteArray>{"Office=" + QByteArray::number(port), "Lab="}));
}

// A log that cannot be written is shown in the window until it can again.
void tst_MainWindow::unwritableLogShowsInTheStatusBar()
{
    auto form = makeShownForm();
    QVERIFY(form);
    QVERIFY(!form->StatusBar1->isVisible());
    // A folder of the log's name keeps the file from being opened, even for a user who may write
    // anywhere.
    QVERIFY(QDir().mkdir(QStringLiteral("VellomarJob.log")));
    WriteLog("a line that cannot be written", LogFile::Job);
    QTRY_VERIFY(form->StatusBar1->isVisible());
    QVERIFY2(form->StatusBar1->currentMessage().startsWith(QStringLiteral("Cannot write VellomarJob.log")),
             qPrintable(form->StatusBar1->currentMessage()));

    // With the folder gone the next line can be written, and it is that successful write which
    // takes the message away again.
    QVERIFY(QDir().rmdir(QStringLiteral("VellomarJob.log")));
    WriteLog("a line that is written", LogFile::Job);
    QTRY_VERIFY(!form->StatusBar1->isVisible());
    QVERIFY(readFile(QStringLiteral("VellomarJob.log")).endsWith("-a line that is written\r\n"));
}

void tst_MainWindow::save_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QByteArray>("errorLog");

    QTest::newRow("written") << false << QByteArray();
    // A folder of that name cannot be replaced, whoever runs the test.
    QTest::newRow("folder in the way") << true << QByteArray("-MuEx::Cannot create file Vellomar.ini\r\n");
}

void tst_MainWindow::save()
{
    QFETCH(bool, blocked);
    QFETCH(QByteArray, errorLog);

    m_spooler.printers = {"Office", "Lab"};
    auto form = makeForm();
    // Entry 1 is "Lab". "Office" keeps an empty port, which is saved as "Office=".
    form->table().setPortTextAt(1, "9100");
    // Put in the way only after start-up, so that the load is not affected and just the save
    // fails.
    if (blocked)
        QVERIFY(QDir().mkdir(QStringLiteral("Vellomar.ini")));

    form->Btn_Save->click();

    if (blocked) {
        QVERIFY(readFile(QStringLiteral("VellomarERR.log")).endsWith(errorLog));
    } else {
        QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), QByteArray("Office=\r\nLab=9100\r\n"));
        QVERIFY(!QFile::exists(QStringLiteral("VellomarERR.log")));
    }
    // The table is the same whether or not the file could be written, so a failed save loses no
    // edits.
    QCOMPARE(form->table().entries(), (QList<QByteArray>{"Office=", "Lab=9100"}));
}

void tst_MainWindow::startCheckBoxStartsAndStopsTheService()
{
    const quint16 port = freePort();
    QVERIFY(port);
    const QByteArray file = "p=" + QByteArray::number(port) + "\r\n";
    writeFile(QStringLiteral("Vellomar.ini"), file);
    auto form = makeShownForm();
    QVERIFY(form);
    // Opening the window does not start the service, even when the file has a port.
    QVERIFY(!acceptsConnections(port));

    QTest::mouseClick(form->CB_Start, Qt::LeftButton);
    QVERIFY(form->CB_Start->isChecked());
    QVERIFY(form->server().isServing());
    QVERIFY(acceptsConnections(port));

    QTest::mouseClick(form->CB_Start, Qt::LeftButton);
    QVERIFY(!form->server().isServing());
    QVERIFY(!acceptsConnections(port));
    // The entries have no line ends, so the two characters "\\r\\n" are cut off the file's line.
    // Starting and stopping leave the table as it was.
    QCOMPARE(form->table().entries(), QList<QByteArray>{file.chopped(2)});

    // Checking from code, as the START keyword does, starts it as well.
    form->CB_Start->setChecked(true);
    QVERIFY(acceptsConnections(port));
}

void tst_MainWindow::accessLabelShowsTheListInForce()
{
    const quint16 port = freePort();
    QVERIFY(port);
    writeFile(QStringLiteral("Vellomar.ini"), "p=" + QByteArray::number(port) + "\r\n");
    auto form = makeShownForm();
    QVERIFY(form);
    QVERIFY(!form->AccessLabel->isVisible());

    form->CB_Start->setChecked(true);
    QVERIFY(form->AccessLabel->isVisible());
    QCOMPARE(form->AccessLabel->text(), QStringLiteral("Who may print: the local networks"));

    // The file is read at each start.
    form->CB_Start->setChecked(false);
    // With the service stopped no list is in force, so the label goes away.
    QVERIFY(!form->AccessLabel->isVisible());
    // "@LOCAL" stands for the local networks and the other two lines are counted, which gives "and
    // 2 ranges" in the label.
    writeFile(QStringLiteral("Vellomar.allow"), "@LOCAL\n203.0.113.0/24\n2001:db8::/32\n");
    form->CB_Start->setChecked(true);
    QCOMPARE(form->AccessLabel->text(),
             QStringLiteral("Who may print: the local networks and 2 ranges (Vellomar.allow)"));
    form->CB_Start->setChecked(false);
    // A file with nothing but a comment allows no one, whereas no file at all, as in the first
    // start above, allows the local networks.
    writeFile(QStringLiteral("Vellomar.allow"), "# nobody for now\n");
    form->CB_Start->setChecked(true);
    QCOMPARE(form->AccessLabel->text(), QStringLiteral("Who may print: no one (Vellomar.allow)"));
}

void tst_MainWindow::savePrnCheckBoxReachesTheService()
{
    auto form = makeForm();
    // The choice belongs to the service and can be made while it is stopped: nothing is started in
    // this test.
    QVERIFY(!form->server().service().savePrn());
    form->CB_Prn->click();
    QVERIFY(form->server().service().savePrn());
    form->CB_Prn->click();
    QVERIFY(!form->server().service().savePrn());
}

void tst_MainWindow::hideHidesOnlyTheMainWindow()
{
    TAboutBox about;
    auto form = makeShownForm();
    QVERIFY(form);
    form->setAboutBox(&about);
    form->Btn_About->click();
    QVERIFY(about.isVisible());
    const quint16 port = freePort();
    QVERIFY(port);
    // There are no printers and no file, so writing to entry 0 fills the blank row of the empty
    // table.
    form->table().setPrinterNameText(0, "p");
    form->table().setPortTextAt(0, QByteArray::number(port));
    form->CB_Start->setChecked(true);

    QTest::mouseClick(form->CB_Hide, Qt::LeftButton);

    QVERIFY(!form->isVisible());
    QVERIFY(about.isVisible());
    // Hidden, not closed: nothing saved, still serving.
    QVERIFY(!QFile::exists(QStringLiteral("Vellomar.ini")));
    QVERIFY(form->server().isServing());
    QVERIFY(form->CB_Start->isChecked());

    // Clearing the box does not bring the window back.
    form->CB_Hide->setChecked(false);
    QVERIFY(!form->isVisible());

    // Closing the about box now, the last window on the screen, does not
    // end the program.
    QTimer::singleShot(0, &about, &QWidget::close);
    // 7 is a code the program does not return by itself. Had closing the about box ended the
    // program, exec() would have come back with 0 before this timer fired.
    QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QApplication::exec(), 7);
    QVERIFY(form->server().isServing());
}

void tst_MainWindow::closingSavesAndStopsTheService()
{
    const quint16 port = freePort();
    QVERIFY(port);
    m_spooler.printers = {"Office", "Lab"};
    auto form = makeShownForm();
    QVERIFY(form);
    form->table().setPortTextAt(1, QByteArray::number(port));
    form->CB_Start->setChecked(true);
    QVERIFY(acceptsConnections(port));

    // close() returns false when the window refuses, which it does if the table cannot be saved.
    QVERIFY(form->close());

    QVERIFY(!form->isVisible());
    // Both the port edited in the window and the entry without a port are saved, although the save
    // button was not used.
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")),
             "Office=\r\nLab=" + QByteArray::number(port) + "\r\n");
    QVERIFY(!form->server().isServing());
    QVERIFY(!acceptsConnections(port));
    QVERIFY(readFile(QStringLiteral("VellomarJob.log")).endsWith("- ------ Stop service ------\r\n"));
}

void tst_MainWindow::unsavableTableKeepsTheWindowOpenAndServing()
{
    const quint16 port = freePort();
    QVERIFY(port);
    QVERIFY(QDir().mkdir(QStringLiteral("Vellomar.ini")));
    auto form = makeShownForm();
    QVERIFY(form);
    form->table().setPrinterNameText(0, "p");
    form->table().setPortTextAt(0, QByteArray::number(port));
    form->CB_Start->setChecked(true);

    // The save comes before the stop: since it fails, the window refuses to close and the ports
    // stay open.
    QVERIFY(!form->close());
    QVERIFY(!form->close()); // every close tries again

    // The operator is told why, once, without a modal wait.
    const auto notices = form->findChildren<QMessageBox *>(QStringLiteral("UnsavedNotice"));
    // Two refused closes, one notice: the second uses the box of the first instead of stacking
    // another on top.
    QCOMPARE(notices.size(), 1);
    QTRY_VERIFY(notices.front()->isVisible());
    QVERIFY(notices.front()->text().startsWith(
        QStringLiteral("The table could not be saved to Vellomar.ini")));
    notices.front()->close();

    QVERIFY(form->isVisible());
    QVERIFY(form->server().isServing());
    QVERIFY(acceptsConnections(port));
    const QByteArray line = "-MuEx::Cannot create file Vellomar.ini\r\n";
    // The log, unlike the notice, gets a line for each attempt.
    QCOMPARE(readFile(QStringLiteral("VellomarERR.log")).count(line), 2);

    // Once the way is clear the close goes through.
    QVERIFY(QDir().rmdir(QStringLiteral("Vellomar.ini")));
    // The same close now saves, stops the service and is accepted, with no restart needed.
    QVERIFY(form->close());
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), "p=" + QByteArray::number(port) + "\r\n");
    QVERIFY(!acceptsConnections(port));
}

void tst_MainWindow::closingEndsTheProgram_data()
{
    QTest::addColumn<QString>("state");

    QTest::newRow("shown") << "shown";
    QTest::newRow("about box open") << "about";
    QTest::newRow("hidden with Hide") << "hidden";
    QTest::newRow("never shown") << "never shown";
}

void tst_MainWindow::closingEndsTheProgram()
{
    QFETCH(QString, state);

    TAboutBox about;
    auto form = makeForm();
    form->setAboutBox(&about);
    if (state != QLatin1String("never shown")) {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    if (state == QLatin1String("about")) {
        form->Btn_About->click();
        QVERIFY(about.isVisible());
    } else if (state == QLatin1String("hidden")) {
        form->CB_Hide->click();
        QVERIFY(!form->isVisible());
    }

    // The close has to happen inside exec(), because ending a loop that is not running yet would
    // have no effect. Hence the timer with no delay.
    QTimer::singleShot(0, form, &QWidget::close);
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); }); // the loop did not end
    // 0 means that the program ended by itself; the timer above would have given 1.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(QFile::exists(QStringLiteral("Vellomar.ini")));
}

void tst_MainWindow::startBoxShowsWhetherAnythingListens_data()
{
    QTest::addColumn<QList<QByteArray>>("ports");
    QTest::addColumn<bool>("serving");

    // "busy" stands for a port another program listens on.
    QTest::newRow("port in use") << QList<QByteArray>{"busy"} << false;
    QTest::newRow("port beyond 65535") << QList<QByteArray>{"70000"} << false;
    QTest::newRow("no row with a port") << QList<QByteArray>{"0"} << false;
    // One open port is enough: the box stays checked, although the other port is reported in the
    // error log.
    QTest::newRow("one of two opens") << QList<QByteArray>{"busy", "free"} << true;
}

void tst_MainWindow::startBoxShowsWhetherAnythingListens()
{
    QFETCH(QList<QByteArray>, ports);
    QFETCH(bool, serving);

    QTcpServer other;
    // Holds its port until the test ends, so the service cannot open the same one.
    QVERIFY(other.listen(QHostAddress::Any));
    QByteArray file;
    for (QByteArray port : ports) {
        if (port == "busy")
            port = QByteArray::number(other.serverPort());
        else if (port == "free")
            port = QByteArray::number(freePort());
        // The number of line ends so far numbers the names: the first entry becomes p0 and the
        // second p1. The error-log check below relies on p0 being the first port.
        file += "p" + QByteArray::number(file.count('\n')) + "=" + port + "\r\n";
    }
    writeFile(QStringLiteral("Vellomar.ini"), file);
    auto form = makeShownForm();
    QVERIFY(form);

    QTest::mouseClick(form->CB_Start, Qt::LeftButton);

    // When nothing could be opened the box clears itself, so it shows the state of the service and
    // not the last click.
    QCOMPARE(form->CB_Start->isChecked(), serving);
    QCOMPARE(form->server().isServing(), serving);
    const QByteArray jobLog = readFile(QStringLiteral("VellomarJob.log"));
    QVERIFY(jobLog.contains("- ------ Start service ------ \r\n"));
    // A stop is logged when ports were tried and none opened. With only "0" there was no port to
    // try, so just the start is logged; with one port open the service goes on.
    QCOMPARE(jobLog.contains("- ------ Stop service ------\r\n"), !serving && ports != QList<QByteArray>{"0"});
    if (ports.first() == "busy" || ports.first() == "70000")
        QVERIFY(readFile(QStringLiteral("VellomarERR.log")).contains("-Err start printer=p0 on port="));
    // A second click starts again, as the box now says it is stopped.
    if (!serving) {
        // Were the box still checked, this click would clear it and log no second start.
        QTest::mouseClick(form->CB_Start, Qt::LeftButton);
        QCOMPARE(readFile(QStringLiteral("VellomarJob.log")).count("Start service"), 2);
    }
}

void tst_MainWindow::stopFromInsideAConnectionsEvent_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("accepted") << "accepted";
    QTest::newRow("browser request") << "request";
    QTest::newRow("job complete") << "job";
}

// An access violation reported while the service handles one of its own
// connections closes the window, which stops the service there and then.
// Run under AddressSanitizer this catches a listener or connection freed
// under the code that is still running for it.
void tst_MainWindow::stopFromInsideAConnectionsEvent()
{
    QFETCH(QString, event);
    const quint16 port = freePort();
    QVERIFY(port);
    writeFile(QStringLiteral("Vellomar.ini"), "p=" + QByteArray::number(port) + "\r\n");
    auto form = makeShownForm();
    QVERIFY(form);
    form->CB_Start->setChecked(true);
    QVERIFY(form->server().isServing());

    // Reported the way the program's own errors are, so the window closes and the service stops
    // before this call returns, while the socket's signal is still being delivered.
    const auto violation = [] { AppExceptionHandler::instance().AppException("Access violation at address 0"); };
    // The listener exists once the service has started, so the start must come first. The table
    // has one entry, which makes it the front one.
    ServerSocket *listener = form->server().service().serverList().front()->socket.get();
    connect(listener, &ServerSocket::clientConnect, this, [&](ClientConnection *connection) {
        // This one stops the service from within the listener's own signal. The other two wait for
        // a signal of the new connection, so each case has a different object still running its
        // code.
        if (event == QLatin1String("accepted"))
            violation();
        else if (event == QLatin1String("request"))
            connect(connection, &ClientConnection::requestArrived, this, violation);
        else
            connect(connection, &ClientConnection::jobComplete, this, violation);
    });

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // Text that does not begin like a browser's request is taken as a print job.
    client.write(event == QLatin1String("request") ? "GET / HTTP/1.0\r\n\r\n" : "print me");
    QVERIFY(client.waitForBytesWritten(5000));
    // A raw job has no end mark, so it is complete when the client closes the connection.
    if (event == QLatin1String("job"))
        client.disconnectFromHost();

    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); }); // never closed
    // Closing the window ends the program's loop with 0. A 1 would come from the timer above,
    // meaning that the window never closed.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!form->isVisible());
    QVERIFY(!form->server().isServing());
    QCOMPARE(readFile(QStringLiteral("Vellomar.ini")), "p=" + QByteArray::number(port) + "\r\n");
    // What was deferred is disposed of with control back in the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!acceptsConnections(port));
}

void tst_MainWindow::accessViolationClosesTheWindow_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("closes");

    QTest::newRow("Access violation") << QByteArray("Access violation at address 00000000") << true;
    // The letter case counts: only the spelling with a capital "A" closes the window.
    QTest::newRow("other letter case") << QByteArray("access violation") << false;
    QTest::newRow("other error") << QByteArray("Stream write error") << false;
}

void tst_MainWindow::accessViolationClosesTheWindow()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, closes);

    quint16 port = 0;
    auto form = makeServingForm(&port);
    QVERIFY(form);

    AppExceptionHandler::instance().AppException(message);

    // Checked without running the event loop, so the closing, the saving and the stopping must all
    // be done when AppException() returns. The message is logged whether or not it closes the
    // window.
    QCOMPARE(form->isVisible(), !closes);
    QCOMPARE(QFile::exists(QStringLiteral("Vellomar.ini")), closes);
    QCOMPARE(!form->server().isServing(), closes);
    QVERIFY(readFile(QStringLiteral("VellomarERR.log")).endsWith("-MuEx::" + message + "\r\n"));
}

void tst_MainWindow::sideFilesAndLogsOpenWhereTheyAre_data()
{
    // The object name of the button, by which the test finds it in the window.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("fileName");
    // Shipped files are expected beside the executable, the others in the current folder.
    QTest::addColumn<bool>("shipped");

    // The logs are opened where the program writes them, its current folder,
    // which these tests keep apart from the executable's.
    QTest::newRow("Help...") << "Btn_Help" << "Vellomar_readme.htm" << true;
    QTest::newRow("Logs...") << "Btn_Log" << "VellomarJob.log" << false;
    QTest::newRow("Errors...") << "Btn_Err" << "VellomarERR.log" << false;
#ifdef Q_OS_WIN
    QTest::newRow("Netstat") << "Btn_Netstat" << "Vellomar_netstat.bat" << true;
#else
    QTest::newRow("Netstat") << "Btn_Netstat" << "Vellomar_netstat.sh" << true;
#endif
}

void tst_MainWindow::sideFilesAndLogsOpenWhereTheyAre()
{
    QFETCH(QString, button);
    QFETCH(QString, fileName);
    QFETCH(bool, shipped);

    auto form = makeForm();
    auto *target = form->findChild<QToolButton *>(button);
    QVERIFY(target);
    target->click();

    const QString folder = shipped ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    // Makes sure that the two folders really differ when a log is opened; otherwise the comparison
    // below would pass for the wrong one.
    QVERIFY(folder != QCoreApplication::applicationDirPath() || shipped);
    const QString path = folder + QLatin1Char('/') + fileName;
    QCOMPARE(m_desktop.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    if (shipped) {
        QVERIFY2(QFile::exists(path), qPrintable(path));
#ifndef Q_OS_WIN
        if (fileName.endsWith(QLatin1String(".sh")))
            QVERIFY(QFileInfo(path).isExecutable());
#endif
    }
}

void tst_MainWindow::printerQueue_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QUrl>("page");

    const QByteArray two = "A=1\r\nOffice Laser=2\r\n";
    // The page of the second entry. The test makes that row current, so opening the first entry
    // "A" by mistake would not match, and the blank in the name must arrive as "%20".
    const QUrl laser(QStringLiteral("http://localhost:631/printers/Office%20Laser"));
    QTest::newRow("JobInfo...") << two << "button" << laser;
    QTest::newRow("double-click on the current row") << two << "cell" << laser;
    QTest::newRow("double-click on the title row") << two << "title" << laser;
    QTest::newRow("double-click below the rows") << two << "empty" << laser;
    QTest::newRow("double-click in the cell editor") << two << "editor" << laser;
    // The empty table's blank row: the command runs with an empty name.
    QTest::newRow("JobInfo... on the empty table")
        << QByteArray() << "button" << QUrl(QStringLiteral("http://localhost:631/printers/"));
}

void tst_MainWindow::printerQueue()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, where);
    QFETCH(QUrl, page);

    // The empty table is given as a null array, so no file is written at all. That matters: with
    // an empty file "JobInfo..." would be disabled.
    if (!file.isNull())
        writeFile(QStringLiteral("Vellomar.ini"), file);
    auto form = makeShownForm();
    QVERIFY(form);
    PortTableView *view = form->ValueListEditor1;
    // An empty table has no second row to select and stays on its blank first one.
    if (form->table().entryCount() > 1)
        selectRow(*form, 2);

    if (where == QLatin1String("button")) {
        QVERIFY(form->Btn_Job->isEnabled());
        form->Btn_Job->click();
    } else if (where == QLatin1String("cell")) {
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                           view->visualRect(view->currentIndex()).center());
    } else if (where == QLatin1String("title")) {
        // The title belongs to no entry, so a double-click there opens the queue of the current
        // row, as does one below the last row.
        QTest::mouseDClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {},
                           QPoint(100, view->horizontalHeader()->height() / 2));
    } else if (where == QLatin1String("empty")) {
        // Five pixels above the bottom edge of the grid, well below its two rows.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                           QPoint(50, view->viewport()->height() - 5));
    } else {
        QTest::keyClick(view, Qt::Key_F2);
        QVERIFY(view->cellEditor());
        QTest::mouseDClick(view->cellEditor(), Qt::LeftButton);
    }

    // Exactly one page: a double-click must not open the queue twice, for instance once for each
    // of its two presses.
    QCOMPARE(m_desktop.opened, QList<QUrl>{page});
}

void tst_MainWindow::focusOrderSkipsTheFlatButtons()
{
    auto form = makeShownForm();
    QVERIFY(form);
    form->CB_Start->setFocus();
    QCOMPARE(QApplication::focusWidget(), form->CB_Start);

    // CB_Start is left out because the round begins there and the Tab after the loop returns to
    // it. Tab must also leave the grid and not step through its cells.
    const QList<QWidget *> order{form->CB_Hide, form->CB_Prn, form->CB_Announce, form->ValueListEditor1};
    for (QWidget *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->CB_Start);

    // Clicking a flat button leaves the focus where it was.
    QTest::mouseClick(form->Btn_Save, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form->CB_Start);
}

// --- About box -----------------------------------------------------------------

void tst_MainWindow::aboutBoxIsOneNonModalWindow()
{
    TAboutBox about;
    auto form = makeShownForm();
    QVERIFY(form);
    form->setAboutBox(&about);
    QVERIFY(!about.isVisible());

    form->Btn_About->click();
    QVERIFY(QTest::qWaitForWindowActive(&about));
    QVERIFY(!about.isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // A second press brings the same box to the front again.
    form->activateWindow();
    // The main window is put in front first; otherwise the second press would prove nothing about
    // raising the box.
    QVERIFY(QTest::qWaitForWindowActive(form));
    form->Btn_About->click();
    QVERIFY(QTest::qWaitForWindowActive(&about));
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Hidden top-level windows are listed too, so only visible about boxes are counted.
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](QWidget *w) { return qobject_cast<TAboutBox *>(w) && w->isVisible(); }),
             1);

    // Enter presses OK, which only hides the box.
    QTest::keyClick(&about, Qt::Key_Return);
    QVERIFY(!about.isVisible());

    // It comes back where the operator left it (moved by the window
    // system, not by the program).
    form->Btn_About->click();
    const QPoint moved = about.geometry().topLeft() + QPoint(17, 11);
    // Moving the native window keeps Qt from marking the position as one set by the program, as
    // QWidget::move() would. Without that mark Qt may place a dialog anew when it is shown again,
    // and that is the case to check.
    about.windowHandle()->setPosition(moved);
    // The widget learns of its new position by an event, so this may take a moment.
    QTRY_COMPARE(about.geometry().topLeft(), moved);
    QVERIFY(about.close());
    form->Btn_About->click();
    QVERIFY(about.isVisible());
    QCOMPARE(about.geometry().topLeft(), moved);
    QVERIFY(form->isVisible());
}

void tst_MainWindow::aboutBoxLinks()
{
    TAboutBox about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));

    QTest::mouseClick(about.Label1, Qt::LeftButton);
    QTest::mouseClick(about.Comments, Qt::LeftButton);
    // A press that ends outside the label opens nothing.
    QTest::mousePress(about.Label1, Qt::LeftButton);
    // Five pixels left of and above the label's corner, so the release falls outside it.
    QTest::mouseRelease(about.Label1, Qt::LeftButton, {}, QPoint(-5, -5));

    // Two complete clicks, two addresses: the broken-off press added none.
    QCOMPARE(m_desktop.opened.size(), 2);
    const QUrl web = m_desktop.opened.at(0);
    QCOMPARE(web.scheme(), QStringLiteral("https"));
    const QUrl mail = m_desktop.opened.at(1);
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    QCOMPARE(mail.path(), about.Comments->text());
    // The blank in the subject is encoded in the address, so the value is decoded before it is
    // compared.
    QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("about vellomar.exe"));
    QCOMPARE(about.Label1->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(about.Comments->cursor().shape(), Qt::PointingHandCursor);
}

// --- Desktop commands ---------------------------------------------------------

#ifndef Q_OS_WIN
namespace {
// A lookup that finds just the listed programs and returns an empty path for others, so the tests
// do not depend on the machine. The list is captured by value because the lookup outlives this
// call.
Desktop::ExecutableLookup installed(const QStringList &programs)
{
    return [programs](const QString &name) {
        return programs.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    };
}
} // namespace

void tst_MainWindow::queueViewerCommand_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    // Listed in the reverse of the expected preference, so picking simply the first one found
    // would fail.
    const QStringList all{"kde-print-queue", "plasma-print-queue", "system-config-printer"};
    QTest::newRow("none installed") << QStringList() << QString() << QStringList();
    QTest::newRow("the GNOME tool comes first")
        << all << "/usr/bin/system-config-printer"
        << QStringList{"--show-jobs", "Office Laser"};
    QTest::newRow("then Plasma's") << QStringList{"kde-print-queue", "plasma-print-queue"}
                                   << "/usr/bin/plasma-print-queue" << QStringList{"Office Laser"};
    QTest::newRow("then the older KDE one") << QStringList{"kde-print-queue"}
                                            << "/usr/bin/kde-print-queue"
                                            << QStringList{"Office Laser"};
}

void tst_MainWindow::queueViewerCommand()
{
    QFETCH(QStringList, programs);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    const Desktop::Command command = Desktop::printerQueueCommand("Office Laser", installed(programs));
    // An empty program means that no viewer was found, which is when the window opens the queue's
    // web page instead.
    QCOMPARE(command.isValid(), !program.isEmpty());
    QCOMPARE(command.program, program);
    QCOMPARE(command.arguments, arguments);
}

void tst_MainWindow::queuePageAddress_data()
{
    QTest::addColumn<QByteArray>("printer");
    QTest::addColumn<QByteArray>("address");

    QTest::newRow("blank") << QByteArray("Office Laser")
                           << QByteArray("http://localhost:631/printers/Office%20Laser");
    // Left as they are, "/" would start another path segment, "?" a query and "#" a fragment, and
    // the address would point to a different printer.
    QTest::newRow("slash and query marks stay in the name")
        << QByteArray("a/b?c#d") << QByteArray("http://localhost:631/printers/a%2Fb%3Fc%23d");
    QTest::newRow("empty") << QByteArray() << QByteArray("http://localhost:631/printers/");
}

void tst_MainWindow::queuePageAddress()
{
    QFETCH(QByteArray, printer);
    QFETCH(QByteArray, address);

    const QUrl page = Desktop::printerQueuePage(printer);
    QVERIFY(page.isValid());
    // Compared in encoded form, since a decoded address would not show whether the name's special
    // characters were escaped.
    QCOMPARE(page.toEncoded(), address);
}

void tst_MainWindow::terminalCommand_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    const QString script = QStringLiteral("/opt/vellomar/Vellomar_netstat.sh");
    QTest::newRow("none installed") << QStringList() << QString() << QStringList();
    // "xterm" is listed first but must not win, so the order comes from the program and not from
    // the list.
    QTest::newRow("the chosen terminal first")
        << QStringList{"xterm", "x-terminal-emulator"} << "/usr/bin/x-terminal-emulator"
        << QStringList{"-e", "/bin/sh", script};
    // The option before the command depends on the terminal: "--" here, "-e" for the other two.
    // The script is handed to /bin/sh in each case.
    QTest::newRow("GNOME's takes the command after --")
        << QStringList{"xterm", "gnome-terminal"} << "/usr/bin/gnome-terminal"
        << QStringList{"--", "/bin/sh", script};
    QTest::newRow("xterm last") << QStringList{"xterm"} << "/usr/bin/xterm"
                                << QStringList{"-e", "/bin/sh", script};
}

void tst_MainWindow::terminalCommand()
{
    QFETCH(QStringList, programs);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    const Desktop::Command command = Desktop::terminalCommand(
        QStringLiteral("/opt/vellomar/Vellomar_netstat.sh"), installed(programs));
    QCOMPARE(command.program, program);
    QCOMPARE(command.arguments, arguments);
}
#endif

int main(int argc, char *argv[])
{
    // Set before the QApplication is made, which picks its platform in the constructor. A platform
    // chosen by the caller is respected, so the tests can also be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Made after the application and destroyed before it, because its members may still hold
    // windows, which need a living QApplication.
    tst_MainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
