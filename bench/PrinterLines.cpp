/*
 * Times a small job to printer B, once with printer A idle and once while A is taking a gigabyte,
 * both through the service and straight through libcups. ready() sets up two ports; measureRun
 * then takes the idle figures, starts A's job on a second thread for each way in, sends B's job
 * when A's hand-over is seen to begin, and finally checks that all jobs arrived. B's payloads
 * collect in m_jobsB during a run, since checkJobs needs them at its end. The Run records feed
 * report() for the service and reportReference() for libcups.
 */
#include "PrinterLines.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace bench {

namespace {

// Applies to each way in, so a run sends ten small jobs to B before A's first one.
constexpr int IdlePerRun = 5;
constexpr double TargetSecs = 1.0;
// "No slower than with A idle", within the noise of a shared 2-core machine
// (as for the status page, part 6).
constexpr double TargetRatio = 2.0;
// A's job through the service is client 0 of TagA, A's job through libcups client 1.
constexpr std::uint32_t TagA = 9000, TagB = 9100;

// Waits, polling, until `begun` is set or A has ended; true when A's
// hand-over is under way.
bool waitHandingOver(const std::function<bool()> &begun, const std::atomic<bool> &doneA)
{
    while (!begun() && !doneA)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // If A has already ended, B would no longer overlap with it, so this is false even when the
    // hand-over did begin. The callers then discard the measurement.
    return begun() && !doneA;
}

// Both printers done with every job; false when one is not within LongWaitMs.
bool bothIdle(const Config &config)
{
    std::int64_t idleNs = 0;
    return waitIdle(config.printer, LongWaitMs, &idleNs) && waitIdle(config.printerB, LongWaitMs, &idleNs);
}

} // namespace

void PrinterLines::Figures::add(const Line &line)
{
    // The times of B become milliseconds here, while A's hand-over stays in seconds, as the report
    // prints them.
    idle.push_back(line.idle * 1000);
    busy.push_back(line.busy * 1000);
    handOver.push_back(line.handOver);
    beforeA += line.beforeA ? 1 : 0;
    // Without a positive idle time there is no ratio, so this list can be shorter than the others.
    if (line.idle > 0)
        ratio.push_back(line.busy / line.idle);
}

PrinterLines::PrinterLines(BenchContext &context)
    : m_ctx(context), m_sizeA(1024 * MiB), m_sizeB(1 * KiB),
      m_runs(context.quick() ? 1 : context.runs())
{
}

void PrinterLines::run()
{
    Report &rep = m_ctx.report();
    rep.line("9. EACH PRINTER ITS OWN LINE: a job of " + sizeText(m_sizeA) + " to printer A ("
             + m_ctx.config().printer + ") and, as soon as its");
    rep.line("   hand-over to CUPS has begun (its client has closed, the spooler's first write has");
    rep.line("   started), a job of " + sizeText(m_sizeB) + " to printer B (" + m_ctx.config().printerB
             + ") on another port: first byte until the service");
    rep.line("   closes B's connection after B's hand-over; reference: the same job to B with A idle");
    rep.line("   (median of " + std::to_string(IdlePerRun) + ", just before), " + std::to_string(m_runs)
             + " run(s).");
    rep.line("   CUPS-only reference, same runs, interleaved: both jobs straight through libcups (no");
    rep.line("   service), B sent once A's document write has begun, and B alone (median of "
             + std::to_string(IdlePerRun) + "); B on a");
    rep.line("   connection kept for the run, as the service keeps one per printer: Create-Job until");
    rep.line("   Send-Document is answered.");
    if (!ready()) {
        rep.line();
        return;
    }
    progress("printer B while printer A takes " + sizeText(m_sizeA));
    // A's two payloads are built once and reused in every run, which takes 2 GiB of memory. They
    // differ in the client number, so the check can tell the service's job from the libcups one.
    const JobsA jobsA{Block(m_sizeA), Block(m_sizeA)};
    fillPayload(jobsA.service.data(), m_sizeA, TagA, 0);
    fillPayload(jobsA.direct.data(), m_sizeA, TagA, 1);
    for (int r = 0; r < m_runs; ++r)
        measureRun(r, jobsA);
    // Puts the service back on a single port, so that later parts do not meet this part's table
    // for two printers.
    m_ctx.serveTable({freePort()});
    report();
}

