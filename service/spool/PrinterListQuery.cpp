#include "spool/PrinterListQuery.h"

#include "log/AppException.h"
#include "spool/Spooler.h"

PrinterListQuery::PrinterListQuery(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spooler(spooler)
{
}

PrinterListQuery::~PrinterListQuery()
{
    if (m_thread.joinable())
        m_thread.join();
}

void PrinterListQuery::ask()
{
    if (m_asking)
        return;
    m_asking = true;
    emit askingChanged(true);
    // The previous question's thread has delivered its answer: it is done.
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this] {
        QList<QByteArray> printers;
        Guarded([&] { printers = m_spooler.installedPrinters(); });
        {
            const std::lock_guard lock(m_mutex);
            m_answer = std::move(printers);
        }
        QMetaObject::invokeMethod(this, &PrinterListQuery::deliver, Qt::QueuedConnection);
    });
}

void PrinterListQuery::deliver()
{
    QList<QByteArray> printers;
    {
        const std::lock_guard lock(m_mutex);
        printers.swap(m_answer);
    }
    m_asking = false;
    emit askingChanged(false);
    emit answered(printers);
}
