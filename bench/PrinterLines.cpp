#include "PrinterLines.h"

#include "CupsTools.h"

#include <atomic>
#include <thread>

namespace bench {

namespace {

constexpr int IdlePerRun = 5;
constexpr double TargetSecs = 1.0;
// "No slower than with A idle", within the noise of a shared 2-core machine
// (as for the status page, part 6).
constexpr double TargetRatio = 2.0;
constexpr std::uint32_t TagA = 9000, TagB = 9100;

} // namespace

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
    if (!ready()) {
        rep.line();
        return;
    }
    progress("printer B while printer A takes " + sizeText(m_sizeA));
    Block payloadA(m_sizeA);
    fillPayload(payloadA.data(), m_sizeA, TagA, 0);
    for (int r = 0; r < m_runs; ++r)
        measureRun(r, payloadA);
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
    // The service's temporary file, the scheduler's kept copy, the printer's output.
    const std::size_t needed = 3 * m_sizeA + 512 * MiB;
    const std::size_t avail = std::min(freeDiskBytes(tempFolder()), freeDiskBytes(cfg.cupsDir));
    if (!m_ctx.roomOnDisk(needed, avail, "   "))
        return false;
    const std::vector<std::uint16_t> ports = freePorts(2);
    if (ports.size() != 2 || !m_ctx.serveTable(ports, {cfg.printer, cfg.printerB})) {
        rep.line("   skipped: the service did not listen on 2 ports");
        m_ctx.serveTable({freePort()});
        return false;
    }
    m_portA = ports[0];
    m_portB = ports[1];
    return true;
}

double PrinterLines::sendB(std::int64_t *closedNs)
{
    m_jobsB.push_back(makePayload(m_sizeB, m_tagB, static_cast<std::uint32_t>(m_jobsB.size())));
    const SendResult sent = sendJob(m_portB, m_jobsB.back().data(), m_sizeB);
    if (closedNs)
        *closedNs = sent.closedNs;
    return sent.ok ? seconds(sent.startNs, sent.closedNs) : -1;
}

void PrinterLines::measureRun(int r, const Block &payloadA)
{
    m_tagB = TagB + static_cast<std::uint32_t>(r);
    m_jobsB.clear();
    const int base = lastJobId();
    Run run;
    run.ok = measureIdle(run);
    run.ok = measureAfterA(payloadA, run) && run.ok;
    run.ok = checkJobs(base, payloadA) && run.ok;
    progress("  run " + std::to_string(r + 1) + ": B idle " + fmtNum(run.idle * 1000, 1) + " ms, B after A "
             + fmtNum(run.busy * 1000, 1) + " ms" + (run.beforeA ? ", before A's close" : ", after A's close"));
    m_results.push_back(run);
}

bool PrinterLines::measureIdle(Run &run)
{
    bool ok = true;
    std::vector<double> idle;
    for (int i = 0; i < IdlePerRun; ++i) {
        const double t = sendB();
        ok = ok && t >= 0;
        idle.push_back(t);
    }
    run.idle = statsOf(idle).median;
    return ok;
}

bool PrinterLines::measureAfterA(const Block &payloadA, Run &run)
{
    ServerChild &server = m_ctx.server();
    const std::size_t writesBefore = server.writeCount();
    std::atomic<std::int64_t> sentAt{0};
    std::atomic<bool> doneA{false};
    SendResult sentA;
    std::thread clientA([&] {
        SendOptions options;
        options.sentAt = &sentAt;
        sentA = sendJob(m_portA, payloadA.data(), m_sizeA, options);
        doneA = true;
    });
    // A's hand-over has begun once its client has closed its side and the
    // spooler's first write has started (or A has ended without one).
    auto handingOver = [&] { return sentAt.load() != 0 && server.writeCount() > writesBefore; };
    while (!handingOver() && !doneA)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const bool wasHandingOver = handingOver() && !doneA;
    std::int64_t closedB = 0;
    run.busy = sendB(&closedB);
    clientA.join();
    run.beforeA = closedB != 0 && closedB < sentA.closedNs;
    if (wasHandingOver && sentA.ok)
        run.handOver = seconds(server.writeStart(writesBefore), sentA.closedNs);
    return wasHandingOver && sentA.ok && run.busy >= 0;
}

bool PrinterLines::checkJobs(int base, const Block &payloadA)
{
    std::int64_t idleNs = 0;
    const bool idle = waitIdle(m_ctx.config().printer, LongWaitMs, &idleNs)
        && waitIdle(m_ctx.config().printerB, LongWaitMs, &idleNs);
    std::vector<Expected> expected{{TagA, 0, payloadA.data(), m_sizeA}};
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
    std::vector<double> idle, busy, ratio, handOver;
    int failed = 0, beforeA = 0;
    for (const Run &r : m_results) {
        if (!r.ok) {
            ++failed;
            continue;
        }
        idle.push_back(r.idle * 1000);
        busy.push_back(r.busy * 1000);
        handOver.push_back(r.handOver);
        beforeA += r.beforeA ? 1 : 0;
        if (r.idle > 0)
            ratio.push_back(r.busy / r.idle);
    }
    const Stats sIdle = statsOf(idle), sBusy = statsOf(busy), sRatio = statsOf(ratio);
    Report &rep = m_ctx.report();
    rep.line("                                                    median [min..max] (ms)");
    rep.line("   B with A idle (reference)                        " + fmt(sIdle, 1));
    rep.line("   B just after A's hand-over began                 " + fmt(sBusy, 1)
             + "   (target < " + fmtNum(TargetSecs * 1000, 0) + " ms)");
    rep.line("   ratio B after A / B with A idle, run by run      " + fmt(sRatio, 2)
             + "   (target <= " + fmtNum(TargetRatio, 1) + ", within noise)");
    rep.line("   A's hand-over (first write to close, s) " + fmt(statsOf(handOver), 2) + "; B closed before A in "
             + std::to_string(beforeA) + " of " + std::to_string(busy.size()) + " runs");
    rep.line("   jobs in CUPS: " + m_verify.text() + (failed ? "; FAILED runs (left out): " + std::to_string(failed) : ""));
    rep.line();
    m_ctx.addTarget({"a " + sizeText(m_sizeB) + " job to printer B completes in under 1 s and no slower than with A idle "
                         "(ratio <= 2) while A takes " + sizeText(m_sizeA) + " (part 9)",
                     "B after A max " + fmtNum(sBusy.max, 1) + " ms, ratio " + fmt(sRatio, 2),
                     sBusy.n > 0 && failed == 0 && sBusy.max < TargetSecs * 1000
                         && sRatio.median <= TargetRatio});
}

} // namespace bench
