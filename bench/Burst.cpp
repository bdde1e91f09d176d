/*
 * Measures how a service copes with 200 clients sending at the same moment, set against the same
 * jobs sent one by one and against a plain serial server. run() goes through the variants round by
 * round; measure() builds the jobs, sends them, waits for the receiving side and checks what
 * arrived. Each result is appended to m_results under the variant's key, and the reporting methods
 * read only from that map, so they come after the measuring loop. The service must be listening on
 * the four ports in m_ports before the first measurement.
 */
#include "Burst.h"

#include "CupsTools.h"
#include "PlainSerialServer.h"

#include <algorithm>
#include <memory>

namespace bench {

// A quick context cuts the rounds to one. The keys are more than labels: ratio() and
// reportSummary() look results up by "1port", "4ports", "serial" and "1port-noresend", so a
// renamed key must be changed there too. The summary heading also spells out 64 KiB as text,
// independently of m_size.
Burst::Burst(BenchContext &context)
    : m_ctx(context), m_clients(200), m_size(64 * KiB),
      m_runs(context.quick() ? 1 : context.runs()),
      m_variants({
          {"1port", "service, all at once, one port", 0, true, false, false},
          {"4ports", "service, all at once, spread over 4 ports", 0, true, false, true},
          {"serial", "service, one by one, one port (reference)", 0, true, true, false},
          {"1port-noresend", "service, all at once, one port, clients that do not resend", 0, false, false, false},
          {"plain5-noresend", "plain serial C++ server, backlog 5, clients that do not resend", 5, false, false, false},
          {"plain128-noresend", "plain serial C++ server, backlog 128, clients that do not resend", 128, false, false, false},
      })
{
}

void Burst::run()
{
    // The list has to match the "4ports" variant; the single-port variants use its first entry.
    m_ports = freePorts(4);
    // If this fails, nothing is measured, and neither the report section nor the two targets are
    // added.
    if (!m_ctx.serveTable(m_ports)) {
        progress("burst: the service did not listen on 4 ports");
        return;
    }
    progress("burst of " + std::to_string(m_clients) + " clients");
    for (int r = 0; r < m_runs; ++r) {
        for (std::size_t k = 0; k < m_variants.size(); ++k) {
            // Each round starts one variant later, so that no variant always runs first or right
            // after the same neighbour. With six variants, round 1 runs indices 1, 2, 3, 4, 5, 0.
            const std::size_t vi = (k + static_cast<std::size_t>(r)) % m_variants.size();
            const Variant &v = m_variants[vi];
            // Gives every measurement its own tag, so jobs left from an earlier one cannot be
            // mistaken for this one's: round 2, variant 4 gives 3024. The step of 10 keeps tags
            // distinct for up to ten variants.
            const auto tagRun = static_cast<std::uint32_t>(3000 + r * 10 + static_cast<int>(vi));
            const Run run = measure(v, tagRun);
            progress("  " + v.key + ": " + fmtNum(run.total, 2) + " s, " + std::to_string(run.resets)
                     + " resets, " + std::to_string(run.failed) + " clients failed, "
                     + run.verify.text());
            m_results[v.key].push_back(run);
        }
    }
    reportSummary();
    // Puts the service back on a single, newly chosen port once the four are no longer needed.
    m_ctx.serveTable({freePort()});
}

// Runs one variant once. The entries of expected point into the buffers of jobs, so jobs must stay
// alive and unchanged until the verification is over.
Burst::Run Burst::measure(const Variant &v, std::uint32_t tagRun)
{
    std::vector<std::vector<char>> jobs;
    std::vector<Expected> expected;
    for (int i = 0; i < m_clients; ++i)
        jobs.push_back(makePayload(m_size, tagRun, static_cast<std::uint32_t>(i)));
    for (std::size_t i = 0; i < jobs.size(); ++i)
        expected.push_back({tagRun, static_cast<std::uint32_t>(i), jobs[i].data(), m_size});
    std::unique_ptr<PlainSerialServer> plain;
    if (v.plain > 0)
        plain = std::make_unique<PlainSerialServer>(expected, v.plain);
    // Read before anything is sent, so that verification can tell this run's jobs from older ones.
    const int base = lastJobId();
    std::int64_t t0 = 0;
    const std::vector<SendResult> sent = send(v, jobs, plain.get(), &t0);
    Run run = clientFigures(sent, t0);
    // The plain server hands nothing to CUPS, so the run ends with the last client and there is no
    // queue to wait for. It is stopped before its count of intact jobs is read. Such a run is
    // marked ok even when jobs are missing; the loss shows in verify.
    if (plain) {
        plain->stop();
        run.total = run.clientsDone;
        run.verify.expected = m_clients;
        run.verify.intact = run.verify.jobs = plain->intact();
        run.verify.missing = m_clients - plain->intact();
        run.ok = true;
        return run;
    }
    // Starting from t0 makes the total zero if waitIdle stores no time.
    std::int64_t idle = t0;
    run.ok = waitIdle(m_ctx.config().printer, LongWaitMs, &idle);
    run.total = seconds(t0, idle);
    // Clients that do not resend are an experiment on what they lose; their
    // jobs do not count against the target.
    run.verify = m_ctx.verifyJobs(base, expected, true, v.resend);
    run.ok = run.ok && run.failed == 0 && run.verify.clean();
    return run;
}

// Addresses the jobs and sends them in the variant's manner. The entries borrow the job bytes,
// which the caller keeps until the send returns.
std::vector<SendResult> Burst::send(const Variant &v, const std::vector<std::vector<char>> &jobs,
                                    const PlainSerialServer *plain, std::int64_t *t0) const
{
    SendOptions options;
    options.maxResends = v.resend ? 20 : 0;
    std::vector<JobToSend> toSend;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // The plain server takes precedence over the service's ports. Over four ports the clients
        // are dealt out in turn, 50 to each: client 5 goes to m_ports[1].
        const std::uint16_t port = plain ? plain->port()
            : v.fourPorts               ? m_ports[i % m_ports.size()]
                                        : m_ports[0];
        toSend.push_back({port, jobs[i].data(), m_size});
    }
    return v.oneByOne ? sendOneByOne(toSend, options, t0) : sendAtOnce(toSend, options, t0);
}

