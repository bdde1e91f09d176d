/*
 * Connects to a set of ports while they are still being opened, requests a page from each and
 * records when each connected and when its reply ended. A background thread first connects to all
 * ports and then reads all replies, while the owner waits for the stamps and stops the thread. A
 * stamp of 0 means not yet, and a socket of -1 means not connected or already finished.
 */
#include "StartupProber.h"

#include "BenchUtil.h"

#include <algorithm>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

// HTTP/1.0 without keep-alive lets the server's close mark the end of the reply, which is what
// readAll waits for.
const std::string StatusRequest = "GET / HTTP/1.0\r\n\r\n";

} // namespace

StartupProber::StartupProber(const std::vector<std::uint16_t> &ports)
    : m_ports(ports), m_connected(ports.size(), 0), m_replied(ports.size(), 0),
      m_socks(ports.size(), -1), m_replies(ports.size())
{
    // Started in the body, once all the members that run uses have been initialised.
    m_thread = std::thread([this] { run(); });
}

StartupProber::~StartupProber()
{
    stop();
}

void StartupProber::waitAll(int timeoutMs)
{
    // Widened before multiplying, as 30000 ms is 30,000,000,000 ns and would overflow 32 bits.
    const auto deadline = nowNs() + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
    while (nowNs() < deadline
           && std::any_of(m_replied.begin(), m_replied.end(), [](std::int64_t t) { return t == 0; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop();
}

void StartupProber::stop()
{
    // The thread must be joined before the sockets are closed here, because it uses and closes
    // them itself. The flag is read only between polls, so the join can last as long as one poll
    // timeout. A second call, from the destructor after waitAll, finds nothing left to do.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int &fd : m_socks) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int StartupProber::badReplies() const
{
    int bad = 0;
    // A port that never answered has an empty reply and so counts as bad.
    for (std::size_t i = 0; i < m_ports.size(); ++i)
        if (m_replies[i].find(std::to_string(m_ports[i])) == std::string::npos)
            ++bad;
    return bad;
}

void StartupProber::run()
{
    connectAll();
    readAll();
}

void StartupProber::connectAll()
{
    std::size_t left = m_ports.size();
    while (left > 0 && !m_stop) {
        for (std::size_t i = 0; i < m_ports.size(); ++i) {
            if (m_socks[i] >= 0)
                continue;
            int err = 0;
            const int fd = connectOnce(m_ports[i], 200, &err);
            if (fd < 0)
                continue;
            m_connected[i] = nowNs();
            ::send(fd, StatusRequest.data(), StatusRequest.size(), MSG_NOSIGNAL);
            m_socks[i] = fd;
            --left;
        }
        if (left > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void StartupProber::readAll()
{
    // Holds because connectAll returns early only when m_stop is set, and then the loop below does
    // not run.
    std::size_t open = m_ports.size();
    char buffer[4096];
    while (open > 0 && !m_stop) {
        std::vector<pollfd> p;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < m_socks.size(); ++i)
            if (m_socks[i] >= 0) {
                p.push_back({m_socks[i], POLLIN, 0});
                // Maps a poll entry back to its port: with sockets 0 and 2 open, entry 1 stands
                // for port 2.
                which.push_back(i);
            }
        if (::poll(p.data(), p.size(), 10000) <= 0)
            break;
        for (std::size_t k = 0; k < p.size(); ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const std::size_t i = which[k];
            const ssize_t got = ::recv(m_socks[i], buffer, sizeof buffer, 0);
            // Data may come in several pieces, so the socket stays in the list until recv returns
            // 0 or an error, and either one counts as the end of the reply.
            if (got > 0) {
                m_replies[i].append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            m_replied[i] = nowNs();
            ::close(m_socks[i]);
            m_socks[i] = -1;
            --open;
        }
    }
}

} // namespace bench
