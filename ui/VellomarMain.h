#pragma once
// The main window: the column of commands and the printer-port table. A view
// and controller over the print server (table, settings file, service): it
// forwards the operator's commands and shows the table and whether the
// service runs. Closing it closes the server (saving the table first); a
// table that cannot be saved keeps the window open.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class PortTableView;
class PrinterPortTable;
class PrintServer;
class TAboutBox;
class QCheckBox;
class QLabel;
class QFrame;
class QStatusBar;
class QToolButton;

class TVellomarForm : public QWidget
{
    Q_OBJECT
public:
    explicit TVellomarForm(PrintServer &server, QWidget *parent = nullptr);
    ~TVellomarForm() override;

    // The about box that "About..." shows; owned by the application.
    void setAboutBox(TAboutBox *aboutBox) { m_aboutBox = aboutBox; }

    PrintServer &server() { return m_server; }
    PrinterPortTable &table();

    // The controls, named as the operator's documentation names them.
    QFrame *Panel1 = nullptr;
    QToolButton *Btn_Add = nullptr;
    QToolButton *Btn_Delete = nullptr;
    QToolButton *Btn_Save = nullptr;
    QFrame *Bevel2 = nullptr;
    QToolButton *Btn_Job = nullptr;
    QToolButton *Btn_Netstat = nullptr;
    QToolButton *Btn_Log = nullptr;
    QToolButton *Btn_Err = nullptr;
    QFrame *Bevel3 = nullptr;
    QToolButton *Btn_Help = nullptr;
    QToolButton *Btn_About = nullptr;
    QFrame *Bevel1 = nullptr;
    QCheckBox *CB_Start = nullptr;
    QCheckBox *CB_Hide = nullptr;
    QCheckBox *CB_Prn = nullptr;
    // Whether the ports are announced on the network (DNS-SD).
    QCheckBox *CB_Announce = nullptr;
    QFrame *Panel2 = nullptr;
    PortTableView *ValueListEditor1 = nullptr;
    // Shown while serving: who may print (the allow file or its absence).
    QLabel *AccessLabel = nullptr;
    // Shown only while a log cannot be written, saying which and why.
    QStatusBar *StatusBar1 = nullptr;

    // ---- The jobs window and the tray ----
    // Below the table, beside the access line: opens the jobs window.
    QToolButton *Btn_Jobs = nullptr;
    // Shows the window again (also after "Hide"), raised and active.
    void bringBack();

signals:
    void jobsRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void CB_StartClick(bool checked);
    void CB_HideClick(bool checked);
    void CB_PrnClick(bool checked);
    void CB_AnnounceClick(bool checked);
    void Btn_AddClick();
    void showListingPrinters(bool listing);
    void Btn_DeleteClick();
    void Btn_SaveClick();
    void Btn_JobClick();
    void Btn_NetstatClick();
    void Btn_LogClick();
    void Btn_ErrClick();
    void Btn_HelpClick();
    void Btn_AboutClick();
    void ValueListEditor1DblClick();
    void ValueListEditor1StringsChange(int rowCountBefore);
    void showServing(bool serving);
    void showLogProblem();

private:
    void createControls();
    void FormCreate();
    void FormClose(QCloseEvent *event);
    void ShowPrinterQueue();
    bool askDelete(const QByteArray &text, const QByteArray &caption);
    QString sideFile(const QString &name);

    PrintServer &m_server;
    TAboutBox *m_aboutBox = nullptr;
    // Shown while the operator's close could not save the table.
    QPointer<QMessageBox> m_unsavedNotice;
};
