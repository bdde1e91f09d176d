#pragma once
// The bytes of one connection's job, held in one contiguous block.

#include <cstddef>
#include <cstdint>

class JobBuffer
{
public:
    JobBuffer() = default;
    ~JobBuffer();
    JobBuffer(const JobBuffer &) = delete;
    JobBuffer &operator=(const JobBuffer &) = delete;

    // Room for n more bytes at the end; throws std::bad_alloc when the
    // memory cannot be had. Fill it, then commit() what was written.
    char *reserveTail(std::size_t n);
    void commit(std::size_t n) { m_size += n; }
    void append(const char *data, std::size_t n);

    // Sets the process's allocator up for jobs, before the first one.
    static void prepareAllocator();

    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

private:
    void grow(std::size_t needed);

    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
