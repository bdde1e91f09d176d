/*
 * Runs the service in a child process and talks to it over two pipes, one line of text per
 * message. Callers write commands to the child's stdin, while a reader thread sorts what comes
 * back into job times, write times and replies. Those three lists and the end-of-output flag are
 * shared under one mutex, and one condition variable wakes whoever waits on them. start has to
 * succeed before commands are sent, and stop ends the child before it joins the reader.
 */
#include "ServerChild.h"

#include "BenchUtil.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

ServerChild::~ServerChild()
{
    stop();
}

bool ServerChild::start(const std::string &executable, const std::string &errorFile)
{
    int in[2], out[2];
    // Close-on-exec keeps the pipe ends out of the child except for the copies made on 0 and 1.
    // Otherwise the child would hold the write end of its own stdin and never see it end.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    std::string arg0 = executable, arg1 = "--serve";
    char *argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed here by now: while this process held out[1], the reader would
    // never see the end of the child's output.
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
    m_reader = std::thread([this] { readLoop(); });
    // Nothing is sent here; the child says ready by itself. On false the child may still be
    // running, and stop or the destructor ends it.
    return !command("", "ready", 30000).empty();
}

void ServerChild::stop()
{
    if (m_pid < 0)
        return;
    send("quit");
    ::close(m_in);
    m_in = -1;
    // The child ends once its event loop sees the quit; give it a while.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        // 200 rounds of 50 ms allow about 10 s before the child is killed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // With the child gone its end of the pipe is closed, so the read returns 0 and the thread
    // ends. m_out is closed only after the join because the thread reads from it.
    if (m_reader.joinable())
        m_reader.join();
    ::close(m_out);
    m_out = -1;
}

bool ServerChild::serve(const std::vector<std::string> &printers,
                        const std::vector<std::uint16_t> &ports)
{
    command("stop", "stopped");
    std::string line = "start";
    for (std::size_t i = 0; i < ports.size() && i < printers.size(); ++i)
        line += ' ' + printers[i] + '=' + std::to_string(ports[i]);
    const auto reply = command(line, "started");
    // The words are the keyword, T0, T1 and the number of active sockets, so index 3 must equal
    // the number of ports.
    return reply.size() == 4 && std::stoul(reply[3]) == ports.size();
}

bool ServerChild::send(const std::string &line)
{
    if (m_in < 0)
        return false;
    const std::string text = line + '\n';
    std::size_t offset = 0;
    while (offset < text.size()) {
        const ssize_t n = ::write(m_in, text.data() + offset, text.size() - offset);
        if (n <= 0)
            return false;
        offset += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> ServerChild::command(const std::string &line, const std::string &reply,
                                              int timeoutMs)
{
    if (!line.empty() && !send(line))
        return {};
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Replies already queued are looked at before the wait, and lines with another keyword
        // stay for a later call. The words returned start with the keyword, so a reply without
        // arguments is not empty.
        for (auto it = m_replies.begin(); it != m_replies.end(); ++it) {
            std::istringstream in(*it);
            std::string keyword;
            in >> keyword;
            if (keyword != reply)
                continue;
            std::vector<std::string> w{keyword};
            for (std::string word; in >> word;)
                w.push_back(word);
            m_replies.erase(it);
            return w;
        }
        if (m_eof || m_changed.wait_until(lock, deadline) == std::cv_status::timeout)
            return {};
    }
}

std::size_t ServerChild::jobCount()
{
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

bool ServerChild::waitJobs(std::size_t n, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // The end of the child's output also ends the wait, so the count is tested again to tell that
    // from success.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_jobs.size() >= n || m_eof; })
        && m_jobs.size() >= n;
}

ServiceJob ServerChild::job(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    // An index not reached yet gives sequence 0, while the child numbers its jobs from 1.
    return index < m_jobs.size() ? m_jobs[index] : ServiceJob{};
}

std::size_t ServerChild::writeCount()
{
    std::lock_guard lock(m_mutex);
    return m_writes.size();
}

bool ServerChild::waitWrites(std::size_t n, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_writes.size() >= n || m_eof; })
        && m_writes.size() >= n;
}

std::int64_t ServerChild::writeStart(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    return index < m_writes.size() ? m_writes[index] : 0;
}

void ServerChild::readLoop()
{
    nameThisThread("vbench-child");
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t nl;
        // One read may bring several lines or part of one; the rest stays in pending until its
        // newline comes.
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            std::lock_guard lock(m_mutex);
            if (line.rfind("job ", 0) == 0) {
                ServiceJob j;
                int printed = 0;
                long long v[8] = {};
                std::sscanf(line.c_str(), "job %lld %d %lld %lld %lld %lld %lld %lld %lld %lld",
                            &j.sequence, &printed, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                            &v[7]);
                j.printed = printed != 0;
                j.open = v[0];
                j.opened = v[1];
                j.created = v[2];
                j.writeBegin = v[3];
                j.writeEnd = v[4];
                j.ended = v[5];
                j.closed = v[6];
                j.done = v[7];
                m_jobs.push_back(j);
            } else if (line.rfind("write ", 0) == 0) {
                m_writes.push_back(std::atoll(line.c_str() + 6));
            } else {
                m_replies.push_back(line);
            }
            m_changed.notify_all();
        }
    }
    // Set under the mutex so that a waiter can't miss it between its test and its sleep.
    std::lock_guard lock(m_mutex);
    m_eof = true;
    m_changed.notify_all();
}

} // namespace bench
