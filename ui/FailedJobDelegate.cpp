/*
 * Adjusts the style option after the base class has filled it in, so the failed job's colours and
 * bold font override what the model supplied.
 */
#include "FailedJobDelegate.h"

#include "RecentJobs.h"

QColor FailedJobDelegate::failedColor()
{
    return QColor(190, 0, 0);
}

void FailedJobDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(RecentJobs::FailedRole).toBool()) {
        option->palette.setColor(QPalette::Text, failedColor());
        // Selected rows draw with HighlightedText, so they need their own, lighter red.
        option->palette.setColor(QPalette::HighlightedText, failedColor().lighter(180));
        option->font.setBold(true);
    }
}