// Condenses the clients' results into one run. Resets, refusals and timeouts are counted for
// failed clients too, while the timings cover successful clients only. If every client failed,
// clientsDone is zero.
Burst::Run Burst::clientFigures(const std::vector<SendResult> &sent, std::int64_t t0)
{
    Run run;
    std::int64_t lastClose = t0;
    std::vector<double> connects;
    for (const SendResult &x : sent) {
        run.resets += x.resets;
        run.resetClients += x.resets > 0 ? 1 : 0;
        run.refused += x.refused;
        run.timedOut += x.timedOut;
        // Counts clients, not attempts: one with three refusals and one timeout adds 1 here, but 3
        // to refused and 1 to timedOut.
        run.retried += x.refused + x.timedOut > 0 ? 1 : 0;
        if (!x.ok) {
            ++run.failed;
            continue;
        }
        lastClose = std::max(lastClose, x.closedNs);
        // Measured from before the first attempt, so refused attempts and the pauses between them
        // are included.
        const double c = seconds(x.startNs, x.connectedNs);
        connects.push_back(c);
        run.slowConnects += c > 0.5 ? 1 : 0;
    }
    const Stats cs = statsOf(connects);
    run.maxConnect = cs.max;
    run.medianConnect = cs.median;
    run.clientsDone = seconds(t0, lastClose);
    return run;
}

// Applies f to each run of a variant. Looking up an unknown key adds an empty entry to the map,
// which is why this method is not const.
Stats Burst::stat(const std::string &key, const RunValue &f)
{
    std::vector<double> x;
    for (const Run &run : m_results[key])
        x.push_back(f(run));
    return statsOf(x);
}

// Divides run by run before taking statistics, so both totals come from the same round: 6 s
// against 4 s gives 1.5. This relies on each round appending exactly one run per variant.
Stats Burst::ratio(const std::string &a, const std::string &b)
{
    std::vector<double> x;
    for (std::size_t i = 0; i < m_results[a].size() && i < m_results[b].size(); ++i)
        x.push_back(m_results[a][i].total / m_results[b][i].total);
    return statsOf(x);
}

