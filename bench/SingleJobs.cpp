/*
 * Times one job at a time, for a list of sizes, by each available way of printing, and compares
 * the service with the others. For each size one payload is filled and also written to a file,
 * every method sends it once per run, and the samples, keyed by method name, feed the report, the
 * data file and the targets. The p910nd server has to be started before the method list is made,
 * since its port decides whether it takes part. The data file must be open before the first size
 * is measured.
 */
#include "SingleJobs.h"

#include <unistd.h>

namespace bench {

void SingleJobs::run()
{
    if (m_ctx.config().p910nd)
        m_p910nd.start();
    m_methods = {"loopback", "loopback-pretouched", "service", "lp", "libcups"};
    // Port 0 means that p910nd is not running, whether it was not configured or did not start; it
    // is then left out of the methods and of the report rows.
    if (m_p910nd.port())
        m_methods.push_back("p910nd");

    Report &rep = m_ctx.report();
    rep.line("1. ONE JOB: first byte sent (or lp started) until the job is completed in CUPS");
    rep.line("   Times in seconds, median [min..max] of " + std::to_string(m_ctx.runs())
             + " runs; ratios are taken run by run (methods interleaved, order rotated).");
    m_dat.open(m_ctx.config().dataFile, std::ios::trunc);
    m_dat << "# size_MiB loopback loopback_pretouched service service_receive lp libcups p910nd"
             "  (MiB/s, medians)\n";
    const std::vector<std::size_t> all = sizes();
    // The last size in the list, whatever its order, also gets the large-job and memory targets.
    for (std::size_t si = 0; si < all.size(); ++si)
        measureSize(si, all[si], si + 1 == all.size());
    rep.line();
    m_p910nd.stop();
}

std::vector<std::size_t> SingleJobs::sizes() const
{
    const Config &cfg = m_ctx.config();
    // Sizes given in the configuration replace both built-in lists, also in quick mode.
    if (!cfg.sizesMiB.empty()) {
        std::vector<std::size_t> sizes;
        for (std::size_t mib : cfg.sizesMiB)
            sizes.push_back(mib * MiB);
        return sizes;
    }
    return cfg.quick ? std::vector<std::size_t>{1 * MiB, 16 * MiB, 64 * MiB}
                     : std::vector<std::size_t>{1 * MiB, 64 * MiB, 256 * MiB, 512 * MiB};
}

void SingleJobs::measureSize(std::size_t index, std::size_t size, bool last)
{
    // Each size has its own tag, 1000 for the first and 1001 for the next, used both to fill the
    // payload and to describe the job expected.
    const auto tagRun = static_cast<std::uint32_t>(1000 + index);
    progress("one job of " + sizeText(size));
    Block payload(size);
    fillPayload(payload.data(), size, tagRun, 0);
    const Expected expected{tagRun, 0, payload.data(), size};
    const std::string file = "job-" + std::to_string(size / MiB) + "MiB.bin";
    // lp reads the job from disk, so the file is written before the timing starts and stays until
    // the last run is over.
    writeWholeFile(file, payload.data(), size);
    Samples samples = measure(payload, file, expected);
    ::unlink(file.c_str());

    reportTimes(size, samples);
    reportRatios(samples);
    reportPhases(samples);
    noteMemory(size, samples["service"]);
    writeData(size, samples);
    addTargets(size, samples, last);
}

SingleJobs::Samples SingleJobs::measure(const Block &payload, const std::string &file,
                                        const Expected &expected)
{
    Samples samples;
    for (int r = 0; r < m_ctx.runs(); ++r) {
        for (std::size_t k = 0; k < m_methods.size(); ++k) {
            // Each run starts one method later, so that the places change from run to run. With
            // five methods run 0 begins with loopback; run 1 begins with loopback-pretouched and
            // ends with loopback.
            const std::string &m = m_methods[(k + static_cast<std::size_t>(r)) % m_methods.size()];
            // Failed runs are stored too, which keeps index r the same run in every method's list,
            // as paired needs.
            samples[m].push_back(runMethod(m, payload, file, expected));
        }
    }
    return samples;
}

Sample SingleJobs::runMethod(const std::string &m, const Block &payload, const std::string &file,
                             const Expected &expected)
{
    const std::size_t size = payload.size();
    if (m == "loopback")
        return m_ctx.runLoopback(MemoryReceiver::Mode::Grow, payload.data(), size);
    if (m == "loopback-pretouched")
        return m_ctx.runLoopback(MemoryReceiver::Mode::Prefaulted, payload.data(), size);
    if (m == "service")
        return m_ctx.runService(payload.data(), size, expected);
    if (m == "lp")
        return m_ctx.runLp(file, expected);
    if (m == "libcups")
        return m_ctx.runLibcups(payload.data(), size, expected);
    if (m == "p910nd")
        return m_p910nd.run(payload.data(), size);
    // An unknown name gives a sample with ok false, which counts as a failed run.
    return {};
}

void SingleJobs::reportTimes(std::size_t size, Samples &samples)
{
    Report &rep = m_ctx.report();
    rep.line();
    rep.line("-- " + sizeText(size) + " --");
    auto row = [&](const std::string &label, const Stats &t) {
        // The speed is derived from the median time; it is not a median of speeds.
        rep.line("   " + pad(label, 58) + pad(fmt(t), 26) + fmtNum(mibPerSecond(size, t.median), 1)
                 + " MiB/s");
    };
    row("loopback limit: plain C++ receiver, realloc'd memory", over(samples["loopback"], totalOf));
    row("loopback, receiver with pre-touched memory", over(samples["loopback-pretouched"], totalOf));
    row("service: receive (to the spooler call)", over(samples["service"], partOf));
    row("service: end to end (to completed in CUPS)", over(samples["service"], totalOf));
    row("lp -o raw FILE (process start to completed)", over(samples["lp"], totalOf));
    row("libcups direct from memory (to completed)", over(samples["libcups"], totalOf));
    if (m_p910nd.port())
        row("p910nd (first byte to written and closed)", over(samples["p910nd"], totalOf));
    std::string failed;
    for (const auto &[m, v] : samples)
        if (failures(v) > 0)
            failed += " " + m + ":" + std::to_string(failures(v));
    if (!failed.empty())
        rep.line("   FAILED runs (left out):" + failed);
}

void SingleJobs::reportRatios(Samples &samples)
{
    Report &rep = m_ctx.report();
    // Indexing adds an empty list for a method that did not run, which is why samples is not
    // const.
    auto &svc = samples["service"];
    auto &p9 = samples["p910nd"];
    rep.line("   ratios (time / reference time):");
    rep.line("     service end to end / lp -o raw              " + fmt(paired(svc, samples["lp"], totalOf, totalOf)));
    rep.line("     service end to end / libcups direct         " + fmt(paired(svc, samples["libcups"], totalOf, totalOf)));
    if (m_p910nd.port()) {
        rep.line("     service end to end / p910nd                 " + fmt(paired(svc, p9, totalOf, totalOf)));
        rep.line("     service receive / p910nd                    " + fmt(paired(svc, p9, partOf, totalOf)));
    }
    // Receive throughput relative to the loopback limit: limit time / our time.
    rep.line("   receive speed as a share of the loopback limit (limit time / receive time):");
    // The limit's time is on top, so more is better here, unlike in the ratios above: 0.4 s on
    // loopback and 0.5 s to receive give 0.8.
    rep.line("     vs plain receiver (realloc'd memory)        " + fmt(paired(samples["loopback"], svc, totalOf, partOf)));
    rep.line("     vs receiver with pre-touched memory         " + fmt(paired(samples["loopback-pretouched"], svc, totalOf, partOf)));
}

void SingleJobs::reportPhases(Samples &samples)
{
    auto phase = [&](const std::string &m, std::size_t i) {
        // Each phase has its own median over the successful runs, so the phases need not add up to
        // the median total.
        return fmtNum(over(samples[m], [i](const Sample &s) { return s.phase[i]; }).median, 3);
    };
    Report &rep = m_ctx.report();
    rep.line("   phases (medians, s):");
    rep.line("     service: receive " + phase("service", 0) + ", open printer " + phase("service", 1)
             + ", create job+start doc " + phase("service", 2) + ", write " + phase("service", 3)
             + ", finish " + phase("service", 4) + ", CUPS after queued " + phase("service", 5));
    rep.line("     libcups: open " + phase("libcups", 1) + ", create job+start doc " + phase("libcups", 2)
             + ", write " + phase("libcups", 3) + ", finish " + phase("libcups", 4)
             + ", CUPS after queued " + phase("libcups", 5));
    // For lp, phase 0 holds the lp process and phase 5 the wait after it; the phases between are
    // not reported.
    rep.line("     lp:      lp process " + phase("lp", 0) + ", CUPS after lp ended " + phase("lp", 5));
}

namespace {

double memoryLimit(std::size_t size)
{
    // A 64 MiB job may take 130 MiB. The fixed 50 MiB matters most for small jobs: 1 MiB gets a
    // limit of 51.25 MiB.
    return 1.25 * static_cast<double>(size) + 50.0 * MiB;
}

} // namespace

void SingleJobs::noteMemory(std::size_t size, const std::vector<Sample> &svc)
{
    const Stats peak = over(svc, [](const Sample &s) { return s.peak; });
    const Stats before = over(svc, [](const Sample &s) { return s.before; });
    const Stats peakRatio = over(svc, [size](const Sample &s) { return s.peak / static_cast<double>(size); });
    // The peak includes what the process held before the job; the growth takes that off.
    const Stats growRatio = over(svc, [size](const Sample &s) {
        return (s.peak - s.before) / static_cast<double>(size);
    });
    const double limit = memoryLimit(size);
    m_ctx.memoryLines().push_back(
        "   " + sizeText(size) + ": VmRSS before " + fmtNum(before.median / MiB, 1)
        + " MiB, VmHWM during the job " + fmt(inMiB(peak), 1) + " MiB; VmHWM / job size "
        + fmt(peakRatio, 2) + ", growth / job size " + fmt(growRatio, 2)
        + "; limit 1.25 x size + 50 MiB = " + fmtNum(limit / MiB, 1) + " MiB");
}

void SingleJobs::writeData(std::size_t size, Samples &samples)
{
    auto rate = [&](const std::string &m, const SampleValue &f) {
        return mibPerSecond(size, over(samples[m], f).median);
    };
    m_dat << size / MiB;
    m_dat << ' ' << rate("loopback", totalOf) << ' ' << rate("loopback-pretouched", totalOf);
    m_dat << ' ' << rate("service", totalOf) << ' ' << rate("service", partOf);
    m_dat << ' ' << rate("lp", totalOf) << ' ' << rate("libcups", totalOf);
    // NaN keeps the eighth column in place when p910nd did not run.
    m_dat << ' ' << (m_p910nd.port() ? std::to_string(rate("p910nd", totalOf)) : "NaN");
    m_dat << '\n';
}

void SingleJobs::addTargets(std::size_t size, Samples &samples, bool last)
{
    auto &svc = samples["service"];
    const Stats recvVsLoop = paired(samples["loopback"], svc, totalOf, partOf);
    const Stats recvVsPre = paired(samples["loopback-pretouched"], svc, totalOf, partOf);
    // Receive speed is a target at each size; n > 0 keeps it unmet when no run finished with both
    // methods.
    m_ctx.addTarget({"receive >= 0.8 x loopback limit (" + sizeText(size) + ")",
                     fmt(recvVsLoop, 2) + " (vs pre-touched " + fmt(recvVsPre, 2) + ")",
                     recvVsLoop.n > 0 && recvVsLoop.median >= 0.8});
    if (!last)
        return;
    const Stats vsLp = paired(svc, samples["lp"], totalOf, totalOf);
    const Stats vsLib = paired(svc, samples["libcups"], totalOf, totalOf);
    // Here the service's time is on top, so the ratio has to stay at or below 1: 2.0 s against 2.5
    // s for lp gives 0.8 and is met. The libcups ratio is shown for comparison only.
    m_ctx.addTarget({"large job completed no slower than lp -o raw (" + sizeText(size)
                         + "), ratio <= 1.0",
                     fmt(vsLp, 2) + " (vs libcups direct " + fmt(vsLib, 2) + ")",
                     vsLp.n > 0 && vsLp.median <= 1.0});
    const Stats peak = over(svc, [](const Sample &s) { return s.peak; });
    const double limit = memoryLimit(size);
    // Judged by the worst run, not the median: a single 512 MiB job that peaks above 690 MiB
    // misses the target.
    m_ctx.addTarget({"peak memory <= 1.25 x job size + 50 MiB (" + sizeText(size) + ")",
                     fmtNum(peak.max / MiB, 1) + " MiB max of runs vs limit "
                         + fmtNum(limit / MiB, 1) + " MiB",
                     peak.n > 0 && peak.max <= limit});
}

} // namespace bench
