#pragma once
// The table, its settings file and the print service together: what the
// window shows and edits, and what serves in the background without one.
// Every road to the end goes through close(): the table is saved first, and
// a table that cannot be saved keeps the program open and serving.

#include "PrintService.h"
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
    PrintSpooler &spooler() { return m_spooler; }

    // Loads the table from the settings file, or fills it with the installed
    // printers; a failure goes to the exception handler and the table stays
    // as far as it got.
    void startUp();

    // Starts or stops serving the table's rows. A start that leaves no port
    // listening stops again at once: the service never claims to run with
    // nothing to serve.
    void setServing(bool on);
    bool isServing() const { return m_service.isRunning(); }

    // Saves the table and stops the service; closed() follows. False, and
    // nothing stopped, when the table could not be written.
    bool close();

signals:
    void servingChanged(bool serving);
    void closed();

private:
    PrintSpooler &m_spooler;
    PrinterPortTable m_table;
    TableSettings m_settings;
    PrintService m_service;
};
