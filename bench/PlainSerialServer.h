#pragma once
// The kernel's part of a burst: a plain server on one port that takes one
// connection at a time, reads it to the end into memory and closes it,
// doing nothing else; with the service's backlog of 5 or a larger one.

#include "Verify.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

class PlainSerialServer
{
public:
    PlainSerialServer(const std::vector<Expected> &expected, int backlog);
    ~PlainSerialServer();
    PlainSerialServer(const PlainSerialServer &) = delete;
    PlainSerialServer &operator=(const PlainSerialServer &) = delete;
    // Ends after the connection in hand.
    void stop();
    std::uint16_t port() const { return m_port; }
    int intact() const { return m_intact; }

private:
    void run();
    bool isExpected(const std::vector<char> &job) const;

    const std::vector<Expected> &m_expected;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_intact{0};
    std::thread m_thread;
};

} // namespace bench
