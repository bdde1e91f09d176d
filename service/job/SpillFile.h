#pragma once
// A temporary file that nobody else can open: created unlinked (or unlinked
// at once) in the system's temporary folder, and gone with its handle.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

class SpillFile
{
public:
    SpillFile() = default;
    ~SpillFile();
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    // Creates the file; false, with the reason in error(), when it cannot.
    bool create();
    bool isOpen() const { return m_fd >= 0; }
    // Appends all the bytes; false, with the reason in error(), when the
    // disk is full or the write fails otherwise.
    bool append(const char *data, std::size_t size);
    // Reads size bytes from the offset; false on a short or failed read.
    bool read(std::uint64_t offset, char *data, std::size_t size) const;
    QByteArray error() const { return m_error; }

private:
    bool fail();
    int m_fd = -1;
    QByteArray m_error;
};
