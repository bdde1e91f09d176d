#include "job/DocumentFeed.h"

#include <memory>

namespace {
// How often a waiting reader looks whether it is to give up.
constexpr std::chrono::milliseconds GiveUpPoll{250};
} // namespace

void DocumentFeed::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        if (m_end != End::Open)
            return;
        m_store.append(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    m_grown.notify_all();
}

void DocumentFeed::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_end == End::Open)
            m_end = End::Whole;
    }
    m_grown.notify_all();
}

void DocumentFeed::cut()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_end == End::Open)
            m_end = End::Cut;
    }
    m_grown.notify_all();
}

bool DocumentFeed::failed() const
{
    const std::lock_guard lock(m_mutex);
    return m_store.failed();
}

QByteArray DocumentFeed::failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_store.failure();
}

std::uint64_t DocumentFeed::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_store.size();
}

DocumentFeed::End DocumentFeed::end() const
{
    const std::lock_guard lock(m_mutex);
    return m_end;
}

DocumentFeed::Fed DocumentFeed::forEachPieceAsItComes(const PieceWriter &write, const std::function<bool()> &giveUp,
                                                      std::chrono::milliseconds stall)
{
    const auto piece = std::make_unique<char[]>(JobStore::PieceSize);
    std::uint64_t offset = 0;
    auto lastGrowth = std::chrono::steady_clock::now();
    for (;;) {
        std::size_t n = 0;
        {
            std::unique_lock lock(m_mutex);
            m_grown.wait_for(lock, GiveUpPoll, [&] { return m_store.size() > offset || m_end != End::Open; });
            if (m_store.failed() || m_end == End::Cut)
                return Fed::Cut;
            if (m_store.size() > offset) {
                n = static_cast<std::size_t>(std::min<std::uint64_t>(JobStore::PieceSize, m_store.size() - offset));
                // Copied out under the lock: the writer may move the memory
                // part as it grows. The spooler's write below is not.
                if (!m_store.readAt(offset, piece.get(), n))
                    return Fed::Cut;
            } else if (m_end == End::Whole) {
                return Fed::Whole;
            }
        }
        if (n > 0) {
            if (!write(piece.get(), n))
                return Fed::Refused;
            offset += n;
            lastGrowth = std::chrono::steady_clock::now();
        } else if (giveUp()) {
            return Fed::GivenUp;
        } else if (std::chrono::steady_clock::now() - lastGrowth >= stall) {
            cut();
            return Fed::Cut;
        }
    }
}
