#include "PrintServer.h"

#include "log/AppException.h"

PrintServer::PrintServer(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_spooler(spooler), m_service(spooler)
{
}

PrintServer::~PrintServer() = default;

void PrintServer::startUp()
{
    Guarded([this] { m_settings.startUp(m_table, m_spooler); });
}

void PrintServer::setServing(bool on)
{
    Guarded([this, on] {
        if (on) {
            m_service.StartService(m_table);
            if (!m_service.isRunning())
                m_service.StopService();
        } else {
            m_service.StopService();
        }
    });
    // Told every time: a start that opened nothing takes back the "Start"
    // its caller already shows.
    emit servingChanged(isServing());
}

bool PrintServer::close()
{
    bool saved = false;
    Guarded([this, &saved] {
        m_settings.saveOnClose(m_table);
        saved = true;
    });
    if (!saved)
        return false;
    const bool wasServing = isServing();
    m_service.StopService();
    if (wasServing)
        emit servingChanged(false);
    emit closed();
    return true;
}
