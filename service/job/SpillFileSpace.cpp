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
    bool shortOfSpace = false;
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

bool SpillFile::freeSpaceShort()
{
    SpaceCheck &c = check();
    const std::lock_guard lock(c.mutex);
    if (c.next.hasExpired()) {
        std::uint64_t freeBytes = 0;
        std::uint64_t totalBytes = 0;
        // A folder whose space cannot be told is not refused on a guess.
        c.shortOfSpace = TemporaryFolderSpace(&freeBytes, &totalBytes)
            && freeBytes < freeSpaceFloor(totalBytes);
        c.next = QDeadlineTimer(CheckEveryMs);
    }
    return c.shortOfSpace;
}
