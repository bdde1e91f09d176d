/*
 * Measures whether the service still answers status pages quickly while it hands a large job to
 * CUPS. The service is given two ports, one for the job and one for the pages. Each run first
 * times requests with the service idle, then sends the job from a client thread while the calling
 * thread keeps requesting pages. Only requests that began within the hand-over are kept, and their
 * median and maximum are divided by the idle ones of the same run.
 */
#include "StatusPage.h"

#include "CupsTools.h"

#include <algorithm>
#include <thread>

namespace bench {

namespace {

const std::string StatusRequest = "GET / HTTP/1.0\r\n\r\n";
// Requests are paced, so that the prober itself takes little of the 2 cores.
constexpr auto Pause = std::chrono::milliseconds(5);

} // namespace

StatusPage::StatusPage(BenchContext &context)
    : m_ctx(context), m_size(512 * MiB), m_idlePerRun(context.quick() ? 40 : 100)
{
}

void StatusPage::run()
{
    const std::vector<std::uint16_t> ports = freePorts(2);
    if (ports.size() != 2 || !m_ctx.serveTable(ports)) {
        progress("status page: the service did not listen on 2 ports");
        // Both ways out replace the two-port table with one of a single port.
        m_ctx.serveTable({freePort()});
        return;
    }
    m_jobPort = ports[0];
    m_pagePort = ports[1];
    progress("status page during the hand-over of " + sizeText(m_size));
    Block payload(m_size);
    // The tags 5000 and 0 must match those in the Expected below, which describes these same
    // bytes. The payload is shared by all runs and has to stay unchanged until the last check.
    fillPayload(payload.data(), m_size, 5000, 0);
    const Expected expected{5000, 0, payload.data(), m_size};
    for (int r = 0; r < m_ctx.runs(); ++r)
        measureRun(payload, expected);
    m_ctx.serveTable({freePort()});
    report();
}

// Returns the latency in milliseconds, so 0.002 s gives 2.0, and hands out the start time so that
// measureRun can place the request against the hand-over. A page without its port number is
// counted as bad, but its time is still returned.
double StatusPage::fetch(std::int64_t *startNs)
{
    *startNs = nowNs();
    const std::string reply = requestReply(m_pagePort, StatusRequest, LongWaitMs);
    const std::int64_t end = nowNs();
    if (reply.find(std::to_string(m_pagePort)) == std::string::npos)
        ++m_badPages;
    return seconds(*startNs, end) * 1000.0;
}

std::vector<double> StatusPage::idleRequests()
{
    std::vector<double> idle;
    for (int i = 0; i < m_idlePerRun; ++i) {
        std::int64_t t0 = 0;
        idle.push_back(fetch(&t0));
        // The same pause as during the hand-over, so that both sets of requests are paced alike.
        std::this_thread::sleep_for(Pause);
    }
    return idle;
}

// Waits for the hand-over to begin, then requests pages until the service has counted the job.
// Both loops share one deadline. If the client finishes or the job is counted before a hand-over
// is seen, the first loop gives up and the result may be empty. The last requests can begin after
// the printer's release; measureRun sorts those out.
std::vector<StatusPage::Timed> StatusPage::requestsDuringHandOver(
    const std::atomic<std::int64_t> &sentAt, const std::atomic<bool> &clientDone,
    std::size_t jobsBefore, std::size_t writesBefore)
{
    ServerChild &server = m_ctx.server();
    // The hand-over has begun once the client has closed its side and the
    // spooler's first write has started.
    const std::int64_t deadline = nowNs() + static_cast<std::int64_t>(LongWaitMs) * 1'000'000;
    // The write count runs on over all jobs, so it is compared with its value from before this
    // one.
    auto handingOver = [&] { return sentAt.load() != 0 && server.writeCount() > writesBefore; };
    while (!handingOver() && !clientDone && server.jobCount() == jobsBefore && nowNs() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::vector<Timed> during;
    while (handingOver() && server.jobCount() == jobsBefore && nowNs() < deadline) {
        std::int64_t t0 = 0;
        const double ms = fetch(&t0);
        during.emplace_back(t0, ms);
        std::this_thread::sleep_for(Pause);
    }
    return during;
}

void StatusPage::measureRun(const Block &payload, const Expected &expected)
{
    ServerChild &server = m_ctx.server();
    ++m_run;
    // The reference: the same request with nothing in the service's hands.
    const std::vector<double> idle = idleRequests();
    const int base = lastJobId();
    // Both counts are read before the client starts. They also serve as indexes: the new job is
    // number jobsBefore and its first write number writesBefore.
    const std::size_t jobsBefore = server.jobCount();
    const std::size_t writesBefore = server.writeCount();
    std::atomic<std::int64_t> sentAt{0};
    std::atomic<bool> clientDone{false};
    SendResult sent;
    // The thread works on locals of this method by reference, so it must be joined before any
    // return. The result in sent is not atomic and is read only after the join.
    std::thread client([&] {
        SendOptions options;
        options.sentAt = &sentAt;
        sent = sendJob(m_jobPort, payload.data(), payload.size(), options);
        clientDone = true;
    });
    const std::vector<Timed> during = requestsDuringHandOver(sentAt, clientDone, jobsBefore, writesBefore);
    client.join();
    // A run that ends here adds nothing to the latencies, the ratios or the count of jobs.
    if (!sent.ok || !server.waitJobs(jobsBefore + 1, LongWaitMs)) {
        progress("status page: the job was not handed over: " + sent.error);
        return;
    }
    const ServiceJob j = server.job(jobsBefore);
    // Requests count as made during the hand-over when they began after the
    // client's close and the first write, and before the printer was
    // released (the job line comes a little later).
    const std::int64_t begin = std::max(sentAt.load(), server.writeStart(writesBefore));
    // A time of 0 counts as not recorded, so the next later event of the job takes its place.
    const std::int64_t end = j.closed ? j.closed : (j.ended ? j.ended : j.done);
    std::vector<double> busy;
    for (const auto &[t0, ms] : during)
        if (t0 >= begin && t0 < end)
            busy.push_back(ms);
    if (end > begin)
        m_handOver.push_back(seconds(begin, end));
    Sample s;
    s.ok = j.printed;
    // The returned sample replaces the one passed in, and its ok decides whether the job counts as
    // intact.
    s = m_ctx.waitAndCheck(s, base, sent.startNs, j.ended, expected);
    ++m_jobs.expected;
    m_jobs.intact += s.ok ? 1 : 0;
    addRun(idle, busy);
}

// The latencies are pooled over all runs for the table, while the ratios are formed within one
// run, so that a change in the machine's speed between runs does not distort them. An idle median
// of 0.4 ms and a busy one of 0.5 ms give 1.25.
void StatusPage::addRun(const std::vector<double> &idle, const std::vector<double> &busy)
{
    m_idleAll.insert(m_idleAll.end(), idle.begin(), idle.end());
    m_busyAll.insert(m_busyAll.end(), busy.begin(), busy.end());
    const Stats i = statsOf(idle), b = statsOf(busy);
    // A run without requests during the hand-over gives no ratio, and the tests on the idle values
    // prevent a division by zero.
    if (i.n > 0 && b.n > 0 && i.median > 0 && i.max > 0) {
        m_medianRatio.push_back(b.median / i.median);
        m_maxRatio.push_back(b.max / i.max);
    }
    progress("  run " + std::to_string(m_run) + ": idle median " + fmtNum(i.median, 3)
             + " ms, " + std::to_string(b.n) + " requests during the hand-over, median "
             + fmtNum(b.median, 3) + " ms, max " + fmtNum(b.max, 3) + " ms");
}

void StatusPage::report()
{
    const Stats idle = statsOf(m_idleAll), busy = statsOf(m_busyAll);
    const Stats rMedian = statsOf(m_medianRatio), rMax = statsOf(m_maxRatio);
    Report &rep = m_ctx.report();
    rep.line("6. STATUS PAGE DURING A HAND-OVER: \"GET / HTTP/1.0\" on a second port, one request every");
    rep.line("   5 ms, while a job of " + sizeText(m_size) + " from the first port is handed to CUPS (from the");
    rep.line("   client's close and the spooler's first write until the printer is released);");
    rep.line("   reference: the same request with the service idle, just before, in each of "
             + std::to_string(m_ctx.runs()) + " runs.");
    rep.line("   Latency: connect until the whole page has come and the service has closed (ms).");
    rep.line("                                            requests   median [min..max]");
    rep.line("   idle (reference)                         " + pad(std::to_string(idle.n), 11) + fmt(idle, 3));
    rep.line("   during the hand-over                     " + pad(std::to_string(busy.n), 11) + fmt(busy, 3));
    rep.line("   hand-over of the job (s)                            " + fmt(statsOf(m_handOver), 3));
    rep.line("   ratios busy / idle, run by run: median " + fmt(rMedian, 2) + ", max " + fmt(rMax, 2));
    rep.line("   jobs intact " + std::to_string(m_jobs.intact) + "/" + std::to_string(m_jobs.expected)
             + "; status pages without their port number: " + std::to_string(m_badPages));
    rep.line();
    // Only the median ratio is judged; the maximum is shown for information, since a single slow
    // request sets it. If no run gave a ratio, the target is missed.
    m_ctx.addTarget({"status page during a " + sizeText(m_size)
                         + " hand-over as quick as idle, within noise (median ratio <= 2)",
                     "busy / idle median " + fmt(rMedian, 2) + ", max " + fmt(rMax, 2) + "; "
                         + std::to_string(busy.n) + " requests during hand-overs",
                     rMedian.n > 0 && rMedian.median <= 2.0});
}

} // namespace bench
