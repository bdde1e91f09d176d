#pragma once
// The operator's table of printer names and ports, as a Qt model.
//
// Entries are lines of 8-bit text, "printer name=port text", kept exactly as
// they came; the settings file holds them one per line. The model's rows are
// the entries, in two columns (name, port); the column titles are its
// header. A table without entries shows one blank row, where typing makes
// the first entry. Exactly one row is current; the window's grid follows it.
//
// After every change of the entries stringsChanged() is emitted with the
// row count of before the change (the window's buttons are decided on it);
// a current row that then lies past the last row moves to the last row right
// after it. The operator's guide counts rows with the title as row 0: see
// TitledRows.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>

#include <cstdint>

class PrinterPortTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn = 0, PortColumn = 1 };
    static const char TitleName[];
    static const char TitlePort[];

    explicit PrinterPortTable(QObject *parent = nullptr);

    // Splitting one entry at its first "=".
    static QByteArray entryPrinterName(QByteArrayView entry);
    static QByteArray entryPortText(QByteArrayView entry);
    static QByteArray makeEntry(QByteArrayView printerName, QByteArrayView portText);
    static bool isBlankName(QByteArrayView printerName); // only codes <= 32

    // Reading, by the model's rows; the blank row and rows past the end read
    // as empty.
    QByteArray printerName(int row) const;
    QByteArray portText(int row) const;
    std::int32_t portValue(int row) const;
    int currentRow() const { return m_currentRow; }
    const QList<QByteArray> &entries() const { return m_entries; }
    int entryCount() const { return static_cast<int>(m_entries.size()); }
    // Every entry followed by CR LF: the settings file's content.
    QByteArray text() const;

    // Changes of the entry list; each raises one notification.
    void replaceEntries(const QList<QByteArray> &entries); // first row current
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
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    void stringsChanged(int rowCountBefore);
    void currentRowChanged(int row);

private:
    void writeEntry(int row, const QByteArray &entry);
    void changed(int rowCountBefore);
    bool isBlankEntry(int index) const;
    bool currentNameEmpty() const;

    QList<QByteArray> m_entries;
    int m_currentRow = 0;
    // Between the start of a change and its notification: a view moving its
    // own selection as rows come and go is not the operator moving.
    bool m_changing = false;
};
