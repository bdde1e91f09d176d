#include "announce/PortAnnouncer.h"

#include <QDeadlineTimer>
#include <QString>

PortAnnouncer::PortAnnouncer(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spooler(spooler)
{
}

PortAnnouncer::~PortAnnouncer()
{
    if (!m_worker)
        return;
    emit finishing();
    if (!m_thread->wait(QDeadlineTimer(FinishWithinMs))) {
        // A hung responder: neither the thread nor its worker may be
        // destroyed while it runs.
        (void)m_worker.release();
        (void)m_thread.release();
    }
}

void PortAnnouncer::announce(std::vector<Port> ports)
{
    if (!m_worker) {
        if (ports.empty())
            return; // nothing was announced: the responder need not be asked
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("announce"));
        m_worker = std::make_unique<AnnounceWorker>(m_spooler, m_names);
        m_worker->moveToThread(m_thread.get());
        connect(this, &PortAnnouncer::portsHanded, m_worker.get(), &AnnounceWorker::take, Qt::QueuedConnection);
        connect(this, &PortAnnouncer::finishing, m_worker.get(), &AnnounceWorker::finish, Qt::QueuedConnection);
        m_thread->start();
    }
    m_worker->hand(std::move(ports));
    emit portsHanded();
}
