/*
 * Builds the main window from tables of widget positions and joins it to the print server. Clicks
 * go out to the server, its settings, its service or the desktop; the server's signals come back
 * to slots that set the check boxes with their signals blocked, so that a reported state is not
 * taken for a click. createControls() must run before FormCreate(), which writes the server's
 * state into the widgets the first one makes. Closing asks the server, which can refuse and keep
 * the window open.
 */
#include "VellomarMain.h"

#include "log/AppException.h"
#include "log/Log.h"
#include "DesktopLauncher.h"
#include "log/Messages.h"
#include "PortTableView.h"
#include "PrintServer.h"
#include "SideFiles.h"
#include "VellomarAboutUnit.h"
#include "spool/Spooler.h"
#include "table/TitledRows.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int PanelWidth = 94;
constexpr char HelpFile[] = "Vellomar_readme.htm";

// The left column, top to bottom; positions inside the panel.
struct ButtonPlace
{
    // A pointer to member: it names the window's field that receives the button built from this
    // row, so a new row needs a field of its own in the class.
    QToolButton *TVellomarForm::*control;
    const char *name;
    const char *caption;
    const char *hint;
    QRect geometry;
};

const ButtonPlace Buttons[] = {
    {&TVellomarForm::Btn_Add, "Btn_Add", "Add",
     "Добавить в список все имеющиеся на компьютере принтеры", {6, 4, 81, 22}},
    {&TVellomarForm::Btn_Delete, "Btn_Delete", "Delete",
     "Удаляет из списка принтер, сетевой доступ к которому открывать не нужно .", {6, 28, 81, 22}},
    {&TVellomarForm::Btn_Save, "Btn_Save", "Save",
     "Сохраняет в файл текущий список принтеров и установленных для них портов .", {6, 52, 81, 22}},
    {&TVellomarForm::Btn_Job, "Btn_Job", "JobInfo...",
     "Открывает очередь печати выбранного в списке принтера", {6, 88, 81, 22}},
    {&TVellomarForm::Btn_Netstat, "Btn_Netstat", "Netstat", "Проверка активных портов компьютера",
     {6, 112, 81, 22}},
    {&TVellomarForm::Btn_Log, "Btn_Log", "Logs...", "Промотр лог - файла", {6, 136, 81, 22}},
    {&TVellomarForm::Btn_Err, "Btn_Err", "Errors...", "Просмотр логов ошибок", {6, 160, 81, 22}},
    {&TVellomarForm::Btn_Help, "Btn_Help", "Help...", "Справка по программе", {6, 194, 81, 22}},
    {&TVellomarForm::Btn_About, "Btn_About", "About...", "О программе", {6, 218, 81, 22}},
};

// Laid out like ButtonPlace, but its member pointer is to a QCheckBox, so the compiler rejects a
// row put in the wrong table.
struct CheckBoxPlace
{
    QCheckBox *TVellomarForm::*control;
    const char *name;
    const char *caption;
    const char *hint;
    QRect geometry;
};

const CheckBoxPlace CheckBoxes[] = {
    {&TVellomarForm::CB_Start, "CB_Start", "Start", "Запуск сервисов", {5, 254, 66, 17}},
    {&TVellomarForm::CB_Hide, "CB_Hide", "Hide", "Перейти в фоновый режим ", {5, 277, 72, 17}},
    {&TVellomarForm::CB_Prn, "CB_Prn", "SavePrn", "Сохранять последнее задание печати в файл",
     {5, 298, 76, 17}},
    {&TVellomarForm::CB_Announce, "CB_Announce", "Announce",
     "Объявлять порты в сети (DNS-SD), чтобы клиенты находили принтеры сами", {5, 319, 86, 17}},
};

struct BevelPlace
{
    QFrame *TVellomarForm::*control;
    const char *name;
    QRect geometry;
};

// Each line lies in a gap between two groups: "Save" ends at 52 + 22 = 74 and "JobInfo..." begins
// at 88, with the line at 78 between them. Moving a group means moving its line as well.
const BevelPlace Bevels[] = {
    {&TVellomarForm::Bevel2, "Bevel2", {4, 78, 86, 2}},
    {&TVellomarForm::Bevel3, "Bevel3", {4, 187, 86, 2}},
    {&TVellomarForm::Bevel1, "Bevel1", {4, 246, 86, 2}},
};

