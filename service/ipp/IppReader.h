#pragma once
// Reads an IPP message from the start of the bytes given: the header and
// the attributes up to their end tag. What follows (a job's document) is
// left to the caller, from `consumed` on. Nothing beyond the limits is
// taken in, so a client cannot make the reader hold more than they allow.

#include "ipp/IppMessage.h"

#include <QByteArray>
#include <QByteArrayView>

struct IppLimits
{
    qsizetype maxSize = 64 * 1024; // header and attributes together
    int maxAttributes = 1000;      // attributes and collection members together
    int maxValues = 1000;          // values of one attribute
    int maxNameLength = 255;       // an attribute's (or member's) name
    int maxDepth = 8;              // collections inside collections
};

class IppReader
{
public:
    enum class Status {
        NeedMore,  // the bytes so far are a good beginning; call again with more
        Complete,  // the message is whole; the document starts at `consumed`
        Malformed, // not a valid encoding
        TooLarge,  // beyond a limit
    };
    struct Result
    {
        Status status = Status::NeedMore;
        IppMessage message;
        qsizetype consumed = 0;
        QByteArray problem; // for the log, when Malformed or TooLarge
    };

    static Result read(QByteArrayView bytes, const IppLimits &limits = {});
};
