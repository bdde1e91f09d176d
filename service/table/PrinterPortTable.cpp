/*
 * Keeps the table as a list of raw "name=port" lines and derives each cell, the row count and the
 * file's text from it on demand. A view's edit arrives through setData(), is rebuilt into a whole
 * entry and stored by writeEntry(); the operator's commands work on the current row through
 * insertEntry() and removeEntry(). The methods that alter the list hold m_changing meanwhile, tell
 * the views first and finish in changed(), so listeners to stringsChanged() already see the new
 * entries. An empty list still shows one row, so a valid row is not always a valid entry index.
 */
#include "table/PrinterPortTable.h"

#include "log/AppException.h"
#include "log/Messages.h"
#include "table/PortValue.h"

#include <QScopedValueRollback>

const char PrinterPortTable::TitleName[] = "Printer name";
const char PrinterPortTable::TitlePort[] = "Port listen";

PrinterPortTable::PrinterPortTable(QObject *parent) : QAbstractTableModel(parent) {}

QByteArray PrinterPortTable::entryPrinterName(QByteArrayView entry)
{
    const qsizetype eq = entry.indexOf('=');
    return eq < 0 ? QByteArray() : entry.first(eq).toByteArray();
}

// Text without "=" is all port: "9100" reads as an empty name with port "9100", and the next
// changed cell stores it with a "=".
QByteArray PrinterPortTable::entryPortText(QByteArrayView entry)
{
    const qsizetype eq = entry.indexOf('=');
    return eq < 0 ? entry.toByteArray() : entry.sliced(eq + 1).toByteArray();
}

QByteArray PrinterPortTable::makeEntry(QByteArrayView printerName, QByteArrayView portText)
{
    QByteArray entry;
    entry.reserve(printerName.size() + portText.size() + 1);
    entry += printerName;
    entry += '=';
    entry += portText;
    return entry;
}

bool PrinterPortTable::isBlankName(QByteArrayView printerName)
{
    // The cast matters where char is signed: bytes from 128 up would be negative there, and a name
    // of only accented letters would pass for blank. An empty name counts as blank.
    for (char c : printerName)
        if (static_cast<unsigned char>(c) > 32)
            return false;
    return true;
}

QByteArray PrinterPortTable::printerName(int row) const
{
    return row >= 0 && row < m_entries.size() ? entryPrinterName(m_entries.at(row)) : QByteArray();
}

QByteArray PrinterPortTable::portText(int row) const
{
    return row >= 0 && row < m_entries.size() ? entryPortText(m_entries.at(row)) : QByteArray();
}

std::int32_t PrinterPortTable::portValue(int row) const
{
    return PortValue(portText(row));
}

QByteArray PrinterPortTable::text() const
{
    qsizetype size = 0;
    for (const QByteArray &e : m_entries)
        size += e.size() + 2;
    QByteArray out;
    out.reserve(size);
    for (const QByteArray &e : m_entries) {
        out += e;
        out += "\r\n";
    }
    return out;
}

// Every change of the entries ends here, after the model has told its views.
void PrinterPortTable::changed(int rowCountBefore)
{
    // Listeners run before the row is clamped, so during this signal the current row can lie past
    // the end. With three entries and row 2 current, removeEntry(2) reports 3 here, then moves the
    // row to 1.
    emit stringsChanged(rowCountBefore);
    if (m_currentRow > rowCount() - 1) {
        m_currentRow = rowCount() - 1;
        emit currentRowChanged(m_currentRow);
    }
}

void PrinterPortTable::replaceEntries(const QList<QByteArray> &entries)
{
    const QScopedValueRollback<bool> changing(m_changing, true);
    const int before = rowCount();
    const int currentBefore = m_currentRow;
    beginResetModel();
    m_entries = entries;
    // Set before endResetModel(), so a view reading back during the reset finds a valid row. There
    // is at least one row, so changed() leaves the 0 alone and a move is signalled once, below.
    m_currentRow = 0;
    endResetModel();
    changed(before);
    if (currentBefore != m_currentRow)
        emit currentRowChanged(m_currentRow);
}

void PrinterPortTable::appendEntry(const QByteArray &entry)
{
    insertEntry(entryCount(), entry);
}

// The index must lie between 0 and entryCount() and is not checked here; an empty table ignores
// it.
void PrinterPortTable::insertEntry(int index, const QByteArray &entry)
{
    const QScopedValueRollback<bool> changing(m_changing, true);
    const int before = rowCount();
    if (m_entries.isEmpty()) {
        // The blank row becomes the first entry: no row comes or goes.
        m_entries.append(entry);
        emit dataChanged(this->index(0, NameColumn), this->index(0, PortColumn));
    } else {
        beginInsertRows({}, index, index);
        m_entries.insert(index, entry);
        endInsertRows();
    }
    changed(before);
}

void PrinterPortTable::removeEntry(int index)
{
    const QScopedValueRollback<bool> changing(m_changing, true);
    const int before = rowCount();
    if (m_entries.size() == 1) {
        // The last entry leaves the blank row behind.
        m_entries.clear();
        emit dataChanged(this->index(0, NameColumn), this->index(0, PortColumn));
    } else {
        beginRemoveRows({}, index, index);
        m_entries.removeAt(index);
        endRemoveRows();
    }
    changed(before);
}

