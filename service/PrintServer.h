#pragma once
// The table, its settings file and the print service together: what the
// window shows and edits, and what serves in the background without one.
// Every road to the end goes through close(): the table is saved first; a
// table that cannot be saved keeps the program open and serving, unless the
// close must end the program whatever happens (STOP, a signal).

#include "PrintService.h"
#include "PrinterUuids.h"
#include "RecentJobs.h"
#include "spool/PrinterListQuery.h"
#include "table/PrinterPortTable.h"
#include "table/SettingsFile.h"

#include <QObject>

class PrintSpooler;

class PrintServer : public QObject
{
    Q_OBJECT
public:
    explicit PrintServer(PrintSpooler &spooler, QObject *parent = nullptr);
    ~PrintServer() override;

    PrinterPortTable &table() { return m_table; }
    TableSettings &settings() { return m_settings; }
    PrintService &service() { return m_service; }
    // Filled from the logs by startUp(), then by each finished job.
    RecentJobs &recentJobs() { return m_recentJobs; }

    // Loads the table from the settings file; a failure goes to the
    // exception handler and the table stays as far as it got. Where the
    // table is left empty, the installed printers are asked for and fill it
    // when they come (unless the operator has named a printer by then).
    void startUp();

    // The "Add" button: asks for the installed printers away from the event
    // loop and adds those the table does not name yet when they come.
    void addInstalledPrinters();
    // Whether the installed printers have been asked for and not come yet.
    bool isListingPrinters() const { return m_printerList.isAsking(); }

    // Starts or stops serving the table's rows. A start that leaves no port
    // listening stops again at once: the service never claims to run with
    // nothing to serve.
    void setServing(bool on);
    bool isServing() const { return m_service.isRunning(); }

    // Whether the ports are announced over DNS-SD: the operator's choice,
    // read at the start-up and kept beside the settings file.
    void setAnnouncing(bool on);
    bool isAnnouncing() const { return m_service.announcing(); }

    enum class UnsavedTable { KeepOpen, EndAnyway };
    // Saves the table and stops the service; closed() follows. A table that
    // could not be written is logged; with KeepOpen nothing is stopped then
    // and the result is false.
    bool close(UnsavedTable unsaved = UnsavedTable::KeepOpen);

signals:
    void servingChanged(bool serving);
    void listingPrintersChanged(bool listing);
    void announcingChanged(bool on);
    void closed();

private:
    PrinterPortTable m_table;
    TableSettings m_settings;
    PrinterUuids m_uuids;
    PrintService m_service;
    RecentJobs m_recentJobs;
    PrinterListQuery m_printerList;
    // What the answer of the installed printers is for.
    bool m_fillWhenListed = false;
    bool m_addWhenListed = false;
};
