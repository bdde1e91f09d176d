#include "Bench.h"

#include "BenchUtil.h"
#include "CupsTools.h"
#include "ServerChild.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <latch>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {
namespace {

constexpr int LongWaitMs = 600000;

std::string pad(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

double mibPerSecond(std::size_t bytes, double secs)
{
    return secs > 0 ? static_cast<double>(bytes) / static_cast<double>(MiB) / secs : 0;
}

class Report
{
public:
    explicit Report(const std::string &path) : m_out(path, std::ios::trunc) {}
    void line(const std::string &text = {})
    {
        m_out << text << '\n';
        m_out.flush();
        std::cout << text << std::endl;
    }

private:
    std::ofstream m_out;
};

void progress(const std::string &text)
{
    std::fprintf(stderr, "vellomar_bench: %s\n", text.c_str());
}

// What the spooler holds for a batch of jobs, compared with what was sent.
struct Verify
{
    int expected = 0;
    int jobs = 0;       // jobs the scheduler created for the batch
    int intact = 0;     // completed, and the kept job file equals what was sent
    int altered = 0;    // a job file that differs from every job sent
    int missing = 0;    // sent, but no intact job carries it
    int duplicated = 0; // carried by more than one job
    int unfinished = 0; // jobs not in the state "completed"

    void add(const Verify &v)
    {
        expected += v.expected;
        jobs += v.jobs;
        intact += v.intact;
        altered += v.altered;
        missing += v.missing;
        duplicated += v.duplicated;
        unfinished += v.unfinished;
    }
    bool clean() const
    {
        return intact == expected && jobs == expected && altered == 0 && missing == 0
            && duplicated == 0 && unfinished == 0;
    }
    std::string text() const
    {
        return std::to_string(intact) + "/" + std::to_string(expected) + " intact, "
            + std::to_string(jobs) + " jobs, " + std::to_string(missing) + " lost, "
            + std::to_string(altered) + " altered, " + std::to_string(duplicated)
            + " duplicated, " + std::to_string(unfinished) + " not completed";
    }
};

struct Expected
{
    std::uint32_t run = 0, client = 0;
    const char *data = nullptr;
    std::size_t size = 0;
};

// One measurement of one job.
struct Sample
{
    bool ok = false;
    double total = 0; // first byte (or process start) to completed
    double part = 0;  // the service: receive; lp: the lp process; libcups: until queued
    std::array<double, 6> phase{};
    double peak = 0, before = 0; // the service child's VmHWM during, VmRSS before (bytes)
};

// Ratios of two methods over the runs they both finished, run by run.
Stats paired(const std::vector<Sample> &a, const std::vector<Sample> &b,
             const std::function<double(const Sample &)> &fa,
             const std::function<double(const Sample &)> &fb)
{
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i].ok && b[i].ok && fb(b[i]) > 0)
            r.push_back(fa(a[i]) / fb(b[i]));
    }
    return statsOf(r);
}

Stats over(const std::vector<Sample> &s, const std::function<double(const Sample &)> &f)
{
    std::vector<double> v;
    for (const Sample &x : s)
        if (x.ok)
            v.push_back(f(x));
    return statsOf(v);
}

int failures(const std::vector<Sample> &s)
{
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](const Sample &x) { return !x.ok; }));
}

double totalOf(const Sample &s) { return s.total; }
double partOf(const Sample &s) { return s.part; }

struct Target
{
    std::string what;
    std::string measured;
    bool met = false;
};

class Bench
{
public:
    explicit Bench(const Config &config)
        : m_cfg(config), m_rep(config.reportFile),
          m_runs(config.runs > 0 ? config.runs : (config.quick ? 3 : 5))
    {
    }
    int run();

private:
    bool wants(const std::string &part) const;
    bool serveTable(const std::vector<std::uint16_t> &ports);
    bool startP910nd();
    void stopP910nd();
    // Checks the jobs after baseId against what was sent; counted towards the
    // "no job lost or altered" target when `counted`.
    Verify verifyJobs(int baseId, const std::vector<Expected> &expected, bool deleteFiles,
                      bool counted = true);
    Sample waitAndCheck(Sample s, int baseId, std::int64_t startNs, std::int64_t queuedNs,
                        const Expected &expected);

    Sample runLoopback(MemoryReceiver::Mode mode, const char *data, std::size_t size);
    Sample runService(const char *data, std::size_t size, const Expected &expected);
    Sample runLp(const std::string &file, const Expected &expected);
    Sample runLibcups(const char *data, std::size_t size, const Expected &expected);
    Sample runP910nd(const char *data, std::size_t size);

    void singleJobs();
    void smallJobs();
    void burst();
    void startup();
    void statusPage();
    void largeJobs();
    void largeOne();
    void largeAtOnce();
    void profile();
    void targets();

    Config m_cfg;
    Report m_rep;
    int m_runs;
    ServerChild m_server;
    std::vector<std::uint16_t> m_servedPorts;
    int m_p9pid = -1;
    std::uint16_t m_p9port = 0;
    std::string m_p9file;
    Verify m_total;
    std::vector<Target> m_targets;
    std::vector<std::string> m_memory;
    int m_naiveLost = 0, m_naiveSent = 0;
};

bool Bench::wants(const std::string &part) const
{
    if (m_cfg.only.empty())
        return part != "profile";
    return ("," + m_cfg.only + ",").find("," + part + ",") != std::string::npos;
}

bool Bench::serveTable(const std::vector<std::uint16_t> &ports)
{
    m_server.command("stop", "stopped");
    std::string line = "start";
    for (std::uint16_t p : ports)
        line += ' ' + m_cfg.printer + '=' + std::to_string(p);
    const auto reply = m_server.command(line, "started");
    m_servedPorts = ports;
    return reply.size() == 4 && std::stoul(reply[3]) == ports.size();
}

