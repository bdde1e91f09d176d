/*
 * Measures the peak memory of a separate server child while 200 jobs of 8 MiB pile up behind a
 * stopped scheduler, then checks that they all arrive. run() checks the disk, starts the child and
 * calls measure(), which resets the peak, lets whileStopped() send the jobs during the pause, and
 * afterwards waits for the closes and for the printer to go idle. The clients' state lives in
 * m_clients, filled by the sender threads and updated by waitEnds() after they are joined.
 * report() only reads what measure() stored, so it runs only when that succeeded.
 */
#include "WaitingJobs.h"

#include "CupsTools.h"

#include <algorithm>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace bench {

namespace {

constexpr double TargetMiB = 160;
// A spooler step that makes no progress for 30 s fails its job: the
// scheduler goes on well before, whether or not every byte has come.
constexpr int MaxPauseMs = 20000;
constexpr std::uint32_t TagRun = 8000;
constexpr int Senders = 4;

} // namespace

// m_clients gets its full size here and is never resized, so the sender threads and the pointers
// in waitEnds() can refer to its elements. Its size comes from m_jobs, which must stay declared
// before it.
WaitingJobs::WaitingJobs(BenchContext &context)
    : m_ctx(context), m_jobs(200), m_size(8 * MiB), m_clients(static_cast<std::size_t>(m_jobs))
{
    // No data pointer: verification makes each payload again from its tag, so the bench need not
    // hold all 1600 MiB.
    for (int i = 0; i < m_jobs; ++i)
        m_expected.push_back({TagRun, static_cast<std::uint32_t>(i), nullptr, m_size});
}

void WaitingJobs::run()
{
    Report &rep = m_ctx.report();
    rep.line("8. MEMORY WHILE JOBS WAIT: the scheduler hung (cupsd stopped with SIGSTOP), "
             + std::to_string(m_jobs) + " jobs of " + sizeText(m_size) + " sent");
    rep.line("   (" + sizeText(m_size * static_cast<std::size_t>(m_jobs)) + " in all, " + std::to_string(Senders)
             + " clients at a time, each connection kept open) and waiting for the spooler;");
    rep.line("   then the scheduler goes on (SIGCONT) and the clients wait for the service's close.");
    rep.line("   Peak resident memory (VmHWM) of a server child of its own, started for this part.");
    // The order matters: without enough disk space the child is never started. Neither early
    // return leaves a measurement to report.
    if (!roomOnDisk() || !startServer()) {
        rep.line();
        return;
    }
    const bool measured = measure();
    m_server.stop();
    if (measured) {
        report();
    } else {
        rep.line("   skipped: the scheduler could not be stopped");
        rep.line();
    }
}

bool WaitingJobs::roomOnDisk()
{
    // The scheduler's kept copies, and the service's temporary files (the
    // same disk here) while the jobs wait.
    const std::size_t total = m_size * static_cast<std::size_t>(m_jobs);
    // Each job may be on disk twice, with 512 MiB to spare: 2 * 1600 + 512 = 3712 MiB. The smaller
    // free space of the two folders decides.
    const std::size_t needed = 2 * total + 512 * MiB;
    const std::size_t avail = std::min(freeDiskBytes(tempFolder()), freeDiskBytes(m_ctx.config().cupsDir));
    return m_ctx.roomOnDisk(needed, avail, "   ");
}

bool WaitingJobs::startServer()
{
    m_port = freePort();
    if (m_server.start(selfExecutable(), "server-child.err")
        && m_server.serve({m_ctx.config().printer}, {m_port}))
        return true;
    m_ctx.report().line("   skipped: the server child did not start or listen");
    return false;
}

