#pragma once
// The icon in the desktop's system tray, where there is one: its picture
// tells whether the service runs and whether something failed since the
// operator last looked at the jobs; its tooltip names the ports served and
// the last job; a printer that stopped or refuses jobs shows in both; its menu shows the window, starts or stops the service,
// opens the jobs window and quits. Failure notices come up as its messages.

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

class FailureNotices;
class PrintServer;
class QAction;
class QMenu;

class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // Attention: a served printer stopped or refuses jobs.
    enum class Picture { Running, Stopped, Failure, Attention };

    TrayIcon(PrintServer &server, FailureNotices &notices, QObject *parent = nullptr);
    ~TrayIcon() override;

    QSystemTrayIcon &icon() { return m_icon; }
    QMenu *menu() const { return m_menu.get(); }
    Picture picture() const { return m_picture; }

signals:
    void showWindowRequested();
    void jobsRequested();
    void quitRequested();

private:
    void refresh();
    void activated(QSystemTrayIcon::ActivationReason reason);

    PrintServer &m_server;
    FailureNotices &m_notices;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_serve = nullptr;
    QSystemTrayIcon m_icon;
    Picture m_picture = Picture::Stopped;
    std::optional<Picture> m_shown; // what the icon was last given
};