// Returns the widget in its own type, so that a call can wrap the new expression and the result
// still has the members of a button, box or frame. The object name is what findChild() and style
// sheets go by.
template <typename Widget>
Widget *placed(Widget *widget, const char *name, const QRect &geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

QToolButton *flatButton(QWidget *panel, const ButtonPlace &place)
{
    auto *button = placed(new QToolButton(panel), place.name, place.geometry);
    // Captions hold ASCII only and may be read as Latin-1; the hints are Cyrillic in UTF-8 and
    // would come out garbled that way.
    button->setText(QString::fromLatin1(place.caption));
    button->setToolTip(QString::fromUtf8(place.hint));
    button->setAutoRaise(true); // no border until the pointer is over it
    // A click then leaves the keyboard focus where it was, for example in the table.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QCheckBox *checkBox(QWidget *panel, const CheckBoxPlace &place)
{
    auto *box = placed(new QCheckBox(QString::fromLatin1(place.caption), panel), place.name,
                       place.geometry);
    box->setToolTip(QString::fromUtf8(place.hint));
    return box;
}

QFrame *bevel(QWidget *panel, const BevelPlace &place)
{
    auto *line = placed(new QFrame(panel), place.name, place.geometry);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken); // 2 pixels: dark over light
    line->setLineWidth(1);
    return line;
}

QFrame *loweredPanel(QWidget *parent, const char *name)
{
    // No geometry is given, unlike in placed(): these two panels get their place from the window's
    // layouts.
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    return panel;
}

} // namespace

TVellomarForm::TVellomarForm(PrintServer &server, QWidget *parent)
    : QWidget(parent), m_server(server)
{
    createControls();
    FormCreate();
}

// Other children are deleted by the QWidget destructor, after this class's own part is gone. The
// view must not last that long: its delegate holds a lambda that reaches m_server through this
// window.
TVellomarForm::~TVellomarForm()
{
    // The grid and an open cell editor go before the table they show.
    delete ValueListEditor1;
}

PrinterPortTable &TVellomarForm::table()
{
    // The window keeps no copy, so what it reads here is the table the server works with.
    return m_server.table();
}

