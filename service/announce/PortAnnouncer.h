#pragma once
// Announces the served ports over DNS-SD from a thread of its own: the
// printers' facts are asked of the spooler there, and the responder's calls
// wait there, so neither ever holds up a job, a page or the window. The
// thread and its responder are made at the first announcement.

#include "announce/AnnounceWorker.h"
#include "announce/ThreadSignal.h"
#include "log/ProcessEnd.h"

#include <QObject>
#include <QThread>

#include <memory>
#include <vector>

class PrintSpooler;

class PortAnnouncer : public QObject
{
    Q_OBJECT
public:
    using Port = ServedPort;

    explicit PortAnnouncer(PrintSpooler &spooler, QObject *parent = nullptr);
    // Withdraws the announcements and ends the thread, waiting at most
    // FinishWithin: a responder's call waits up to the bus's timeout (25 s),
    // longer than the program may take to end. A thread still waiting then
    // is left to the ending process (ProcessEnd); the responder drops what
    // we announced when our bus connection goes with it.
    ~PortAnnouncer() override;

    static constexpr int FinishWithinMs = static_cast<int>(ProcessEnd::AnnouncerWait.count());

    // Replaces what is announced; an empty list withdraws everything.
    void announce(std::vector<Port> ports);
    // The name the port is announced under, once the responder has it;
    // empty otherwise.
    QByteArray announcedName(std::uint16_t port) const { return m_names->nameOf(port); }

signals:
    // Queued to the worker's thread. Signals rather than single queued calls:
    // the connection keeps the call's slot object, so it is never freed on
    // the other thread.
    void portsHanded();
    void finishing();

private:
    void threadStarted();

    PrintSpooler &m_spooler;
    // Shared with the worker, which a hung responder may leave behind.
    std::shared_ptr<AnnouncedNames> m_names = std::make_shared<AnnouncedNames>();
    // Made with the first announcement.
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<AnnounceWorker> m_worker; // lives on m_thread
    // The thread says it runs once its event dispatcher is made; calls are
    // posted to it only then.
    bool m_threadRunning = false; // event loop only
    std::shared_ptr<ThreadSignal> m_started = std::make_shared<ThreadSignal>();
    // Said once the call that ends the thread is posted, wake-up and all:
    // the thread ends (and closes its dispatcher's wake-up) only then.
    std::shared_ptr<ThreadSignal> m_endPosted = std::make_shared<ThreadSignal>();
};
