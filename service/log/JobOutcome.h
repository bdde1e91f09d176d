#pragma once
// Where a job stands after the spooler took it, as far as the program
// knows: followed live until the spooler ends it, or read back from the
// job log's outcome line.

enum class JobOutcome {
    NotFollowed, // no outcome known: the job log holds none for it
    AtSpooler,   // waiting or printing
    Held,        // waiting for someone (held, or its printer stopped)
    Completed,
    Aborted,     // failed at the printer
    Cancelled,
    Unknown,     // the spooler forgot it, or it was followed for too long
};

inline bool hasEnded(JobOutcome outcome)
{
    return outcome == JobOutcome::Completed || outcome == JobOutcome::Aborted
        || outcome == JobOutcome::Cancelled || outcome == JobOutcome::Unknown;
}
