#include "announce/PortAnnouncer.h"

#include "log/AppException.h"
#include "spool/Spooler.h"

#include <QString>

PortAnnouncer::PortAnnouncer(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spooler(spooler)
{
    m_thread.setObjectName(QStringLiteral("announce"));
}

PortAnnouncer::~PortAnnouncer()
{
    if (!m_context)
        return;
    // The responder is let go on its own thread, whose loop then ends. Its
    // calls are bounded by the bus's timeout.
    QMetaObject::invokeMethod(m_context, [this] {
        delete m_announcer;
        m_announcer = nullptr;
        QThread::currentThread()->quit();
    });
    m_thread.wait();
    delete m_context;
}

void PortAnnouncer::announce(std::vector<Port> ports)
{
    if (!m_context) {
        if (ports.empty())
            return; // nothing was announced: the responder need not be asked
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }
    QMetaObject::invokeMethod(m_context, [this, ports = std::move(ports)] {
        Guarded([&] {
            if (!m_announcer)
                m_announcer = new Announcer(m_context);
            std::vector<PortAnnouncement> announced;
            for (const Port &p : ports) {
                PortAnnouncement a;
                a.printer = QString::fromLocal8Bit(p.printer).toUtf8();
                a.port = p.port;
                a.facts = m_spooler.printerFacts(p.printer);
                announced.push_back(std::move(a));
            }
            m_announcer->publish(std::move(announced));
        });
    });
}
