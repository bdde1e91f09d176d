/*
 * Keeps a tray icon, its menu and its tooltip in step with the print server. The constructor ties
 * the server, its job list, the spooler watch and the failure notices to one refresh(), which
 * works everything out again from their current state instead of from what a signal carried.
 * Starting and stopping goes straight to the server; the other menu entries leave as signals for
 * the owner to act on. The server and the notices are held by reference, so both must outlive this
 * object.
 */
#include "TrayIcon.h"

#include "FailureNotices.h"
#include "PrintServer.h"
#include "log/Messages.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace {
constexpr int Side = 32;

// A printer seen from the front, its paper white; a dot in the corner says
// how things stand: green running, grey stopped, red with a mark failed.
QIcon paint(TrayIcon::Picture picture)
{
    QPixmap pixmap(Side, Side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(9, 2, 14, 10)); // paper in
    p.setBrush(QColor(90, 90, 100));
    p.drawRoundedRect(QRectF(2, 10, 28, 13), 3, 3); // body
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(8, 19, 16, 9)); // paper out
    QColor state;
    switch (picture) {
    case TrayIcon::Picture::Running:
        state = QColor(30, 170, 60);
        break;
    case TrayIcon::Picture::Stopped:
        state = QColor(150, 150, 150);
        break;
    case TrayIcon::Picture::Failure:
        state = QColor(210, 30, 30);
        break;
    case TrayIcon::Picture::Attention:
        state = QColor(230, 130, 0);
        break;
    }
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(state);
    p.drawEllipse(QRectF(17, 17, 14, 14));
    // An exclamation mark centred on the dot: the dot spans 17 to 31, so its middle is x 24, with
    // the stroke from y 20 to 25 and the point at y 28.
    if (picture == TrayIcon::Picture::Failure || picture == TrayIcon::Picture::Attention) {
        p.setPen(QPen(Qt::white, 2.5));
        p.drawLine(QPointF(24, 20), QPointF(24, 25));
        p.drawPoint(QPointF(24, 28));
    }
    return QIcon(pixmap);
}

QString text(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

QAction *addAction(QMenu &menu, const char *name, const QByteArray &caption)
{
    QAction *action = menu.addAction(text(caption));
    action->setObjectName(QString::fromLatin1(name));
    return action;
}
} // namespace

TrayIcon::TrayIcon(PrintServer &server, FailureNotices &notices, QObject *parent)
    : QObject(parent), m_server(server), m_notices(notices), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    connect(addAction(*m_menu, "ShowAction", Msg::trayShow()), &QAction::triggered, this,
            &TrayIcon::showWindowRequested);
    // The same as the window's "Start" box, which follows the server.
    m_serve = addAction(*m_menu, "ServeAction", Msg::trayStart());
    // Toggles by the server's state at the moment of the click, not by the caption, which follows
    // in refresh().
    connect(m_serve, &QAction::triggered, this,
            [this] { m_server.setServing(!m_server.isServing()); });
    connect(addAction(*m_menu, "JobsAction", Msg::trayJobs()), &QAction::triggered, this,
            &TrayIcon::jobsRequested);
    m_menu->addSeparator();
    connect(addAction(*m_menu, "QuitAction", Msg::trayQuit()), &QAction::triggered, this,
            &TrayIcon::quitRequested);
    // The icon does not take the menu over: m_menu owns it and, being declared before m_icon, is
    // destroyed after it.
    m_icon.setContextMenu(m_menu.get());
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::activated);

    connect(&m_server, &PrintServer::servingChanged, this, &TrayIcon::refresh);
    connect(&m_server.recentJobs(), &QAbstractItemModel::rowsInserted, this, &TrayIcon::refresh);
    connect(&m_server.recentJobs(), &QAbstractItemModel::modelReset, this, &TrayIcon::refresh);
    connect(&m_notices, &FailureNotices::failingChanged, this, &TrayIcon::refresh);
    connect(&m_server.service().watch(), &SpoolerWatch::printerStateChanged, this, &TrayIcon::refresh);
    connect(&m_notices, &FailureNotices::notice, this,
            [this](const QByteArray &title, const QByteArray &message) {
                m_icon.showMessage(text(title), text(message), QSystemTrayIcon::Warning);
            });
    // The first call paints whatever the state, because m_shown is still empty; the icon then has
    // its picture before it is shown.
    refresh();
    m_icon.show();
}

TrayIcon::~TrayIcon()
{
    m_icon.hide();
}

void TrayIcon::refresh()
{
    const bool serving = m_server.isServing();
    m_serve->setText(text(serving ? Msg::trayStop() : Msg::trayStart()));
    // The printers that stopped or refuse jobs, in the table's order.
    QByteArrayList attention;
    // While the service is stopped the list stays empty, so no printer can turn the picture
    // orange.
    if (serving) {
        for (const auto &srv : m_server.service().serverList()) {
            const PrinterState state = m_server.service().watch().state(srv->printerName);
            if (!state.needsAttention())
                continue;
            const QByteArray line = Msg::trayPrinter(srv->printerName, QString::fromUtf8(state.text()).toLocal8Bit());
            // Several ports may serve one printer; its line is wanted once.
            if (!attention.contains(line))
                attention += line;
        }
    }
    // The first match wins: a failure covers a printer needing attention, and it stays red even
    // after the service is stopped.
    m_picture = m_notices.failing()  ? Picture::Failure
                : !attention.isEmpty() ? Picture::Attention
                : serving              ? Picture::Running
                                       : Picture::Stopped;
    // Every job comes here; the tray redraws the icon at each new one.
    if (m_shown != m_picture) {
        m_icon.setIcon(paint(m_picture));
        m_shown = m_picture;
    }

    QByteArrayList ports;
    for (const auto &srv : m_server.service().serverList())
        if (srv->socket->isActive())
            ports += QByteArray::number(srv->socket->port());
    QByteArray lastJob;
    // With no job to show the pointer is null and lastJob stays empty.
    if (const JobRecord *job = m_server.recentJobs().last())
        lastJob = Msg::trayLastJob(job->time, job->client, job->printer, job->printed);
    m_icon.setToolTip(text(Msg::trayTooltip(ports.join(", "), attention.join("\n"), lastJob)));
}

// A click on the icon brings the window up, as its menu's first entry does.
void TrayIcon::activated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as the click that opens the context menu, must not bring up the window.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        emit showWindowRequested();
}
