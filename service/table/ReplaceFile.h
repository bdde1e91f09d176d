#pragma once
// Replaces a file's whole contents through a temporary file beside it, so an
// interrupted write never leaves half a file; what such an interruption
// leaves beside the file is removed at the next start.

#include <QByteArray>
#include <QString>

enum class ReplaceResult { Done, CannotCreate, WriteFailed };

// The temporary file is named from the very same path text as the target
// (relative stays relative), so both lie in the same view of the folder: a
// folder entered by path in another mount namespace still renames in place.
// Its name is the target's, Msg::SavingPiece and six letters or digits.
// An existing file's permissions are kept, and its owner and group where the
// system lets us give them; the folder is synced after the rename, so the
// new contents survive a power cut.
ReplaceResult ReplaceFileContents(const QString &fileName, const QByteArray &bytes);

// A save as an editor makes it, through ReplaceFileContents: a link is
// followed and the file it names replaced. A read-only file, or a folder of
// that name, is not replaced (CannotCreate), also for a user whom the system
// would let write it anyway.
ReplaceResult SaveFileContents(const QString &fileName, const QByteArray &bytes);

// Removes the temporary files that saves of that file left when the process
// ended in the middle of one: the plain files beside it (beside the file a
// link names) that bear a temporary's name for it, and nothing else.
void RemoveLeftoverTemporaries(const QString &fileName);
