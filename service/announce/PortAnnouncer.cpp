#include "announce/PortAnnouncer.h"

#include <QString>

PortAnnouncer::PortAnnouncer(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spooler(spooler)
{
    m_thread.setObjectName(QStringLiteral("announce"));
}

PortAnnouncer::~PortAnnouncer()
{
    if (!m_worker)
        return;
    emit finishing();
    m_thread.wait();
    delete m_worker;
}

void PortAnnouncer::announce(std::vector<Port> ports)
{
    if (!m_worker) {
        if (ports.empty())
            return; // nothing was announced: the responder need not be asked
        m_worker = new AnnounceWorker(m_spooler);
        m_worker->moveToThread(&m_thread);
        connect(this, &PortAnnouncer::portsHanded, m_worker, &AnnounceWorker::take, Qt::QueuedConnection);
        connect(this, &PortAnnouncer::finishing, m_worker, &AnnounceWorker::finish, Qt::QueuedConnection);
        m_thread.start();
    }
    m_worker->hand(std::move(ports));
    emit portsHanded();
}
