/*
 * Gives the bench its clock, statistics, test data, TCP clients and receiver, and its access to
 * processes, memory figures and files. Time stamps are nanoseconds of one monotonic clock, so
 * those taken by senders, receiver and callers can be subtracted from each other. A payload
 * follows entirely from its size and its run and client numbers, which also stand in its first
 * bytes, so a received job can be traced to its sender. Sending is layered: connectOnce() tries
 * once, connectWithRetry() repeats that, sendJob() resends after a reset, and sendAtOnce() and
 * sendOneByOne() handle lists of jobs.
 */
#include "BenchUtil.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <new>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; spawn() hands it on so that children get the
// bench's environment.
extern char **environ;

namespace bench {

std::int64_t nowNs()
{
    // The monotonic clock does not jump when the time of day is set, so differences stay valid.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Counts from the start of TimePoint's own clock; the result can be set against nowNs() only if
// that is the same monotonic clock.
std::int64_t toNs(TimePoint t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double seconds(std::int64_t fromNs, std::int64_t toNs_)
{
    return static_cast<double>(toNs_ - fromNs) / 1e9;
}

// Works on its own copy, as the median needs the values sorted. For 4, 1, 3, 2 the middle index is
// 2 and the median (2 + 3) / 2 = 2.5. Without values n stays 0, which fmt() shows as "n/a".
Stats statsOf(std::vector<double> values)
{
    Stats s;
    s.n = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    s.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

std::string fmtNum(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string fmt(const Stats &s, int decimals)
{
    if (s.n == 0)
        return "n/a";
    return fmtNum(s.median, decimals) + " [" + fmtNum(s.min, decimals) + ".."
        + fmtNum(s.max, decimals) + "]";
}

// Uses the largest unit that divides the size evenly, so nothing is rounded: 2097152 gives "2
// MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 B".
std::string sizeText(std::size_t bytes)
{
    if (bytes >= MiB && bytes % MiB == 0)
        return std::to_string(bytes / MiB) + " MiB";
    if (bytes >= KiB && bytes % KiB == 0)
        return std::to_string(bytes / KiB) + " KiB";
    return std::to_string(bytes) + " B";
}

namespace {

// One step of the SplitMix64 generator. All its state is in the argument, so the same seed gives
// the same bytes again.
std::uint64_t splitmix(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The length of the tag text: 10 characters of "VBJOB run=", 8 digits, 5 of " cli=", 8 digits and
// the line end. It holds for numbers of up to eight digits.
constexpr std::size_t TagSize = 32;

} // namespace

void fillPayload(char *data, std::size_t size, std::uint32_t run, std::uint32_t client)
{
    char tag[TagSize + 1];
    std::snprintf(tag, sizeof tag, "VBJOB run=%08u cli=%08u\n", run, client);
    // A job shorter than the tag gets just the beginning of it, which readTag() does not accept.
    std::memcpy(data, tag, std::min(size, TagSize));
    if (size <= TagSize)
        return;
    // The run fills the upper half and the client the lower, so two different pairs never start
    // from the same state.
    std::uint64_t state = (static_cast<std::uint64_t>(run) << 32) ^ client ^ 0x5EED5EED5EEDull;
    std::size_t i = TagSize;
    // Whole words first, then the rest from one more word: a size of 45 has 32 bytes of tag, one
    // word up to 40 and a tail of 5.
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t v = splitmix(state);
        std::memcpy(data + i, &v, 8);
    }
    if (i < size) {
        const std::uint64_t v = splitmix(state);
        std::memcpy(data + i, &v, size - i);
    }
}

std::vector<char> makePayload(std::size_t size, std::uint32_t run, std::uint32_t client)
{
    std::vector<char> data(size);
    fillPayload(data.data(), size, run, client);
    return data;
}

bool readTag(const char *data, std::size_t size, std::uint32_t *run, std::uint32_t *client)
{
    if (size < TagSize || std::memcmp(data, "VBJOB run=", 10) != 0)
        return false;
    // The payload has no terminating null, which sscanf needs, so the tag is copied out and
    // closed.
    char tag[TagSize + 1];
    std::memcpy(tag, data, TagSize);
    tag[TagSize] = 0;
    return std::sscanf(tag, "VBJOB run=%8u cli=%8u", run, client) == 2;
}

Block::Block(std::size_t size) : m_size(size)
{
    // mmap refuses a length of 0, so an empty block still maps one byte; the destructor must work
    // out the same length.
    const std::size_t length = std::max<std::size_t>(size, 1);
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // The bench's own buffers: huge pages only make their set-up quicker.
    madvise(p, length, MADV_HUGEPAGE);
    m_data = static_cast<char *>(p);
    // Writes to each page once, so that the page faults happen here and not while a job is timed.
    // Fresh anonymous memory is zero already, so the contents do not change.
    for (std::size_t i = 0; i < length; i += 4096)
        m_data[i] = 0;
}

Block::~Block()
{
    munmap(m_data, std::max<std::size_t>(m_size, 1));
}

// --- TCP -----------------------------------------------------------------

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

} // namespace

// Gives a connected, blocking socket that the caller must close, or -1 with the reason in *err.
// The socket starts non-blocking because a blocking connect could not keep to the timeout.
int connectOnce(std::uint16_t port, int timeoutMs, int *err)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    const sockaddr_in addr = loopback(port);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, timeoutMs);
        if (rc == 0) {
            ::close(fd);
            *err = ETIMEDOUT;
            return -1;
        }
        // poll also reports a socket as writable when the connection failed; SO_ERROR tells the
        // two apart and gives the reason.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            ::close(fd);
            *err = soError;
            return -1;
        }
        rc = 0;
    }
    if (rc != 0) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    // Back to blocking: otherwise a full send buffer would make send() fail with EAGAIN, which
    // sendJob() would take for a broken connection.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {

// How a wait for the peer ended; any receive error counts as Reset.
enum class PeerEnd { Closed, Reset, Timeout };

// Waits until the peer ends the connection.
PeerEnd waitPeerClose(int fd, int timeoutMs)
{
    char scratch[4096];
    for (;;) {
        // Data from the peer is read and dropped. The timeout starts anew after each piece, so it
        // limits the silence and not the whole wait.
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, timeoutMs);
        if (rc <= 0)
            return PeerEnd::Timeout;
        const ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);
        if (got == 0)
            return PeerEnd::Closed;
        if (got < 0)
            return PeerEnd::Reset;
    }
}

