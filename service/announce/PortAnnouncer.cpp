#include "announce/PortAnnouncer.h"

#include "log/ProcessEnd.h"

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
    // One bound for the whole end: a thread just started says so at once,
    // and its first call waits for that (see announce), so does this one.
    const QDeadlineTimer deadline(FinishWithinMs);
    if (!m_threadRunning)
        m_threadRunning = m_started->wait(static_cast<int>(deadline.remainingTime()));
    if (m_threadRunning) {
        emit finishing();
        m_endPosted->say();
    }
    if (!m_threadRunning || !m_thread->wait(deadline)) {
        // A hung responder: neither the thread nor its worker may be
        // destroyed while it runs, nor what it uses.
        (void)m_worker.release();
        (void)m_thread.release();
        ProcessEnd::threadLeftRunning();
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
        // The worker withdraws, then waits for the post of this call to be
        // done before it ends the thread: the post wakes the thread through
        // a descriptor that the thread's end closes.
        connect(this, &PortAnnouncer::finishing, m_worker.get(),
                [worker = m_worker.get(), posted = m_endPosted] { worker->finish(posted); }, Qt::QueuedConnection);
        // The thread makes its event dispatcher as it starts; a call posted
        // before then would wake a dispatcher still being made. So the first
        // call waits for the thread to say it runs.
        // Told on the thread itself first, then on the event loop.
        connect(m_thread.get(), &QThread::started, m_thread.get(),
                [started = m_started] { started->say(); }, Qt::DirectConnection);
        connect(m_thread.get(), &QThread::started, this, &PortAnnouncer::threadStarted, Qt::QueuedConnection);
        m_thread->start();
    }
    m_worker->hand(std::move(ports));
    if (m_threadRunning)
        emit portsHanded();
}

void PortAnnouncer::threadStarted()
{
    if (m_threadRunning)
        return;
    // Said already; asked under its lock so that the thread's start is
    // seen to come before what is posted now.
    m_threadRunning = m_started->wait(FinishWithinMs);
    emit portsHanded(); // what was handed over meanwhile
}