// Job checks are summed over all runs, whereas the other figures are a median with its range per
// run.
void Burst::reportVariant(const Variant &v)
{
    Report &rep = m_ctx.report();
    Verify all;
    int failedRuns = 0;
    for (const Run &run : m_results[v.key]) {
        all.add(run.verify);
        failedRuns += run.ok ? 0 : 1;
    }
    auto c = [&](const RunValue &f, int decimals) { return fmt(stat(v.key, f), decimals); };
    rep.line("   " + v.label + ":");
    if (v.plain > 0) {
        rep.line("     last client done " + c([](const Run &x) { return x.clientsDone; }, 2) + " s");
    } else {
        rep.line("     total (to all completed in CUPS) " + c([](const Run &x) { return x.total; }, 2)
                 + " s; last client done " + c([](const Run &x) { return x.clientsDone; }, 2) + " s");
    }
    rep.line("     connect: median " + c([](const Run &x) { return x.medianConnect; }, 3)
             + " s, max " + c([](const Run &x) { return x.maxConnect; }, 2) + " s; slow "
             + c([](const Run &x) { return double(x.slowConnects); }, 0));
    rep.line("     clients reset " + c([](const Run &x) { return double(x.resetClients); }, 0)
             + " (resets " + c([](const Run &x) { return double(x.resets); }, 0)
             + "); connects retried " + c([](const Run &x) { return double(x.retried); }, 0)
             + " (refused " + c([](const Run &x) { return double(x.refused); }, 0)
             + ", timed out " + c([](const Run &x) { return double(x.timedOut); }, 0)
             + "); clients that failed " + c([](const Run &x) { return double(x.failed); }, 0));
    // Failed runs are mentioned only for resending variants, since clients that do not resend are
    // expected to lose jobs.
    if (v.plain > 0)
        rep.line("     jobs received whole: " + c([](const Run &x) { return double(x.verify.intact); }, 0)
                 + " of " + std::to_string(m_clients) + " per run");
    else
        rep.line("     jobs in CUPS: " + all.text()
                 + (failedRuns && v.resend ? "; FAILED runs: " + std::to_string(failedRuns) : ""));
}

void Burst::reportSummary()
{
    Report &rep = m_ctx.report();
    rep.line("3. MANY CLIENTS: " + std::to_string(m_clients) + " clients x 64 KiB released at once, "
             + std::to_string(m_runs) + " run(s); the service listens with the system's largest backlog");
    rep.line("   Clients retry a connect that is refused or unanswered for 10 s; 'resending' clients");
    rep.line("   also send the whole job again when the server resets the connection instead of");
    rep.line("   closing it (the kernel dropped it: the service never saw it). 'connect' is the");
    rep.line("   time to the established connection that carried the job; 'slow' = over 0.5 s");
    rep.line("   (a dropped SYN is sent again after 1 s, 3 s, 7 s ...). Counts are per run.");
    for (const Variant &v : m_variants)
        reportVariant(v);
    rep.line("   ratio of total time to one by one: one port " + fmt(ratio("1port", "serial"), 2)
             + ", 4 ports " + fmt(ratio("4ports", "serial"), 2));
    rep.line();
    // Adds up all rounds, so with 200 jobs expected per run three rounds are judged against 600.
    Verify naive;
    for (const Run &run : m_results["1port-noresend"])
        naive.add(run.verify);
    m_ctx.setNaiveLoss(naive.missing, naive.expected);
    const Stats onePort = ratio("1port", "serial");
    // The median ratio decides, not the worst round. Requiring n > 0 keeps an empty result, whose
    // median could be 0, from passing.
    m_ctx.addTarget({"burst: all at once on one port no slower than 2 x one by one (total, part 3)",
                     fmt(onePort, 2) + " (4 ports " + fmt(ratio("4ports", "serial"), 2) + ")",
                     onePort.n > 0 && onePort.median <= 2.0});
    // Without the check for expected jobs, 0 of 0 would count as a pass.
    m_ctx.addTarget({"burst: clients that do not resend lose no job (part 3)",
                     std::to_string(naive.intact) + "/" + std::to_string(naive.expected)
                         + " jobs in CUPS",
                     naive.expected > 0 && naive.intact == naive.expected});
}

} // namespace bench
