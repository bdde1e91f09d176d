#include "BenchContext.h"

#include "CupsTools.h"

namespace bench {

BenchContext::BenchContext(const Config &config)
    : m_cfg(config), m_rep(config.reportFile),
      m_runs(config.runs > 0 ? config.runs : (config.quick ? 3 : 5))
{
}

std::string BenchContext::printerOutput(const std::string &printer) const
{
    return m_cfg.cupsDir + "/out/" + printer + ".prn";
}

bool BenchContext::serveTable(const std::vector<std::uint16_t> &ports)
{
    // Repeats the one printer for each port, so that both lists have the same length: three ports
    // give three rows to it.
    return serveTable(ports, std::vector<std::string>(ports.size(), m_cfg.printer));
}

bool BenchContext::serveTable(const std::vector<std::uint16_t> &ports,
                              const std::vector<std::string> &printers)
{
    // Kept for servedPort() and runService(), which read the first entry; the list must therefore
    // not be empty when they are called.
    m_servedPorts = ports;
    return m_server.serve(printers, ports);
}

Verify BenchContext::verifyJobs(int baseId, const std::vector<Expected> &expected,
                                bool deleteFiles, bool counted)
{
    const Verify v = verifySpooled(m_cfg.cupsDir, baseId, expected, deleteFiles);
    // A check that is not counted still reports its failure as progress.
    if (counted)
        m_total.add(v);
    if (!v.clean())
        progress("verification: " + v.text());
    return v;
}

Verify BenchContext::verifyDocument(int baseId, const char *data, std::size_t size, bool deleteFiles)
{
    const Verify v = bench::verifyDocument(m_cfg.cupsDir, baseId, data, size, deleteFiles);
    m_total.add(v);
    if (!v.clean())
        progress("verification: " + v.text());
    return v;
}

Sample BenchContext::waitAndCheck(Sample s, int baseId, std::int64_t startNs,
                                  std::int64_t queuedNs, const Expected &expected)
{
    std::int64_t idle = 0;
    if (!waitIdle(m_cfg.printer, LongWaitMs, &idle))
        return s;
    // The total runs from the start of sending, phase 5 only from the queued moment: start 1.0 s,
    // queued 1.2 s and idle 3.0 s give 2.0 and 1.8.
    s.total = seconds(startNs, idle);
    s.phase[5] = seconds(queuedNs, idle);
    const bool large = expected.size >= 32 * MiB;
    // The lengths must agree too, so the printer's file has to hold this job and nothing else.
    const bool printed = fileEquals(printerOutput(), expected.data, expected.size);
    const Verify v = verifyJobs(baseId, {expected}, large);
    // Can only turn a good sample bad; a failure the route noted earlier stays.
    s.ok = s.ok && printed && v.clean();
    if (!printed)
        progress("the printer's output differs from the job");
    return s;
}

Sample BenchContext::runLoopback(MemoryReceiver::Mode mode, const char *data, std::size_t size)
{
    Sample s;
    // Listens once constructed, so the port is known and open before the job is sent.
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

Sample BenchContext::runService(const char *data, std::size_t size, const Expected &expected)
{
    Sample s;
    // The job id and the job count are read before sending; read later, they could already include
    // the new job. With 4 jobs before, the wait is for 5 and the new one has index 4.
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
    // The last phase is a placeholder that waitAndCheck() fills. The time between created and
    // writeBegin is in no phase, so the phases need not add up to the total.
    s.phase = {seconds(sent.startNs, j.open), seconds(j.open, j.opened),
               seconds(j.opened, j.created), seconds(j.writeBegin, j.writeEnd),
               seconds(j.writeEnd, j.ended), 0};
    s = waitAndCheck(s, base, sent.startNs, j.ended, expected);
    // Read after the wait, so that the peak covers the printing as well as the receiving.
    s.peak = static_cast<double>(peakResidentBytes(m_server.pidText()));
    return s;
}

Sample BenchContext::runLp(const std::string &file, const Expected &expected)
{
    Sample s;
    const int base = lastJobId();
    const std::int64_t t0 = nowNs();
    // With "raw" CUPS passes the data on unfiltered, which the byte comparison of the output
    // relies on.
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

Sample BenchContext::runLibcups(const char *data, std::size_t size, const Expected &expected)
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
    // Phase 0 stays 0, as no client sends over TCP here; the other phases keep the places they
    // have in runService().
    s.phase = {0, seconds(t.startNs, t.openedNs), seconds(t.openedNs, t.createdNs),
               seconds(t.createdNs, t.writtenNs), seconds(t.writtenNs, t.finishedNs), 0};
    return waitAndCheck(s, base, t.startNs, t.finishedNs, expected);
}

bool BenchContext::roomOnDisk(std::size_t needed, std::size_t avail, const std::string &indent)
{
    if (avail >= needed)
        return true;
    m_rep.line(indent + "skipped: " + fmtNum(static_cast<double>(avail) / MiB, 0)
               + " MiB free on disk, needs " + fmtNum(static_cast<double>(needed) / MiB, 0));
    return false;
}

void BenchContext::setNaiveLoss(int lost, int sent)
{
    m_naiveLost = lost;
    m_naiveSent = sent;
}

std::string BenchContext::naiveLossText() const
{
    // Without such jobs the text is empty, and the target line shows the verified total alone.
    if (m_naiveSent <= 0)
        return {};
    return "; but clients that do not resend after a reset lost " + std::to_string(m_naiveLost)
        + " of " + std::to_string(m_naiveSent) + " jobs in bursts (part 3)";
}

} // namespace bench