bool WaitingJobs::measure()
{
    progress(std::to_string(m_jobs) + " jobs of " + sizeText(m_size) + " with the scheduler stopped");
    const std::string pid = m_server.pidText();
    m_rssIdle = static_cast<double>(residentBytes(pid));
    // The reset comes after the child has started and before the first job, so the peak covers
    // only this batch.
    resetPeakResident(pid);
    // Taken before the pause, so every job of this batch gets a higher id and verification skips
    // the older ones.
    const int base = lastJobId();
    const std::int64_t t0 = nowNs();
    if (!whileStopped(t0))
        return false;
    const std::int64_t resumedNs = nowNs();
    m_pausedSecs = seconds(t0, resumedNs);
    waitEnds(LongWaitMs);
    m_endsSecs = seconds(resumedNs, nowNs());
    std::int64_t idle = 0;
    // idle is used only as the end time. If the wait runs out, m_idle is false and report() prints
    // a text in place of m_completedSecs.
    m_idle = waitIdle(m_ctx.config().printer, LongWaitMs, &idle);
    m_completedSecs = seconds(resumedNs, idle);
    m_peakAll = static_cast<double>(peakResidentBytes(pid));
    // Checked only after the wait for idle, so that jobs still printing have had time to complete.
    // The kept files are deleted as they are checked.
    m_verify = m_ctx.verifyJobs(base, m_expected, true);
    truncateFile(m_ctx.printerOutput());
    return true;
}

bool WaitingJobs::whileStopped(std::int64_t t0)
{
    // The pause lasts for this scope. Everything that must be seen with the scheduler stopped, the
    // count of early ends included, has to happen before the return.
    SchedulerPause pause(m_ctx.config().cupsDir);
    if (!pause.paused())
        return false;
    sendAll();
    m_sendSecs = seconds(t0, nowNs());
    // The limit counts from t0, not from the end of sending: after 5 s of sending, 15 s remain. If
    // sending used up all 20 s, the wait returns false without a look at the queues.
    m_received = waitReceived(t0 + static_cast<std::int64_t>(MaxPauseMs) * 1'000'000);
    const std::string pid = m_server.pidText();
    m_rssWaiting = static_cast<double>(residentBytes(pid));
    m_peakWaiting = static_cast<double>(peakResidentBytes(pid));
    // Connections the service ended while nothing could be handed over.
    waitEnds(0);
    for (const Client &c : m_clients)
        m_endedStopped += c.end != Client::End::Open ? 1 : 0;
    return true;
}

void WaitingJobs::sendAll()
{
    std::vector<std::thread> senders;
    // Sender k takes jobs k, k + 4, k + 8 and so on, 50 each. No two threads touch the same
    // client, so no lock is needed.
    for (std::size_t k = 0; k < Senders; ++k)
        senders.emplace_back([this, k] { sendRange(k, Senders); });
    for (std::thread &t : senders)
        t.join();
}

