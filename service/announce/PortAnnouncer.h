#pragma once
// Announces the served ports over DNS-SD from a thread of its own: the
// printers' facts are asked of the spooler there, and the responder's calls
// wait there, so neither ever holds up a job, a page or the window. The
// thread and its responder are made at the first announcement.

#include "announce/AnnounceWorker.h"

#include <QObject>
#include <QThread>

#include <vector>

class PrintSpooler;

class PortAnnouncer : public QObject
{
    Q_OBJECT
public:
    using Port = ServedPort;

    explicit PortAnnouncer(PrintSpooler &spooler, QObject *parent = nullptr);
    // Withdraws the announcements and ends the thread (the responder's calls
    // are bounded by the bus's timeout).
    ~PortAnnouncer() override;

    // Replaces what is announced; an empty list withdraws everything.
    void announce(std::vector<Port> ports);

signals:
    // Queued to the worker's thread. Signals rather than single queued calls:
    // the connection keeps the call's slot object, so it is never freed on
    // the other thread.
    void portsHanded();
    void finishing();

private:
    PrintSpooler &m_spooler;
    QThread m_thread;
    AnnounceWorker *m_worker = nullptr; // lives on m_thread once made
};
