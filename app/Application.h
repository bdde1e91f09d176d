#pragma once
// Puts the program together: the print server (table, settings file,
// service) and, unless it runs in the background, the main window over it
// with its about box. On a desktop it adds the tray icon and the jobs
// window; a window hidden or never shown can then be brought up again.
// Everything that ends the program (the window's close, the tray's quit,
// STOP, a signal, the session's end, an access violation) comes through
// close() or end(); the event loop ends when the server has closed.
//
// It lives as long as the event loop, so nothing of the service is ever
// destroyed from inside one of its own events.

#include "PrintServer.h"

#include <QObject>

#include <memory>

class FailureNotices;
class JobsWindow;
class PrintSpooler;
class TAboutBox;
class TVellomarForm;
class TrayIcon;

class Application : public QObject
{
    Q_OBJECT
public:
    enum class Mode { WithWindow, Background };
    // Desktop: there is a display; a tray icon is put up (it docks whenever
    // a system tray is there) and the window exists also in the background,
    // hidden, so the tray can show it.
    enum class Tray { Without, Desktop };

    Application(PrintSpooler &spooler, Mode mode, Tray tray = Tray::Without);
    ~Application() override;

    PrintServer &server() { return m_server; }
    // Null in the background without a desktop (until showWindow()).
    TVellomarForm *window() const { return m_window.get(); }
    TAboutBox *aboutBox() const { return m_aboutBox.get(); }
    // Null without a desktop.
    TrayIcon *trayIcon() const { return m_tray.get(); }
    FailureNotices *failureNotices() const { return m_notices.get(); }
    // Null until first shown.
    JobsWindow *jobsWindow() const { return m_jobsWindow.get(); }

    // The START keyword. In the background a start that opened no port says
    // so on the standard error, as the window's cleared "Start" box does.
    void startServing();

    // Shows the main window, raised, also after HIDE or the "Hide" box: the
    // tray's "Show window" and a plain second start.
    void showWindow();
    // The tray's and the window's way to the recent jobs.
    void showJobs();

    // Saves the table and stops the service, through the window when there
    // is one; false when the table could not be saved (all goes on).
    bool close();
    // The end that STOP, the ending signals and the session's end ask for:
    // as close(), but a table that cannot be saved is logged and the
    // program ends all the same.
    void end();

private:
    void createWindow();

    PrintServer m_server;
    std::unique_ptr<TAboutBox> m_aboutBox;
    std::unique_ptr<TVellomarForm> m_window;
    std::unique_ptr<FailureNotices> m_notices;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<JobsWindow> m_jobsWindow;
    bool m_background = false;
};
