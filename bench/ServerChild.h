#pragma once
// The bench's side of the server child (ServerMain.cpp): starts it, sends it
// commands and collects the job lines it writes.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct ServiceJob
{
    long long sequence = 0;
    bool printed = false;
    std::int64_t open = 0, opened = 0, created = 0, writeBegin = 0, writeEnd = 0, ended = 0,
                 closed = 0, done = 0;
};

class ServerChild
{
public:
    ServerChild() = default;
    ~ServerChild();
    ServerChild(const ServerChild &) = delete;
    ServerChild &operator=(const ServerChild &) = delete;

    // Starts `executable --serve`; its stderr goes to errorFile.
    bool start(const std::string &executable, const std::string &errorFile);
    void stop();
    int pid() const { return m_pid; }
    std::string pidText() const { return std::to_string(m_pid); }

    // Sends one line and waits for the reply line that begins with `reply`.
    // The reply's words after the keyword; empty on timeout.
    std::vector<std::string> command(const std::string &line, const std::string &reply,
                                     int timeoutMs = 60000);
    // Replaces the service's table with one row per port and starts the
    // service; true when every port listens.
    bool serve(const std::vector<std::string> &printers, const std::vector<std::uint16_t> &ports);

    // Sends a line without waiting.
    bool send(const std::string &line);

    // Job lines received so far.
    std::size_t jobCount();
    // Waits until at least n job lines have come; false on timeout.
    bool waitJobs(std::size_t n, int timeoutMs);
    ServiceJob job(std::size_t index);

    // Write lines (the start of a job's first write to the spooler) so far.
    std::size_t writeCount();
    // Waits until at least n write lines have come; false on timeout.
    bool waitWrites(std::size_t n, int timeoutMs);
    std::int64_t writeStart(std::size_t index);

private:
    void readLoop();

    int m_pid = -1;
    int m_in = -1;  // the child's stdin
    int m_out = -1; // the child's stdout
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_replies;
    std::vector<ServiceJob> m_jobs;
    std::vector<std::int64_t> m_writes;
    bool m_eof = false;
};

} // namespace bench
