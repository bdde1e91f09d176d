#include "table/PrinterPortTable.h"

#include "log/AppException.h"
#include "log/Messages.h"
#include "table/PortValue.h"

namespace {
constexpr char TitleName[] = "Printer name";
constexpr char TitlePort[] = "Port listen";

int rowsFor(qsizetype entries) { return entries == 0 ? 2 : static_cast<int>(entries) + 1; }
} // namespace

PrinterPortTable::PrinterPortTable(QObject *parent) : QAbstractTableModel(parent) {}

QByteArray PrinterPortTable::entryPrinterName(QByteArrayView entry)
{
    const qsizetype eq = entry.indexOf('=');
    return eq < 0 ? QByteArray() : entry.first(eq).toByteArray();
}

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
    for (char c : printerName)
        if (static_cast<unsigned char>(c) > 32)
            return false;
    return true;
}

QByteArray PrinterPortTable::printerName(int row) const
{
    if (row == 0)
        return TitleName;
    if (row < 1 || row > m_entries.size())
        return {};
    return entryPrinterName(m_entries.at(row - 1));
}

QByteArray PrinterPortTable::portText(int row) const
{
    if (row == 0)
        return TitlePort;
    if (row < 1 || row > m_entries.size())
        return {};
    return entryPortText(m_entries.at(row - 1));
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

void PrinterPortTable::changed(Change change, int entryIndex)
{
    // Whoever handles the notification still sees the old row count.
    emit stringsChanged();

    const int oldRows = m_rowCount;
    const int newRows = rowsFor(m_entries.size());
    if (change == Change::Reset) {
        beginResetModel();
        m_rowCount = newRows;
        endResetModel();
    } else if (newRows > oldRows) {
        // Entry i is row i + 1, which the view shows as its row i.
        beginInsertRows({}, entryIndex, entryIndex + newRows - oldRows - 1);
        m_rowCount = newRows;
        endInsertRows();
    } else if (newRows < oldRows) {
        beginRemoveRows({}, entryIndex, entryIndex + oldRows - newRows - 1);
        m_rowCount = newRows;
        endRemoveRows();
    }
    if (change != Change::Reset && newRows == oldRows) {
        // A rewrite, or the only entry appearing in or leaving the blank row.
        const int row = change == Change::Rewrite ? entryIndex : 0;
        emit dataChanged(index(row, NameColumn), index(row, PortColumn));
    }

    if (m_currentRow > m_rowCount - 1) {
        m_currentRow = m_rowCount - 1;
        emit currentRowChanged(m_currentRow);
    }
}

void PrinterPortTable::replaceEntries(const QList<QByteArray> &entries)
{
    m_entries = entries;
    changed(Change::Reset, 0);
    if (m_currentRow != 1) {
        m_currentRow = 1;
        emit currentRowChanged(m_currentRow);
    }
}

void PrinterPortTable::appendEntry(const QByteArray &entry)
{
    m_entries.append(entry);
    changed(Change::Insert, static_cast<int>(m_entries.size()) - 1);
}

void PrinterPortTable::insertEntry(int index, const QByteArray &entry)
{
    m_entries.insert(index, entry);
    changed(Change::Insert, index);
}

void PrinterPortTable::removeEntry(int index)
{
    m_entries.removeAt(index);
    changed(Change::Remove, index);
}

void PrinterPortTable::rewriteEntry(int index, const QByteArray &entry)
{
    m_entries[index] = entry;
    changed(Change::Rewrite, index);
}

void PrinterPortTable::addInstalledPrinters(const QList<QByteArray> &printerNames)
{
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
    if (row < 1 || row >= m_rowCount || row == m_currentRow)
        return;
    // Moving away from a blank entry removes it.
    const int leaving = m_currentRow - 1;
    if (leaving < m_entries.size() && isBlankEntry(leaving)) {
        m_currentRow = row > m_currentRow ? row - 1 : row;
        removeEntry(leaving);
    } else {
        m_currentRow = row;
    }
    emit currentRowChanged(m_currentRow);
}

void PrinterPortTable::setPrinterNameText(int row, const QByteArray &name)
{
    if (name.contains('='))
        throw VellomarError(Msg::equalsSignInName());
    if (row < 1)
        return;
    if (m_entries.isEmpty() && row == 1) {
        // Typing into the blank row of an empty table creates the first entry.
        m_entries.append(makeEntry(name, {}));
        changed(Change::Insert, 0);
        return;
    }
    if (row > m_entries.size())
        return;
    rewriteEntry(row - 1, makeEntry(name, portText(row)));
}

void PrinterPortTable::setPortTextAt(int row, const QByteArray &port)
{
    if (row < 1)
        return;
    if (m_entries.isEmpty() && row == 1) {
        m_entries.append(makeEntry({}, port));
        changed(Change::Insert, 0);
        return;
    }
    if (row > m_entries.size())
        return;
    rewriteEntry(row - 1, makeEntry(printerName(row), port));
}

bool PrinterPortTable::appendBlankRow()
{
    if (currentNameEmpty())
        return false;
    appendEntry("=");
    m_currentRow = static_cast<int>(m_entries.size());
    emit currentRowChanged(m_currentRow);
    return true;
}

bool PrinterPortTable::insertBlankRow()
{
    if (currentNameEmpty())
        return false;
    insertEntry(m_currentRow - 1, "=");
    emit currentRowChanged(m_currentRow);
    return true;
}

bool PrinterPortTable::deleteCurrentEntry()
{
    if (m_currentRow < 1 || m_currentRow > m_entries.size())
        return false;
    const int index = m_currentRow - 1;
    if (m_currentRow == m_rowCount - 1 && m_entries.size() > 1) {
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
    const int index = m_currentRow - 1;
    if (index < m_entries.size() && isBlankEntry(index))
        deleteCurrentEntry();
}

// --- Qt model -------------------------------------------------------------

int PrinterPortTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount - 1;
}

int PrinterPortTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant PrinterPortTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const int row = index.row() + 1;
    const QByteArray bytes = index.column() == NameColumn ? printerName(row) : portText(row);
    return QString::fromLocal8Bit(bytes);
}

bool PrinterPortTable::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const int row = index.row() + 1;
    const QByteArray bytes = value.toString().toLocal8Bit();
    if (index.column() == NameColumn) {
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
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    return QString::fromLatin1(section == NameColumn ? TitleName : TitlePort);
}
