#pragma once
// Announces the served ports over DNS-SD from a thread of its own: the
// printers' facts are asked of the spooler there, and the responder's calls
// wait there, so neither ever holds up a job, a page or the window. The
// thread and its responder are made at the first announcement.

#include "announce/Announcer.h"

#include <QByteArray>
#include <QObject>
#include <QThread>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class PrintSpooler;

class PortAnnouncer : public QObject
{
    Q_OBJECT
public:
    // A served port: the printer's name in the table (system code page).
    struct Port
    {
        QByteArray printer;
        std::uint16_t port = 0;
    };

    explicit PortAnnouncer(PrintSpooler &spooler, QObject *parent = nullptr);
    // Withdraws the announcements and ends the thread.
    ~PortAnnouncer() override;

    // Replaces what is announced; an empty list withdraws everything.
    void announce(std::vector<Port> ports);

private:
    PrintSpooler &m_spooler;
    QThread m_thread;
    // Lives on m_thread; owns the responder, made and used only there.
    QObject *m_context = nullptr;
    Announcer *m_announcer = nullptr; // m_thread only
};
