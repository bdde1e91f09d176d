#include "table/ReplaceFile.h"

#include <QSaveFile>

// Windows has no mount namespaces: QSaveFile's temporary file beside the
// target and its replace are one view of the folder.
ReplaceResult ReplaceFileContents(const QString &fileName, const QByteArray &bytes)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return ReplaceResult::CannotCreate;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return ReplaceResult::WriteFailed;
    }
    return file.commit() ? ReplaceResult::Done : ReplaceResult::WriteFailed;
}
