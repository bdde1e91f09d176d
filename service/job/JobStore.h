#pragma once
// The bytes of one job, in bounded memory: the first few MiB in memory, the
// rest in an unlinked temporary file. A job of any size costs the process
// at most SpillThreshold plus one piece of memory, so many large jobs at
// once, or a job larger than the machine's memory, fit.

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
    // The most a job takes in memory beyond that, for receiving or reading.
    static constexpr std::size_t PieceSize = 1024 * 1024;

    JobStore() = default;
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

private:
    JobBuffer m_memory;
    std::unique_ptr<SpillFile> m_file;
    std::unique_ptr<char[]> m_scratch; // the room while the job goes to the file
    std::uint64_t m_size = 0;
    QByteArray m_failure;
};