void TVellomarForm::createControls()
{
    setWindowTitle(QStringLiteral("Vellomar "));
    QFont windowFont(QStringLiteral("Times New Roman"));
    windowFont.setPixelSize(13);
    setFont(windowFont);
    resize(531, 358);
    // The available area leaves out task bars. rect() must already have its final size here, or
    // the window would be centred by the wrong one.
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    Panel1 = loweredPanel(this, "Panel1");
    Panel1->setFixedWidth(PanelWidth);
    // The fields named in the tables are assigned only by these three loops; code that uses a
    // button or a check box has to come after them.
    for (const ButtonPlace &place : Buttons)
        this->*place.control = flatButton(Panel1, place);
    for (const BevelPlace &place : Bevels)
        this->*place.control = bevel(Panel1, place);
    for (const CheckBoxPlace &place : CheckBoxes)
        this->*place.control = checkBox(Panel1, place);
    // Stays off until a change of the table finds a named row among several.
    Btn_Delete->setEnabled(false);

    Panel2 = loweredPanel(this, "Panel2");
    ValueListEditor1 = new PortTableView(table(), Panel2);
    ValueListEditor1->setObjectName(QStringLiteral("ValueListEditor1"));
    // Each served row shows what its printer is doing.
    ValueListEditor1->delegate()->showStates([this](const QByteArray &printer) -> std::optional<PrinterState> {
        // No value means there is no state to show for the row, which is different from a printer
        // whose state is unknown.
        if (!m_server.isServing())
            return std::nullopt;
        return m_server.service().watch().state(printer);
    });
    // A changed state alters no table text, so repainting the viewport is enough. update() has
    // several overloads and qOverload<>() picks the one without arguments; the values the signal
    // carries are dropped.
    connect(&m_server.service().watch(), &SpoolerWatch::printerStateChanged, ValueListEditor1->viewport(),
            qOverload<>(&QWidget::update));
    connect(&m_server, &PrintServer::servingChanged, ValueListEditor1->viewport(), qOverload<>(&QWidget::update));
    auto *tableLayout = new QVBoxLayout(Panel2);
    tableLayout->setContentsMargins(0, 0, 0, 0); // the panel's own 1-pixel bevel stays around it
    tableLayout->addWidget(ValueListEditor1);

    AccessLabel = new QLabel(this);
    AccessLabel->setObjectName(QStringLiteral("AccessLabel"));
    AccessLabel->setContentsMargins(4, 2, 4, 2);
    // showServing() makes it visible while the service runs.
    AccessLabel->setVisible(false);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    // Called once directly, for a problem that arose before this window existed; the signal tells
    // only of later changes.
    showLogProblem();
    // Logs are written from the spooler threads too; queued, the status is
    // set on the window's own thread.
    connect(&Log::instance(), &Log::problemChanged, this, &TVellomarForm::showLogProblem,
            Qt::QueuedConnection);

    auto *columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addWidget(Panel1);
    // The jobs window's button shares the line below the table with the
    // access line, so the column of commands keeps its height and places.
    Btn_Jobs = new QToolButton(this);
    Btn_Jobs->setObjectName(QStringLiteral("Btn_Jobs"));
    Btn_Jobs->setText(QString::fromLatin1(Msg::JobsButtonCaption));
    Btn_Jobs->setAutoRaise(true);
    Btn_Jobs->setFocusPolicy(Qt::NoFocus);
    connect(Btn_Jobs, &QToolButton::clicked, this, &TVellomarForm::jobsRequested);
    auto *bottomLine = new QHBoxLayout;
    bottomLine->setContentsMargins(0, 0, 4, 0);
    // The stretch of 1 gives the label all the spare width, so a long access text does not move
    // the button from the right edge.
    bottomLine->addWidget(AccessLabel, 1);
    // A hidden label takes no part in the layout; the alignment then keeps the button at the
    // right.
    bottomLine->addWidget(Btn_Jobs, 0, Qt::AlignRight);
    auto *tableColumn = new QVBoxLayout;
    tableColumn->setContentsMargins(0, 0, 0, 0);
    tableColumn->setSpacing(0);
    tableColumn->addWidget(Panel2, 1);
    tableColumn->addLayout(bottomLine);
    columns->addLayout(tableColumn, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(columns, 1);
    // While hidden, the bar takes no height and the columns fill the window.
    layout->addWidget(StatusBar1);

    // Each call puts its second widget after its first, so the calls have to run in chain order:
    // Start, Hide, SavePrn, Announce, then the table.
    setTabOrder(CB_Start, CB_Hide);
    setTabOrder(CB_Hide, CB_Prn);
    setTabOrder(CB_Prn, CB_Announce);
    setTabOrder(CB_Announce, ValueListEditor1);

    // toggled fires for setChecked() in code as well as for a click, which is why slots that
    // mirror the server's state block the box's signals.
    connect(CB_Start, &QCheckBox::toggled, this, &TVellomarForm::CB_StartClick);
    connect(CB_Hide, &QCheckBox::toggled, this, &TVellomarForm::CB_HideClick);
    connect(CB_Prn, &QCheckBox::toggled, this, &TVellomarForm::CB_PrnClick);
    connect(CB_Announce, &QCheckBox::toggled, this, &TVellomarForm::CB_AnnounceClick);
    connect(Btn_Add, &QToolButton::clicked, this, &TVellomarForm::Btn_AddClick);
    connect(Btn_Delete, &QToolButton::clicked, this, &TVellomarForm::Btn_DeleteClick);
    connect(Btn_Save, &QToolButton::clicked, this, &TVellomarForm::Btn_SaveClick);
    connect(Btn_Job, &QToolButton::clicked, this, &TVellomarForm::Btn_JobClick);
    connect(Btn_Netstat, &QToolButton::clicked, this, &TVellomarForm::Btn_NetstatClick);
    connect(Btn_Log, &QToolButton::clicked, this, &TVellomarForm::Btn_LogClick);
    connect(Btn_Err, &QToolButton::clicked, this, &TVellomarForm::Btn_ErrClick);
    connect(Btn_Help, &QToolButton::clicked, this, &TVellomarForm::Btn_HelpClick);
    connect(Btn_About, &QToolButton::clicked, this, &TVellomarForm::Btn_AboutClick);
    connect(ValueListEditor1, &PortTableView::tableDoubleClicked, this,
            &TVellomarForm::ValueListEditor1DblClick);
    connect(&table(), &PrinterPortTable::stringsChanged, this,
            &TVellomarForm::ValueListEditor1StringsChange);
}

// The window follows the server's state; the table's start-up comes after
// the window exists, so that its notifications set the buttons.
void TVellomarForm::FormCreate()
{
    // The signal reports changes only, so the state already in force is read right after
    // connecting.
    connect(&m_server, &PrintServer::servingChanged, this, &TVellomarForm::showServing);
    showServing(m_server.isServing());
    connect(&m_server, &PrintServer::listingPrintersChanged, this,
            &TVellomarForm::showListingPrinters);
    connect(&m_server, &PrintServer::announcingChanged, this, [this](bool on) {
        // Without this, setChecked() would fire toggled and send the server's own news back to it
        // through setAnnouncing().
        const QSignalBlocker quiet(CB_Announce);
        CB_Announce->setChecked(on);
    });
    CB_Announce->setChecked(m_server.isAnnouncing());
}

void TVellomarForm::closeEvent(QCloseEvent *event)
{
    FormClose(event);
}

void TVellomarForm::FormClose(QCloseEvent *event)
{
    // A table that is not on disk keeps the window open and serving; the
    // operator is told why (without blocking: a STOP may still come).
    if (m_server.close()) {
        event->accept();
        return;
    }
    // A close event arrives accepted, so refusing it needs this call.
    event->ignore();
    // A further attempt to close is refused too, but does not stack a second notice on the first.
    if (m_unsavedNotice)
        return;
    m_unsavedNotice = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(Msg::UnsavedCaption),
                                      QString::fromLocal8Bit(Msg::tableNotSavedAtClose(
                                          QFile::encodeName(m_server.settings().fileName()))),
                                      QMessageBox::Ok, this);
    m_unsavedNotice->setObjectName(QStringLiteral("UnsavedNotice"));
    m_unsavedNotice->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the box cannot live on the stack; WA_DeleteOnClose frees it when
    // the operator dismisses it. exec() would hold up this handler until then.
    m_unsavedNotice->open();
}

