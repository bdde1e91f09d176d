/*
 * Replaces a file's contents by writing the bytes to a new file in the same folder and then
 * renaming that over the target. Until the rename the target keeps its old bytes, and a failure on
 * the way removes the temporary file through the destructor. The steps must run in the order
 * create, write, flush, close, rename, and the result tells a failed creation from a failure in
 * any later step.
 */
#include "table/ReplaceFile.h"

#include "log/Messages.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <string>
#include <windows.h>

namespace {
std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString randomLetters()
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    // sizeof counts the closing NUL too, so 63 - 1 gives bounded() the range 0 to 61, one index
    // for each of the 62 characters.
    for (int i = 0; i < 6; ++i)
        out += QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))]);
    return out;
}

// Owns the temporary file until it has replaced the target: named as the
// posix one is, so the next start knows what an interrupted save left.
class TemporaryBeside
{
public:
    explicit TemporaryBeside(const QString &target)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_path = native(target + QLatin1String(Msg::SavingPiece) + randomLetters());
            // CREATE_NEW fails on a name already present, so another file is never overwritten.
            // Only that failure draws new letters, up to 100 times; other errors leave the handle
            // invalid at once.
            m_handle = ::CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
            m_made = m_handle != INVALID_HANDLE_VALUE;
            if (m_made || ::GetLastError() != ERROR_FILE_EXISTS)
                return;
        }
    }
    ~TemporaryBeside()
    {
        // The handle was opened without sharing, so it has to be closed before DeleteFileW can
        // succeed.
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
        if (m_made && !m_renamed)
            ::DeleteFileW(m_path.c_str());
    }
    TemporaryBeside(const TemporaryBeside &) = delete;
    TemporaryBeside &operator=(const TemporaryBeside &) = delete;

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

    bool write(const QByteArray &bytes)
    {
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
            // Empty data skips the loop and counts as success.
            const DWORD piece = static_cast<DWORD>(std::min<qsizetype>(left, 1 << 30));
            DWORD written = 0;
            if (!::WriteFile(m_handle, data, piece, &written, nullptr) || written == 0)
                return false;
            data += written;
            left -= written;
        }
        return true;
    }

    bool commitTo(const QString &target)
    {
        if (!::FlushFileBuffers(m_handle))
            return false;
        const HANDLE handle = m_handle;
        // Cleared before the close, so the destructor cannot close the same handle again if
        // CloseHandle fails.
        m_handle = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(handle))
            return false;
        // Write-through: the rename is on the disk when the call returns.
        if (!::MoveFileExW(m_path.c_str(), native(target).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return false;
        m_renamed = true;
        return true;
    }

private:
    std::wstring m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_made = false;
    bool m_renamed = false;
};
} // namespace

ReplaceResult ReplaceFileContents(const QString &fileName, const QByteArray &bytes)
{
    TemporaryBeside file(fileName);
    if (!file.isOpen())
        return ReplaceResult::CannotCreate;
    if (!file.write(bytes) || !file.commitTo(fileName))
        return ReplaceResult::WriteFailed;
    return ReplaceResult::Done;
}