bool PrinterLines::ready()
{
    Report &rep = m_ctx.report();
    const Config &cfg = m_ctx.config();
    if (cfg.printerB.empty() || !printerExists(cfg.printerB)) {
        rep.line("   skipped: no second printer (--printer-b NAME, a printer of the same scheduler)");
        return false;
    }
    // The service's temporary file; for both of A's jobs, the scheduler's
    // kept copy and the printer's output.
    const std::size_t needed = 5 * m_sizeA + 512 * MiB;
    // The temporary file and the scheduler's files may share a file system, so the smaller free
    // size must hold the whole sum: 5 x 1024 + 512 = 5632 MiB.
    const std::size_t avail = std::min(freeDiskBytes(tempFolder()), freeDiskBytes(cfg.cupsDir));
    if (!m_ctx.roomOnDisk(needed, avail, "   "))
        return false;
    const std::vector<std::uint16_t> ports = freePorts(2);
    if (ports.size() != 2 || !m_ctx.serveTable(ports, {cfg.printer, cfg.printerB})) {
        rep.line("   skipped: the service did not listen on 2 ports");
        // The table may have been changed by the failed attempt, so a single port is served again
        // here too.
        m_ctx.serveTable({freePort()});
        return false;
    }
    m_portA = ports[0];
    m_portB = ports[1];
    return true;
}

const std::vector<char> &PrinterLines::nextJobB()
{
    // The number is the count of jobs before this one, so the first job of a run is 0. The
    // returned reference holds only until the next call, as push_back may move the elements.
    m_jobsB.push_back(makePayload(m_sizeB, m_tagB, static_cast<std::uint32_t>(m_jobsB.size())));
    return m_jobsB.back();
}

double PrinterLines::sendB(std::int64_t *closedNs)
{
    const SendResult sent = sendJob(m_portB, nextJobB().data(), m_sizeB);
    if (closedNs)
        *closedNs = sent.closedNs;
    // -1 marks a failed job, since a real duration is not negative; callers test for >= 0.
    return sent.ok ? seconds(sent.startNs, sent.closedNs) : -1;
}

double PrinterLines::submitB(std::int64_t *answeredNs)
{
    // The session is already open, so the time runs from just before Create-Job and contains no
    // lookup or connecting.
    const DirectTimes t = m_sessionB->submit(nextJobB().data(), m_sizeB);
    if (answeredNs)
        *answeredNs = t.finishedNs;
    return t.ok ? seconds(t.startNs, t.finishedNs) : -1;
}

void PrinterLines::measureRun(int r, const JobsA &jobsA)
{
    // Each run has its own tag, 9100 for the first and 9101 for the second, so B's numbers can
    // begin at 0 again after the list is cleared.
    m_tagB = TagB + static_cast<std::uint32_t>(r);
    m_jobsB.clear();
    const int base = lastJobId();
    // Opened before any timing and kept for the run, so that its cost falls into none of B's
    // figures.
    m_sessionB = std::make_unique<CupsSession>(m_ctx.config().printerB);
    Run run;
    measureIdle(run);
    // Each way in turn goes first, so that neither always meets the
    // writeback of the other's gigabyte.
    auto throughService = [&] { run.service.ok = measureAfterA(jobsA.service, run.service) && run.service.ok; };
    // The measurement stands to the left of && so that it runs even if an idle job failed before.
    // Both ways then always send their jobs, and checkJobs can expect the same set.
    auto throughLibcups = [&] { run.direct.ok = measureAfterDirectA(jobsA.direct, run.direct) && run.direct.ok; };
    if (r % 2 == 0) {
        throughService();
        // The second way must not start while the first one's gigabyte is still printing. If the
        // printers do not become idle in time, only the way that follows is marked as failed.
        run.direct.ok = bothIdle(m_ctx.config()) && run.direct.ok;
        throughLibcups();
    } else {
        throughLibcups();
        run.service.ok = bothIdle(m_ctx.config()) && run.service.ok;
        throughService();
    }
    m_sessionB.reset();
    run.checked = checkJobs(base, jobsA);
    auto ms = [](double s) { return fmtNum(s * 1000, 1) + " ms"; };
    progress("  run " + std::to_string(r + 1) + ": B idle " + ms(run.service.idle) + ", B after A "
             + ms(run.service.busy) + (run.service.beforeA ? ", before A's close" : ", after A's close")
             + "; libcups: B idle " + ms(run.direct.idle) + ", B during A " + ms(run.direct.busy));
    m_results.push_back(run);
}

void PrinterLines::measureIdle(Run &run)
{
    run.service.ok = run.direct.ok = true;
    std::vector<double> service, direct;
    // The two ways alternate job by job, so both medians come from the same stretch of time.
    for (int i = 0; i < IdlePerRun; ++i) {
        service.push_back(sendB());
        direct.push_back(submitB());
        // A failed job puts -1 into the list and could distort the median, but it also clears ok,
        // which keeps that way's figures out of the report.
        run.service.ok = run.service.ok && service.back() >= 0;
        run.direct.ok = run.direct.ok && direct.back() >= 0;
    }
    run.service.idle = statsOf(service).median;
    run.direct.idle = statsOf(direct).median;
}

