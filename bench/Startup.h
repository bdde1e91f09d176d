#pragma once
// Part 5: start-up of a table of many rows against as many plain listen()
// calls: the StartService call, until every port accepts, until every port
// has answered a status page; and StopService.

#include "BenchContext.h"

#include <cstdint>
#include <vector>

namespace bench {

class Startup
{
public:
    explicit Startup(BenchContext &context) : m_ctx(context) {}
    void run();

private:
    void measureOnce();
    // The same listeners made with plain sockets; seconds.
    static double plainListen(const std::vector<std::uint16_t> &ports);
    Stats ratio(const std::vector<double> &a) const;
    void report();

    BenchContext &m_ctx;
    const std::size_t m_rows = 100;
    std::vector<double> m_ref, m_start, m_accepting, m_answered, m_stopping;
    int m_badReplies = 0;
};

} // namespace bench