void PrinterPortTable::rewriteEntry(int index, const QByteArray &entry)
{
    const QScopedValueRollback<bool> changing(m_changing, true);
    m_entries[index] = entry;
    emit dataChanged(this->index(index, NameColumn), this->index(index, PortColumn));
    changed(rowCount());
}

void PrinterPortTable::addInstalledPrinters(const QList<QByteArray> &printerNames)
{
    // text() is built anew on each pass, so a name listed twice is appended only once.
    for (const QByteArray &name : printerNames) {
        // A plain substring test over the whole text, "=" and ports included.
        if (text().contains(name))
            continue;
        appendEntry(name + '=');
    }
}

bool PrinterPortTable::isBlankEntry(int index) const
{
    const QByteArray &e = m_entries.at(index);
    return e.isEmpty() || e == "=";
}

bool PrinterPortTable::currentNameEmpty() const
{
    return printerName(m_currentRow).isEmpty();
}

void PrinterPortTable::setCurrentRow(int row)
{
    // A view may answer row signals by selecting a row itself: m_changing drops such calls during
    // a change, and the test against the current row ends the loop when a view echoes
    // currentRowChanged().
    if (m_changing || row < 0 || row >= rowCount() || row == m_currentRow)
        return;
    // Moving away from a blank entry removes it.
    const int leaving = m_currentRow;
    if (leaving < m_entries.size() && isBlankEntry(leaving)) {
        // Rows after the blank one move up: leaving blank row 1 for row 3 makes row 2 current.
        // This is set before the removal, so changed() has nothing to clamp and the single signal
        // below is enough.
        m_currentRow = row > leaving ? row - 1 : row;
        removeEntry(leaving);
    } else {
        m_currentRow = row;
    }
    emit currentRowChanged(m_currentRow);
}

// Typing into the blank row of an empty table creates the first entry.
void PrinterPortTable::writeEntry(int row, const QByteArray &entry)
{
    if (m_entries.isEmpty() && row == 0)
        appendEntry(entry);
    else if (row >= 0 && row < m_entries.size())
        rewriteEntry(row, entry);
}

void PrinterPortTable::setPrinterNameText(int row, const QByteArray &name)
{
    // Entries are split at the first "=", so name "A=B" with port 9100 would read back as name "A"
    // and port "B=9100". A port text may hold "=" for the same reason.
    if (name.contains('='))
        throw VellomarError(Msg::equalsSignInName());
    writeEntry(row, makeEntry(name, portText(row)));
}

void PrinterPortTable::setPortTextAt(int row, const QByteArray &port)
{
    writeEntry(row, makeEntry(printerName(row), port));
}

bool PrinterPortTable::appendBlankRow()
{
    if (currentNameEmpty())
        return false;
    appendEntry("=");
    m_currentRow = entryCount() - 1;
    emit currentRowChanged(m_currentRow);
    return true;
}

bool PrinterPortTable::insertBlankRow()
{
    // A name that is not empty proves that the current row is a real entry, so it is a valid index
    // below. The row number stays while the new blank entry takes its place, hence the signal sent
    // by hand.
    if (currentNameEmpty())
        return false;
    insertEntry(m_currentRow, "=");
    emit currentRowChanged(m_currentRow);
    return true;
}

bool PrinterPortTable::deleteCurrentEntry()
{
    if (m_currentRow < 0 || m_currentRow >= m_entries.size())
        return false;
    const int index = m_currentRow;
    // Stepping up first keeps the current row valid while the removal's signals run: with three
    // entries and row 2 current, row 1 is announced, then entry 2 goes. A removal higher up keeps
    // the number, which then names the next entry.
    if (m_currentRow == m_entries.size() - 1 && m_entries.size() > 1) {
        --m_currentRow;
        emit currentRowChanged(m_currentRow);
    }
    removeEntry(index);
    return true;
}

void PrinterPortTable::removeCurrentRow()
{
    deleteCurrentEntry();
}

void PrinterPortTable::removeCurrentRowIfBlank()
{
    if (m_currentRow < m_entries.size() && isBlankEntry(m_currentRow))
        deleteCurrentEntry();
}

// --- Qt model -------------------------------------------------------------

int PrinterPortTable::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return m_entries.isEmpty() ? 1 : entryCount();
}

int PrinterPortTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant PrinterPortTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const int row = index.row();
    const QByteArray bytes = index.column() == NameColumn ? printerName(row) : portText(row);
    return QString::fromLocal8Bit(bytes);
}

bool PrinterPortTable::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const int row = index.row();
    const QByteArray bytes = value.toString().toLocal8Bit();
    if (index.column() == NameColumn) {
        // An unchanged cell succeeds without a write, so closing an editor raises no notification
        // and, on the blank row of an empty table, creates no entry.
        if (bytes == printerName(row))
            return true;
        // No exception may cross the model's interface: a refused name is
        // reported and the edit fails.
        bool accepted = false;
        Guarded([&] {
            setPrinterNameText(row, bytes);
            accepted = true;
        });
        return accepted;
    } else {
        if (bytes == portText(row))
            return true;
        setPortTextAt(row, bytes);
    }
    return true;
}

Qt::ItemFlags PrinterPortTable::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant PrinterPortTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section > 1)
        return {};
    return QString::fromLatin1(section == NameColumn ? TitleName : TitlePort);
}
