#include "job/SpillFile.h"

#include "log/Messages.h"

#include <QRandomGenerator>
#include <QString>

#include <windows.h>

#include <string>

// The file is used through its HANDLE alone: a C runtime descriptor for it
// would cap the files open at once near 2,048, far below the connections
// the descriptor budget admits.

namespace {
HANDLE handleOf(void *handle)
{
    return static_cast<HANDLE>(handle);
}
} // namespace

SpillFile::~SpillFile()
{
    // Closing the last handle deletes the file.
    if (m_handle)
        CloseHandle(handleOf(m_handle));
    giveSpace(m_taken); // its space is free once it is closed
}

bool SpillFile::fail()
{
    m_error = qt_error_string(static_cast<int>(GetLastError())).toLocal8Bit();
    return false;
}

bool SpillFile::create()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH)
        return fail();
    // Opened for this handle alone (no sharing), and deleted by the system
    // when the handle closes, however the process ends.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring path = std::wstring(folder) + L"vellomar-job-"
                                  + std::to_wstring(QRandomGenerator::system()->generate64())
                                  + L".tmp";
        const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return fail();
        }
        m_handle = h;
        return true;
    }
    return fail();
}

bool SpillFile::append(const char *data, std::size_t size)
{
    if (!takeSpace(size)) {
        m_error = Msg::temporaryFolderShort();
        return false;
    }
    m_taken += size;
    const HANDLE h = handleOf(m_handle);
    // Reads move the file pointer: every append starts at the end.
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_END))
        return fail();
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr))
            return fail();
        data += written;
        size -= written;
    }
    return true;
}

bool SpillFile::read(std::uint64_t offset, char *data, std::size_t size) const
{
    const HANDLE h = handleOf(m_handle);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(h, data, chunk, &got, &at) || got == 0)
            return false;
        data += got;
        size -= got;
        offset += got;
    }
    return true;
}

bool TemporaryFolderSpace(std::uint64_t *freeBytes, std::uint64_t *totalBytes)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (n == 0 || n > MAX_PATH || !GetDiskFreeSpaceExW(folder, &available, &total, nullptr))
        return false;
    *freeBytes = available.QuadPart;
    *totalBytes = total.QuadPart;
    return true;
}
