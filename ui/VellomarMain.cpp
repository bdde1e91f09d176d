#include "VellomarMain.h"

#include "log/AppException.h"
#include "DesktopLauncher.h"
#include "log/Messages.h"
#include "PortTableView.h"
#include "PrintService.h"
#include "net/ServerSocket.h" // completes the listener type PrintService.h only names
#include "spool/Spooler.h"
#include "VellomarAboutUnit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int PanelWidth = 94;
constexpr char HelpFile[] = "Vellomar_readme.htm";

// The left column, top to bottom; positions inside the panel.
struct ButtonPlace
{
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
};

struct BevelPlace
{
    QFrame *TVellomarForm::*control;
    const char *name;
    QRect geometry;
};

const BevelPlace Bevels[] = {
    {&TVellomarForm::Bevel2, "Bevel2", {4, 78, 86, 2}},
    {&TVellomarForm::Bevel3, "Bevel3", {4, 187, 86, 2}},
    {&TVellomarForm::Bevel1, "Bevel1", {4, 246, 86, 2}},
};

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
    button->setText(QString::fromLatin1(place.caption));
    button->setToolTip(QString::fromUtf8(place.hint));
    button->setAutoRaise(true); // no border until the pointer is over it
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
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    return panel;
}

} // namespace

TVellomarForm::TVellomarForm(PrintSpooler &spooler, QWidget *parent)
    : QWidget(parent), m_spooler(spooler)
{
    createControls();
    FormCreate();
}

TVellomarForm::~TVellomarForm()
{
    // The grid and an open cell editor go before the table they show.
    delete ValueListEditor1;
}

void TVellomarForm::createControls()
{
    setWindowTitle(QStringLiteral("Vellomar "));
    QFont windowFont(QStringLiteral("Times New Roman"));
    windowFont.setPixelSize(13);
    setFont(windowFont);
    resize(531, 337);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    Panel1 = loweredPanel(this, "Panel1");
    Panel1->setFixedWidth(PanelWidth);
    for (const ButtonPlace &place : Buttons)
        this->*place.control = flatButton(Panel1, place);
    for (const BevelPlace &place : Bevels)
        this->*place.control = bevel(Panel1, place);
    for (const CheckBoxPlace &place : CheckBoxes)
        this->*place.control = checkBox(Panel1, place);
    Btn_Delete->setEnabled(false);

    Panel2 = loweredPanel(this, "Panel2");
    ValueListEditor1 = new PortTableView(m_table, Panel2);
    ValueListEditor1->setObjectName(QStringLiteral("ValueListEditor1"));
    auto *tableLayout = new QVBoxLayout(Panel2);
    tableLayout->setContentsMargins(0, 0, 0, 0); // the panel's own 1-pixel bevel stays around it
    tableLayout->addWidget(ValueListEditor1);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(Panel2, 1);

    setTabOrder(CB_Start, CB_Hide);
    setTabOrder(CB_Hide, CB_Prn);
    setTabOrder(CB_Prn, ValueListEditor1);

    connect(CB_Start, &QCheckBox::toggled, this, &TVellomarForm::CB_StartClick);
    connect(CB_Hide, &QCheckBox::toggled, this, &TVellomarForm::CB_HideClick);
    connect(CB_Prn, &QCheckBox::toggled, this, &TVellomarForm::CB_PrnClick);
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
    connect(&m_table, &PrinterPortTable::stringsChanged, this,
            &TVellomarForm::ValueListEditor1StringsChange);
}

void TVellomarForm::FormCreate()
{
    m_service = std::make_unique<PrintService>(m_spooler);
    connect(&AppExceptionHandler::instance(), &AppExceptionHandler::closeRequested, this,
            &QWidget::close);
    Guarded([this] { m_settings.startUp(m_table, m_spooler); });
}

void TVellomarForm::closeEvent(QCloseEvent *event)
{
    FormClose(event);
}

void TVellomarForm::FormClose(QCloseEvent *event)
{
    bool saved = false;
    Guarded([this, &saved] {
        m_settings.saveOnClose(m_table);
        saved = true;
    });
    if (!saved) {
        // The table is not on disk: keep the window open and keep serving.
        event->ignore();
        return;
    }
    if (m_service) {
        m_service->StopService();
        m_service.reset();
    }
    event->accept();
    // The program ends with this window, also when it was never shown (the
    // last-window rule only counts visible windows).
    QCoreApplication::quit();
}

void TVellomarForm::CB_StartClick(bool checked)
{
    if (!m_service)
        return;
    Guarded([this, checked] {
        if (checked)
            m_service->StartService(m_table);
        else
            m_service->StopService();
    });
}

void TVellomarForm::CB_HideClick(bool checked)
{
    if (checked)
        hide();
}

void TVellomarForm::CB_PrnClick(bool checked)
{
    if (m_service)
        m_service->setSavePrn(checked);
}

void TVellomarForm::Btn_AddClick()
{
    Guarded([this] { m_table.addInstalledPrinters(m_spooler.installedPrinters()); });
}

void TVellomarForm::Btn_DeleteClick()
{
    Guarded([this] {
        m_settings.deleteCurrentRow(m_table, [this](const QByteArray &text, const QByteArray &caption) {
            return askDelete(text, caption);
        });
    });
}

bool TVellomarForm::askDelete(const QByteArray &text, const QByteArray &caption)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLocal8Bit(caption),
                    QString::fromLocal8Bit(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void TVellomarForm::Btn_SaveClick()
{
    Guarded([this] { m_settings.save(m_table); });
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
    Desktop::showPrinterQueue(m_table.printerName(m_table.currentRow()));
}

QString TVellomarForm::sideFile(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

void TVellomarForm::Btn_NetstatClick()
{
    Desktop::runNetstatScript(sideFile(Desktop::netstatScriptName()));
}

void TVellomarForm::Btn_LogClick()
{
    Desktop::openFile(sideFile(QString::fromLatin1(Msg::JobLogFile)));
}

void TVellomarForm::Btn_ErrClick()
{
    Desktop::openFile(sideFile(QString::fromLatin1(Msg::ErrorLogFile)));
}

void TVellomarForm::Btn_HelpClick()
{
    Desktop::openFile(sideFile(QString::fromLatin1(HelpFile)));
}

void TVellomarForm::Btn_AboutClick()
{
    if (!m_aboutBox)
        return;
    m_aboutBox->show();
    m_aboutBox->raise();
    m_aboutBox->activateWindow();
}

// Keeps "Delete" and "JobInfo..." in step with the current row. Runs before
// the table recounts its rows, so the count is that of before the change.
void TVellomarForm::ValueListEditor1StringsChange()
{
    const int rows = m_table.rowCount();
    const bool blankName = PrinterPortTable::isBlankName(m_table.printerName(m_table.currentRow()));
    const auto enable = [this](bool on) {
        Btn_Delete->setEnabled(on);
        Btn_Job->setEnabled(on);
    };
    if (rows > 1 && !blankName)
        enable(true);
    // A blank name among several rows leaves both buttons as they are.
    if (blankName && rows < 3)
        enable(false);
}