bool Bench::startP910nd()
{
    if (!m_cfg.p910nd)
        return false;
    // p910nd serves port 9100 + n for n in 0..2 only.
    int n = 0;
    for (; n < 3; ++n)
        if (portFree(static_cast<std::uint16_t>(9100 + n)))
            break;
    if (n == 3) {
        progress("p910nd: ports 9100..9102 are all taken; skipped");
        return false;
    }
    ::mkdir("/var/lock/p910nd", 0755);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return false;
    m_p9file = std::string(cwd) + "/p910nd-out.prn";
    truncateFile(m_p9file); // it opens the device without creating it
    m_p9pid = spawn({"p910nd", "-d", "-f", m_p9file, "-i", "127.0.0.1", std::to_string(n)},
                    "/dev/null"); // -d logs every 8 KiB read
    m_p9port = static_cast<std::uint16_t>(9100 + n);
    for (int i = 0; i < 100; ++i) {
        if (canConnect(m_p9port, 200))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    progress("p910nd did not start; skipped");
    stopP910nd();
    return false;
}

void Bench::stopP910nd()
{
    if (m_p9pid > 0) {
        ::kill(m_p9pid, SIGTERM);
        waitChild(m_p9pid);
    }
    m_p9pid = -1;
    m_p9port = 0;
}

Verify Bench::verifyJobs(int baseId, const std::vector<Expected> &expected, bool deleteFiles,
                         bool counted)
{
    Verify v;
    v.expected = static_cast<int>(expected.size());
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> index;
    for (std::size_t i = 0; i < expected.size(); ++i)
        index[{expected[i].run, expected[i].client}] = i;
    std::vector<int> seen(expected.size(), 0);
    for (const auto &[id, state] : jobStates()) {
        if (id <= baseId)
            continue;
        ++v.jobs;
        if (state != IPP_JSTATE_COMPLETED)
            ++v.unfinished;
        const std::string path = spoolFile(m_cfg.cupsDir, id);
        char head[64] = {};
        std::FILE *f = std::fopen(path.c_str(), "rb");
        const std::size_t got = f ? std::fread(head, 1, sizeof head, f) : 0;
        if (f)
            std::fclose(f);
        std::uint32_t run = 0, client = 0;
        const auto it = readTag(head, got, &run, &client) ? index.find({run, client}) : index.end();
        if (it == index.end()) {
            ++v.altered;
        } else {
            const Expected &e = expected[it->second];
            if (fileEquals(path, e.data, e.size))
                ++seen[it->second];
            else
                ++v.altered;
        }
        if (deleteFiles)
            ::unlink(path.c_str());
    }
    for (int n : seen) {
        if (n == 0)
            ++v.missing;
        else
            ++v.intact;
        if (n > 1)
            ++v.duplicated;
    }
    if (counted)
        m_total.add(v);
    if (!v.clean())
        progress("verification: " + v.text());
    return v;
}

// --- one job -------------------------------------------------------------

Sample Bench::runLoopback(MemoryReceiver::Mode mode, const char *data, std::size_t size)
{
    Sample s;
    MemoryReceiver receiver(mode, size);
    const SendResult sent = sendJob(receiver.port(), data, size);
    std::int64_t end = 0;
    std::size_t received = 0;
    if (!sent.ok || !receiver.wait(&end, &received))
        return s;
    s.ok = receiver.matches(data, size);
    s.total = s.part = seconds(sent.startNs, end);
    return s;
}

Sample Bench::waitAndCheck(Sample s, int baseId, std::int64_t startNs, std::int64_t queuedNs,
                           const Expected &expected)
{
    std::int64_t idle = 0;
    if (!waitIdle(m_cfg.printer, LongWaitMs, &idle))
        return s;
    s.total = seconds(startNs, idle);
    s.phase[5] = seconds(queuedNs, idle);
    const bool large = expected.size >= 32 * MiB;
    const std::string out = m_cfg.cupsDir + "/out/" + m_cfg.printer + ".prn";
    const bool printed = fileEquals(out, expected.data, expected.size);
    const Verify v = verifyJobs(baseId, {expected}, large);
    s.ok = s.ok && printed && v.clean();
    if (!printed)
        progress("the printer's output differs from the job");
    return s;
}

Sample Bench::runService(const char *data, std::size_t size, const Expected &expected)
{
    Sample s;
    const int base = lastJobId();
    const std::size_t before = m_server.jobCount();
    resetPeakResident(m_server.pidText());
    s.before = static_cast<double>(residentBytes(m_server.pidText()));
    const SendResult sent = sendJob(m_servedPorts.front(), data, size);
    if (!sent.ok || !m_server.waitJobs(before + 1, LongWaitMs)) {
        progress("service job failed: " + sent.error);
        return s;
    }
    const ServiceJob j = m_server.job(before);
    s.ok = j.printed;
    s.part = seconds(sent.startNs, j.open);
    s.phase = {seconds(sent.startNs, j.open), seconds(j.open, j.opened),
               seconds(j.opened, j.created), seconds(j.writeBegin, j.writeEnd),
               seconds(j.writeEnd, j.ended), 0};
    s = waitAndCheck(s, base, sent.startNs, j.ended, expected);
    s.peak = static_cast<double>(peakResidentBytes(m_server.pidText()));
    return s;
}

Sample Bench::runLp(const std::string &file, const Expected &expected)
{
    Sample s;
    const int base = lastJobId();
    const std::int64_t t0 = nowNs();
    const int rc = runProgram({"lp", "-d", m_cfg.printer, "-o", "raw", file});
    const std::int64_t t1 = nowNs();
    if (rc != 0) {
        progress("lp failed");
        return s;
    }
    s.ok = true;
    s.part = seconds(t0, t1);
    s.phase[0] = s.part;
    return waitAndCheck(s, base, t0, t1, expected);
}

Sample Bench::runLibcups(const char *data, std::size_t size, const Expected &expected)
{
    Sample s;
    const int base = lastJobId();
    const DirectTimes t = submitDirect(m_cfg.printer, data, size);
    if (!t.ok) {
        progress("direct libcups submission failed");
        return s;
    }
    s.ok = true;
    s.part = seconds(t.startNs, t.finishedNs);
    s.phase = {0, seconds(t.startNs, t.openedNs), seconds(t.openedNs, t.createdNs),
               seconds(t.createdNs, t.writtenNs), seconds(t.writtenNs, t.finishedNs), 0};
    return waitAndCheck(s, base, t.startNs, t.finishedNs, expected);
}

Sample Bench::runP910nd(const char *data, std::size_t size)
{
    Sample s;
    truncateFile(m_p9file);
    const SendResult sent = sendJob(m_p9port, data, size);
    if (!sent.ok)
        return s;
    s.total = s.part = seconds(sent.startNs, sent.closedNs);
    s.ok = fileEquals(m_p9file, data, size);
    return s;
}

void Bench::singleJobs()
{
    std::vector<std::size_t> sizes = m_cfg.quick
        ? std::vector<std::size_t>{1 * MiB, 16 * MiB, 64 * MiB}
        : std::vector<std::size_t>{1 * MiB, 64 * MiB, 256 * MiB, 512 * MiB};
    if (!m_cfg.sizesMiB.empty()) {
        sizes.clear();
        for (std::size_t mib : m_cfg.sizesMiB)
            sizes.push_back(mib * MiB);
    }
    std::vector<std::string> methods = {"loopback", "loopback-pretouched", "service", "lp",
                                        "libcups"};
    if (m_p9port)
        methods.push_back("p910nd");

    m_rep.line("1. ONE JOB: first byte sent (or lp started) until the job is completed in CUPS");
    m_rep.line("   Times in seconds, median [min..max] of " + std::to_string(m_runs)
               + " runs; ratios are taken run by run (methods interleaved, order rotated).");
    std::ofstream dat(m_cfg.dataFile, std::ios::trunc);
    dat << "# size_MiB loopback loopback_pretouched service service_receive lp libcups p910nd"
           "  (MiB/s, medians)\n";

    for (std::size_t si = 0; si < sizes.size(); ++si) {
        const std::size_t size = sizes[si];
        const auto tagRun = static_cast<std::uint32_t>(1000 + si);
        progress("one job of " + sizeText(size));
        Block payload(size);
        fillPayload(payload.data(), size, tagRun, 0);
        const Expected expected{tagRun, 0, payload.data(), size};
        const std::string file = "job-" + std::to_string(size / MiB) + "MiB.bin";
        writeWholeFile(file, payload.data(), size);

        std::map<std::string, std::vector<Sample>> samples;
        for (int r = 0; r < m_runs; ++r) {
            for (std::size_t k = 0; k < methods.size(); ++k) {
                const std::string &m = methods[(k + static_cast<std::size_t>(r)) % methods.size()];
                Sample s;
                if (m == "loopback")
                    s = runLoopback(MemoryReceiver::Mode::Grow, payload.data(), size);
                else if (m == "loopback-pretouched")
                    s = runLoopback(MemoryReceiver::Mode::Prefaulted, payload.data(), size);
                else if (m == "service")
                    s = runService(payload.data(), size, expected);
                else if (m == "lp")
                    s = runLp(file, expected);
                else if (m == "libcups")
                    s = runLibcups(payload.data(), size, expected);
                else if (m == "p910nd")
                    s = runP910nd(payload.data(), size);
                samples[m].push_back(s);
            }
        }
        ::unlink(file.c_str());

        auto &svc = samples["service"];
        auto &lp = samples["lp"];
        auto &lib = samples["libcups"];
        auto &loop = samples["loopback"];
        auto &pre = samples["loopback-pretouched"];
        auto &p9 = samples["p910nd"];

        m_rep.line();
        m_rep.line("-- " + sizeText(size) + " --");
        auto row = [&](const std::string &label, const Stats &t) {
            m_rep.line("   " + pad(label, 58) + pad(fmt(t), 26) + fmtNum(mibPerSecond(size, t.median), 1)
                       + " MiB/s");
        };
        row("loopback limit: plain C++ receiver, realloc'd memory", over(loop, totalOf));
        row("loopback, receiver with pre-touched memory", over(pre, totalOf));
        row("service: receive (to the spooler call)", over(svc, partOf));
        row("service: end to end (to completed in CUPS)", over(svc, totalOf));
        row("lp -o raw FILE (process start to completed)", over(lp, totalOf));
        row("libcups direct from memory (to completed)", over(lib, totalOf));
        if (m_p9port)
            row("p910nd (first byte to written and closed)", over(p9, totalOf));
        std::string failed;
        for (const auto &[m, v] : samples)
            if (failures(v) > 0)
                failed += " " + m + ":" + std::to_string(failures(v));
        if (!failed.empty())
            m_rep.line("   FAILED runs (left out):" + failed);

        const Stats vsLp = paired(svc, lp, totalOf, totalOf);
        const Stats vsLib = paired(svc, lib, totalOf, totalOf);
        // Receive throughput relative to the loopback limit: limit time / our time.
        const Stats recvVsLoop = paired(loop, svc, totalOf, partOf);
        const Stats recvVsPre = paired(pre, svc, totalOf, partOf);
        m_rep.line("   ratios (time / reference time):");
        m_rep.line("     service end to end / lp -o raw              " + fmt(vsLp));
        m_rep.line("     service end to end / libcups direct         " + fmt(vsLib));
        if (m_p9port) {
            m_rep.line("     service end to end / p910nd                 " + fmt(paired(svc, p9, totalOf, totalOf)));
            m_rep.line("     service receive / p910nd                    " + fmt(paired(svc, p9, partOf, totalOf)));
        }
        m_rep.line("   receive speed as a share of the loopback limit (limit time / receive time):");
        m_rep.line("     vs plain receiver (realloc'd memory)        " + fmt(recvVsLoop));
        m_rep.line("     vs receiver with pre-touched memory         " + fmt(recvVsPre));

        auto phase = [&](const std::vector<Sample> &v, std::size_t i) {
            return fmtNum(over(v, [i](const Sample &s) { return s.phase[i]; }).median, 3);
        };
        m_rep.line("   phases (medians, s):");
        m_rep.line("     service: receive " + phase(svc, 0) + ", open printer " + phase(svc, 1)
                   + ", create job+start doc " + phase(svc, 2) + ", write " + phase(svc, 3)
                   + ", finish " + phase(svc, 4) + ", CUPS after queued " + phase(svc, 5));
        m_rep.line("     libcups: open " + phase(lib, 1) + ", create job+start doc " + phase(lib, 2)
                   + ", write " + phase(lib, 3) + ", finish " + phase(lib, 4)
                   + ", CUPS after queued " + phase(lib, 5));
        m_rep.line("     lp:      lp process " + phase(lp, 0) + ", CUPS after lp ended " + phase(lp, 5));

        const Stats peak = over(svc, [](const Sample &s) { return s.peak; });
        const Stats before = over(svc, [](const Sample &s) { return s.before; });
        const Stats peakRatio = over(svc, [size](const Sample &s) { return s.peak / static_cast<double>(size); });
        const Stats growRatio = over(svc, [size](const Sample &s) {
            return (s.peak - s.before) / static_cast<double>(size);
        });
        const double limit = 1.25 * static_cast<double>(size) + 50.0 * MiB;
 m_memory.push_back("   " + sizeText(size) + ": VmRSS before " + fmtNum(before.median / MiB, 1)
                   + " MiB, VmHWM during the job " + fmt(Stats{peak.median / MiB, peak.min / MiB, peak.max / MiB, peak.n}, 1)
                   + " MiB; VmHWM / job size " + fmt(peakRatio, 2) + ", growth / job size "
                   + fmt(growRatio, 2) + "; limit 1.25 x size + 50 MiB = " + fmtNum(limit / MiB, 1) + " MiB");

        dat << size / MiB;
        for (const auto *v : {&loop, &pre})
            dat << ' ' << mibPerSecond(size, over(*v, totalOf).median);
        dat << ' ' << mibPerSecond(size, over(svc, totalOf).median) << ' '
            << mibPerSecond(size, over(svc, partOf).median);
        for (const auto *v : {&lp, &lib})
            dat << ' ' << mibPerSecond(size, over(*v, totalOf).median);
        dat << ' ' << (m_p9port ? std::to_string(mibPerSecond(size, over(p9, totalOf).median)) : "NaN");
        dat << '\n';

        m_targets.push_back({"receive >= 0.8 x loopback limit (" + sizeText(size) + ")",
                             fmt(recvVsLoop, 2) + " (vs pre-touched " + fmt(recvVsPre, 2) + ")",
                             recvVsLoop.n > 0 && recvVsLoop.median >= 0.8});
        if (si + 1 == sizes.size()) {
            m_targets.push_back({"large job completed no slower than lp -o raw (" + sizeText(size)
                                     + "), ratio <= 1.0",
                                 fmt(vsLp, 2) + " (vs libcups direct " + fmt(vsLib, 2) + ")",
                                 vsLp.n > 0 && vsLp.median <= 1.0});
            m_targets.push_back({"peak memory <= 1.25 x job size + 50 MiB (" + sizeText(size) + ")",
                                 fmtNum(peak.max / MiB, 1) + " MiB max of runs vs limit "
                                     + fmtNum(limit / MiB, 1) + " MiB",
                                 peak.n > 0 && peak.max <= limit});
        }
    }
    m_rep.line();
}

// --- many small jobs -------------------------------------------------------

void Bench::smallJobs()
{
    const std::size_t size = 2 * KiB;
    const int n = m_cfg.quick ? 100 : 1000;
    const int nLp = m_cfg.quick ? 20 : 100; // lp costs a process per job
    const std::vector<std::string> methods = {"service", "libcups", "libcups-session", "lp"};
    struct Rate
    {
        bool ok = false;
        double submit = 0, complete = 0; // jobs per second
    };
    std::map<std::string, std::vector<Rate>> rates;
    Verify batchTotal;
    progress("small jobs");

    for (int r = 0; r < m_runs; ++r) {
        for (std::size_t k = 0; k < methods.size(); ++k) {
            const std::size_t mi = (k + static_cast<std::size_t>(r)) % methods.size();
            const std::string &m = methods[mi];
            const int count = m == "lp" ? nLp : n;
            const auto tagRun = static_cast<std::uint32_t>(2000 + r * 10 + static_cast<int>(mi));
            std::vector<std::vector<char>> jobs;
            std::vector<Expected> expected;
            std::vector<std::string> files;
            for (int i = 0; i < count; ++i)
                jobs.push_back(makePayload(size, tagRun, static_cast<std::uint32_t>(i)));
            for (int i = 0; i < count; ++i) {
                expected.push_back({tagRun, static_cast<std::uint32_t>(i), jobs[static_cast<std::size_t>(i)].data(), size});
                if (m == "lp") {
                    files.push_back("small-" + std::to_string(i) + ".bin");
                    writeWholeFile(files.back(), jobs[static_cast<std::size_t>(i)].data(), size);
                }
            }
            const int base = lastJobId();
            bool ok = true;
            const std::int64_t t0 = nowNs();
            if (m == "service") {
                for (const auto &job : jobs)
                    ok = sendJob(m_servedPorts.front(), job.data(), size).ok && ok;
            } else if (m == "libcups") {
                for (const auto &job : jobs)
                    ok = submitDirect(m_cfg.printer, job.data(), size).ok && ok;
            } else if (m == "libcups-session") {
                CupsSession session(m_cfg.printer);
                for (const auto &job : jobs)
                    ok = session.submit(job.data(), size).ok && ok;
            } else {
                for (const std::string &f : files)
                    ok = runProgram({"lp", "-d", m_cfg.printer, "-o", "raw", f}) == 0 && ok;
            }
            const std::int64_t t1 = nowNs();
            std::int64_t idle = 0;
            ok = waitIdle(m_cfg.printer, LongWaitMs, &idle) && ok;
            for (const std::string &f : files)
                ::unlink(f.c_str());
            const Verify v = verifyJobs(base, expected, true);
            batchTotal.add(v);
            Rate rate;
            rate.ok = ok && v.clean();
            rate.submit = count / seconds(t0, t1);
            rate.complete = count / seconds(t0, idle);
            rates[m].push_back(rate);
            progress("  " + m + ": " + fmtNum(rate.submit, 1) + " jobs/s queued, "
                     + fmtNum(rate.complete, 1) + " jobs/s completed");
        }
    }

    auto stat = [&](const std::string &m, bool complete) {
        std::vector<double> v;
        for (const Rate &x : rates[m])
            if (x.ok)
                v.push_back(complete ? x.complete : x.submit);
        return statsOf(v);
    };
    auto ratio = [&](const std::string &a, const std::string &b, bool complete) {
        std::vector<double> v;
        for (std::size_t i = 0; i < rates[a].size() && i < rates[b].size(); ++i) {
            const Rate &x = rates[a][i], &y = rates[b][i];
            if (x.ok && y.ok)
                v.push_back(complete ? x.complete / y.complete : x.submit / y.submit);
        }
        return statsOf(v);
    };

    m_rep.line("2. SMALL JOBS: " + std::to_string(n) + " jobs of 2 KiB one after another (lp: "
               + std::to_string(nLp) + " jobs), " + std::to_string(m_runs) + " runs");
    m_rep.line("   'queued': all jobs handed to CUPS (the service's clients wait for the close");
    m_rep.line("   that follows PrintRaw); 'completed': until CUPS has no unfinished job left.");
    m_rep.line("   jobs/s, median [min..max]                          queued                completed");
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"service", "service (sequential TCP clients)"},
        {"libcups", "libcups direct, per job: dest+connect+info"},
        {"libcups-session", "libcups direct, one connection for all"},
        {"lp", "lp -o raw FILE"}};
    for (const auto &[m, label] : labels)
        m_rep.line("   " + pad(label, 48) + pad(fmt(stat(m, false), 1), 22) + fmt(stat(m, true), 1));
    m_rep.line("   ratios of rates (service / reference), run by run:  queued                completed");
    for (const auto &[m, label] : labels) {
        if (m == "service")
            continue;
        m_rep.line("   " + pad("service / " + m, 48) + pad(fmt(ratio("service", m, false), 2), 22)
                   + fmt(ratio("service", m, true), 2));
    }
    m_rep.line("   jobs checked against the kept job files: " + batchTotal.text());
    m_rep.line();
    const Stats q = ratio("service", "libcups", false), c = ratio("service", "libcups", true);
    m_targets.push_back({"small jobs >= 0.9 x direct libcups rate (queued / completed)",
                         fmt(q, 2) + " / " + fmt(c, 2) + "; vs one-connection libcups "
                             + fmt(ratio("service", "libcups-session", false), 2) + " / "
                             + fmt(ratio("service", "libcups-session", true), 2),
                         q.n > 0 && q.median >= 0.9 && c.median >= 0.9});
}

