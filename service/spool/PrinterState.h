#pragma once
// What a printer is doing, as its spooler tells it, and how that reads for
// the operator and the status page's visitors.

#include <QByteArray>
#include <QList>

struct PrinterState
{
    enum class Activity { Unknown, Idle, Printing, Stopped };
    Activity activity = Activity::Unknown; // Unknown: the spooler did not answer
    bool accepting = true;                 // takes new jobs
    QList<QByteArray> reasons;             // the spooler's keywords, "none" left out
    QByteArray message;                    // UTF-8, empty when there is none

    bool operator==(const PrinterState &) const = default;

    // Whether the operator should hear of it: stopped, or refusing jobs.
    bool needsAttention() const;
    // "ready", "printing", "stopped", "not accepting jobs" or "unknown",
    // then the reasons in parentheses and ": MESSAGE" where there are any.
    // UTF-8, not escaped.
    QByteArray text() const;
};
