#pragma once
// The operator's choice whether the ports are announced over DNS-SD, kept in
// a file of its own beside the settings file so that the settings file's
// line format stays as it is. Announcing is on unless the file says "0".

#include <QString>

namespace AnnounceChoice {
// The choice file beside the given settings file.
QString fileFor(const QString &settingsFile);
// On when the file is missing or cannot be read.
bool read(const QString &settingsFile);
// Saved as the settings file is. False, with a line in the error log, when
// the file could not be written (the choice then lasts until the end).
bool write(const QString &settingsFile, bool on);
} // namespace AnnounceChoice
