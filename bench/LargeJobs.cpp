/*
 * Measures how long large jobs take and how much memory the service process needs for them. First
 * one very large payload goes alternately through the service and through lp; then eight clients
 * send theirs either together or one after another. Each batch yields a Batch record, stored under
 * its mode in m_results, and stat() and ratio() later draw their figures from there. Batches are
 * stored in rounds of one per mode, which is what lets ratio() pair them by index. Either half is
 * skipped when the disk has too little room.
 */
#include "LargeJobs.h"

#include "CupsTools.h"

#include <algorithm>

#include <unistd.h>

namespace bench {

namespace {

// Also sets the disk space asked for: 9 job sizes plus 512 MiB, which is 2816 MiB for jobs of 256
// MiB.
constexpr int AtOnceClients = 8;

} // namespace

void LargeJobs::run()
{
    Report &rep = m_ctx.report();
    rep.line("7. LARGE JOBS AND MEMORY: peak resident memory (VmHWM) of the service process (server");
    rep.line("   child), set back to its VmRSS before each measurement (/proc/PID/clear_refs); the");
    rep.line("   child is not restarted, so 'VmRSS before' is what it kept from earlier jobs.");
    largeOne();
    largeAtOnce();
    rep.line();
}

void LargeJobs::largeOne()
{
    const std::size_t size = m_ctx.quick() ? 256 * MiB : 2048 * MiB;
    // At most three runs, however many the bench was asked for, since each one moves up to 2 GiB
    // twice.
    const int runs = m_ctx.quick() ? 1 : std::min(m_ctx.runs(), 3);
    // The job file for lp, the scheduler's kept copy and the printer's output.
    const std::size_t needed = 3 * size + 512 * MiB;
    // The job file is written to the current directory and the kept copies go below cupsDir. The
    // smaller of the two free sizes must hold the whole sum, 6656 MiB for a 2 GiB job, so the
    // check also holds when both are on one file system.
    const std::size_t avail = std::min(freeDiskBytes("."), freeDiskBytes(m_ctx.config().cupsDir));
    m_ctx.report().line("   one job of " + sizeText(size) + ", " + std::to_string(runs)
                        + " run(s): first byte sent (or lp started) until completed in CUPS (s)");
    if (!m_ctx.roomOnDisk(needed, avail, "     "))
        return;
    progress("one large job of " + sizeText(size));
    Block payload(size);
    fillPayload(payload.data(), size, 6000, 0);
    // The tag 6000 and client 0 must match those given to fillPayload, and the payload must
    // outlive this, since it holds a pointer to the data.
    const Expected expected{6000, 0, payload.data(), size};
    const std::string file = "job-large.bin";
    writeWholeFile(file, payload.data(), size);
    // Each round adds one sample to both lists, so equal indexes belong to the same round. The
    // run-by-run ratio in reportLargeOne depends on that.
    std::vector<Sample> svc, lp;
    for (int r = 0; r < runs; ++r) {
        // The order changes from round to round, so that neither way always runs on a disk and
        // cache the other has just filled.
        if (r % 2 == 0) {
            svc.push_back(m_ctx.runService(payload.data(), size, expected));
            lp.push_back(m_ctx.runLp(file, expected));
        } else {
            lp.push_back(m_ctx.runLp(file, expected));
            svc.push_back(m_ctx.runService(payload.data(), size, expected));
        }
    }
    ::unlink(file.c_str());
    // Gives back the disk space of the printer's output before the next part checks for room.
    truncateFile(m_ctx.printerOutput());
    reportLargeOne(size, svc, lp);
}

void LargeJobs::reportLargeOne(std::size_t size, const std::vector<Sample> &svc,
                               const std::vector<Sample> &lp)
{
    Report &rep = m_ctx.report();
    // The rate comes from the median time: 2048 MiB in a median of 16 s is shown as 128.0 MiB/s.
    auto row = [&](const std::string &label, const Stats &t) {
        rep.line("     " + pad(label, 56) + pad(fmt(t), 26) + fmtNum(mibPerSecond(size, t.median), 1)
                 + " MiB/s");
    };
    row("service: end to end (to completed in CUPS)", over(svc, totalOf));
    row("lp -o raw FILE (process start to completed)", over(lp, totalOf));
    if (failures(svc) + failures(lp) > 0)
        rep.line("     FAILED runs (left out): service:" + std::to_string(failures(svc)) + " lp:"
                 + std::to_string(failures(lp)));
    rep.line("     ratio service end to end / lp -o raw, run by run   " + fmt(paired(svc, lp, totalOf, totalOf)));
    // Memory is kept in bytes in the samples and turned into MiB only for printing. The last
    // figure divides the peak by the job size, so about 1 means the process held one whole copy of
    // the job at its peak.
    const Stats peak = over(svc, [](const Sample &x) { return x.peak; });
    const Stats before = over(svc, [](const Sample &x) { return x.before; });
    rep.line("     service VmRSS before " + fmtNum(before.median / MiB, 1) + " MiB, VmHWM during the job "
             + fmt(inMiB(peak), 1) + " MiB; VmHWM / job size "
             + fmt(over(svc, [size](const Sample &x) { return x.peak / static_cast<double>(size); }), 2));
}

void LargeJobs::largeAtOnce()
{
    const std::size_t size = m_ctx.quick() ? 32 * MiB : 256 * MiB;
    const int runs = m_ctx.quick() ? 1 : std::min(m_ctx.runs(), 3);
    // The scheduler's kept copies of every job of a batch and the printer's output.
    const std::size_t needed = (AtOnceClients + 1) * size + 512 * MiB;
    m_ctx.report().line("   " + std::to_string(AtOnceClients) + " clients x " + sizeText(size)
                        + " on one port, " + std::to_string(runs)
                        + " run(s); total: first byte until all completed in CUPS");
    if (!m_ctx.roomOnDisk(needed, freeDiskBytes(m_ctx.config().cupsDir), "     "))
        return;
    progress(std::to_string(AtOnceClients) + " clients of " + sizeText(size));
    std::vector<std::unique_ptr<Block>> payloads;
    std::vector<Expected> expected;
    // Client i has its own block, tagged with i, and its entry at index i of expected. The entries
    // point into the blocks, so payloads must stay alive until the last batch is verified.
    for (int i = 0; i < AtOnceClients; ++i) {
        payloads.push_back(std::make_unique<Block>(size));
        fillPayload(payloads.back()->data(), size, 6100, static_cast<std::uint32_t>(i));
        expected.push_back({6100, static_cast<std::uint32_t>(i), payloads.back()->data(), size});
    }
    Verify all;
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 2; ++k) {
            // Round 0 starts with all at once and round 1 with one by one, and so on in turn. Both
            // modes run once per round, so m_results[true][r] and m_results[false][r] are from the
            // same round.
            const bool atOnce = (k + r) % 2 == 0;
            m_results[atOnce].push_back(measureBatch(atOnce, payloads, expected, all));
        }
    }
    reportAtOnce(size, all);
}

