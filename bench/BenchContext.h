#pragma once
// What every part of the bench shares: the configuration, the report, the
// server child and its table, the jobs checked so far, the targets; and the
// ways one job is sent that several parts use.

#include "Bench.h"
#include "BenchUtil.h"
#include "Report.h"
#include "Sample.h"
#include "ServerChild.h"
#include "Verify.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class BenchContext
{
public:
    explicit BenchContext(const Config &config);

    const Config &config() const { return m_cfg; }
    bool quick() const { return m_cfg.quick; }
    int runs() const { return m_runs; }
    Report &report() { return m_rep; }
    ServerChild &server() { return m_server; }
    std::uint16_t servedPort() const { return m_servedPorts.front(); }
    // The printer's file: device output.
    std::string printerOutput() const { return printerOutput(m_cfg.printer); }
    std::string printerOutput(const std::string &printer) const;

    // Replaces the service's table with one row per port, all to the
    // printer (the bench's own unless named); true when every port listens.
    bool serveTable(const std::vector<std::uint16_t> &ports);
    bool serveTable(const std::vector<std::uint16_t> &ports, const std::vector<std::string> &printers);

    // Checks the jobs after baseId against what was sent; counted towards
    // the "no job lost or altered" target when `counted`.
    Verify verifyJobs(int baseId, const std::vector<Expected> &expected, bool deleteFiles,
                      bool counted = true);
    // The same for one untagged document (verifyDocument), always counted.
    Verify verifyDocument(int baseId, const char *data, std::size_t size, bool deleteFiles);
    // Waits for the printer to finish, then checks its output and the job.
    Sample waitAndCheck(Sample s, int baseId, std::int64_t startNs, std::int64_t queuedNs,
                        const Expected &expected);

    Sample runLoopback(MemoryReceiver::Mode mode, const char *data, std::size_t size);
    Sample runService(const char *data, std::size_t size, const Expected &expected);
    Sample runLp(const std::string &file, const Expected &expected);
    Sample runLibcups(const char *data, std::size_t size, const Expected &expected);

    // True when the disk has the room a part needs; otherwise the report
    // says the part is skipped, at the indent given.
    bool roomOnDisk(std::size_t needed, std::size_t avail, const std::string &indent);

    void addTarget(Target target) { m_targets.push_back(std::move(target)); }
    const std::vector<Target> &targets() const { return m_targets; }
    const Verify &total() const { return m_total; }
    // Part 4's lines, gathered while part 1 runs.
    std::vector<std::string> &memoryLines() { return m_memory; }
    // What clients that do not resend lost in part 3.
    void setNaiveLoss(int lost, int sent);
    std::string naiveLossText() const;

private:
    Config m_cfg;
    Report m_rep;
    int m_runs;
    ServerChild m_server;
    std::vector<std::uint16_t> m_servedPorts;
    Verify m_total;
    std::vector<Target> m_targets;
    std::vector<std::string> m_memory;
    int m_naiveLost = 0, m_naiveSent = 0;
};

} // namespace bench
