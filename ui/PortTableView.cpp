#include "PortTableView.h"

#include "table/PrinterPortTable.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace {
constexpr int NameColumnWidth = 310;
} // namespace

PortTableView::PortTableView(PrinterPortTable &table, QWidget *parent)
    : QTableView(parent), m_table(table), m_delegate(new PortTableDelegate(table, this))
{
    setModel(&m_table);
    // After the view's own handling of the change, the table's current row
    // becomes the grid's again (the grid moves its selection as rows come
    // and go; the table ignores those moves while it changes).
    connect(&m_table, &QAbstractItemModel::rowsInserted, this, &PortTableView::showCurrentRow);
    connect(&m_table, &QAbstractItemModel::rowsRemoved, this, &PortTableView::showCurrentRow);
    connect(&m_table, &QAbstractItemModel::modelReset, this, &PortTableView::showCurrentRow);
    connect(&m_table, &PrinterPortTable::currentRowChanged, this, &PortTableView::showCurrentRow);
    setItemDelegate(m_delegate);
    connect(m_delegate, &PortTableDelegate::editorCreated, this, &PortTableView::watchEditor);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &PortTableView::takeCurrentRow);

    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::SelectedClicked);
    setTabKeyNavigation(false);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->resizeSection(PrinterPortTable::NameColumn, NameColumnWidth);
    horizontalHeader()->setStretchLastSection(true);
    // The header is the title row, part of the table for a double-click.
    connect(horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            &PortTableView::tableDoubleClicked);
    connect(horizontalHeader(), &QHeaderView::sectionHandleDoubleClicked, this,
            &PortTableView::tableDoubleClicked);

    showCurrentRow();
}

CellEditor *PortTableView::cellEditor() const
{
    // An editor whose row went away is only waiting to be deleted.
    return m_editor && m_editor->cell().isValid() ? m_editor.data() : nullptr;
}

void PortTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editor == m_editor) {
        m_editor->removeEventFilter(this);
        m_editor = nullptr;
    }
    QTableView::closeEditor(editor, hint);
}

void PortTableView::keyPressEvent(QKeyEvent *event)
{
    if (!editingKey(event, nullptr))
        QTableView::keyPressEvent(event);
}

void PortTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    emit tableDoubleClicked();
}

bool PortTableView::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_editor || watched != m_editor)
        return QTableView::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonDblClick) {
        emit tableDoubleClicked();
    } else if (event->type() == QEvent::KeyPress) {
        // Before the line edit, which would take Ctrl+Delete for itself. The
        // keys it leaves alone (Up, Down, ...) reach the grid anyway.
        if (editingKey(static_cast<QKeyEvent *>(event), m_editor))
            return true;
    }
    return false;
}

// The keys that change the table's rows; true when the key was one of them.
bool PortTableView::editingKey(QKeyEvent *event, CellEditor *editor)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Insert:
        if (modifiers != Qt::NoModifier)
            return false;
        m_table.insertBlankRow();
        return true;
    case Qt::Key_Delete:
        if (modifiers != Qt::ControlModifier)
            return false;
        m_table.removeCurrentRow();
        return true;
    case Qt::Key_Down:
        if (modifiers != Qt::NoModifier || m_table.currentRow() != m_table.rowCount() - 1)
            return false;
        m_table.appendBlankRow();
        return true;
    case Qt::Key_Escape:
        escape(editor);
        return true;
    default:
        return false;
    }
}

void PortTableView::escape(CellEditor *editor)
{
    if (editor && editor->isModified()) {
        m_delegate->revert(editor);
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        return;
    }
    if (editor)
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    m_table.removeCurrentRowIfBlank();
}

void PortTableView::watchEditor(CellEditor *editor)
{
    m_editor = editor;
    editor->installEventFilter(this);
}

// The table's current row becomes the grid's selected row.
void PortTableView::showCurrentRow()
{
    const int row = m_table.currentRow();
    if (row < 0 || row >= m_table.rowCount())
        return;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    setCurrentIndex(m_table.index(row, column));
}

// The operator moved to another row.
void PortTableView::takeCurrentRow(const QModelIndex &current)
{
    if (current.isValid())
        m_table.setCurrentRow(current.row());
}
