#include "job/JobStore.h"

#include <algorithm>

JobStore::Room JobStore::room(std::size_t wanted)
{
    if (!m_file && (m_memory.size() < SpillThreshold || wanted == 0)) {
        const std::size_t n = std::min(wanted, SpillThreshold - m_memory.size());
        return {m_memory.reserveTail(n), n};
    }
    // From here on the bytes pass through a piece of memory to the file; a
    // job that cannot be kept is still read to its end, and dropped.
    if (!m_scratch)
        m_scratch = std::make_unique<char[]>(PieceSize);
    if (!m_file && !failed()) {
        m_file = std::make_unique<SpillFile>();
        if (!m_file->create())
            m_failure = m_file->error();
    }
    return {m_scratch.get(), std::min(wanted, PieceSize)};
}

void JobStore::commit(std::size_t n)
{
    if (!m_file) {
        m_memory.commit(n);
    } else if (!failed() && !m_file->append(m_scratch.get(), n)) {
        m_failure = m_file->error();
    }
    m_size += n;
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
    return QByteArrayView(m_memory.data(), static_cast<qsizetype>(std::min(n, m_memory.size())));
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
