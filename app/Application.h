#pragma once
// Puts the program together: the print server (table, settings file,
// service) and, unless it runs in the background, the main window over it
// with its about box. Everything that ends the program (the window's close,
// STOP, a signal, the session's end, an access violation) comes through
// close(); the event loop ends when the server has closed.
//
// It lives as long as the event loop, so nothing of the service is ever
// destroyed from inside one of its own events.

#include "PrintServer.h"

#include <QObject>

#include <memory>

class PrintSpooler;
class TAboutBox;
class TVellomarForm;

class Application : public QObject
{
    Q_OBJECT
public:
    enum class Mode { WithWindow, Background };

    Application(PrintSpooler &spooler, Mode mode);
    ~Application() override;

    PrintServer &server() { return m_server; }
    // Null in the background.
    TVellomarForm *window() const { return m_window.get(); }
    TAboutBox *aboutBox() const { return m_aboutBox.get(); }

    // The START keyword. In the background a start that opened no port says
    // so on the standard error, as the window's cleared "Start" box does.
    void startServing();

    // Saves the table and stops the service, through the window when there
    // is one; false when the table could not be saved (all goes on).
    bool close();
    // The end that STOP, the ending signals and the session's end ask for:
    // as close(), but a table that cannot be saved is logged and the
    // program ends all the same.
    void end();

private:
    PrintServer m_server;
    std::unique_ptr<TAboutBox> m_aboutBox;
    std::unique_ptr<TVellomarForm> m_window;
};