// --- many clients at once ----------------------------------------------------

namespace {

// The kernel's part of a burst: a plain server on one port that takes one
// connection at a time, reads it to the end into memory and closes it,
// doing nothing else; with the service's backlog of 5 or a larger one.
class PlainSerialServer
{
public:
    PlainSerialServer(const std::vector<Expected> &expected, int backlog) : m_expected(expected)
    {
        m_fd = listenLoopback(&m_port, backlog);
        m_thread = std::thread([this] { run(); });
    }
    ~PlainSerialServer() { stop(); }
    // Ends after the connection in hand.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }
    int intact() const { return m_intact; }

private:
    void run()
    {
        std::vector<char> job;
        char buffer[65536];
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            job.clear();
            ssize_t got;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                job.insert(job.end(), buffer, buffer + got);
            ::close(fd);
            std::uint32_t run = 0, client = 0;
            if (readTag(job.data(), job.size(), &run, &client) && client < m_expected.size()
                && m_expected[client].size == job.size()
                && std::equal(job.begin(), job.end(), m_expected[client].data))
                ++m_intact;
        }
    }
    const std::vector<Expected> &m_expected;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_intact{0};
    std::thread m_thread;
};

} // namespace

void Bench::burst()
{
    const int clients = 200;
    const std::size_t size = 64 * KiB;
    const int runs = m_cfg.quick ? 1 : m_runs;
    const std::vector<std::uint16_t> ports = freePorts(4);
    if (!serveTable(ports)) {
        progress("burst: the service did not listen on 4 ports");
        return;
    }
    struct Variant
    {
        std::string key, label;
        int plain;      // > 0: the plain serial server with this backlog instead of the service
        bool resend;    // clients send again after a reset
        bool oneByOne;
        bool fourPorts;
    };
    const std::vector<Variant> variants = {
        {"1port", "service, all at once, one port", 0, true, false, false},
        {"4ports", "service, all at once, spread over 4 ports", 0, true, false, true},
        {"serial", "service, one by one, one port (reference)", 0, true, true, false},
        {"1port-noresend", "service, all at once, one port, clients that do not resend", 0, false, false, false},
        {"plain5-noresend", "plain serial C++ server, backlog 5, clients that do not resend", 5, false, false, false},
        {"plain128-noresend", "plain serial C++ server, backlog 128, clients that do not resend", 128, false, false, false},
    };
    struct Run
    {
        bool ok = false;
        double total = 0, clientsDone = 0;
        int retried = 0, refused = 0, timedOut = 0, resets = 0, resetClients = 0, failed = 0,
            slowConnects = 0;
        double maxConnect = 0, medianConnect = 0;
        Verify verify;
    };
    std::map<std::string, std::vector<Run>> results;
    progress("burst of " + std::to_string(clients) + " clients");

    for (int r = 0; r < runs; ++r) {
        for (std::size_t k = 0; k < variants.size(); ++k) {
            const std::size_t vi = (k + static_cast<std::size_t>(r)) % variants.size();
            const Variant &v = variants[vi];
            const auto tagRun = static_cast<std::uint32_t>(3000 + r * 10 + static_cast<int>(vi));
            std::vector<std::vector<char>> jobs;
            std::vector<Expected> expected;
            for (int i = 0; i < clients; ++i)
                jobs.push_back(makePayload(size, tagRun, static_cast<std::uint32_t>(i)));
            for (int i = 0; i < clients; ++i)
                expected.push_back({tagRun, static_cast<std::uint32_t>(i), jobs[static_cast<std::size_t>(i)].data(), size});
            std::unique_ptr<PlainSerialServer> plain;
            if (v.plain > 0)
                plain = std::make_unique<PlainSerialServer>(expected, v.plain);
            SendOptions options;
            options.maxResends = v.resend ? 20 : 0;
            std::vector<SendResult> sent(static_cast<std::size_t>(clients));
            const int base = lastJobId();
            std::int64_t t0 = 0;
            if (v.oneByOne) {
                t0 = nowNs();
                for (std::size_t i = 0; i < jobs.size(); ++i)
                    sent[i] = sendJob(ports[0], jobs[i].data(), size, options);
            } else {
                std::latch ready(clients);
                std::latch go(1);
                std::vector<std::thread> threads;
                for (std::size_t i = 0; i < jobs.size(); ++i) {
                    const std::uint16_t port = plain ? plain->port()
                        : v.fourPorts               ? ports[i % ports.size()]
                                                    : ports[0];
                    threads.emplace_back([&, i, port] {
                        ready.count_down();
                        go.wait();
                        sent[i] = sendJob(port, jobs[i].data(), size, options);
                    });
                }
                ready.wait();
                t0 = nowNs();
                go.count_down();
                for (std::thread &t : threads)
                    t.join();
            }
            Run run;
            std::int64_t lastClose = t0;
            std::vector<double> connects;
            for (const SendResult &x : sent) {
                run.resets += x.resets;
                run.resetClients += x.resets > 0 ? 1 : 0;
                run.refused += x.refused;
                run.timedOut += x.timedOut;
                run.retried += x.refused + x.timedOut > 0 ? 1 : 0;
                if (!x.ok) {
                    ++run.failed;
                    continue;
                }
                lastClose = std::max(lastClose, x.closedNs);
                const double c = seconds(x.startNs, x.connectedNs);
                connects.push_back(c);
                run.slowConnects += c > 0.5 ? 1 : 0;
            }
            const Stats cs = statsOf(connects);
            run.maxConnect = cs.max;
            run.medianConnect = cs.median;
            run.clientsDone = seconds(t0, lastClose);
            if (plain) {
                plain->stop();
                run.total = run.clientsDone;
                run.verify.expected = clients;
                run.verify.intact = run.verify.jobs = plain->intact();
                run.verify.missing = clients - plain->intact();
                run.ok = true;
            } else {
                std::int64_t idle = t0;
                run.ok = waitIdle(m_cfg.printer, LongWaitMs, &idle);
                run.total = seconds(t0, idle);
                // Clients that do not resend are an experiment on what they
                // lose; their jobs do not count against the target.
                run.verify = verifyJobs(base, expected, true, v.resend);
                run.ok = run.ok && run.failed == 0 && run.verify.clean();
            }
            progress("  " + v.key + ": " + fmtNum(run.total, 2) + " s, " + std::to_string(run.resets)
                     + " resets, " + std::to_string(run.failed) + " clients failed, "
                     + run.verify.text());
            results[v.key].push_back(run);
        }
    }

    auto stat = [&](const std::string &key, const std::function<double(const Run &)> &f) {
        std::vector<double> x;
        for (const Run &run : results[key])
            x.push_back(f(run));
        return statsOf(x);
    };
    auto ratio = [&](const std::string &a, const std::string &b) {
        std::vector<double> x;
        for (std::size_t i = 0; i < results[a].size() && i < results[b].size(); ++i)
            x.push_back(results[a][i].total / results[b][i].total);
        return statsOf(x);
    };
    m_rep.line("3. MANY CLIENTS: " + std::to_string(clients) + " clients x 64 KiB released at once, "
               + std::to_string(runs) + " run(s); the service listens with the system's largest backlog");
    m_rep.line("   Clients retry a connect that is refused or unanswered for 10 s; 'resending' clients");
    m_rep.line("   also send the whole job again when the server resets the connection instead of");
    m_rep.line("   closing it (the kernel dropped it: the service never saw it). 'connect' is the");
    m_rep.line("   time to the established connection that carried the job; 'slow' = over 0.5 s");
    m_rep.line("   (a dropped SYN is sent again after 1 s, 3 s, 7 s ...). Counts are per run.");
    for (const Variant &v : variants) {
        Verify all;
        int failedRuns = 0;
        for (const Run &run : results[v.key]) {
            all.add(run.verify);
            failedRuns += run.ok ? 0 : 1;
        }
        auto c = [&](const std::function<double(const Run &)> &f, int decimals) {
            return fmt(stat(v.key, f), decimals);
        };
        m_rep.line("   " + v.label + ":");
        if (v.plain > 0) {
            m_rep.line("     last client done " + c([](const Run &x) { return x.clientsDone; }, 2) + " s");
        } else {
            m_rep.line("     total (to all completed in CUPS) " + c([](const Run &x) { return x.total; }, 2)
                       + " s; last client done " + c([](const Run &x) { return x.clientsDone; }, 2) + " s");
        }
        m_rep.line("     connect: median " + c([](const Run &x) { return x.medianConnect; }, 3)
                   + " s, max " + c([](const Run &x) { return x.maxConnect; }, 2) + " s; slow "
                   + c([](const Run &x) { return double(x.slowConnects); }, 0));
        m_rep.line("     clients reset " + c([](const Run &x) { return double(x.resetClients); }, 0)
                   + " (resets " + c([](const Run &x) { return double(x.resets); }, 0)
                   + "); connects retried " + c([](const Run &x) { return double(x.retried); }, 0)
                   + " (refused " + c([](const Run &x) { return double(x.refused); }, 0)
                   + ", timed out " + c([](const Run &x) { return double(x.timedOut); }, 0)
                   + "); clients that failed " + c([](const Run &x) { return double(x.failed); }, 0));
        if (v.plain > 0)
            m_rep.line("     jobs received whole: " + c([](const Run &x) { return double(x.verify.intact); }, 0)
                       + " of " + std::to_string(clients) + " per run");
        else
            m_rep.line("     jobs in CUPS: " + all.text()
                       + (failedRuns && v.resend ? "; FAILED runs: " + std::to_string(failedRuns) : ""));
    }
    m_rep.line("   ratio of total time to one by one: one port " + fmt(ratio("1port", "serial"), 2)
               + ", 4 ports " + fmt(ratio("4ports", "serial"), 2));
    m_rep.line();
    Verify naive;
    for (const Run &run : results["1port-noresend"])
        naive.add(run.verify);
    m_naiveLost = naive.missing;
    m_naiveSent = naive.expected;
    const Stats onePort = ratio("1port", "serial");
    m_targets.push_back({"burst: all at once on one port no slower than 2 x one by one (total, part 3)",
                         fmt(onePort, 2) + " (4 ports " + fmt(ratio("4ports", "serial"), 2) + ")",
                         onePort.n > 0 && onePort.median <= 2.0});
    m_targets.push_back({"burst: clients that do not resend lose no job (part 3)",
                         std::to_string(naive.intact) + "/" + std::to_string(naive.expected)
                             + " jobs in CUPS",
                         naive.expected > 0 && naive.intact == naive.expected});
    serveTable({freePort()});
}

