#pragma once
// Part 3: many clients at once, on one port and over four, against the same
// clients one by one; clients that do not resend after a reset, and a plain
// serial server with a small and a large backlog.

#include "BenchContext.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

class PlainSerialServer;

class Burst
{
public:
    explicit Burst(BenchContext &context);
    void run();

private:
    struct Variant
    {
        std::string key, label;
        int plain;      // > 0: the plain serial server with this backlog instead of the service
        bool resend;    // clients send again after a reset
        bool oneByOne;
        bool fourPorts;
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
    using RunValue = std::function<double(const Run &)>;

    Run measure(const Variant &v, std::uint32_t tagRun);
    std::vector<SendResult> send(const Variant &v, const std::vector<std::vector<char>> &jobs,
                                 const PlainSerialServer *plain, std::int64_t *t0) const;
    static Run clientFigures(const std::vector<SendResult> &sent, std::int64_t t0);
    Stats stat(const std::string &key, const RunValue &f);
    Stats ratio(const std::string &a, const std::string &b);
    void reportVariant(const Variant &v);
    void reportSummary();

    BenchContext &m_ctx;
    const int m_clients;
    const std::size_t m_size;
    const int m_runs;
    const std::vector<Variant> m_variants;
    std::vector<std::uint16_t> m_ports;
    std::map<std::string, std::vector<Run>> m_results;
};

} // namespace bench
