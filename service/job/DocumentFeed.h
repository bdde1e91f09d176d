#pragma once
// A document handed to the spooler while it still arrives: the connection's
// side appends what comes (kept like a raw job's bytes: memory within the
// cap, then a spill file above the folder's floor), the printer's line reads
// it from the front as it grows and passes it on. Its end decides: a
// document that ends whole is finished at the spooler, one cut short (the
// client went, the body was damaged, the job was cancelled) is given up
// there and prints nothing.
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
#include <functional>
#include <mutex>

class DocumentFeed
{
public:
    enum class End { Open, Whole, Cut };

    // The writer's side. append() may throw std::bad_alloc, as JobStore's.
    void append(QByteArrayView bytes);
    void finish(); // the document is whole
    void cut();    // it will not be; an ended feed stays as it ended
    bool failed() const;
    QByteArray failure() const;
    std::uint64_t size() const;
    End end() const;

    // The reader's side: gives the document front to back as it comes, in
    // pieces of at most JobStore::PieceSize, until it ends.
    enum class Fed {
        Whole,   // it ended whole and write took every piece
        Cut,     // it was cut, could not be kept (failed()), or nothing came
                 // for `stall` (then it is cut here)
        Refused, // write refused a piece
        GivenUp, // giveUp() said so
    };
    Fed forEachPieceAsItComes(const PieceWriter &write, const std::function<bool()> &giveUp,
                              std::chrono::milliseconds stall);

    // The bytes kept, to be read only once the feed has ended.
    const JobStore &kept() const { return m_store; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_grown; // bytes came, or the end
    JobStore m_store;                // under m_mutex
    End m_end = End::Open;           // under m_mutex
};