// --- start-up ----------------------------------------------------------------

void Bench::startup()
{
    const std::size_t rows = 100;
    std::vector<double> ref, start, accepting, answered, stopping;
    progress("start-up with " + std::to_string(rows) + " rows");
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    int badReplies = 0;
    for (int r = 0; r < m_runs; ++r) {
        m_server.command("stop", "stopped");
        const std::vector<std::uint16_t> ports = freePorts(rows);
        // The reference: the same listeners made with plain sockets.
        const std::int64_t r0 = nowNs();
        std::vector<int> fds;
        for (std::uint16_t p : ports) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(p);
            addr.sin_addr.s_addr = htonl(INADDR_ANY);
            ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            ::listen(fd, 5);
            fds.push_back(fd);
        }
        const std::int64_t r1 = nowNs();
        for (int fd : fds)
            ::close(fd);
        ref.push_back(seconds(r0, r1));

        // The prober connects to every port until each accepts, sends a
        // request, and then reads every reply.
        std::vector<std::int64_t> connected(rows, 0), replied(rows, 0);
        std::vector<int> socks(rows, -1);
        std::vector<std::string> replies(rows);
        std::atomic<bool> stopProbe{false};
        std::thread prober([&] {
            std::size_t left = rows;
            while (left > 0 && !stopProbe) {
                for (std::size_t i = 0; i < rows; ++i) {
                    if (socks[i] >= 0)
                        continue;
                    int err = 0;
                    const int fd = connectOnce(ports[i], 200, &err);
                    if (fd < 0)
                        continue;
                    connected[i] = nowNs();
                    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                    socks[i] = fd;
                    --left;
                }
                if (left > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::size_t open = rows;
            char buffer[4096];
            while (open > 0 && !stopProbe) {
                std::vector<pollfd> p;
                std::vector<std::size_t> which;
                for (std::size_t i = 0; i < rows; ++i)
                    if (socks[i] >= 0) {
                        p.push_back({socks[i], POLLIN, 0});
                        which.push_back(i);
                    }
                if (::poll(p.data(), p.size(), 10000) <= 0)
                    break;
                for (std::size_t k = 0; k < p.size(); ++k) {
                    if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const std::size_t i = which[k];
                    const ssize_t got = ::recv(socks[i], buffer, sizeof buffer, 0);
                    if (got > 0) {
                        replies[i].append(buffer, static_cast<std::size_t>(got));
                        continue;
                    }
                    replied[i] = nowNs();
                    ::close(socks[i]);
                    socks[i] = -1;
                    --open;
                }
            }
        });
        std::string line = "start";
        for (std::uint16_t p : ports)
            line += ' ' + m_cfg.printer + '=' + std::to_string(p);
        const auto reply = m_server.command(line, "started");
        const auto deadline = nowNs() + 30'000'000'000LL;
        while (nowNs() < deadline
               && std::any_of(replied.begin(), replied.end(), [](std::int64_t t) { return t == 0; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopProbe = true;
        prober.join();
        for (int fd : socks)
            if (fd >= 0)
                ::close(fd);
        if (reply.size() != 4)
            continue;
        const std::int64_t t0 = std::stoll(reply[1]), t1 = std::stoll(reply[2]);
        start.push_back(seconds(t0, t1));
        accepting.push_back(seconds(t0, *std::max_element(connected.begin(), connected.end())));
        answered.push_back(seconds(t0, *std::max_element(replied.begin(), replied.end())));
        for (std::size_t i = 0; i < rows; ++i)
            if (replies[i].find(std::to_string(ports[i])) == std::string::npos)
                ++badReplies;
        const auto stopped = m_server.command("stop", "stopped");
        if (stopped.size() == 3)
            stopping.push_back(seconds(std::stoll(stopped[1]), std::stoll(stopped[2])));
    }
    auto ratio = [&](const std::vector<double> &a) {
        std::vector<double> x;
        for (std::size_t i = 0; i < a.size() && i < ref.size(); ++i)
            x.push_back(a[i] / ref[i]);
        return statsOf(x);
    };
    m_rep.line("5. START-UP: a table of " + std::to_string(rows) + " rows, " + std::to_string(m_runs) + " runs (s)");
    m_rep.line("   reference: 100 plain socket/bind/listen calls      " + fmt(statsOf(ref), 4));
    m_rep.line("   StartService call                                   " + fmt(statsOf(start), 4)
               + "   ratio " + fmt(ratio(start), 1));
    m_rep.line("   StartService start to all 100 ports connectable     " + fmt(statsOf(accepting), 4)
               + "   ratio " + fmt(ratio(accepting), 1));
    m_rep.line("   StartService start to all 100 status pages received " + fmt(statsOf(answered), 4)
               + "   ratio " + fmt(ratio(answered), 1));
    m_rep.line("   StopService call                                    " + fmt(statsOf(stopping), 4));
    m_rep.line("   status pages without their port number: " + std::to_string(badReplies));
    m_rep.line();
}

// --- the status page while a large job is handed over ----------------------------

void Bench::statusPage()
{
    const std::size_t size = 512 * MiB;
    const int idlePerRun = m_cfg.quick ? 40 : 100;
    // Requests are paced, so that the prober itself takes little of the 2 cores.
    const auto pause = std::chrono::milliseconds(5);
    const std::vector<std::uint16_t> ports = freePorts(2);
    if (ports.size() != 2 || !serveTable(ports)) {
        progress("status page: the service did not listen on 2 ports");
        serveTable({freePort()});
        return;
    }
    const std::uint16_t jobPort = ports[0], pagePort = ports[1];
    progress("status page during the hand-over of " + sizeText(size));
    Block payload(size);
    fillPayload(payload.data(), size, 5000, 0);
    const Expected expected{5000, 0, payload.data(), size};
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    const std::string portText = std::to_string(pagePort);

    // One request: from the connect until the whole page has come and the
    // service has closed the connection; milliseconds.
    int badPages = 0;
    auto fetch = [&](std::int64_t *startNs) {
        *startNs = nowNs();
        const std::string reply = requestReply(pagePort, request, LongWaitMs);
        const std::int64_t end = nowNs();
        if (reply.find(portText) == std::string::npos)
            ++badPages;
        return seconds(*startNs, end) * 1000.0;
    };

    std::vector<double> idleAll, busyAll, handOver, medianRatio, maxRatio;
    Verify jobs;
    for (int r = 0; r < m_runs; ++r) {
        // The reference: the same request with nothing in the service's hands.
        std::vector<double> idle;
        for (int i = 0; i < idlePerRun; ++i) {
            std::int64_t t0 = 0;
            idle.push_back(fetch(&t0));
            std::this_thread::sleep_for(pause);
        }

        const int base = lastJobId();
        const std::size_t jobsBefore = m_server.jobCount();
        const std::size_t writesBefore = m_server.writeCount();
        std::atomic<std::int64_t> sentAt{0};
        std::atomic<bool> clientDone{false};
        SendResult sent;
        std::thread client([&] {
            SendOptions options;
            options.sentAt = &sentAt;
            sent = sendJob(jobPort, payload.data(), size, options);
            clientDone = true;
        });
        // The hand-over has begun once the client has closed its side and the
        // spooler's first write has started.
        const std::int64_t deadline = nowNs() + static_cast<std::int64_t>(LongWaitMs) * 1'000'000;
        auto handingOver = [&] {
            return sentAt.load() != 0 && m_server.writeCount() > writesBefore;
        };
        while (!handingOver() && !clientDone && m_server.jobCount() == jobsBefore
               && nowNs() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::vector<std::pair<std::int64_t, double>> during;
        while (handingOver() && m_server.jobCount() == jobsBefore && nowNs() < deadline) {
            std::int64_t t0 = 0;
            const double ms = fetch(&t0);
            during.emplace_back(t0, ms);
            std::this_thread::sleep_for(pause);
        }
        client.join();
        Sample s;
        if (!sent.ok || !m_server.waitJobs(jobsBefore + 1, LongWaitMs)) {
            progress("status page: the job was not handed over: " + sent.error);
            continue;
        }
        const ServiceJob j = m_server.job(jobsBefore);
        // Requests count as made during the hand-over when they began after
        // the client's close and the first write, and before the printer was
        // released (the job line comes a little later).
        const std::int64_t begin = std::max(sentAt.load(), m_server.writeStart(writesBefore));
        const std::int64_t end = j.closed ? j.closed : (j.ended ? j.ended : j.done);
        std::vector<double> busy;
        for (const auto &[t0, ms] : during)
            if (t0 >= begin && t0 < end)
                busy.push_back(ms);
        if (end > begin)
            handOver.push_back(seconds(begin, end));
        s.ok = j.printed;
        s = waitAndCheck(s, base, sent.startNs, j.ended, expected);
        ++jobs.expected;
        jobs.intact += s.ok ? 1 : 0;

        idleAll.insert(idleAll.end(), idle.begin(), idle.end());
        busyAll.insert(busyAll.end(), busy.begin(), busy.end());
        const Stats i = statsOf(idle), b = statsOf(busy);
        if (i.n > 0 && b.n > 0 && i.median > 0 && i.max > 0) {
            medianRatio.push_back(b.median / i.median);
            maxRatio.push_back(b.max / i.max);
        }
        progress("  run " + std::to_string(r + 1) + ": idle median " + fmtNum(i.median, 3)
                 + " ms, " + std::to_string(b.n) + " requests during the hand-over, median "
                 + fmtNum(b.median, 3) + " ms, max " + fmtNum(b.max, 3) + " ms");
    }
    serveTable({freePort()});

    const Stats idle = statsOf(idleAll), busy = statsOf(busyAll);
    const Stats rMedian = statsOf(medianRatio), rMax = statsOf(maxRatio);
    m_rep.line("6. STATUS PAGE DURING A HAND-OVER: \"GET / HTTP/1.0\" on a second port, one request every");
    m_rep.line("   5 ms, while a job of " + sizeText(size) + " from the first port is handed to CUPS (from the");
    m_rep.line("   client's close and the spooler's first write until the printer is released);");
    m_rep.line("   reference: the same request with the service idle, just before, in each of "
               + std::to_string(m_runs) + " runs.");
    m_rep.line("   Latency: connect until the whole page has come and the service has closed (ms).");
    m_rep.line("                                            requests   median [min..max]");
    m_rep.line("   idle (reference)                         " + pad(std::to_string(idle.n), 11) + fmt(idle, 3));
    m_rep.line("   during the hand-over                     " + pad(std::to_string(busy.n), 11) + fmt(busy, 3));
    m_rep.line("   hand-over of the job (s)                            " + fmt(statsOf(handOver), 3));
    m_rep.line("   ratios busy / idle, run by run: median " + fmt(rMedian, 2) + ", max " + fmt(rMax, 2));
    m_rep.line("   jobs intact " + std::to_string(jobs.intact) + "/" + std::to_string(jobs.expected)
               + "; status pages without their port number: " + std::to_string(badPages));
    m_rep.line();
    m_targets.push_back({"status page during a " + sizeText(size)
                             + " hand-over as quick as idle, within noise (median ratio <= 2)",
                         "busy / idle median " + fmt(rMedian, 2) + ", max " + fmt(rMax, 2) + "; "
                             + std::to_string(busy.n) + " requests during hand-overs",
                         rMedian.n > 0 && rMedian.median <= 2.0});
}

// --- large jobs and memory ---------------------------------------------------------

void Bench::largeJobs()
{
    m_rep.line("7. LARGE JOBS AND MEMORY: peak resident memory (VmHWM) of the service process (server");
    m_rep.line("   child), set back to its VmRSS before each measurement (/proc/PID/clear_refs); the");
    m_rep.line("   child is not restarted, so 'VmRSS before' is what it kept from earlier jobs.");
    largeOne();
    largeAtOnce();
    m_rep.line();
}

void Bench::largeOne()
{
    const std::size_t size = m_cfg.quick ? 256 * MiB : 2048 * MiB;
    const int runs = m_cfg.quick ? 1 : std::min(m_runs, 3);
    // The job file for lp, the scheduler's kept copy and the printer's output.
    const std::size_t needed = 3 * size + 512 * MiB;
    const std::size_t avail = std::min(freeDiskBytes("."), freeDiskBytes(m_cfg.cupsDir));
    m_rep.line("   one job of " + sizeText(size) + ", " + std::to_string(runs)
               + " run(s): first byte sent (or lp started) until completed in CUPS (s)");
    if (avail < needed) {
        m_rep.line("     skipped: " + fmtNum(static_cast<double>(avail) / MiB, 0)
                   + " MiB free on disk, needs " + fmtNum(static_cast<double>(needed) / MiB, 0));
        return;
    }
    progress("one large job of " + sizeText(size));
    Block payload(size);
    fillPayload(payload.data(), size, 6000, 0);
    const Expected expected{6000, 0, payload.data(), size};
    const std::string file = "job-large.bin";
    writeWholeFile(file, payload.data(), size);
    std::vector<Sample> svc, lp;
    for (int r = 0; r < runs; ++r) {
        if (r % 2 == 0) {
            svc.push_back(runService(payload.data(), size, expected));
            lp.push_back(runLp(file, expected));
        } else {
            lp.push_back(runLp(file, expected));
            svc.push_back(runService(payload.data(), size, expected));
        }
    }
    ::unlink(file.c_str());
    truncateFile(m_cfg.cupsDir + "/out/" + m_cfg.printer + ".prn");

    auto row = [&](const std::string &label, const Stats &t) {
        m_rep.line("     " + pad(label, 56) + pad(fmt(t), 26) + fmtNum(mibPerSecond(size, t.median), 1)
                   + " MiB/s");
    };
    row("service: end to end (to completed in CUPS)", over(svc, totalOf));
    row("lp -o raw FILE (process start to completed)", over(lp, totalOf));
    if (failures(svc) + failures(lp) > 0)
        m_rep.line("     FAILED runs (left out): service:" + std::to_string(failures(svc)) + " lp:"
                   + std::to_string(failures(lp)));
    m_rep.line("     ratio service end to end / lp -o raw, run by run   " + fmt(paired(svc, lp, totalOf, totalOf)));
    const auto mib = [](const Stats &x) { return Stats{x.median / MiB, x.min / MiB, x.max / MiB, x.n}; };
    const Stats peak = over(svc, [](const Sample &x) { return x.peak; });
    const Stats before = over(svc, [](const Sample &x) { return x.before; });
    m_rep.line("     service VmRSS before " + fmtNum(before.median / MiB, 1) + " MiB, VmHWM during the job "
               + fmt(mib(peak), 1) + " MiB; VmHWM / job size "
               + fmt(over(svc, [size](const Sample &x) { return x.peak / static_cast<double>(size); }), 2));
}

void Bench::largeAtOnce()
{
    const int clients = 8;
    const std::size_t size = m_cfg.quick ? 32 * MiB : 256 * MiB;
    const int runs = m_cfg.quick ? 1 : std::min(m_runs, 3);
    // The scheduler's kept copies of every job of a batch and the printer's output.
    const std::size_t needed = (clients + 1) * size + 512 * MiB;
    const std::size_t avail = freeDiskBytes(m_cfg.cupsDir);
    m_rep.line("   " + std::to_string(clients) + " clients x " + sizeText(size) + " on one port, "
               + std::to_string(runs) + " run(s); total: first byte until all completed in CUPS");
    if (avail < needed) {
        m_rep.line("     skipped: " + fmtNum(static_cast<double>(avail) / MiB, 0)
                   + " MiB free on disk, needs " + fmtNum(static_cast<double>(needed) / MiB, 0));
        return;
    }
    progress(std::to_string(clients) + " clients of " + sizeText(size));
    std::vector<std::unique_ptr<Block>> payloads;
    std::vector<Expected> expected;
    for (int i = 0; i < clients; ++i) {
        payloads.push_back(std::make_unique<Block>(size));
        fillPayload(payloads.back()->data(), size, 6100, static_cast<std::uint32_t>(i));
        expected.push_back({6100, static_cast<std::uint32_t>(i), payloads.back()->data(), size});
    }
    struct Batch
    {
        bool ok = false;
        double total = 0, peak = 0, before = 0, maxConnect = 0;
        int resets = 0;
    };
    std::map<bool, std::vector<Batch>> results; // key: all at once
    Verify all;
    const std::uint16_t port = m_servedPorts.front();
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool atOnce = (k + r) % 2 == 0;
            const int base = lastJobId();
            Batch b;
            resetPeakResident(m_server.pidText());
            b.before = static_cast<double>(residentBytes(m_server.pidText()));
            SendOptions options;
            options.maxResends = 20;
            std::vector<SendResult> sent(static_cast<std::size_t>(clients));
            std::int64_t t0 = 0;
            if (!atOnce) {
                t0 = nowNs();
                for (std::size_t i = 0; i < sent.size(); ++i)
                    sent[i] = sendJob(port, payloads[i]->data(), size, options);
            } else {
                std::latch ready(clients);
                std::latch go(1);
                std::vector<std::thread> threads;
                for (std::size_t i = 0; i < sent.size(); ++i) {
                    threads.emplace_back([&, i] {
                        ready.count_down();
                        go.wait();
                        sent[i] = sendJob(port, payloads[i]->data(), size, options);
                    });
                }
                ready.wait();
                t0 = nowNs();
                go.count_down();
                for (std::thread &t : threads)
                    t.join();
            }
            std::int64_t idle = t0;
            b.ok = waitIdle(m_cfg.printer, LongWaitMs, &idle);
            b.total = seconds(t0, idle);
            b.peak = static_cast<double>(peakResidentBytes(m_server.pidText()));
            for (const SendResult &x : sent) {
                b.ok = b.ok && x.ok;
                b.resets += x.resets;
                if (x.ok)
                    b.maxConnect = std::max(b.maxConnect, seconds(x.startNs, x.connectedNs));
            }
            const Verify v = verifyJobs(base, expected, true);
            all.add(v);
            b.ok = b.ok && v.clean();
            truncateFile(m_cfg.cupsDir + "/out/" + m_cfg.printer + ".prn");
            progress(std::string("  ") + (atOnce ? "at once" : "one by one") + ": "
                     + fmtNum(b.total, 2) + " s, VmHWM " + fmtNum(b.peak / MiB, 1) + " MiB, "
                     + v.text());
            results[atOnce].push_back(b);
        }
    }

    auto stat = [&](bool atOnce, const std::function<double(const Batch &)> &f) {
        std::vector<double> x;
        for (const Batch &b : results[atOnce])
            if (b.ok)
                x.push_back(f(b));
        return statsOf(x);
    };
    auto ratio = [&](const std::function<double(const Batch &)> &f) {
        std::vector<double> x;
        for (std::size_t i = 0; i < results[true].size() && i < results[false].size(); ++i) {
            const Batch &a = results[true][i], &b = results[false][i];
            if (a.ok && b.ok && f(b) > 0)
                x.push_back(f(a) / f(b));
        }
        return statsOf(x);
    };
    const auto total = [](const Batch &b) { return b.total; };
    const auto peakMiB = [](const Batch &b) { return b.peak / MiB; };
    const auto perJob = [size](const Batch &b) { return b.peak / static_cast<double>(size); };
    m_rep.line("                                                    total (s)             VmHWM (MiB)               VmHWM / job size");
    for (const bool atOnce : {true, false}) {
        const std::string label = atOnce ? "all at once" : "one by one (reference)";
        m_rep.line("     " + pad(label, 43) + pad(fmt(stat(atOnce, total), 2), 22)
                   + pad(fmt(stat(atOnce, peakMiB), 1), 26) + fmt(stat(atOnce, perJob), 2));
    }
    int failed = 0;
    for (const auto &[key, batches] : results)
        for (const Batch &b : batches)
            failed += b.ok ? 0 : 1;
    m_rep.line("     ratios all at once / one by one, run by run: total " + fmt(ratio(total), 2)
               + ", VmHWM " + fmt(ratio(peakMiB), 2));
    m_rep.line("     all at once: VmRSS before " + fmtNum(stat(true, [](const Batch &b) { return b.before; }).median / MiB, 1)
               + " MiB, slowest connect " + fmt(stat(true, [](const Batch &b) { return b.maxConnect; }), 2)
               + " s, resets " + fmt(stat(true, [](const Batch &b) { return double(b.resets); }), 0));
    m_rep.line("     jobs in CUPS: " + all.text() + (failed ? "; FAILED batches (left out): " + std::to_string(failed) : ""));
}

// --- one large job for a profiler ------------------------------------------------

void Bench::profile()
{
    const std::size_t size = m_cfg.quick ? 64 * MiB : 512 * MiB;
    progress("profile run: one job of " + sizeText(size));
    Block payload(size);
    fillPayload(payload.data(), size, 4000, 0);
    const Expected expected{4000, 0, payload.data(), size};
    m_rep.line("PROFILE RUN: one job of " + sizeText(size) + " through the service");
    const Sample s = runService(payload.data(), size, expected);
    m_rep.line("   ok " + std::to_string(s.ok) + ", end to end " + fmtNum(s.total, 3) + ", receive "
               + fmtNum(s.phase[0], 3) + ", open printer " + fmtNum(s.phase[1], 3)
               + ", create job+start doc " + fmtNum(s.phase[2], 3) + ", write " + fmtNum(s.phase[3], 3)
               + ", finish " + fmtNum(s.phase[4], 3) + ", CUPS after queued " + fmtNum(s.phase[5], 3)
               + "; VmHWM " + fmtNum(s.peak / MiB, 1) + " MiB");
}

void Bench::targets()
{
    std::string naive;
    if (m_naiveSent > 0)
        naive = "; but clients that do not resend after a reset lost " + std::to_string(m_naiveLost)
            + " of " + std::to_string(m_naiveSent) + " jobs in bursts (part 3)";
    m_targets.push_back({"no job lost or altered (all parts, resending clients)", m_total.text() + naive,
                         m_total.clean()});
    m_rep.line("TARGETS");
    for (const Target &t : m_targets)
        m_rep.line("   [" + std::string(t.met ? "met" : "NOT met") + "] " + t.what + ": " + t.measured);
    m_rep.line();
}

int Bench::run()
{
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return 2;
    if (!m_server.start(exe, "server-child.err")) {
        progress("the server child did not start");
        return 2;
    }
    if (!serveTable({freePort()})) {
        progress("the service did not listen");
        return 2;
    }
    if (activeJobs(m_cfg.printer) < 0) {
        progress("CUPS does not answer for printer " + m_cfg.printer);
        return 2;
    }
    std::time_t now = std::time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    m_rep.line(std::string("vellomar_bench ") + (m_cfg.quick ? "--quick" : "(full)") + ", " + when
               + ", printer " + m_cfg.printer + ", " + std::to_string(m_runs) + " runs per figure");
    m_rep.line();

    if (wants("single")) {
        startP910nd();
        singleJobs();
        stopP910nd();
    }
    if (wants("small"))
        smallJobs();
    if (wants("burst"))
        burst();
    if (!m_memory.empty()) {
        m_rep.line("4. PEAK MEMORY of the service process (server child) while it receives and prints");
        m_rep.line("   one job; VmHWM reset before each job, median [min..max] over the runs of part 1.");
        for (const std::string &l : m_memory)
            m_rep.line(l);
        m_rep.line();
    }
    if (wants("startup"))
        startup();
    if (wants("status"))
        statusPage();
    if (wants("large"))
        largeJobs();
    if (wants("profile"))
        profile();
    if (m_cfg.only != "profile")
        targets();
    m_server.stop();
    return m_total.clean() ? 0 : 1;
}

} // namespace

int runBench(const Config &config)
{
    ::signal(SIGPIPE, SIG_IGN);
    Bench b(config);
    return b.run();
}

} // namespace bench