bool PrinterLines::measureAfterA(const Block &payloadA, Line &line)
{
    ServerChild &server = m_ctx.server();
    // Doubles as the index of A's first write, which writeStart() is asked for below. B's idle
    // jobs must be finished by now, or one of their writes would be taken for A's.
    const std::size_t writesBefore = server.writeCount();
    std::atomic<std::int64_t> sentAt{0};
    std::atomic<bool> doneA{false};
    SendResult sentA;
    // The thread uses locals of this method by reference. The atomics may be read while it runs,
    // but sentA only after join(). doneA is set last, so that the wait also ends if A fails early.
    std::thread clientA([&] {
        SendOptions options;
        options.sentAt = &sentAt;
        sentA = sendJob(m_portA, payloadA.data(), m_sizeA, options);
        doneA = true;
    });
    // A's hand-over has begun once its client has closed its side and the
    // spooler's first write has started (or A has ended without one).
    const bool wasHandingOver = waitHandingOver(
        [&] { return sentAt.load() != 0 && server.writeCount() > writesBefore; }, doneA);
    std::int64_t closedB = 0;
    line.busy = sendB(&closedB);
    clientA.join();
    // A close time of 0 means that B's connection was never seen to close, which must not count as
    // being before A.
    line.beforeA = closedB != 0 && closedB < sentA.closedNs;
    if (wasHandingOver && sentA.ok)
        line.handOver = seconds(server.writeStart(writesBefore), sentA.closedNs);
    // B is sent even if A's hand-over was missed, but its time then does not count.
    return wasHandingOver && sentA.ok && line.busy >= 0;
}

bool PrinterLines::measureAfterDirectA(const Block &payloadA, Line &line)
{
    std::atomic<std::int64_t> writeBegun{0};
    std::atomic<bool> doneA{false};
    DirectTimes submittedA;
    std::thread clientA([&] {
        submittedA = submitDirect(m_ctx.config().printer, payloadA.data(), m_sizeA, &writeBegun);
        doneA = true;
    });
    // There is no spooler in this path, so the start of the document write alone marks A's
    // hand-over.
    const bool wasHandingOver = waitHandingOver([&] { return writeBegun.load() != 0; }, doneA);
    std::int64_t answeredB = 0;
    line.busy = submitB(&answeredB);
    clientA.join();
    line.beforeA = answeredB != 0 && answeredB < submittedA.finishedNs;
    // createdNs is also the moment the write begins, which makes this comparable to the first
    // write to close measured for the service.
    if (wasHandingOver && submittedA.ok)
        line.handOver = seconds(submittedA.createdNs, submittedA.finishedNs);
    return wasHandingOver && submittedA.ok && line.busy >= 0;
}

bool PrinterLines::checkJobs(int base, const JobsA &jobsA)
{
    // Waiting comes first, since jobs still in progress could not be checked properly. After a
    // timeout the check still runs and enters the totals, but the run fails.
    const bool idle = bothIdle(m_ctx.config());
    std::vector<Expected> expected{{TagA, 0, jobsA.service.data(), m_sizeA},
                                   {TagA, 1, jobsA.direct.data(), m_sizeA}};
    // B has 12 jobs in a run: 5 idle ones for each way and one for each during A. Together with
    // A's two that makes 14. The pointers are taken here, after the last nextJobB(), so no later
    // growth of the list can disturb them.
    for (std::size_t i = 0; i < m_jobsB.size(); ++i)
        expected.push_back({m_tagB, static_cast<std::uint32_t>(i), m_jobsB[i].data(), m_sizeB});
    const Verify v = m_ctx.verifyJobs(base, expected, true);
    m_verify.add(v);
    truncateFile(m_ctx.printerOutput());
    truncateFile(m_ctx.printerOutput(m_ctx.config().printerB));
    return idle && v.clean();
}

