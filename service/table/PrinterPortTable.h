#pragma once
// The operator's table of printer names and ports.
//
// Entries are lines of 8-bit text, "printer name=port text", kept exactly as
// they came. The table is read by rows: row 0 is the title row, rows 1..N the
// entries, and an empty table shows one blank row, so there are always at
// least two rows. After every change of the entries stringsChanged() is
// emitted while rowCount() still gives the count of before the change; the
// count is brought up to date right after it.
//
// As a Qt model it shows the rows below the title (the title is the header),
// in two columns, so a view sits directly on it.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>

#include <cstdint>

class PrinterPortTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn = 0, PortColumn = 1 };

    explicit PrinterPortTable(QObject *parent = nullptr);

    // Splitting one entry at its first "=".
    static QByteArray entryPrinterName(QByteArrayView entry);
    static QByteArray entryPortText(QByteArrayView entry);
    static QByteArray makeEntry(QByteArrayView printerName, QByteArrayView portText);
    static bool isBlankName(QByteArrayView printerName); // only codes <= 32

    // Reading, by rows (title row 0 included).
    int rowCount() const { return m_rowCount; }
    QByteArray printerName(int row) const;
    QByteArray portText(int row) const;
    std::int32_t portValue(int row) const;
    int currentRow() const { return m_currentRow; }
    const QList<QByteArray> &entries() const { return m_entries; }
    int entryCount() const { return static_cast<int>(m_entries.size()); }
    // Every entry followed by CR LF: the settings file's content.
    QByteArray text() const;

    // Changes of the entry list; each raises one notification.
    void replaceEntries(const QList<QByteArray> &entries); // one notification, row 1 current
    void appendEntry(const QByteArray &entry);
    void insertEntry(int index, const QByteArray &entry);
    void removeEntry(int index);
    void rewriteEntry(int index, const QByteArray &entry);

    // The installed printers not yet mentioned anywhere in text(), appended
    // as "NAME=" in the order given. The current row does not move.
    void addInstalledPrinters(const QList<QByteArray> &printerNames);

    // The operator's edits in the window.
    void setCurrentRow(int row);              // leaving a blank entry removes it
    void setPrinterNameText(int row, const QByteArray &name); // throws on "="
    void setPortTextAt(int row, const QByteArray &portText);
    bool appendBlankRow();                    // only while the current name is not empty
    bool insertBlankRow();                    // before the current entry, same rule
    void removeCurrentRow();                  // Ctrl+Delete: no question, no save
    void removeCurrentRowIfBlank();           // Escape with no edit pending
    // Removes the current row's entry, moving the current row first when it
    // is the last of several; false when there is no entry to remove.
    bool deleteCurrentEntry();

    // QAbstractItemModel
    int rowCount(const QModelIndex &parent) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    void stringsChanged();
    void currentRowChanged(int row);

private:
    enum class Change { Reset, Insert, Remove, Rewrite };
    void changed(Change change, int entryIndex);
    bool isBlankEntry(int index) const;
    bool currentNameEmpty() const;

    QList<QByteArray> m_entries;
    int m_rowCount = 2;   // rows as last counted, title row included
    int m_currentRow = 1;
};
