#pragma once
// Small pieces the bench driver is built from: a clock, statistics, job
// payloads, plain TCP clients and receivers, child processes and the kernel's
// memory counters. Nothing here knows about the service.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process of the
// machine, so times taken in the server child compare with ours.
std::int64_t nowNs();
std::int64_t toNs(TimePoint t);
double seconds(std::int64_t fromNs, std::int64_t toNs);

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

struct Stats
{
    double median = 0, min = 0, max = 0;
    std::size_t n = 0;
};
Stats statsOf(std::vector<double> values);

// "1.23 [1.10..1.40]" with the given number of decimals.
std::string fmt(const Stats &s, int decimals = 3);
std::string fmtNum(double v, int decimals = 3);
std::string sizeText(std::size_t bytes); // "64 MiB", "2 KiB"

// Deterministic job bytes. The first 32 bytes are a readable tag (never
// "GET"), so a job found in the spooler can be told apart from the others;
// the rest is pseudo-random, derived from the tag.
void fillPayload(char *data, std::size_t size, std::uint32_t run, std::uint32_t client);
std::vector<char> makePayload(std::size_t size, std::uint32_t run, std::uint32_t client);
// The (run, client) pair of a tag, or false when the bytes carry none.
bool readTag(const char *data, std::size_t size, std::uint32_t *run, std::uint32_t *client);

// A page-aligned block whose pages have all been touched once.
class Block
{
public:
    explicit Block(std::size_t size);
    ~Block();
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    char *data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    char *m_data = nullptr;
    std::size_t m_size = 0;
};

// --- TCP clients ---------------------------------------------------------

struct SendOptions
{
    int connectTimeoutMs = 10000; // per attempt
    int maxAttempts = 40;         // refused or timed-out connects are retried
    int retryPauseMs = 50;
    bool waitForClose = true;     // half-close, then wait for the server's close
    // A connection the server resets instead of closing never reached it
    // (the kernel gave up on it): send the whole job again, this often.
    int maxResends = 0;
    int closeTimeoutMs = 600000;
    std::size_t chunk = 1 * MiB;
    // When set: receives sentNs as soon as the job is sent and the write
    // side shut, while sendJob still waits for the server's close.
    std::atomic<std::int64_t> *sentAt = nullptr;
};

struct SendResult
{
    bool ok = false;
    int attempts = 0;       // connect attempts (1 = connected at once)
    int refused = 0;        // attempts that ended in ECONNREFUSED
    int timedOut = 0;       // attempts that ended in the connect timeout
    int resets = 0;         // connections reset by the server (sent again if allowed)
    std::int64_t startNs = 0;     // before the first connect
    std::int64_t connectedNs = 0; // connect succeeded (first byte goes out now)
    std::int64_t sentNs = 0;      // last byte handed to the kernel, write side shut
    std::int64_t closedNs = 0;    // the server closed the connection
    std::string error;
};

SendResult sendJob(std::uint16_t port, const char *data, std::size_t size,
                   const SendOptions &options = {});

// One job of a batch: where it goes and its bytes.
struct JobToSend
{
    std::uint16_t port = 0;
    const char *data = nullptr;
    std::size_t size = 0;
};
// Sends every job from a thread of its own, all released together; *startNs
// is the moment of release. Results in the order of the jobs.
std::vector<SendResult> sendAtOnce(const std::vector<JobToSend> &jobs, const SendOptions &options,
                                   std::int64_t *startNs);
// Sends the jobs one after another; *startNs is before the first.
std::vector<SendResult> sendOneByOne(const std::vector<JobToSend> &jobs, const SendOptions &options,
                                     std::int64_t *startNs);

// A connected blocking socket, or -1 with *err set (ETIMEDOUT for a timeout).
int connectOnce(std::uint16_t port, int timeoutMs, int *err);
// Connects once, without retry; true when the port accepts connections.
bool canConnect(std::uint16_t port, int timeoutMs = 1000);
// Sends a request and reads the reply until the server closes.
std::string requestReply(std::uint16_t port, const std::string &request, int timeoutMs = 10000);

// A descriptor that is closed when its owner ends.
class OwnedFd
{
public:
    explicit OwnedFd(int fd = -1) : m_fd(fd) {}
    ~OwnedFd();
    OwnedFd(OwnedFd &&other) noexcept : m_fd(other.release()) {}
    OwnedFd &operator=(OwnedFd &&other) noexcept;
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    int get() const { return m_fd; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd;
};

// What the kernel holds for the TCP sockets bound to a local port (IPv4
// and IPv6): bytes (and, on a listener, connections) not yet taken by the
// process that owns them, and the connections past the handshake.
struct PortQueues
{
    std::size_t unread = 0;
    int connections = 0;
};
PortQueues portQueues(std::uint16_t port);

// A listening socket on 127.0.0.1 with an ephemeral port.
int listenLoopback(std::uint16_t *port, int backlog);
// Whether a listener could bind the port on all IPv4 addresses now.
bool portFree(std::uint16_t port);
// Ports on which nothing listens now, outside the ephemeral range.
std::uint16_t freePort();
std::vector<std::uint16_t> freePorts(std::size_t count);

// The loopback limit: one connection received into memory by plain C++.
class MemoryReceiver
{
public:
    enum class Mode {
        Grow,      // realloc doubling from 64 KiB: new memory is touched as it comes
        Prefaulted // a huge-page buffer of the expected size, touched beforehand
    };
    MemoryReceiver(Mode mode, std::size_t expected);
    ~MemoryReceiver();
    std::uint16_t port() const { return m_port; }
    // Waits for the connection to end; the time of the end of the stream.
    bool wait(std::int64_t *endNs, std::size_t *received, int timeoutMs = 600000);
    bool matches(const char *data, std::size_t size) const;

private:
    void run();
    Mode m_mode;
    std::size_t m_expected;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    char *m_buffer = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
    std::int64_t m_endNs = 0;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// --- processes -----------------------------------------------------------

// Runs argv[0] from PATH with stdout and stderr to /dev/null (or to the file
// given) and returns its pid, or -1.
int spawn(const std::vector<std::string> &argv, const std::string &output = "/dev/null");
// Waits for the child; its exit code, or -1.
int waitChild(int pid);
// Runs and waits; the exit code, or -1.
int runProgram(const std::vector<std::string> &argv, const std::string &output = "/dev/null");

// --- memory --------------------------------------------------------------

// VmRSS and VmHWM of a process in bytes ("self" for this one), 0 if unknown.
std::size_t residentBytes(const std::string &pid);
std::size_t peakResidentBytes(const std::string &pid);
// Sets the process's VmHWM back to its current VmRSS.
bool resetPeakResident(const std::string &pid);

// --- files ---------------------------------------------------------------

// Compares a file with a block; false when it differs or cannot be read.
bool fileEquals(const std::string &path, const char *data, std::size_t size);
bool writeWholeFile(const std::string &path, const char *data, std::size_t size);
bool truncateFile(const std::string &path);
std::size_t fileSize(const std::string &path);
// Bytes an unprivileged process may still write on the file system holding
// the path; 0 if unknown.
std::size_t freeDiskBytes(const std::string &path);
// Where the service keeps its temporary files: $TMPDIR, else /tmp.
std::string tempFolder();

void nameThisThread(const char *name);
// This program's own path (/proc/self/exe), empty if unknown.
std::string selfExecutable();

} // namespace bench
