#pragma once
// A temporary file that nobody else can open: created unlinked (or unlinked
// at once) in the system's temporary folder, and gone with its handle.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// The free and total bytes of the temporary folder's file system; false
// when they cannot be told.
bool TemporaryFolderSpace(std::uint64_t *freeBytes, std::uint64_t *totalBytes);

class SpillFile
{
public:
    SpillFile() = default;
    ~SpillFile();
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    // Creates the file; false, with the reason in error(), when it cannot.
    bool create();
#ifdef Q_OS_WIN
    bool isOpen() const { return m_handle != nullptr; }
#else
    bool isOpen() const { return m_fd >= 0; }
#endif
    // Appends all the bytes; false, with the reason in error(), when the
    // disk is full or the write fails otherwise.
    bool append(const char *data, std::size_t size);
    // Reads size bytes from the offset; false on a short or failed read.
    bool read(std::uint64_t offset, char *data, std::size_t size) const;
    QByteArray error() const { return m_error; }

    // Whether the temporary folder's free space is below the floor (5 % of
    // its file system, at most 512 MiB): new jobs are then refused at their
    // start rather than half-written. Looked at once a second at most.
    static bool freeSpaceShort();
    // The floor itself, for a file system of that size.
    static std::uint64_t freeSpaceFloor(std::uint64_t fileSystemSize);
    // For tests: a floor of that many bytes instead, 0 for the usual one.
    static void setFreeSpaceFloorForTests(std::uint64_t bytes);

private:
    bool fail();
#ifdef Q_OS_WIN
    // The HANDLE itself: the C runtime's descriptors run out near 2,048.
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    QByteArray m_error;
};
