#pragma once
// The settings file: every entry of the table followed by CR LF, nothing else.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "log/Messages.h"

#include <functional>

class PrinterPortTable;

// Lines end at CR LF, LF or CR; a NUL ends the text; a line end at the very
// end adds no empty line.
QList<QByteArray> SplitSettingsLines(QByteArrayView bytes);

// Replaces the table's entries with the file's lines; one notification.
// Raises "Cannot open file NAME" when the file cannot be read.
void LoadTable(PrinterPortTable &table, const QString &fileName);

// Writes the whole table through a temporary file that then replaces the
// settings file, so an interrupted save never leaves half a table. Raises
// "Cannot create file NAME" or "Stream write error".
void SaveTable(const PrinterPortTable &table, const QString &fileName);

// The table's life with its settings file "Vellomar.ini" in the current
// directory: the start-up, the saves and the confirmed delete.
class TableSettings
{
public:
    using Question = std::function<bool(const QByteArray &text, const QByteArray &caption)>;

    explicit TableSettings(QString fileName = QString::fromLatin1(Msg::SettingsFile));

    // Loads the file when it exists. A failing load raises its error.
    void startUp(PrinterPortTable &table);
    // Whether the start-up filling is due: the load did not fail, and the
    // table is empty or holds one entry with a blank name.
    bool wantsInstalledPrinters(const PrinterPortTable &table) const;
    // The start-up filling: adds the installed printers when it is due.
    // The caller asks the spooler for them, away from the event loop.
    void fillWithInstalled(PrinterPortTable &table, const QList<QByteArray> &printers) const;

    // "Save" and every save the operator asks for: always writes.
    void save(const PrinterPortTable &table);

    // The save when the window closes. A file that exists but could not be
    // read at start is left alone unless the operator saved during the run:
    // it may have been held by another program only for a moment.
    void saveOnClose(const PrinterPortTable &table);

    // Asks, removes the current row's entry and saves the whole table.
    // Gives false when the answer was not Yes.
    bool deleteCurrentRow(PrinterPortTable &table, const Question &ask);

    const QString &fileName() const { return m_fileName; }
    bool loadFailed() const { return m_loadFailed; }

private:
    QString m_fileName;
    bool m_loadFailed = false;
    bool m_savedByOperator = false;
};
