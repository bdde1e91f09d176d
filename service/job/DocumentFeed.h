#pragma once
// A document handed to the spooler while it still arrives: the connection's
// side appends what comes, the printer's line reads it from the front as it
// grows and passes it on. Its end decides: a document that ends whole is
// finished at the spooler, one cut short (the client went, the body was
// damaged, the job was cancelled) is given up there and prints nothing.
//
// Until its line reads it, a document is kept like a raw job's bytes
// (memory within the cap, then a spill file above the folder's floor). Once
// a line that needs no copy of it afterwards reads it, the document
// streams: what comes from then on waits in a window of at most
// StreamWindow bytes behind what was kept, and is let go once read (the
// kept bytes too, once read), and the writer is told to stop taking bytes
// (backedUp()) while the window is full, so the client sends no faster
// than the spooler takes and nothing more goes to disk.
//
// Shared between the event loop (the writer) and a printer's line (the
// reader); every call takes the feed's lock, and the reader's waits are
// bounded.

#include "job/JobStore.h"

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class DocumentFeed
{
public:
    // The unread bytes a streaming document may hold before the writer is
    // told to wait.
    static constexpr std::size_t StreamWindow = 4 * JobStore::PieceSize;

    DocumentFeed();

    enum class End { Open, Whole, Cut };

    // The writer's side. append() may throw std::bad_alloc, as JobStore's.
    void append(QByteArrayView bytes);
    void finish(); // the document is whole
    void cut();    // it will not be; an ended feed stays as it ended
    bool failed() const;
    QByteArray failure() const;
    std::uint64_t size() const;
    End end() const;
    // The window is full: the writer takes no more bytes until `room` is
    // called. `room` is called on the reader's thread (and with the feed's
    // lock held, so a writer that clears it is never called after), once
    // the window has drained to half or the feed has ended.
    bool backedUp();
    void setOnRoom(std::function<void()> room);

    // The reader's side: gives the document front to back as it comes, in
    // pieces of at most JobStore::PieceSize, until it ends.
    enum class Fed {
        Whole,   // it ended whole and write took every piece
        Cut,     // it was cut, could not be kept (failed()), or nothing came
                 // for `stall` (then it is cut here)
        Refused, // write refused a piece
        GivenUp, // giveUp() said so
    };
    enum class Keep {
        Whole,     // every byte stays, for kept() once it has ended
        WhatIsRead // the document streams from the reader's first look
    };
    Fed forEachPieceAsItComes(const PieceWriter &write, const std::function<bool()> &giveUp,
                              std::chrono::milliseconds stall, Keep keep = Keep::WhatIsRead);

    // The bytes kept, to be read only once the feed has ended, and only
    // when it was read with Keep::Whole.
    const JobStore &kept() const { return *m_store; }

private:
    // Under the lock: whether the reader, at `offset`, has bytes to take.
    bool hasUnread(std::uint64_t offset) const;
    // Under the lock: the next piece for the reader at `offset`, copied
    // into `piece`; its size, 0 when there is none yet.
    std::size_t takePiece(std::uint64_t offset, char *piece, bool *unreadable);
    // Under the lock: a waiting writer may go on.
    void tellRoom();

    mutable std::mutex m_mutex;
    std::condition_variable m_grown;    // bytes came, or the end
    std::unique_ptr<JobStore> m_store;  // under m_mutex; what came before the stream
    bool m_streaming = false;           // under m_mutex; appends go to the window
    bool m_keptRead = false;            // under m_mutex; the store is read and gone
    std::deque<QByteArray> m_window;    // under m_mutex; streamed, unread
    qsizetype m_windowFrontRead = 0;    // under m_mutex; of m_window.front()
    std::size_t m_windowBytes = 0;      // under m_mutex
    std::uint64_t m_size = 0;           // under m_mutex; all that came
    End m_end = End::Open;              // under m_mutex
    bool m_backedUp = false;            // under m_mutex; the writer was told to wait
    std::function<void()> m_room;       // under m_mutex
};
