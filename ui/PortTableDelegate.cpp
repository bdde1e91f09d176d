/*
 * Connects each cell editor straight to the table: a keystroke goes through textEdited() to
 * writeCell(), and a refused one puts the entry's text back into the editor. Reverting takes the
 * same write path with the text saved when the editor was made. Separately, printer states from an
 * optional callback add an icon and a tooltip to the name column.
 */
#include "PortTableDelegate.h"

#include "log/AppException.h"
#include "table/PrinterPortTable.h"

#include "PrinterStatePicture.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

CellEditor::CellEditor(const QModelIndex &cell, QWidget *parent)
    : QLineEdit(parent), m_cell(cell), m_originalText(cell.data(Qt::EditRole).toString())
{
    setFrame(false);
}

PortTableDelegate::PortTableDelegate(PrinterPortTable &table, QObject *parent)
    : QStyledItemDelegate(parent), m_table(table)
{
}

QWidget *PortTableDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                         const QModelIndex &index) const
{
    auto *editor = new CellEditor(index, parent);
    // textEdited fires only for the user's changes, not for setText(), so restoring a refused text
    // does not start another write.
    connect(editor, &QLineEdit::textEdited, this,
            [this, editor](const QString &text) { textEdited(editor, text); });
    emit editorCreated(editor);
    return editor;
}

void PortTableDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const {}

void PortTableDelegate::revert(CellEditor *editor) const
{
    Guarded([&] { writeCell(editor->cell(), editor->originalText()); });
}

bool PortTableDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Escape belongs to the table: it either undoes the edit or removes a
    // blank row, which the delegate alone cannot tell apart.
    if (event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
        return false;
    return QStyledItemDelegate::eventFilter(watched, event);
}

void PortTableDelegate::textEdited(CellEditor *editor, const QString &text) const
{
    const QPersistentModelIndex &cell = editor->cell();
    // The persistent index turns invalid when its row is removed while the editor is still open;
    // writing then would use row -1.
    if (!cell.isValid())
        return;
    // Set only after writeCell() has returned, so it stays false when an exception cuts the write
    // short.
    bool written = false;
    Guarded([&] {
        writeCell(cell, text);
        written = true;
    });
    if (written)
        return;
    // Refused: show the entry again, the cursor where it stood before.
    const QString entryText = cell.data(Qt::EditRole).toString();
    // The length difference tells how far the refused input moved the cursor. Typing "=" after the
    // L of "LPT" gives "L=PT" with the cursor at 2; 4 - 3 = 1 is added, so it returns to 1. The
    // bounds matter when a selection was replaced and the difference is negative.
    const qsizetype added = text.size() - entryText.size();
    const qsizetype cursor = qBound<qsizetype>(0, editor->cursorPosition() - added, entryText.size());
    editor->setText(entryText);
    editor->setCursorPosition(static_cast<int>(cursor));
}

void PortTableDelegate::writeCell(const QModelIndex &cell, const QString &text) const
{
    const int row = cell.row();
    // The table takes names and ports as bytes in the local encoding; stateAt() converts the same
    // way, so its lookups match what was written.
    const QByteArray bytes = text.toLocal8Bit();
    if (cell.column() == PrinterPortTable::NameColumn)
        m_table.setPrinterNameText(row, bytes);
    else
        m_table.setPortTextAt(row, bytes);
}

std::optional<PrinterState> PortTableDelegate::stateAt(const QModelIndex &index) const
{
    // An empty std::function would throw when called, so this also covers the time before
    // showStates() sets one.
    if (!m_stateOf || index.column() != PrinterPortTable::NameColumn)
        return std::nullopt;
    return m_stateOf(index.data(Qt::EditRole).toString().toLocal8Bit());
}

void PortTableDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (const std::optional<PrinterState> state = stateAt(index)) {
        option->icon = PrinterStatePicture(*state);
        // The style draws the icon only when this feature flag is set.
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(16, 16);
    }
}

bool PortTableDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                  const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip) {
        if (const std::optional<PrinterState> state = stateAt(index)) {
            QToolTip::showText(event->globalPos(), QString::fromUtf8(state->text()), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