void TVellomarForm::CB_StartClick(bool checked)
{
    // The outcome comes back through servingChanged and showServing(), not from this call.
    m_server.setServing(checked);
}

void TVellomarForm::showServing(bool serving)
{
    // The box only mirrors the server here; unblocked, it would call setServing() again from
    // within the server's own signal.
    const QSignalBlocker quiet(CB_Start);
    CB_Start->setChecked(serving);
    // Read again at each change, so the line shows the rules in force now and not those of an
    // earlier start.
    AccessLabel->setText(QString::fromLatin1(m_server.service().accessInForce()));
    AccessLabel->setVisible(serving);
}

void TVellomarForm::showLogProblem()
{
    const QByteArray problem = Log::instance().problem();
    // The status bar has a single line, so problems on separate lines are joined: "a\nb" shows as
    // "a; b".
    StatusBar1->showMessage(QString::fromLocal8Bit(problem).replace(QLatin1Char('\n'), QStringLiteral("; ")));
    StatusBar1->setVisible(!problem.isEmpty());
}

void TVellomarForm::CB_HideClick(bool checked)
{
    // Unticking needs no action, since the box can be clicked only while the window is visible.
    if (checked)
        hide();
}

void TVellomarForm::bringBack()
{
    {
        const QSignalBlocker quiet(CB_Hide);
        // The box must be clear when the window returns: left ticked, the next click would only
        // untick it and the window would not hide.
        CB_Hide->setChecked(false);
    }
    // show() alone would leave a minimised window minimised.
    if (isMinimized())
        showNormal();
    show();
    // raise() lifts the window above the others and activateWindow() asks for the keyboard focus;
    // neither does the other's work.
    raise();
    activateWindow();
}

void TVellomarForm::CB_PrnClick(bool checked)
{
    m_server.service().setSavePrn(checked);
}

void TVellomarForm::CB_AnnounceClick(bool checked)
{
    m_server.setAnnouncing(checked);
}

void TVellomarForm::Btn_AddClick()
{
    m_server.addInstalledPrinters();
}

