/*
 * Moves the printer table between memory and its settings file, and decides when the file may be
 * overwritten. Loading splits the raw bytes into lines and hands them to the table; saving turns
 * each failure result into an exception. Two flags carry the history of the run: a failed load
 * blocks both the start-up filling and the save on close, and an operator's save lifts the block
 * on the latter.
 */
#include "table/SettingsFile.h"

#include "log/AppException.h"
#include "log/Messages.h"
#include "table/PrinterPortTable.h"
#include "table/ReplaceFile.h"

#include <QFile>
#include <QFileInfo>

QList<QByteArray> SplitSettingsLines(QByteArrayView bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);

    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.append(bytes.sliced(start, i - start).toByteArray());
        // CR LF is stepped over as one line end, so "a\r\nb\n\nc" gives "a", "b", an empty line
        // and "c".
        i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < bytes.size())
        lines.append(bytes.sliced(start).toByteArray());
    return lines;
}

void LoadTable(PrinterPortTable &table, const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw VellomarError(Msg::cannotOpenFile(QFile::encodeName(fileName)));
    const QByteArray bytes = file.readAll();
    // readAll() reports no failure itself, so the error is checked before the table is touched; a
    // failed read leaves the old entries in place.
    if (file.error() != QFileDevice::NoError)
        throw VellomarError(Msg::cannotOpenFile(QFile::encodeName(fileName)));
    table.replaceEntries(SplitSettingsLines(bytes));
}

void SaveTable(const PrinterPortTable &table, const QString &fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    switch (SaveFileContents(fileName, table.text())) {
    case ReplaceResult::Done:
        return;
    case ReplaceResult::CannotCreate:
        throw VellomarError(Msg::cannotCreateFile(name));
    case ReplaceResult::WriteFailed:
        throw VellomarError(Msg::streamWriteError());
    }
}

TableSettings::TableSettings(QString fileName) : m_fileName(std::move(fileName)) {}

void TableSettings::startUp(PrinterPortTable &table)
{
    const QFileInfo info(m_fileName);
    // A missing file or a directory of that name is not a failed load: the flag stays false, and
    // the filling and the save on close remain allowed.
    if (info.exists() && !info.isDir()) {
        try {
            LoadTable(table, m_fileName);
        } catch (...) {
            m_loadFailed = true;
            throw;
        }
    }
}

bool TableSettings::wantsInstalledPrinters(const PrinterPortTable &table) const
{
    // An empty table, or one entry with a blank name.
    return !m_loadFailed && table.rowCount() <= 1
        && PrinterPortTable::isBlankName(table.printerName(0));
}

void TableSettings::fillWithInstalled(PrinterPortTable &table,
                                      const QList<QByteArray> &printers) const
{
    if (wantsInstalledPrinters(table))
        table.addInstalledPrinters(printers);
}

void TableSettings::save(const PrinterPortTable &table)
{
    // Set before the write, so an attempt that throws still lets saveOnClose() write later.
    m_savedByOperator = true;
    SaveTable(table, m_fileName);
}

void TableSettings::saveOnClose(const PrinterPortTable &table)
{
    if (m_loadFailed && !m_savedByOperator)
        return;
    SaveTable(table, m_fileName);
}

bool TableSettings::deleteCurrentRow(PrinterPortTable &table, const Question &ask)
{
    const int row = table.currentRow();
    // The question is built first, because the deletion takes away the row it names.
    const QByteArray question = Msg::deleteQuestion(table.printerName(row), table.portText(row));
    if (!ask(question, Msg::DeleteCaption))
        return false;
    table.deleteCurrentEntry();
    // This counts as an operator's save, so after a failed load it also overwrites the file. If it
    // throws, the entry is already gone from the table in memory.
    save(table);
    return true;
}
