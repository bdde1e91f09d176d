#pragma once
// Part 5's client: connects to every port of a table that is starting, as
// soon as each accepts, sends a status page request, and reads every reply
// until the service closes; on a thread of its own.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class StartupProber
{
public:
    explicit StartupProber(const std::vector<std::uint16_t> &ports);
    ~StartupProber();
    StartupProber(const StartupProber &) = delete;
    StartupProber &operator=(const StartupProber &) = delete;

    // Waits until every reply has come or the time is up, then stops.
    void waitAll(int timeoutMs);
    // When each port first accepted and when its reply ended (ns; 0: never).
    const std::vector<std::int64_t> &connected() const { return m_connected; }
    const std::vector<std::int64_t> &replied() const { return m_replied; }
    // Replies that do not name their own port.
    int badReplies() const;

private:
    void run();
    void connectAll();
    void readAll();
    void stop();

    const std::vector<std::uint16_t> m_ports;
    std::vector<std::int64_t> m_connected, m_replied;
    std::vector<int> m_socks;
    std::vector<std::string> m_replies;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace bench