// A connected socket, after as many attempts as the options allow.
int connectWithRetry(std::uint16_t port, const SendOptions &options, SendResult &result)
{
    // The count lives in the result, so all resends of a job share one allowance: with 5 allowed
    // and 2 used for the first connection, 3 are left after a reset.
    while (result.attempts < options.maxAttempts) {
        ++result.attempts;
        int err = 0;
        const int fd = connectOnce(port, options.connectTimeoutMs, &err);
        if (fd >= 0)
            return fd;
        if (err == ECONNREFUSED)
            ++result.refused;
        else if (err == ETIMEDOUT)
            ++result.timedOut;
        result.error = std::string("connect: ") + std::strerror(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(options.retryPauseMs));
    }
    return -1;
}

} // namespace

SendResult sendJob(std::uint16_t port, const char *data, std::size_t size,
                   const SendOptions &options)
{
    SendResult result;
    // Set once, before the first attempt, so the measured time includes refused connections,
    // pauses and resends.
    result.startNs = nowNs();
    // Each pass sends the whole job from its first byte over a new connection.
    for (;;) {
        const int fd = connectWithRetry(port, options, result);
        if (fd < 0)
            return result;
        result.connectedNs = nowNs();
        bool reset = false;
        std::size_t offset = 0;
        // send() may take less than offered; the offset moves on by what it took.
        while (offset < size) {
            const std::size_t n = std::min(options.chunk, size - offset);
            const ssize_t sent = ::send(fd, data + offset, n, MSG_NOSIGNAL);
            if (sent <= 0) {
                // Only a connection the peer broke off is worth a resend; other send errors end
                // the job.
                reset = errno == ECONNRESET || errno == EPIPE;
                result.error = std::string("send: ") + std::strerror(errno);
                break;
            }
            offset += static_cast<std::size_t>(sent);
        }
        if (offset == size) {
            ::shutdown(fd, SHUT_WR);
            // The half-close before this tells the receiver that the job is complete, while this
            // side can still read and so see how the server ends the connection.
            result.sentNs = nowNs();
            if (options.sentAt)
                options.sentAt->store(result.sentNs);
            // Drops the message of an earlier attempt; an error found from here on belongs to this
            // one.
            result.error.clear();
            if (options.waitForClose) {
                const PeerEnd end = waitPeerClose(fd, options.closeTimeoutMs);
                reset = end == PeerEnd::Reset;
                if (end == PeerEnd::Reset)
                    result.error = "reset by the server";
                else if (end == PeerEnd::Timeout)
                    result.error = "no close from the server";
            }
        }
        ::close(fd);
        if (reset) {
            ++result.resets;
            // With 2 resends allowed, the first and second reset start another pass and the third
            // gives up, so the job is sent three times at most.
            if (result.resets <= options.maxResends)
                continue;
            return result;
        }
        // Reached when the send failed without a reset or the server did not close in time; ok
        // stays false.
        if (!result.error.empty())
            return result;
        result.closedNs = nowNs();
        result.ok = true;
        return result;
    }
}

