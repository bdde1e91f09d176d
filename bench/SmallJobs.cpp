/*
 * Times batches of small print jobs sent one after another by five methods and compares the
 * service's rates with those of the others. For every run and method a batch is built, submitted,
 * waited for until the queue is idle and then checked against what CUPS kept. The rates are stored
 * under the method's name in run order, and the report at the end draws medians, run-by-run ratios
 * and two targets from them.
 */
#include "SmallJobs.h"

#include "CupsTools.h"

#include <unistd.h>

namespace bench {

// The method names are keys: submit and makeBatch branch on them and reportRates looks the rates
// up by them, so a new name needs a branch in submit and a label in the report.
SmallJobs::SmallJobs(BenchContext &context)
    : m_ctx(context), m_size(2 * KiB), m_count(context.quick() ? 100 : 1000),
      m_countLp(context.quick() ? 20 : 100),
      m_methods({"service", "service-unfollowed", "libcups", "libcups-session", "lp"})
{
}

void SmallJobs::run()
{
    progress("small jobs");
    for (int r = 0; r < m_ctx.runs(); ++r) {
        for (std::size_t k = 0; k < m_methods.size(); ++k) {
            // The starting method moves on by one each run, so a method's place in the order
            // changes: run 0 goes 0, 1, 2, 3, 4 and run 1 goes 1, 2, 3, 4, 0.
            const std::size_t mi = (k + static_cast<std::size_t>(r)) % m_methods.size();
            // Ten tags are set aside per run and there are five methods, so no two batches share
            // one: run 1 with method index 3 gives 2013.
            const auto tagRun = static_cast<std::uint32_t>(2000 + r * 10 + static_cast<int>(mi));
            const Rate rate = measure(m_methods[mi], tagRun);
            // A failed measurement is stored as well. This keeps entry i of every method belonging
            // to run i, which ratio relies on when it pairs them.
            m_rates[m_methods[mi]].push_back(rate);
            progress("  " + m_methods[mi] + ": " + fmtNum(rate.submit, 1) + " jobs/s queued, "
                     + fmtNum(rate.complete, 1) + " jobs/s completed");
        }
    }
    reportRates();
}

SmallJobs::Batch SmallJobs::makeBatch(const std::string &method, std::uint32_t tagRun) const
{
    const int count = method == "lp" ? m_countLp : m_count;
    Batch b;
    for (int i = 0; i < count; ++i)
        b.jobs.push_back(makePayload(m_size, tagRun, static_cast<std::uint32_t>(i)));
    for (std::size_t i = 0; i < b.jobs.size(); ++i) {
        // The entry is built from the address of the job's bytes, so the jobs must outlive their
        // use in verifyJobs. Moving the batch on return leaves the inner buffers where they are; a
        // copy would have buffers of its own.
        b.expected.push_back({tagRun, static_cast<std::uint32_t>(i), b.jobs[i].data(), m_size});
        if (method == "lp") {
            b.files.push_back("small-" + std::to_string(i) + ".bin");
            writeWholeFile(b.files.back(), b.jobs[i].data(), m_size);
        }
    }
    return b;
}

// Each call stands to the left of "&& ok", so the rest of the batch is still sent after a failure,
// and the result is true only if all succeeded. Both service names take the same path, as measure
// makes the difference between them. Any unknown name ends in the lp branch, where makeBatch has
// left no files, and would return true with nothing sent.
bool SmallJobs::submit(const std::string &m, const Batch &batch) const
{
    const std::string &printer = m_ctx.config().printer;
    bool ok = true;
    if (m == "service" || m == "service-unfollowed") {
        for (const auto &job : batch.jobs)
            ok = sendJob(m_ctx.servedPort(), job.data(), m_size).ok && ok;
    } else if (m == "libcups") {
        for (const auto &job : batch.jobs)
            ok = submitDirect(printer, job.data(), m_size).ok && ok;
    } else if (m == "libcups-session") {
        // Opened inside the span that measure times, so the one connection's set-up is part of
        // this method's rate.
        CupsSession session(printer);
        for (const auto &job : batch.jobs)
            ok = session.submit(job.data(), m_size).ok && ok;
    } else {
        for (const std::string &f : batch.files)
            ok = runProgram({"lp", "-d", printer, "-o", "raw", f}) == 0 && ok;
    }
    return ok;
}

SmallJobs::Rate SmallJobs::measure(const std::string &m, std::uint32_t tagRun)
{
    const Batch batch = makeBatch(m, tagRun);
    // The service without the follow-up of the printers' states and the
    // jobs' outcomes, as the reference for what it costs.
    const bool unfollowed = m == "service-unfollowed";
    // Without a reply the batch is not sent, and the default Rate with ok false marks the run as
    // failed.
    if (unfollowed && m_ctx.server().command("follow 0", "following").empty())
        return {};
    // Taken before the first job is submitted, so that verifyJobs can tell this batch from earlier
    // jobs.
    const int base = lastJobId();
    const std::int64_t t0 = nowNs();
    bool ok = submit(m, batch);
    const std::int64_t t1 = nowNs();
    std::int64_t idle = 0;
    ok = waitIdle(m_ctx.config().printer, LongWaitMs, &idle) && ok;
    for (const std::string &f : batch.files)
        ::unlink(f.c_str());
    // Sent only after the queue is idle, so the whole batch runs unfollowed, and on failed batches
    // too, so that the next method starts with following on.
    if (unfollowed)
        m_ctx.server().command("follow 1", "following");
    // Checking comes after both end times are taken and so does not count in the rates.
    const Verify v = m_ctx.verifyJobs(base, batch.expected, true);
    m_checked.add(v);
    const auto count = static_cast<double>(batch.jobs.size());
    Rate rate;
    rate.ok = ok && v.clean();
    // Both rates run from t0: 1000 jobs queued after 2 s and completed after 4 s give 500 and 250
    // jobs/s. If the wait failed, ok is false and stat and ratio pass over these numbers.
    rate.submit = count / seconds(t0, t1);
    rate.complete = count / seconds(t0, idle);
    return rate;
}

Stats SmallJobs::stat(const std::string &m, bool complete)
{
    std::vector<double> v;
    for (const Rate &x : m_rates[m])
        if (x.ok)
            v.push_back(complete ? x.complete : x.submit);
    return statsOf(v);
}

// Pairs the two methods run by run and drops a pair if either side failed. The values are rates,
// so above 1 means a is faster: 90 against 100 jobs/s gives 0.9.
Stats SmallJobs::ratio(const std::string &a, const std::string &b, bool complete)
{
    std::vector<double> v;
    for (std::size_t i = 0; i < m_rates[a].size() && i < m_rates[b].size(); ++i) {
        const Rate &x = m_rates[a][i], &y = m_rates[b][i];
        if (x.ok && y.ok)
            v.push_back(complete ? x.complete / y.complete : x.submit / y.submit);
    }
    return statsOf(v);
}

void SmallJobs::reportRates()
{
    Report &rep = m_ctx.report();
    rep.line("2. SMALL JOBS: " + std::to_string(m_count) + " jobs of 2 KiB one after another (lp: "
             + std::to_string(m_countLp) + " jobs), " + std::to_string(m_ctx.runs()) + " runs");
    rep.line("   'queued': all jobs handed to CUPS (the service's clients wait for the close");
    rep.line("   that follows PrintRaw); 'completed': until CUPS has no unfinished job left.");
    rep.line("   jobs/s, median [min..max]                          queued                completed");
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"service", "service (sequential TCP clients)"},
        {"service-unfollowed", "service, states and outcomes not followed"},
        {"libcups", "libcups direct, per job: dest+connect+info"},
        {"libcups-session", "libcups direct, one connection for all"},
        {"lp", "lp -o raw FILE"}};
    for (const auto &[m, label] : labels)
        rep.line("   " + pad(label, 48) + pad(fmt(stat(m, false), 1), 22) + fmt(stat(m, true), 1));
    rep.line("   ratios of rates (service / reference), run by run:  queued                completed");
    for (const auto &[m, label] : labels) {
        if (m == "service")
            continue;
        rep.line("   " + pad("service / " + m, 48) + pad(fmt(ratio("service", m, false), 2), 22)
                 + fmt(ratio("service", m, true), 2));
    }
    rep.line("   jobs checked against the kept job files: " + m_checked.text());
    rep.line();
    // The queued and completed ratios drop the same runs, since both go by ok alone, so testing
    // q.n covers c as well. With no usable pair the target is missed.
    const Stats q = ratio("service", "libcups", false), c = ratio("service", "libcups", true);
    const Stats fq = ratio("service", "service-unfollowed", false), fc = ratio("service", "service-unfollowed", true);
    m_ctx.addTarget({"following the printers' states and the jobs' outcomes costs <= 5 % of the small-job rate"
                     " (followed / not followed, queued / completed)",
                     fmt(fq, 2) + " / " + fmt(fc, 2), fq.n > 0 && fq.median >= 0.95 && fc.median >= 0.95});
    m_ctx.addTarget({"small jobs >= 0.9 x direct libcups rate (queued / completed)",
                     fmt(q, 2) + " / " + fmt(c, 2) + "; vs one-connection libcups "
                         + fmt(ratio("service", "libcups-session", false), 2) + " / "
                         + fmt(ratio("service", "libcups-session", true), 2),
                     q.n > 0 && q.median >= 0.9 && c.median >= 0.9});
}

} // namespace bench