// The installed printers come from the spooler's own thread: meanwhile the
// window stays live and shows that it waits.
void TVellomarForm::showListingPrinters(bool listing)
{
    // A second listing cannot be asked for from here while one is running.
    Btn_Add->setEnabled(!listing);
    if (listing)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TVellomarForm::Btn_DeleteClick()
{
    Guarded([this] {
        // The question goes in as a callback: the settings supply its wording and the window
        // supplies the dialog, so the settings need no widget.
        m_server.settings().deleteCurrentRow(table(), [this](const QByteArray &text, const QByteArray &caption) {
            return askDelete(text, caption);
        });
    });
}

bool TVellomarForm::askDelete(const QByteArray &text, const QByteArray &caption)
{
    // The text comes with Windows line ends; they are reduced to plain newlines for the message
    // box.
    QMessageBox box(QMessageBox::NoIcon, QString::fromLocal8Bit(caption),
                    QString::fromLocal8Bit(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    // Blocks until answered. Enter takes the default, Yes; Escape or closing the box counts as No,
    // so dismissing the question deletes nothing.
    return box.exec() == QMessageBox::Yes;
}

void TVellomarForm::Btn_SaveClick()
{
    Guarded([this] { m_server.settings().save(table()); });
}

void TVellomarForm::Btn_JobClick()
{
    ShowPrinterQueue();
}

void TVellomarForm::ValueListEditor1DblClick()
{
    ShowPrinterQueue();
}

void TVellomarForm::ShowPrinterQueue()
{
    // The row is looked up at the moment of the click, for the button and the double click alike.
    Desktop::showPrinterQueue(table().printerName(table().currentRow()));
}

// A file that comes with the program (the help page, the port check); empty,
// after telling the operator where it was looked for, when it is missing.
QString TVellomarForm::sideFile(const QString &name)
{
    const QString path = SideFiles::find(name);
    // By the time the empty path is returned the operator has seen and closed the warning, so
    // callers just stop without a message of their own.
    if (path.isEmpty()) {
        const QByteArray folders = SideFiles::searchFolders().join(QStringLiteral(", ")).toLocal8Bit();
        QMessageBox::warning(this, windowTitle(),
                             QString::fromLocal8Bit(Msg::sideFileMissing(name.toLocal8Bit(), folders)));
    }
    return path;
}

void TVellomarForm::Btn_NetstatClick()
{
    const QString path = sideFile(Desktop::netstatScriptName());
    if (!path.isEmpty())
        Desktop::runNetstatScript(path);
}

// The logs are where the program writes them: its current folder.
void TVellomarForm::Btn_LogClick()
{
    // The path is made absolute at the click, because the program that opens it may run in another
    // folder.
    Desktop::openFile(QDir::current().absoluteFilePath(QString::fromLatin1(Msg::JobLogFile)));
}

void TVellomarForm::Btn_ErrClick()
{
    Desktop::openFile(QDir::current().absoluteFilePath(QString::fromLatin1(Msg::ErrorLogFile)));
}

void TVellomarForm::Btn_HelpClick()
{
    const QString path = sideFile(QString::fromLatin1(HelpFile));
    if (!path.isEmpty())
        Desktop::openFile(path);
}

void TVellomarForm::Btn_AboutClick()
{
    // Until a box is handed over with setAboutBox(), the button does nothing.
    if (!m_aboutBox)
        return;
    // The box is not modal and may already be open behind this window; show() then changes
    // nothing, and the next two calls bring it forward.
    m_aboutBox->show();
    m_aboutBox->raise();
    m_aboutBox->activateWindow();
}

// Keeps "Delete" and "JobInfo..." in step with the current row. Decided on
// the titled row count of before the change.
void TVellomarForm::ValueListEditor1StringsChange(int rowCountBefore)
{
    // The count goes back to before the change, while the name is read as the table stands now, so
    // the two can describe different moments.
    const int rows = TitledRows::countFor(rowCountBefore);
    const bool blankName = PrinterPortTable::isBlankName(table().printerName(table().currentRow()));
    const auto enable = [this](bool on) {
        Btn_Delete->setEnabled(on);
        Btn_Job->setEnabled(on);
    };
    // With 2 rows a named current row turns both buttons on and a blank one turns them off. With 3
    // a name still turns them on, but a blank changes nothing. With 1 a name changes nothing and a
    // blank turns them off.
    if (rows > 1 && !blankName)
        enable(true);
    // A blank name among several rows leaves both buttons as they are.
    if (blankName && rows < 3)
        enable(false);
}