// Starts one thread per job and holds them all until the last is ready, so the jobs compete from
// the first moment. The results stand in the order of the jobs.
std::vector<SendResult> sendAtOnce(const std::vector<JobToSend> &jobs, const SendOptions &options,
                                   std::int64_t *startNs)
{
    std::vector<SendResult> sent(jobs.size());
    std::latch ready(static_cast<std::ptrdiff_t>(jobs.size()));
    std::latch go(1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        threads.emplace_back([&, i] {
            ready.count_down();
            go.wait();
            // Each thread writes its own element of a vector that is already at full size, so no
            // lock is needed.
            sent[i] = sendJob(jobs[i].port, jobs[i].data, jobs[i].size, options);
        });
    }
    // The start is taken between the two latches: creating the threads does not count, and no job
    // can begin before it.
    ready.wait();
    *startNs = nowNs();
    go.count_down();
    for (std::thread &t : threads)
        t.join();
    return sent;
}

// The next job starts only when sendJob() has returned for the one before, failed or not.
std::vector<SendResult> sendOneByOne(const std::vector<JobToSend> &jobs, const SendOptions &options,
                                     std::int64_t *startNs)
{
    std::vector<SendResult> sent;
    *startNs = nowNs();
    for (const JobToSend &job : jobs)
        sent.push_back(sendJob(job.port, job.data, job.size, options));
    return sent;
}

OwnedFd::~OwnedFd()
{
    reset();
}

// The other object gives up its descriptor before this one takes it, so a single owner is left to
// close it.
OwnedFd &OwnedFd::operator=(OwnedFd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

// From here on the caller has to close the descriptor.
int OwnedFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void OwnedFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

// Adds the sockets of one /proc/net/tcp* table that are bound to the port.
void addPortQueues(const char *table, std::uint16_t port, PortQueues &q)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues))
            continue;
        const std::size_t colon = local.rfind(':');
        // Address and port are hexadecimal: "0100007F:238C" is port 9100. A loopback connection
        // has a row for each end, and only the end with this local port counts.
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        const std::size_t split = queues.find(':');
        if (split == std::string::npos)
            continue;
        // The field reads sent-but-unacknowledged, colon, received-but-unread; the second half is
        // the one wanted.
        q.unread += std::stoul(queues.substr(split + 1), nullptr, 16);
        if (state != "0A") // not the listener
            ++q.connections;
    }
}

} // namespace

// Both tables are needed, since IPv4 connections to an IPv6 socket are listed in tcp6. A table
// that cannot be read adds nothing.
PortQueues portQueues(std::uint16_t port)
{
    PortQueues q;
    addPortQueues("/proc/net/tcp", port, q);
    addPortQueues("/proc/net/tcp6", port, q);
    return q;
}

