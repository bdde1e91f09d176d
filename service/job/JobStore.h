#pragma once
// The bytes of one job, in bounded memory: the first few MiB in memory, the
// rest in an unlinked temporary file. One job keeps at most SpillThreshold
// in memory, and all jobs together at most JobBytesInMemory's limit: past it a job
// goes on in its file (a new job from its first byte, but for a few bytes of
// head kept to tell a request from a job). Bytes on their way to the file
// pass through one piece of memory per thread, so many large jobs at once,
// or a job larger than the machine's memory, fit.

#include "job/JobBuffer.h"
#include "job/SpillFile.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Takes one piece of a job; false stops the job's hand-over.
using PieceWriter = std::function<bool(const char *data, std::size_t size)>;

class JobStore
{
public:
    // Jobs up to this size stay in memory whole.
    static constexpr std::size_t SpillThreshold = 8 * 1024 * 1024;
    // The piece the file's bytes pass through, for receiving or reading.
    static constexpr std::size_t PieceSize = 1024 * 1024;
    // The first bytes, always kept in memory as well.
    static constexpr std::size_t HeadSize = 64;

    JobStore() = default;
    ~JobStore();
    JobStore(const JobStore &) = delete;
    JobStore &operator=(const JobStore &) = delete;

    struct Room
    {
        char *data;
        std::size_t size;
    };
    // Room for up to `wanted` more bytes at the end (less where the memory
    // part fills up, and pieces once the job goes on in the file); fill it,
    // then commit() what was written. Throws
    // std::bad_alloc when the memory cannot be had.
    Room room(std::size_t wanted);
    void commit(std::size_t n);
    void append(const char *data, std::size_t n);

    std::uint64_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Up to the first n bytes; the start of a job is always in memory.
    QByteArrayView head(std::size_t n) const;

    // The temporary file could not be made or written (a full disk): the job
    // is incomplete and must not be printed. failure() says why.
    bool failed() const { return !m_failure.isEmpty(); }
    QByteArray failure() const { return m_failure; }

    // Gives the job front to back, in pieces of at most PieceSize from the
    // file (the memory part in one); stops early when write gives false.
    // False when write refused or the file could not be read.
    bool forEachPiece(const PieceWriter &write) const;
    // n bytes from offset (within size()); false when the file could not be read.
    bool readAt(std::uint64_t offset, char *data, std::size_t n) const;

private:
    void keepHead(const char *data, std::size_t n);
    void startFile();

    JobBuffer m_memory;
    std::size_t m_memoryTaken = 0; // of JobBytesInMemory, for m_memory and its room
    std::unique_ptr<SpillFile> m_file;
    char m_head[HeadSize];
    std::size_t m_headSize = 0;
    char *m_fileRoom = nullptr;    // the room handed out while the job goes to the file
    std::uint64_t m_size = 0;
    QByteArray m_failure;
};
