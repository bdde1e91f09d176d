/*
 * Passes a document between two threads under one mutex: the writer fills a JobStore or a queue of
 * blocks, and the reader's loop copies one piece at a time out under the lock and hands it on
 * without it. The store holds the front and the queue what follows, so the store is emptied before
 * the queue is touched. The switch to the queue comes when reading starts with Keep::WhatIsRead,
 * and is not undone. Appending and ending wake the reader through m_grown; the room callback
 * answers the writer, and only after backedUp() has returned true.
 */
#include "job/DocumentFeed.h"

#include <algorithm>
#include <cstring>

namespace {
// How often a waiting reader looks whether it is to give up.
constexpr std::chrono::milliseconds GiveUpPoll{250};
} // namespace

DocumentFeed::DocumentFeed() : m_store(std::make_unique<JobStore>()) {}

void DocumentFeed::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        if (m_end != End::Open)
            return;
        if (m_streaming) {
            m_window.emplace_back(bytes.data(), bytes.size());
            m_windowBytes += static_cast<std::size_t>(bytes.size());
        } else {
            m_store->append(bytes.data(), static_cast<std::size_t>(bytes.size()));
        }
        m_size += static_cast<std::uint64_t>(bytes.size());
    }
    m_grown.notify_all();
}

void DocumentFeed::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_end == End::Open)
            m_end = End::Whole;
        tellRoom();
    }
    m_grown.notify_all();
}

void DocumentFeed::cut()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_end == End::Open)
            m_end = End::Cut;
        // Nothing more is read: what waits goes now.
        m_window.clear();
        m_windowBytes = 0;
        tellRoom();
    }
    m_grown.notify_all();
}

bool DocumentFeed::failed() const
{
    const std::lock_guard lock(m_mutex);
    return m_store->failed();
}

QByteArray DocumentFeed::failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_store->failure();
}

std::uint64_t DocumentFeed::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_size;
}

DocumentFeed::End DocumentFeed::end() const
{
    const std::lock_guard lock(m_mutex);
    return m_end;
}

bool DocumentFeed::backedUp()
{
    const std::lock_guard lock(m_mutex);
    // Test and mark share one lock, so the reader cannot drain the window between them and leave
    // the writer waiting for a call that was already skipped.
    if (m_streaming && m_end == End::Open && m_windowBytes >= StreamWindow)
        m_backedUp = true;
    return m_backedUp;
}

void DocumentFeed::setOnRoom(std::function<void()> room)
{
    const std::lock_guard lock(m_mutex);
    m_room = std::move(room);
}

// The flag is cleared first, so one backing up gives one call. The mutex is not recursive: m_room
// must not call back into the feed on this thread.
void DocumentFeed::tellRoom()
{
    if (!m_backedUp)
        return;
    m_backedUp = false;
    if (m_room)
        m_room();
}

bool DocumentFeed::hasUnread(std::uint64_t offset) const
{
    return (!m_keptRead && m_store->size() > offset) || m_windowBytes > 0;
}

std::size_t DocumentFeed::takePiece(std::uint64_t offset, char *piece, bool *unreadable)
{
    if (!m_keptRead) {
        if (m_store->size() > offset) {
            // A piece never mixes kept and streamed bytes: 2.5 MiB kept come out as 1, 1 and 0.5
            // MiB, and the window is first read on the call after.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(JobStore::PieceSize, m_store->size() - offset));
            // Copied out under the lock: the writer may move the memory
            // part as it grows. The spooler's write is not under it.
            *unreadable = !m_store->readAt(offset, piece, n);
            return n;
        }
        if (!m_streaming)
            return 0;
        // All that was kept is read: it goes (memory and spill file).
        m_keptRead = true;
        // An empty store takes its place because failed(), failure() and the reader's loop go on
        // using m_store.
        m_store = std::make_unique<JobStore>();
    }
    std::size_t n = 0;
    while (n < JobStore::PieceSize && !m_window.empty()) {
        const QByteArray &front = m_window.front();
        // Blocks of 700 and 600 KiB give a first piece of 700 + 324 KiB; m_windowFrontRead then
        // stands at 324 KiB, with 276 left for the next.
        const auto take = static_cast<qsizetype>(
            std::min<std::size_t>(JobStore::PieceSize - n, static_cast<std::size_t>(front.size() - m_windowFrontRead)));
        std::memcpy(piece + n, front.constData() + m_windowFrontRead, static_cast<std::size_t>(take));
        n += static_cast<std::size_t>(take);
        m_windowFrontRead += take;
        if (m_windowFrontRead == front.size()) {
            m_window.pop_front();
            m_windowFrontRead = 0;
        }
    }
    m_windowBytes -= n;
    if (m_windowBytes <= StreamWindow / 2)
        tellRoom();
    return n;
}

DocumentFeed::Fed DocumentFeed::forEachPieceAsItComes(const PieceWriter &write, const std::function<bool()> &giveUp,
                                                      std::chrono::milliseconds stall, Keep keep)
{
    const auto piece = std::make_unique<char[]>(JobStore::PieceSize);
    std::uint64_t offset = 0;
    auto lastGrowth = std::chrono::steady_clock::now();
    if (keep == Keep::WhatIsRead) {
        // Nothing is kept for later: what comes from now on streams.
        const std::lock_guard lock(m_mutex);
        m_streaming = true;
    }
    for (;;) {
        std::size_t n = 0;
        {
            std::unique_lock lock(m_mutex);
            m_grown.wait_for(lock, GiveUpPoll, [&] { return hasUnread(offset) || m_end != End::Open; });
            // A store that failed still counts the bytes it dropped, so its size wakes the reader,
            // which must stop here before reading them.
            if (m_store->failed() || m_end == End::Cut)
                return Fed::Cut;
            bool unreadable = false;
            n = takePiece(offset, piece.get(), &unreadable);
            if (unreadable)
                return Fed::Cut;
            // Whole is reported only once nothing is left to take, whereas a cut ends the loop
            // with bytes still unread.
            if (n == 0 && m_end == End::Whole)
                return Fed::Whole;
        }
        if (n > 0) {
            if (!write(piece.get(), n))
                return Fed::Refused;
            offset += n;
            // Taken after write returns, so a slow write does not count towards the stall.
            lastGrowth = std::chrono::steady_clock::now();
        } else if (giveUp()) {
            return Fed::GivenUp;
        } else if (std::chrono::steady_clock::now() - lastGrowth >= stall) {
            // cut() takes the lock itself, so it can only be called here, outside the block above.
            cut();
            return Fed::Cut;
        }
    }
}
