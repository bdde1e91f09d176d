#include "Application.h"

#include "VellomarAboutUnit.h"
#include "VellomarMain.h"
#include "log/AppException.h"

#include <QCoreApplication>

#include <cstdio>

Application::Application(PrintSpooler &spooler, Mode mode) : m_server(spooler)
{
    // The program ends with the server, also when no window was ever shown
    // (the last-window rule only counts visible windows).
    connect(&m_server, &PrintServer::closed, qApp, &QCoreApplication::quit);
    connect(&AppExceptionHandler::instance(), &AppExceptionHandler::closeRequested, this,
            &Application::close);
    if (mode == Mode::WithWindow) {
        m_aboutBox = std::make_unique<TAboutBox>();
        m_window = std::make_unique<TVellomarForm>(m_server);
        m_window->setAboutBox(m_aboutBox.get());
    }
    // After the window, whose buttons follow the table's notifications.
    m_server.startUp();
}

Application::~Application()
{
    // The window goes before the server it shows.
    m_window.reset();
}

void Application::startServing()
{
    m_server.setServing(true);
    if (!m_window && !m_server.isServing())
        std::fprintf(stderr, "%s\n", Msg::nothingServed().constData());
}

bool Application::close()
{
    if (m_window)
        return m_window->close();
    return m_server.close();
}

void Application::end()
{
    if (m_window)
        m_window->hide();
    m_server.close(PrintServer::UnsavedTable::EndAnyway);
}
