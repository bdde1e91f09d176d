#include "job/JobStore.h"

#include "job/JobBytesInMemory.h"
#include "log/Messages.h"

#include <algorithm>
#include <cstring>

namespace {
// Memory room smaller than this is not worth a read: the job goes on in its
// file instead.
constexpr std::size_t MinMemoryRoom = 4096;

// The piece that bytes on their way to a file pass through: one per thread
// that fills jobs (the event loop), not one per job.
char *fileRoomPiece()
{
    thread_local const std::unique_ptr<char[]> piece = std::make_unique<char[]>(JobStore::PieceSize);
    return piece.get();
}
} // namespace

JobStore::~JobStore()
{
    JobBytesInMemory::give(m_memoryTaken);
}

JobStore::Room JobStore::room(std::size_t wanted)
{
    if (!m_file && !failed() && (m_memory.size() < SpillThreshold || wanted == 0)) {
        std::size_t n = std::min(wanted, SpillThreshold - m_memory.size());
        // The memory part grows only while all jobs together stay in bounds:
        // as far as the total allows, then the job goes on in its file.
        const std::size_t spare = m_memoryTaken - m_memory.size();
        if (n > spare) {
            const std::size_t got = JobBytesInMemory::takeUpTo(n - spare, std::min(n - spare, MinMemoryRoom));
            m_memoryTaken += got;
            n = m_memoryTaken - m_memory.size();
        }
        if (n > 0 || wanted == 0)
            return {m_memory.reserveTail(n), n};
    }
    // From here on the bytes pass through a piece of memory to the file; a
    // job that cannot be kept is still read to its end, and dropped.
    if (!m_file && !failed())
        startFile();
    m_fileRoom = fileRoomPiece();
    return {m_fileRoom, std::min(wanted, PieceSize)};
}

void JobStore::startFile()
{
    // The room taken for a memory part that will not grow goes back.
    JobBytesInMemory::give(m_memoryTaken - m_memory.size());
    m_memoryTaken = m_memory.size();
    m_file = std::make_unique<SpillFile>();
    if (!m_file->create())
        m_failure = m_file->error();
}

void JobStore::commit(std::size_t n)
{
    if (!m_fileRoom) {
        keepHead(m_memory.data() + m_memory.size(), n);
        m_memory.commit(n);
        // What the room took beyond the bytes that came goes back.
        JobBytesInMemory::give(m_memoryTaken - m_memory.size());
        m_memoryTaken = m_memory.size();
    } else {
        keepHead(m_fileRoom, n);
        if (!failed() && !m_file->append(m_fileRoom, n)) {
            m_failure = m_file->error();
            // The job will not print: its file goes now, and its room with
            // it, for the jobs that can still be kept.
            m_file.reset();
        }
        m_fileRoom = nullptr;
    }
    m_size += n;
}

void JobStore::keepHead(const char *data, std::size_t n)
{
    const std::size_t k = std::min(n, HeadSize - m_headSize);
    std::memcpy(m_head + m_headSize, data, k);
    m_headSize += k;
}

void JobStore::append(const char *data, std::size_t n)
{
    while (n > 0) {
        const Room r = room(n);
        std::copy_n(data, r.size, r.data);
        commit(r.size);
        data += r.size;
        n -= r.size;
    }
}

QByteArrayView JobStore::head(std::size_t n) const
{
    return QByteArrayView(m_head, static_cast<qsizetype>(std::min(n, m_headSize)));
}

bool JobStore::readAt(std::uint64_t offset, char *data, std::size_t n) const
{
    if (offset + n > m_size)
        return false;
    // The memory part is the job's front, the file the rest.
    if (offset < m_memory.size()) {
        const std::size_t inMemory = std::min<std::size_t>(n, m_memory.size() - static_cast<std::size_t>(offset));
        std::memcpy(data, m_memory.data() + offset, inMemory);
        data += inMemory;
        offset += inMemory;
        n -= inMemory;
    }
    if (n == 0)
        return true;
    return m_file && m_file->read(offset - m_memory.size(), data, n);
}

bool JobStore::forEachPiece(const PieceWriter &write) const
{
    // An empty job is one empty write.
    if ((m_memory.size() > 0 || !m_file) && !write(m_memory.data(), m_memory.size()))
        return false;
    if (!m_file)
        return true;
    const std::uint64_t inFile = m_size - m_memory.size();
    auto piece = std::make_unique<char[]>(PieceSize);
    for (std::uint64_t offset = 0; offset < inFile;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(PieceSize, inFile - offset));
        if (!m_file->read(offset, piece.get(), n) || !write(piece.get(), n))
            return false;
        offset += n;
    }
    return true;
}