// Closes again without sending, so the server sees a connection that carries no data.
bool canConnect(std::uint16_t port, int timeoutMs)
{
    int err = 0;
    const int fd = connectOnce(port, timeoutMs, &err);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Collects the answer until the peer closes, an error occurs or nothing comes for timeoutMs, and
// gives what has arrived by then. A peer that keeps the connection open therefore costs one full
// timeout.
std::string requestReply(std::uint16_t port, const std::string &request, int timeoutMs)
{
    int err = 0;
    const int fd = connectOnce(port, timeoutMs, &err);
    if (fd < 0)
        return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

// The port goes in and comes out: with 0 the system picks a free one, and getsockname() fetches
// which. The caller owns the descriptor; -1 means failure.
int listenLoopback(std::uint16_t *port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback(*port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// SO_REUSEADDR keeps connections in TIME_WAIT from making the port look taken. Nothing holds the
// port after the check, so the answer is good for that moment only.
bool portFree(std::uint16_t port)
{
    // The service listens on all IPv4 addresses, so that is what must be free.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::vector<std::uint16_t> freePorts(std::size_t count)
{
    // Outside the ephemeral range, so that no client socket of another
    // program takes a port between the check and the listen: above it when
    // there is room, else below it. A fresh range for each call, in case the
    // previous ports still have connections in TIME_WAIT.
    static unsigned next = 0, low = 0, high = 0;
    if (next == 0) {
        // These values hold when the system's range cannot be opened. With them 60999 + 2000 still
        // fits, so ports 61000 to 65535 are used; an upper end of 64000 would not fit and would
        // lead to 10000 up to lo - 1.
        unsigned lo = 32768, hi = 60999;
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        range >> lo >> hi;
        if (hi + 2000 <= 65535) {
            low = hi + 1;
            high = 65535;
        } else {
            low = 10000;
            high = lo - 1;
        }
        next = low;
    }
    std::vector<std::uint16_t> ports;
    // Goes round the range once at most, so the list can be shorter than asked for; callers that
    // need every port must check its size.
    for (unsigned tried = 0; ports.size() < count && tried <= high - low; ++tried) {
        if (next > high)
            next = low;
        const auto port = static_cast<std::uint16_t>(next++);
        if (portFree(port))
            ports.push_back(port);
    }
    return ports;
}

// Gives 0 when no port was free.
std::uint16_t freePort()
{
    const auto ports = freePorts(1);
    return ports.empty() ? 0 : ports.front();
}

MemoryReceiver::MemoryReceiver(Mode mode, std::size_t expected) : m_mode(mode), m_expected(expected)
{
    // The socket listens before the constructor returns, so a sender can connect even if the
    // thread has not reached accept yet.
    m_listenFd = listenLoopback(&m_port, 128);
    if (m_mode == Mode::Prefaulted) {
        // The spare MiB keeps room for the last recv, the one that reports the end; with exactly
        // the expected size the buffer would be full then and run() would enlarge it within the
        // measured time.
        m_capacity = expected + MiB;
        m_buffer = static_cast<char *>(std::malloc(m_capacity));
        if (!m_buffer)
            throw std::bad_alloc();
        // Huge pages and every page written once: the copy out of the socket
        // is all that is left. (Not zeros: malloc and a zero fill may become
        // calloc, which leaves fresh pages untouched.)
        const auto begin = (reinterpret_cast<std::uintptr_t>(m_buffer) + 4095) & ~std::uintptr_t(4095);
        // madvise wants a page-aligned start, so the start is rounded up and the end down, which
        // keeps the range inside the buffer: 0x1010 becomes 0x2000.
        const auto end = (reinterpret_cast<std::uintptr_t>(m_buffer) + m_capacity) & ~std::uintptr_t(4095);
        if (end > begin)
            madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
        std::memset(m_buffer, 0x5A, m_capacity);
    }
    m_thread = std::thread([this] { run(); });
}

// The order matters: the shutdown wakes a thread still waiting in accept, the join lets it finish,
// and only then may the socket and the buffer it uses go.
MemoryReceiver::~MemoryReceiver()
{
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    std::free(m_buffer);
}

// Takes a single connection and stores what it sends until it ends.
void MemoryReceiver::run()
{
    nameThisThread("vbench-recv");
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Set on failure too, so that wait() returns, with a size of 0, instead of using up its
        // timeout.
        m_done = true;
        return;
    }
    for (;;) {
        if (m_size == m_capacity) {
            // Starts at 64 KiB and doubles, so a large job needs few moves. If realloc fails the
            // old buffer stays valid and the destructor frees it.
            const std::size_t capacity = std::max<std::size_t>(64 * KiB, m_capacity * 2);
            char *grown = static_cast<char *>(std::realloc(m_buffer, capacity));
            if (!grown)
                break;
            m_buffer = grown;
            m_capacity = capacity;
        }
        const ssize_t got = ::recv(fd, m_buffer + m_size, m_capacity - m_size, 0);
        if (got <= 0)
            break;
        m_size += static_cast<std::size_t>(got);
    }
    m_endNs = nowNs();
    ::close(fd);
    // Must come last, as wait() reads the end time and the size once it sees this.
    m_done = true;
}

// The end time is the one the receiver took, so the 200 microsecond polling does not blur the
// measurement.
bool MemoryReceiver::wait(std::int64_t *endNs, std::size_t *received, int timeoutMs)
{
    const std::int64_t deadline = nowNs() + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
    while (!m_done) {
        if (nowNs() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    *endNs = m_endNs;
    *received = m_size;
    return true;
}

// Meant for after wait() has succeeded, when the thread no longer changes the buffer. An empty job
// skips memcmp, as there may be no buffer at all.
bool MemoryReceiver::matches(const char *data, std::size_t size) const
{
    return m_size == size && (size == 0 || std::memcmp(m_buffer, data, size) == 0);
}

// --- processes -----------------------------------------------------------

int spawn(const std::vector<std::string> &argv, const std::string &output)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // exec expects the list to end with a null pointer. The strings still belong to argv, which
    // must not be empty because args[0] names the program.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With empty input the child cannot sit waiting for the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Has to follow the opening of descriptor 1. As a duplicate it shares the file offset, so
    // errors and normal output do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Collects the child and gives its exit status; -1 means the wait failed or the child did not exit
// by itself, for example because a signal ended it.
int waitChild(int pid)
{
    int status = 0;
    // A signal handled by the bench may interrupt the wait, which then simply starts again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::vector<std::string> &argv, const std::string &output)
{
    const int pid = spawn(argv, output);
    return pid < 0 ? -1 : waitChild(pid);
}

// --- memory --------------------------------------------------------------

namespace {
// The field name includes its colon. The kernel counts in units of 1024 bytes: "VmRSS: 2048 kB"
// gives 2097152. The result is 0 when the process or the field is not there.
std::size_t statusField(const std::string &pid, const char *field)
{
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0) {
            std::istringstream fields(line.substr(n));
            std::size_t kib = 0;
            fields >> kib;
            return kib * KiB;
        }
    }
    return 0;
}
} // namespace

std::size_t residentBytes(const std::string &pid)
{
    return statusField(pid, "VmRSS:");
}

std::size_t peakResidentBytes(const std::string &pid)
{
    return statusField(pid, "VmHWM:");
}

bool resetPeakResident(const std::string &pid)
{
    std::ofstream out("/proc/" + pid + "/clear_refs");
    // Makes the kernel set VmHWM back to the present resident size, so that a later reading shows
    // the peak since this point.
    out << "5\n";
    return static_cast<bool>(out);
}

// --- files ---------------------------------------------------------------

bool fileEquals(const std::string &path, const char *data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Compares piece by piece, so a large output file is not loaded as a whole.
    std::vector<char> buffer(8 * MiB);
    std::size_t offset = 0;
    bool same = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            same = false;
            break;
        }
        if (got == 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        // The length is tested first, so memcmp never reads past the end of data when the file is
        // longer.
        if (offset + n > size || std::memcmp(buffer.data(), data + offset, n) != 0) {
            same = false;
            break;
        }
        offset += n;
    }
    ::close(fd);
    // Catches a file that ends early although all its bytes matched.
    return same && offset == size;
}

// Continues after a short write; on an error it gives false and leaves the part already written.
bool writeWholeFile(const std::string &path, const char *data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t offset = 0;
    while (offset < size) {
        const ssize_t n = ::write(fd, data + offset, std::min(size - offset, 64 * MiB));
        if (n <= 0)
            break;
        offset += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return offset == size;
}

// Creates the file when it is missing.
bool truncateFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Gives 0 for a file that is missing as well as for an empty one.
std::size_t fileSize(const std::string &path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<std::size_t>(st.st_size);
}

std::size_t freeDiskBytes(const std::string &path)
{
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0)
        return 0;
    // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit it is counted in.
    return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
}

// Linux takes up to 15 characters; a longer name is refused and the thread keeps its old one.
void nameThisThread(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}

std::string tempFolder()
{
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like one that is not set.
    return dir && *dir ? dir : "/tmp";
}

std::string selfExecutable()
{
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminating null, so the length comes from its result. An empty string
    // means failure, and startServer() then gives up.
    return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}

} // namespace bench
