#pragma once
// The recent jobs in a table of their own: time, client, port, printer,
// size, result and the error line of a failed job, newest at the bottom and
// kept in view as jobs come. Failed jobs are shown in red.

#include <QWidget>

class QTableView;
class RecentJobs;

class JobsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit JobsWindow(RecentJobs &jobs, QWidget *parent = nullptr);

    QTableView *JobsTable = nullptr;

    // Shows, raises and activates the window.
    void bringUp();

signals:
    // The operator has the jobs in front of them: the window was shown or
    // became the active one.
    void opened();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
};
