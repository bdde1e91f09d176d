#pragma once
// The allow file beside the settings file: who may print, read at every
// start of the service. Without it, the local networks. Lines that cannot be
// read, and a file that cannot be read at all, are logged; neither ever
// widens the list.

#include "net/AccessList.h"

#include <QByteArray>

struct AccessInForce
{
    AccessList list;
    // Which list is in force, for the operator.
    QByteArray description;
};

namespace AllowFile {
// Reads the file in the current folder and logs what cannot be read.
AccessInForce read();
// Larger files are not read (a list of ranges is small).
inline constexpr qint64 MaxSize = 1024 * 1024;
} // namespace AllowFile
