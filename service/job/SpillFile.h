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
    // temporary folder would go below its floor of free space, the disk is
    // full or the write fails otherwise.
    bool append(const char *data, std::size_t size);
    // Reads size bytes from the offset; false on a short or failed read.
    bool read(std::uint64_t offset, char *data, std::size_t size) const;
    QByteArray error() const { return m_error; }

    // Takes room for that many bytes above the temporary folder's floor of
    // free space (5 % of its file system, at most 512 MiB); false when the
    // write would go below it. Every append asks, so jobs spilling at once
    // never fill the folder. The folder is looked at once a second at most.
    static bool takeSpace(std::uint64_t bytes);
    // A file gone gives its bytes back to the room.
    static void giveSpace(std::uint64_t bytes);
    // The floor itself, for a file system of that size.
    static std::uint64_t freeSpaceFloor(std::uint64_t fileSystemSize);
    // For tests: a floor of that many bytes instead, 0 for the usual one.
    static void setFreeSpaceFloorForTests(std::uint64_t bytes);

private:
    bool fail();
    std::uint64_t m_taken = 0; // of the folder's room above its floor
#ifdef Q_OS_WIN
    // The HANDLE itself: the C runtime's descriptors run out near 2,048.
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    QByteArray m_error;
};