LargeJobs::Batch LargeJobs::measureBatch(bool atOnce,
                                         const std::vector<std::unique_ptr<Block>> &payloads,
                                         const std::vector<Expected> &expected, Verify &all)
{
    ServerChild &server = m_ctx.server();
    // Taken before anything is sent, to tell verifyJobs where this batch's job ids begin.
    const int base = lastJobId();
    Batch b;
    // The peak is set back first, so that what an earlier batch reached does not count as this
    // one's.
    resetPeakResident(server.pidText());
    b.before = static_cast<double>(residentBytes(server.pidText()));
    SendOptions options;
    options.maxResends = 20;
    std::vector<JobToSend> jobs;
    for (const auto &p : payloads)
        jobs.push_back({m_ctx.servedPort(), p->data(), p->size()});
    std::int64_t t0 = 0;
    const std::vector<SendResult> sent = atOnce ? sendAtOnce(jobs, options, &t0)
                                                : sendOneByOne(jobs, options, &t0);
    // waitIdle writes the time only when it succeeds. Starting from t0 makes the total 0 after a
    // timeout, and b.ok is then false, which keeps the batch out of the statistics.
    std::int64_t idle = t0;
    b.ok = waitIdle(m_ctx.config().printer, LongWaitMs, &idle);
    b.total = seconds(t0, idle);
    // Read once the queue is empty, so the peak covers the hand-over to CUPS as well as the
    // receiving.
    b.peak = static_cast<double>(peakResidentBytes(server.pidText()));
    for (const SendResult &x : sent) {
        b.ok = b.ok && x.ok;
        b.resets += x.resets;
        // A client that failed may have no usable connect time, so it does not count towards the
        // slowest connect; its resets do count.
        if (x.ok)
            b.maxConnect = std::max(b.maxConnect, seconds(x.startNs, x.connectedNs));
    }
    const Verify v = m_ctx.verifyJobs(base, expected, true);
    all.add(v);
    // A batch counts only if the queue ran empty in time, every client succeeded and the jobs
    // found in CUPS match the expected ones.
    b.ok = b.ok && v.clean();
    // Only after the verification. The next batch starts with an empty output file and its space
    // free again.
    truncateFile(m_ctx.printerOutput());
    progress(std::string("  ") + (atOnce ? "at once" : "one by one") + ": " + fmtNum(b.total, 2)
             + " s, VmHWM " + fmtNum(b.peak / MiB, 1) + " MiB, " + v.text());
    return b;
}

