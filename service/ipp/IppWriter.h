#pragma once
// Writes an IPP message in its encoding: the header, each group with its
// attributes (additional values under an empty name, collections with
// their member names), and the end tag.

#include "ipp/IppMessage.h"

#include <QByteArray>

class IppWriter
{
public:
    static QByteArray write(const IppMessage &message);
};
