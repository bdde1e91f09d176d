#pragma once
// Draws the cells of a failed job in red, so that it stands out among the
// printed ones (the model marks it with RecentJobs::FailedRole).

#include <QStyledItemDelegate>

class FailedJobDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QColor failedColor();

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