Stats LargeJobs::stat(bool atOnce, const BatchValue &f)
{
    std::vector<double> x;
    for (const Batch &b : m_results[atOnce])
        if (b.ok)
            x.push_back(f(b));
    return statsOf(x);
}

// Divides within a round and summarizes the quotients, rather than dividing two medians, so that
// slow drift of the machine cancels out. With totals of 12 s at once and 10 s one by one, the
// round gives 1.2. A round in which either batch failed is left out whole, and the test of f(b)
// avoids a division by zero.
Stats LargeJobs::ratio(const BatchValue &f)
{
    std::vector<double> x;
    for (std::size_t i = 0; i < m_results[true].size() && i < m_results[false].size(); ++i) {
        const Batch &a = m_results[true][i], &b = m_results[false][i];
        if (a.ok && b.ok && f(b) > 0)
            x.push_back(f(a) / f(b));
    }
    return statsOf(x);
}

void LargeJobs::reportAtOnce(std::size_t size, const Verify &all)
{
    Report &rep = m_ctx.report();
    const auto total = [](const Batch &b) { return b.total; };
    const auto peakMiB = [](const Batch &b) { return b.peak / MiB; };
    // Relative to one client's job, not to the whole batch: a peak of 512 MiB with jobs of 256 MiB
    // gives 2.
    const auto perJob = [size](const Batch &b) { return b.peak / static_cast<double>(size); };
    rep.line("                                                    total (s)             VmHWM (MiB)               VmHWM / job size");
    for (const bool atOnce : {true, false}) {
        const std::string label = atOnce ? "all at once" : "one by one (reference)";
        rep.line("     " + pad(label, 43) + pad(fmt(stat(atOnce, total), 2), 22)
                 + pad(fmt(stat(atOnce, peakMiB), 1), 26) + fmt(stat(atOnce, perJob), 2));
    }
    // Counts batches of both modes, so one round can add two.
    int failed = 0;
    for (const auto &[key, batches] : m_results)
        for (const Batch &b : batches)
            failed += b.ok ? 0 : 1;
    rep.line("     ratios all at once / one by one, run by run: total " + fmt(ratio(total), 2)
             + ", VmHWM " + fmt(ratio(peakMiB), 2));
    rep.line("     all at once: VmRSS before " + fmtNum(stat(true, [](const Batch &b) { return b.before; }).median / MiB, 1)
             + " MiB, slowest connect " + fmt(stat(true, [](const Batch &b) { return b.maxConnect; }), 2)
             + " s, resets " + fmt(stat(true, [](const Batch &b) { return double(b.resets); }), 0));
    rep.line("     jobs in CUPS: " + all.text() + (failed ? "; FAILED batches (left out): " + std::to_string(failed) : ""));
}

} // namespace bench
