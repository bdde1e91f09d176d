#pragma once
// One job of a port's IPP printer, from its creation to its end: what the
// client asked, where it stands, and the spooler's number once handed over.

#include "ipp/IppTags.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <cstdint>

struct IppJob
{
    int id = 0;
    QByteArray name;      // job-name, or "Untitled"
    QByteArray user;      // requesting-user-name, or "anonymous"
    QByteArray client;    // the address it came from
    QByteArray format;    // the document's MIME type
    IppJobState state = IppJobState::Pending;
    QList<QByteArray> reasons{"none"};
    QByteArray message;   // job-state-message
    QDateTime created;
    QDateTime processing;
    QDateTime completed;
    std::uint64_t size = 0;   // the document's bytes as received
    bool hasDocument = false;
    bool documentExpected = false; // Create-Job: a Send-Document may still come
    bool documentComing = false;   // arriving, on its way to the spooler
    int spoolerJobId = 0;
    // Cancel-Job came once the document was on its way to the spooler: the
    // spooler's job is cancelled, and the job ends when the spooler says.
    bool cancelAsked = false;
    quint64 queueId = 0;      // the spooler line's job, while it is there
    QList<QPair<QByteArray, QByteArray>> options; // for the spooler

    bool ended() const
    {
        return state == IppJobState::Canceled || state == IppJobState::Aborted
            || state == IppJobState::Completed;
    }
};
