/*
 * Accepts connections one after another on a thread of its own, reads each to its end and counts
 * those whose bytes match the expected job. The expected list is held by reference and must
 * outlive the server.
 */
#include "PlainSerialServer.h"

#include "BenchUtil.h"

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace bench {

PlainSerialServer::PlainSerialServer(const std::vector<Expected> &expected, int backlog)
    : m_expected(expected)
{
    m_fd = listenLoopback(&m_port, backlog);
    m_thread = std::thread([this] { run(); });
}

PlainSerialServer::~PlainSerialServer()
{
    stop();
}

void PlainSerialServer::stop()
{
    // The thread is joinable only until the first stop(), so the destructor's call does not close
    // the descriptor twice.
    if (!m_thread.joinable())
        return;
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
}

void PlainSerialServer::run()
{
    std::vector<char> job;
    char buffer[65536];
    for (;;) {
        // Fails once stop() has shut the listening socket down, which is how the loop ends.
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        job.clear();
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            job.insert(job.end(), buffer, buffer + got);
        ::close(fd);
        if (isExpected(job))
            ++m_intact;
    }
}

bool PlainSerialServer::isExpected(const std::vector<char> &job) const
{
    // The tag names the client, whose number is checked before it is used as an index. Sizes are
    // compared first because std::equal reads as many expected bytes as the job has.
    std::uint32_t run = 0, client = 0;
    return readTag(job.data(), job.size(), &run, &client) && client < m_expected.size()
        && m_expected[client].size == job.size()
        && std::equal(job.begin(), job.end(), m_expected[client].data);
}

} // namespace bench
