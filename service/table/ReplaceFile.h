#pragma once
// Replaces a file's whole contents through a temporary file beside it, so an
// interrupted write never leaves half a file.

#include <QByteArray>
#include <QString>

enum class ReplaceResult { Done, CannotCreate, WriteFailed };

// The temporary file is named from the very same path text as the target
// (relative stays relative), so both lie in the same view of the folder: a
// folder entered by path in another mount namespace still renames in place.
// An existing file's permissions are kept.
ReplaceResult ReplaceFileContents(const QString &fileName, const QByteArray &bytes);
