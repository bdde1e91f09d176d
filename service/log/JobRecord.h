#pragma once
// One finished job as the operator sees it: when, from whom, through which
// port to which printer, how big, whether it printed and, when it did not,
// what went wrong. Made from the lines a job writes to the logs, whether
// they are just being written or read back from the log files.

#include "log/JobOutcome.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <vector>

struct JobRecord
{
    QByteArray time; // as the job log shows it
    QByteArray client;
    std::int64_t port = 0;
    QByteArray printer;
    std::uint64_t size = 0;
    bool printed = false;
    QByteArray error; // the error-log lines of a failed job, joined
    // A printed job: the spooler's number for it (0: none known) and what
    // became of it there, with the spooler's reasons.
    int spoolerJobId = 0;
    JobOutcome outcome = JobOutcome::NotFollowed;
    QByteArray outcomeReason;

    // The jobs in the text of a job log, oldest first: each "Client:" line
    // with the result line that follows it. The error lines of a failed job
    // come from the error log's text: its failure line (and the cancel line
    // right after it, when the stop cut it), at the job's start or end time,
    // the next of its client after those the client's earlier jobs took, as
    // the spooler wrote them, job by job. A printed job's outcome comes from
    // the outcome line naming its client, port, printer and start time (of
    // several such jobs, the lower spooler number goes to the earlier job).
    // Only the last `keep` jobs are given.
    static std::vector<JobRecord> fromLogs(QByteArrayView jobLog, QByteArrayView errorLog,
                                           std::size_t keep = SIZE_MAX);

    // The error lines of one job as one text.
    static QByteArray joinErrors(const QList<QByteArray> &texts);
};
