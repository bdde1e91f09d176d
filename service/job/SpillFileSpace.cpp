#include "job/SpillFile.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {
constexpr std::uint64_t MaxFloor = 512ull * 1024 * 1024;
constexpr qint64 CheckEveryMs = 1000;
std::atomic<std::uint64_t> testFloor{0};

struct SpaceCheck
{
    std::mutex mutex;
    QDeadlineTimer next{0};
    bool known = false;         // the folder's space could be told
    std::uint64_t room = 0;     // bytes that may still be written above the floor
};
SpaceCheck &check()
{
    static SpaceCheck c;
    return c;
}
} // namespace

std::uint64_t SpillFile::freeSpaceFloor(std::uint64_t fileSystemSize)
{
    if (const std::uint64_t forced = testFloor.load(std::memory_order_relaxed))
        return forced;
    return std::min(MaxFloor, fileSystemSize / 20);
}

void SpillFile::setFreeSpaceFloorForTests(std::uint64_t bytes)
{
    testFloor.store(bytes, std::memory_order_relaxed);
    const std::lock_guard lock(check().mutex);
    check().next = QDeadlineTimer(0);
}

// Measured at most once a second; in between, what is written counts down
// the room measured, so that several jobs spilling at once never take the
// folder below the floor together.
bool SpillFile::takeSpace(std::uint64_t bytes)
{
    SpaceCheck &c = check();
    const std::lock_guard lock(c.mutex);
    if (c.next.hasExpired()) {
        std::uint64_t freeBytes = 0;
        std::uint64_t totalBytes = 0;
        c.known = TemporaryFolderSpace(&freeBytes, &totalBytes);
        const std::uint64_t floor = freeSpaceFloor(totalBytes);
        c.room = c.known && freeBytes > floor ? freeBytes - floor : 0;
        c.next = QDeadlineTimer(CheckEveryMs);
    }
    // A folder whose space cannot be told is not refused on a guess.
    if (!c.known)
        return true;
    if (bytes > c.room)
        return false;
    c.room -= bytes;
    return true;
}

void SpillFile::giveSpace(std::uint64_t bytes)
{
    SpaceCheck &c = check();
    const std::lock_guard lock(c.mutex);
    c.room += bytes;
}
