#include "job/JobBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
constexpr std::size_t InitialCapacity = 64 * 1024;
constexpr std::size_t HugeBlock = 32 * 1024 * 1024;
// Blocks from this size on get a mapping of their own (see grow()).
constexpr int OwnMappingFrom = 4 * 1024 * 1024;
// Freed memory the allocator may keep for the next jobs.
constexpr int KeptForReuse = 16 * 1024 * 1024;
} // namespace

void JobBuffer::prepareAllocator()
{
#ifdef __GLIBC__
    // The first touch of new memory costs about 3 ms per MiB here, far more
    // than receiving the bytes. Left to itself, glibc hands every finished
    // job's memory (and the socket's read buffer) back to the kernel and
    // maps fresh pages for the next job. With a fixed mapping threshold and
    // a trim threshold above it, jobs below a few MiB reuse memory that is
    // already there; big jobs keep their own mapping, which grows by
    // remapping and goes back to the system when the job is done.
    mallopt(M_MMAP_THRESHOLD, OwnMappingFrom);
    mallopt(M_TRIM_THRESHOLD, KeptForReuse);
#endif
}

JobBuffer::~JobBuffer()
{
    std::free(m_data);
}

void JobBuffer::grow(std::size_t needed)
{
    // Grow by half again: large blocks live in their own mapping, which
    // realloc moves by remapping pages rather than copying bytes, and pages
    // not yet written take no memory.
    std::size_t capacity = m_capacity < InitialCapacity ? InitialCapacity : m_capacity;
    while (capacity < needed) {
        if (capacity > SIZE_MAX / 3 * 2)
            throw std::bad_alloc();
        capacity += capacity / 2;
    }
    void *block = std::realloc(m_data, capacity);
    if (!block)
        throw std::bad_alloc();
    m_data = static_cast<char *>(block);
    m_capacity = capacity;
#ifdef __linux__
    // Big jobs are touched once, front to back: huge pages make that
    // first touch several times cheaper.
    if (capacity >= HugeBlock) {
        // The whole pages of the block, so that its mapping stays in one
        // piece: a mapping split by advice cannot be remapped.
        const auto begin = reinterpret_cast<std::uintptr_t>(m_data) & ~std::uintptr_t(4095);
        const auto end = (reinterpret_cast<std::uintptr_t>(m_data) + capacity + 4095) & ~std::uintptr_t(4095);
        if (end > begin)
            madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

char *JobBuffer::reserveTail(std::size_t n)
{
    if (n > SIZE_MAX - m_size)
        throw std::bad_alloc();
    if (m_size + n > m_capacity)
        grow(m_size + n);
    return m_data + m_size;
}

void JobBuffer::append(const char *data, std::size_t n)
{
    if (n == 0)
        return;
    std::memcpy(reserveTail(n), data, n);
    commit(n);
}
