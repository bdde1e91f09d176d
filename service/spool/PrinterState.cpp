/*
 * Judges and words a printer's state; an Unknown one counts as no alarm and reads "unknown",
 * whatever the other fields hold.
 */
#include "spool/PrinterState.h"

#include <QByteArrayList>

bool PrinterState::needsAttention() const
{
    return activity == Activity::Stopped || (activity != Activity::Unknown && !accepting);
}

QByteArray PrinterState::text() const
{
    if (activity == Activity::Unknown)
        return "unknown";
    QByteArray out;
    switch (activity) {
    case Activity::Stopped: out = accepting ? "stopped" : "stopped, not accepting jobs"; break;
    case Activity::Printing: out = accepting ? "printing" : "not accepting jobs, printing"; break;
    default: out = accepting ? "ready" : "not accepting jobs"; break;
    }
    // Stopped and refusing, with the reason "media-empty" and the message "Load A4": "stopped, not
    // accepting jobs (media-empty): Load A4".
    if (!reasons.isEmpty())
        out += " (" + QByteArrayList(reasons).join(", ") + ')';
    if (!message.isEmpty())
        out += ": " + message;
    return out;
}
