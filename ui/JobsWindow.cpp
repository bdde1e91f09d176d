/*
 * Puts a table view over a job model it refers to but does not own, and signals when the operator
 * gets to see the rows. Both showing the window and activating it emit opened(), so one bringUp()
 * can emit it more than once and receivers must accept repeats.
 */
#include "JobsWindow.h"

#include "FailedJobDelegate.h"
#include "RecentJobs.h"
#include "log/Messages.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

JobsWindow::JobsWindow(RecentJobs &jobs, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("JobsWindow"));
    setWindowTitle(QString::fromLatin1(Msg::JobsCaption));
    resize(760, 320);

    JobsTable = new QTableView(this);
    JobsTable->setObjectName(QStringLiteral("JobsTable"));
    JobsTable->setModel(&jobs);
    // A view does not own its delegate; the table as parent deletes it.
    JobsTable->setItemDelegate(new FailedJobDelegate(JobsTable));
    JobsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    JobsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    JobsTable->setWordWrap(false);
    JobsTable->verticalHeader()->hide();
    JobsTable->horizontalHeader()->setStretchLastSection(true);
    JobsTable->resizeColumnsToContents();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(JobsTable);

    // A new job comes into view unless the operator has scrolled away from
    // the newest.
    connect(&jobs, &QAbstractItemModel::rowsInserted, this, [this] {
        // One step short of the end still counts as the bottom: with a maximum of 40, values 39
        // and 40 follow the new row, 38 stays put.
        if (!JobsTable->verticalScrollBar()->isVisible()
            || JobsTable->verticalScrollBar()->value() >= JobsTable->verticalScrollBar()->maximum() - 1)
            JobsTable->scrollToBottom();
    });
}

void JobsWindow::bringUp()
{
    // show() alone would leave a minimized window minimized.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void JobsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    JobsTable->resizeColumnsToContents();
    JobsTable->scrollToBottom();
    emit opened();
}

void JobsWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // ActivationChange also arrives when the window loses activation, which must not count as
    // opened.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        emit opened();
}