void WaitingJobs::sendRange(std::size_t first, std::size_t step)
{
    // One buffer per sender, filled again for each job, keeps the bench itself at 32 MiB of
    // payload.
    std::vector<char> payload(m_size);
    for (std::size_t i = first; i < m_clients.size(); i += step) {
        Client &c = m_clients[i];
        fillPayload(payload.data(), m_size, TagRun, static_cast<std::uint32_t>(i));
        int err = 0;
        c.fd.reset(connectOnce(m_port, 10000, &err));
        // A client that could not connect keeps the end state Open, and waitEnds() passes it over
        // for its negative descriptor. It shows up as not sent and as not ended.
        if (c.fd.get() < 0)
            continue;
        std::size_t offset = 0;
        while (offset < m_size) {
            // send() may take only part of the rest, hence the loop. MSG_NOSIGNAL turns a write to
            // a connection the service has closed into an error instead of a signal that would end
            // the bench.
            const ssize_t n = ::send(c.fd.get(), payload.data() + offset, m_size - offset, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            offset += static_cast<std::size_t>(n);
        }
        // Only the sending half is shut: it marks the end of the job, while the open receiving
        // half lets waitEnds() see how the service ends the connection.
        c.sent = offset == m_size && ::shutdown(c.fd.get(), SHUT_WR) == 0;
        c.sentNs = nowNs();
    }
}

bool WaitingJobs::waitReceived(std::int64_t deadlineNs)
{
    while (nowNs() < deadlineNs) {
        if (portQueues(m_port).unread == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void WaitingJobs::waitEnds(int timeoutMs)
{
    const std::int64_t deadline = nowNs() + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
    char scratch[4096];
    for (;;) {
        // Rebuilt each round, because ended clients drop out. p and which are filled together, so
        // the same index means the same client in both.
        std::vector<pollfd> p;
        std::vector<Client *> which;
        for (Client &c : m_clients)
            if (c.fd.get() >= 0 && c.end == Client::End::Open) {
                p.push_back({c.fd.get(), POLLIN, 0});
                which.push_back(&c);
            }
        // Past the deadline, one look at what has ended already.
        const auto left = static_cast<int>(std::max<std::int64_t>(0, (deadline - nowNs()) / 1'000'000));
        if (p.empty() || ::poll(p.data(), p.size(), left) <= 0)
            return;
        for (std::size_t k = 0; k < p.size(); ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::recv(p[k].fd, scratch, sizeof scratch, 0);
            // Bytes from the service are dropped. The client stays open and is polled again until
            // its end shows.
            if (got > 0)
                continue;
            // Zero from recv() is an orderly close, and an error counts as a reset. The descriptor
            // is released here, so the client is not polled again.
            which[k]->end = got == 0 ? Client::End::Closed : Client::End::Reset;
            which[k]->endNs = nowNs();
            which[k]->fd.reset();
        }
    }
}

void WaitingJobs::report()
{
    int sent = 0, closed = 0, reset = 0;
    for (const Client &c : m_clients) {
        sent += c.sent ? 1 : 0;
        closed += c.end == Client::End::Closed ? 1 : 0;
        reset += c.end == Client::End::Reset ? 1 : 0;
    }
    const double total = static_cast<double>(m_size) * m_jobs;
    Report &rep = m_ctx.report();
    rep.line("   jobs sent whole " + std::to_string(sent) + "/" + std::to_string(m_jobs) + " in "
             + fmtNum(m_sendSecs, 2) + " s; every byte read by the service before the scheduler went on: "
             + (m_received ? "yes" : "NO") + " (after " + fmtNum(m_pausedSecs, 2) + " s stopped)");
    rep.line("   VmRSS idle before " + fmtNum(m_rssIdle / MiB, 1) + " MiB; with every job waiting: VmRSS "
             + fmtNum(m_rssWaiting / MiB, 1) + " MiB, VmHWM " + fmtNum(m_peakWaiting / MiB, 1)
             + " MiB (target <= " + fmtNum(TargetMiB, 0) + " MiB)");
    // The ratio sets the peak against all bytes sent: 160 MiB for 1600 MiB would print 0.100.
    rep.line("   VmHWM until every job was handed over " + fmtNum(m_peakAll / MiB, 1) + " MiB (target <= "
             + fmtNum(TargetMiB, 0) + " MiB); VmHWM / bytes waiting " + fmtNum(m_peakAll / total, 3));
    rep.line("   connections the service ended while the scheduler was stopped: "
             + std::to_string(m_endedStopped));
    rep.line("   after SIGCONT: connections closed by the service " + std::to_string(closed) + ", reset "
             + std::to_string(reset) + ", not ended " + std::to_string(m_jobs - closed - reset)
             + "; last close after " + fmtNum(m_endsSecs, 2) + " s, all completed in CUPS after "
             + (m_idle ? fmtNum(m_completedSecs, 2) + " s" : std::string("(not within the limit)")));
    rep.line("   jobs in CUPS (kept job files compared byte for byte): " + m_verify.text());
    rep.line();
    addTarget(closed);
}

void WaitingJobs::addTarget(int closed)
{
    // A reset connection fails the target even if its job printed whole, because only orderly
    // closes count. The memory limit is held against the peak of the whole run, not just of the
    // wait.
    const bool whole = m_verify.clean() && closed == m_jobs;
    m_ctx.addTarget({"memory bounded while " + std::to_string(m_jobs) + " jobs of " + sizeText(m_size)
                         + " wait for a hung scheduler: VmHWM <= " + fmtNum(TargetMiB, 0)
                         + " MiB, and every job prints whole once it goes on (part 8)",
                     "VmHWM " + fmtNum(m_peakAll / MiB, 1) + " MiB (while waiting "
                         + fmtNum(m_peakWaiting / MiB, 1) + " MiB); " + m_verify.text() + ", "
                         + std::to_string(closed) + " closed",
                     m_peakAll <= TargetMiB * MiB && whole});
}

} // namespace bench
