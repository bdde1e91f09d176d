#pragma once
// Edits the cells of the printer-port table in place. Every keystroke
// rewrites the row's entry at once, so the table always holds what the
// window shows; a printer name with "=" is refused and the editor keeps the
// entry's text.

#include "spool/PrinterState.h"

#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class PrinterPortTable;

// The in-place editor of one cell; remembers the text it started with.
class CellEditor : public QLineEdit
{
    Q_OBJECT
public:
    CellEditor(const QModelIndex &cell, QWidget *parent);

    const QPersistentModelIndex &cell() const { return m_cell; }
    const QString &originalText() const { return m_originalText; }
    bool isModified() const { return text() != m_originalText; }

private:
    QPersistentModelIndex m_cell;
    QString m_originalText;
};

class PortTableDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    PortTableDelegate(PrinterPortTable &table, QObject *parent);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    // The entry is written keystroke by keystroke; nothing is left to commit.
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;

    // Writes the text the editor started with back into the entry.
    void revert(CellEditor *editor) const;

    // Where the rows' printers' states come from: each printer's name cell
    // shows its picture, and its tooltip the state in words. Nothing is
    // shown for a printer whose state is not followed (the service stopped).
    using StateOf = std::function<std::optional<PrinterState>(const QByteArray &printer)>;
    void showStates(StateOf stateOf) { m_stateOf = std::move(stateOf); }
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

signals:
    void editorCreated(CellEditor *editor) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    void textEdited(CellEditor *editor, const QString &text) const;
    void writeCell(const QModelIndex &cell, const QString &text) const;

    std::optional<PrinterState> stateAt(const QModelIndex &index) const;

    PrinterPortTable &m_table;
    StateOf m_stateOf;
};
