#pragma once
// The recent jobs, newest last, for the operator: the last Limit of them,
// kept in memory. At the start they come from the job log (and the one
// older log kept beside it), with the error lines of the failed ones from
// the error log; afterwards from the service as each job finishes.

#include "log/JobRecord.h"

#include <QAbstractTableModel>

#include <deque>

class RecentJobs : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int Limit = 200;
    enum Column { Time, Client, Port, Printer, Size, Result, Error, ColumnCount };
    // True for a job that did not print, or failed at the printer; the
    // views make it stand out.
    static constexpr int FailedRole = Qt::UserRole + 1;

    explicit RecentJobs(QObject *parent = nullptr);

    // Replaces the jobs with those the logs in the current folder hold.
    void load();
    void add(const JobRecord &job);
    // A printed job's standing at the spooler changed (the job by its
    // printer and the spooler's number for it).
    void updateOutcome(const QByteArray &printer, int spoolerJobId, JobOutcome outcome,
                       const QByteArray &reason);

    // Null while there is none.
    const JobRecord *last() const { return m_jobs.empty() ? nullptr : &m_jobs.back(); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::deque<JobRecord> m_jobs;
};
