/*
 * Joins the printer table, its settings file and the print service, and reports each change of
 * state by a signal. The list of installed printers comes back through a signal too, so startUp()
 * and addInstalledPrinters() each leave a flag that says what the answer is for. Loading, saving
 * on close, filling the table and starting the service run inside Guarded(), and the code after it
 * goes by the state that was reached.
 */
#include "PrintServer.h"

#include "AnnounceChoice.h"
#include "log/AppException.h"
#include "table/ReplaceFile.h"

#include <utility>

// The member order matters: m_uuids is built from the file name of m_settings, and m_service holds
// a pointer to m_uuids, so it must be declared later and destroyed earlier.
PrintServer::PrintServer(PrintSpooler &spooler, QObject *parent)
    : QObject(parent), m_uuids(m_settings.fileName()), m_service(spooler), m_printerList(spooler)
{
    m_service.useUuids(&m_uuids);
    connect(&m_printerList, &PrinterListQuery::askingChanged, this,
            &PrintServer::listingPrintersChanged);
    connect(&m_printerList, &PrinterListQuery::answered, this,
            [this](const QList<QByteArray> &printers) {
                // Both flags are cleared before the work starts, so an exception in it cannot
                // leave a request behind for the next answer. If both were set, only the add runs.
                const bool add = std::exchange(m_addWhenListed, false);
                const bool fill = std::exchange(m_fillWhenListed, false);
                Guarded([&] {
                    if (add)
                        m_table.addInstalledPrinters(printers);
                    else if (fill)
                        m_settings.fillWithInstalled(m_table, printers);
                });
            });
    connect(&m_service, &PrintService::jobFinished, &m_recentJobs, &RecentJobs::add);
    connect(&m_service, &PrintService::jobOutcomeChanged, &m_recentJobs, &RecentJobs::updateOutcome);
}

PrintServer::~PrintServer() = default;

void PrintServer::startUp()
{
    // Saves cut short by the end of an earlier run left their temporaries.
    RemoveLeftoverTemporaries(m_settings.fileName());
    RemoveLeftoverTemporaries(AnnounceChoice::fileFor(m_settings.fileName()));
    m_service.setAnnouncing(AnnounceChoice::read(m_settings.fileName()));
    emit announcingChanged(m_service.announcing());
    Guarded([this] { m_settings.startUp(m_table); });
    m_recentJobs.load();
    if (m_settings.wantsInstalledPrinters(m_table)) {
        // Set before ask(), so that the flag is in place however soon the answer comes.
        m_fillWhenListed = true;
        m_printerList.ask();
    }
}

void PrintServer::addInstalledPrinters()
{
    // An "Add" covers the start-up filling still out: its rule adds the
    // printers the table does not name yet either way.
    m_addWhenListed = true;
    m_printerList.ask();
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

void PrintServer::setAnnouncing(bool on)
{
    m_service.setAnnouncing(on);
    // The result is not used: the choice is already in force in the service, and
    // announcingChanged() goes out even if the file was not written.
    AnnounceChoice::write(m_settings.fileName(), on);
    emit announcingChanged(on);
}

bool PrintServer::close(UnsavedTable unsaved)
{
    bool saved = false;
    Guarded([this, &saved] {
        m_settings.saveOnClose(m_table);
        // Reached only when saveOnClose() returns without throwing; otherwise saved stays false
        // and KeepOpen leaves before the service is stopped.
        saved = true;
    });
    if (!saved && unsaved == UnsavedTable::KeepOpen)
        return false;
    // Noted before StopService(), because servingChanged(false) is due only if the service was
    // running until now.
    const bool wasServing = isServing();
    m_service.StopService();
    if (wasServing)
        emit servingChanged(false);
    emit closed();
    return true;
}
