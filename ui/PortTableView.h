#pragma once
// The grid that shows and edits the printer-port table. It keeps its
// selected row and the table's current row the same in both directions and
// turns the grid's editing keys into the table's operations:
//   Insert       a blank row before the current one
//   Down         on the last row, a blank row after it
//   Ctrl+Delete  removes the current row at once
//   Escape       undoes the cell's edit, or removes the row when it is blank
// The keys work the same while a cell editor is open.

#include <QPointer>
#include <QTableView>

#include "PortTableDelegate.h"

class PrinterPortTable;

class PortTableView : public QTableView
{
    Q_OBJECT
public:
    explicit PortTableView(PrinterPortTable &table, QWidget *parent = nullptr);

    PortTableDelegate *delegate() const { return m_delegate; }
    // The open cell editor, if any.
    CellEditor *cellEditor() const;

protected slots:
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

signals:
    // Anywhere: a cell, the title row, the empty area, the open editor.
    void tableDoubleClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool editingKey(QKeyEvent *event, CellEditor *editor);
    void escape(CellEditor *editor);
    void watchEditor(CellEditor *editor);
    void showCurrentRow();
    void takeCurrentRow(const QModelIndex &current);

    PrinterPortTable &m_table;
    PortTableDelegate *m_delegate;
    QPointer<CellEditor> m_editor;
};