void PrinterLines::report()
{
    Figures f;
    int failed = 0;
    for (const Run &r : m_results) {
        // A failure of the libcups measurement alone does not exclude the service's figures, but a
        // failed job check excludes the run for both.
        if (r.checked && r.service.ok)
            f.add(r.service);
        else
            ++failed;
    }
    const Stats sIdle = statsOf(f.idle), sBusy = statsOf(f.busy), sRatio = statsOf(f.ratio);
    Report &rep = m_ctx.report();
    rep.line("                                                    median [min..max] (ms)");
    rep.line("   B with A idle (reference)                        " + fmt(sIdle, 1));
    rep.line("   B just after A's hand-over began                 " + fmt(sBusy, 1)
             + "   (target < " + fmtNum(TargetSecs * 1000, 0) + " ms)");
    rep.line("   ratio B after A / B with A idle, run by run      " + fmt(sRatio, 2)
             + "   (target <= " + fmtNum(TargetRatio, 1) + ", within noise)");
    rep.line("   A's hand-over (first write to close, s) " + fmt(statsOf(f.handOver), 2) + "; B closed before A in "
             + std::to_string(f.beforeA) + " of " + std::to_string(f.busy.size()) + " runs");
    reportReference();
    rep.line("   jobs in CUPS: " + m_verify.text() + (failed ? "; FAILED runs (left out): " + std::to_string(failed) : ""));
    rep.line();
    // The slowest B job must stay under the limit, while for the ratio the median is enough; one
    // failed run misses the target. The text spells out 1 s and 2, so it has to change together
    // with TargetSecs and TargetRatio.
    m_ctx.addTarget({"a " + sizeText(m_sizeB) + " job to printer B completes in under 1 s and no slower than with A idle "
                         "(ratio <= 2) while A takes " + sizeText(m_sizeA) + " (part 9)",
                     "B after A max " + fmtNum(sBusy.max, 1) + " ms, ratio " + fmt(sRatio, 2),
                     sBusy.n > 0 && failed == 0 && sBusy.max < TargetSecs * 1000
                         && sRatio.median <= TargetRatio});
}

void PrinterLines::reportReference()
{
    Figures f;
    std::vector<double> overIdle, overBusy, slowdowns;
    int failed = 0;
    for (const Run &r : m_results) {
        if (!r.checked || !r.direct.ok) {
            ++failed;
            continue;
        }
        // Added before the service's figures are looked at, so the libcups rows can cover more
        // runs than the comparisons below.
        f.add(r.direct);
        if (!r.service.ok || r.direct.idle <= 0 || r.direct.busy <= 0 || r.service.idle <= 0)
            continue;
        overIdle.push_back(r.service.idle / r.direct.idle);
        overBusy.push_back(r.service.busy / r.direct.busy);
        // How much more A slows B through the service than through libcups. If B goes from 20 to
        // 30 ms through the service and from 10 to 12 ms via libcups, that is 1.5 / 1.2 = 1.25.
        // Dividing the two slowdowns removes the fixed extra cost factor the service has even when
        // A is idle.
        slowdowns.push_back((r.service.busy / r.service.idle) / (r.direct.busy / r.direct.idle));
    }
    const Stats sOverBusy = statsOf(overBusy), sOverIdle = statsOf(overIdle);
    const Stats sRatio = statsOf(f.ratio), sSlowdowns = statsOf(slowdowns);
    Report &rep = m_ctx.report();
    rep.line("   CUPS-only reference, straight through libcups (Create-Job to Send-Document answered):");
    rep.line("   B via libcups with A idle                        " + fmt(statsOf(f.idle), 1));
    rep.line("   B via libcups during A's hand-over via libcups   " + fmt(statsOf(f.busy), 1));
    rep.line("   ratio libcups B during A / with A idle, by run   " + fmt(sRatio, 2)
             + "   (what CUPS alone makes of A)");
    rep.line("   A's document via libcups (write begun to answered, s) " + fmt(statsOf(f.handOver), 2)
             + "; B answered before A in " + std::to_string(f.beforeA) + " of " + std::to_string(f.busy.size())
             + " runs" + (failed ? "; FAILED runs (left out): " + std::to_string(failed) : ""));
    rep.line("   B through the service / B via libcups, run by run:");
    rep.line("     during A's hand-over                           " + fmt(sOverBusy, 2));
    rep.line("     with A idle                                    " + fmt(sOverIdle, 2));
    rep.line("   slowdown through the service / slowdown via libcups, run by run  " + fmt(sSlowdowns, 2));
    // The three comparison lists grow together, so one count stands for all of them. Without an
    // entry there are no medians to put into the closing sentence.
    if (sOverBusy.n == 0) {
        rep.line("   against the CUPS-only reference: no run to compare");
        return;
    }
    rep.line("   against the CUPS-only reference: during A's hand-over, B through the service takes "
             + fmtNum(sOverBusy.median, 2) + " x");
    rep.line("   B straight through libcups (" + fmtNum(sOverIdle.median, 2) + " x with A idle); CUPS alone slows B by "
             + fmtNum(sRatio.median, 2) + " x, the");
    rep.line("   service's slowdown is " + fmtNum(sSlowdowns.median, 2) + " x CUPS's (medians of run-by-run ratios, "
             + std::to_string(sOverBusy.n) + " runs).");
}

} // namespace bench
