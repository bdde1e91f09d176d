#include "Application.h"

#include "FailureNotices.h"
#include "JobsWindow.h"
#include "TrayIcon.h"
#include "VellomarAboutUnit.h"
#include "VellomarMain.h"
#include "log/AppException.h"

#include <QCoreApplication>

#include <cstdio>

Application::Application(PrintSpooler &spooler, Mode mode, Tray tray)
    : m_server(spooler), m_background(mode == Mode::Background)
{
    // The program ends with the server, also when no window was ever shown
    // (the last-window rule only counts visible windows).
    connect(&m_server, &PrintServer::closed, qApp, &QCoreApplication::quit);
    connect(&AppExceptionHandler::instance(), &AppExceptionHandler::closeRequested, this,
            &Application::close);
    if (mode == Mode::WithWindow || tray == Tray::Desktop)
        createWindow();
    if (tray == Tray::Desktop) {
        m_notices = std::make_unique<FailureNotices>(m_server.service());
        m_tray = std::make_unique<TrayIcon>(m_server, *m_notices);
        connect(m_tray.get(), &TrayIcon::showWindowRequested, this, &Application::showWindow);
        connect(m_tray.get(), &TrayIcon::jobsRequested, this, &Application::showJobs);
        // A table that cannot be saved keeps the program open, as the
        // window's close does; the window that says why comes up with it.
        connect(m_tray.get(), &TrayIcon::quitRequested, this, [this] {
            if (!close())
                showWindow();
        });
    }
    // After the window, whose buttons follow the table's notifications.
    m_server.startUp();
}

Application::~Application()
{
    // The windows and the tray go before the server they show.
    m_jobsWindow.reset();
    m_tray.reset();
    m_window.reset();
}

void Application::createWindow()
{
    m_aboutBox = std::make_unique<TAboutBox>();
    m_window = std::make_unique<TVellomarForm>(m_server);
    m_window->setAboutBox(m_aboutBox.get());
    connect(m_window.get(), &TVellomarForm::jobsRequested, this, &Application::showJobs);
}

void Application::startServing()
{
    m_server.setServing(true);
    if (m_background && !m_server.isServing())
        std::fprintf(stderr, "%s\n", Msg::nothingServed().constData());
}

void Application::showWindow()
{
    // Without a desktop nobody sees it, but the request is answered alike.
    if (!m_window)
        createWindow();
    m_window->bringBack();
}

void Application::showJobs()
{
    if (!m_jobsWindow) {
        m_jobsWindow = std::make_unique<JobsWindow>(m_server.recentJobs());
        if (m_notices)
            connect(m_jobsWindow.get(), &JobsWindow::opened, m_notices.get(),
                    &FailureNotices::acknowledge);
    }
    m_jobsWindow->bringUp();
}

bool Application::close()
{
    if (m_window)
        return m_window->close();
    return m_server.close();
}

void Application::end()
{
    if (m_jobsWindow)
        m_jobsWindow->hide();
    if (m_window)
        m_window->hide();
    m_server.close(PrintServer::UnsavedTable::EndAnyway);
}
