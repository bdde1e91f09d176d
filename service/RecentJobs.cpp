/*
 * Keeps a bounded list of finished jobs and presents it to Qt views as a flat table. load fills it
 * from the log files, add appends one job and drops the oldest when full, and updateOutcome
 * changes a job already listed. Each change is wrapped in the model's begin and end calls or
 * followed by dataChanged, without which attached views would show stale rows.
 */
#include "RecentJobs.h"

#include "log/Messages.h"

#include <QFile>

namespace {
// Each log is kept below its size limit; more than this of one is not read,
// so an outsized file cannot hold up the start.
constexpr qint64 ReadLimit = 4 * 1024 * 1024;

// A log that cannot be opened counts as empty, so a first start without logs simply gives no jobs.
QByteArray tail(const char *name)
{
    QFile file(QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > ReadLimit) {
        // A 5 MiB file is read from 1 MiB on; the cut usually falls inside a line, whose rest is
        // thrown away.
        file.seek(file.size() - ReadLimit);
        file.readLine(); // begin at a whole line
    }
    return file.read(ReadLimit);
}

// The older log first: together they are one log in time order.
QByteArray bothLogs(const char *oldName, const char *name)
{
    return tail(oldName) + tail(name);
}
} // namespace

RecentJobs::RecentJobs(QObject *parent) : QAbstractTableModel(parent) {}

void RecentJobs::load()
{
    const std::vector<JobRecord> jobs =
        JobRecord::fromLogs(bothLogs(Msg::JobLogOldFile, Msg::JobLogFile),
                            bothLogs(Msg::ErrorLogOldFile, Msg::ErrorLogFile), Limit);
    beginResetModel();
    m_jobs.assign(jobs.begin(), jobs.end());
    endResetModel();
}

void RecentJobs::add(const JobRecord &job)
{
    // Removal is completed before the insertion is announced, as a model may not nest the two.
    // With 200 jobs, row 0 goes and the new one becomes row 199.
    if (m_jobs.size() >= Limit) {
        beginRemoveRows({}, 0, 0);
        m_jobs.pop_front();
        endRemoveRows();
    }
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_jobs.push_back(job);
    endInsertRows();
}

void RecentJobs::updateOutcome(const QByteArray &printer, int spoolerJobId, JobOutcome outcome,
                               const QByteArray &reason)
{
    // Newest first: a job's outcome comes soon after it.
    for (std::size_t i = m_jobs.size(); i-- > 0;) {
        JobRecord &job = m_jobs[i];
        // Both must match, as the number is the spooler's own for that printer. No match, for
        // instance because the job has dropped off the list, changes nothing.
        if (job.spoolerJobId != spoolerJobId || job.printer != printer)
            continue;
        job.outcome = outcome;
        job.outcomeReason = reason;
        const int row = static_cast<int>(i);
        // The whole row, because FailedRole depends on the outcome and is answered for each
        // column.
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return;
    }
}

int RecentJobs::rowCount(const QModelIndex &parent) const
{
    // Jobs have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_jobs.size());
}

int RecentJobs::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecentJobs::data(const QModelIndex &index, int role) const
{
    // Keeps the access to m_jobs below within range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const JobRecord &job = m_jobs[static_cast<std::size_t>(index.row())];
    // A cancelled job that was printed is not marked as failed.
    if (role == FailedRole)
        return !job.printed || job.outcome == JobOutcome::Aborted;
    if (role == Qt::ToolTipRole && index.column() == Error)
        return QString::fromLocal8Bit(job.error);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Time:
        return QString::fromLocal8Bit(job.time);
    case Client:
        return QString::fromLatin1(job.client);
    case Port:
        return QVariant::fromValue<qint64>(job.port);
    case Printer:
        return QString::fromLocal8Bit(job.printer);
    case Size:
        return QVariant::fromValue<quint64>(job.size);
    case Result:
        return job.printed ? QString::fromUtf8(Msg::jobOutcomeResult(job.outcome, job.outcomeReason))
                           : QString::fromLatin1(Msg::jobResult(false));
    case Error:
        return QString::fromLocal8Bit(job.error);
    default:
        return {};
    }
}

QVariant RecentJobs::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0
        || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(Msg::jobColumnTitles().value(section));
}
