#include "announce/AnnounceWorker.h"

#include "log/AppException.h"
#include "spool/Spooler.h"

#include <QString>
#include <QThread>

AnnounceWorker::AnnounceWorker(PrintSpooler &spooler, std::shared_ptr<AnnouncedNames> names)
    : m_spooler(spooler), m_names(std::move(names))
{
}

AnnounceWorker::~AnnounceWorker()
{
    // After its thread has ended; the lock orders this after finish() for
    // tools that do not see the thread's end through Qt.
    const std::lock_guard lock(m_mutex);
    m_announcer.reset();
}

void AnnounceWorker::hand(std::vector<ServedPort> ports)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pending = std::move(ports);
    }
}

void AnnounceWorker::take()
{
    std::optional<std::vector<ServedPort>> ports;
    {
        const std::lock_guard lock(m_mutex);
        ports.swap(m_pending);
    }
    // An earlier call took them already: only the latest ports count.
    if (!ports)
        return;
    Guarded([&] {
        if (!m_announcer)
            m_announcer = std::make_unique<Announcer>(m_names);
        std::vector<PortAnnouncement> announced;
        for (const ServedPort &p : *ports) {
            PortAnnouncement a;
            a.printer = QString::fromLocal8Bit(p.printer).toUtf8();
            a.port = p.port;
            a.facts = m_spooler.printerFacts(p.printer);
            a.capabilities = m_spooler.printerCapabilities(p.printer);
            a.uuid = p.uuid;
            announced.push_back(std::move(a));
        }
        m_announcer->publish(std::move(announced));
    });
}

void AnnounceWorker::finish(std::shared_ptr<ThreadSignal> endPosted)
{
    // The post is done a moment after it arrives; a bound all the same.
    constexpr int EndPostedWithinMs = 1000;
    {
        const std::lock_guard lock(m_mutex);
        m_announcer.reset();
    }
    (void)endPosted->wait(EndPostedWithinMs);
    QThread::currentThread()->quit();
}
