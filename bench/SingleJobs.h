#pragma once
// Part 1: one job of each size through the service against lp, libcups,
// p910nd and the loopback limit; gathers part 4's memory lines.

#include "BenchContext.h"
#include "P910nd.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {

class SingleJobs
{
public:
    explicit SingleJobs(BenchContext &context) : m_ctx(context) {}
    void run();

private:
    using Samples = std::map<std::string, std::vector<Sample>>;

    std::vector<std::size_t> sizes() const;
    void measureSize(std::size_t index, std::size_t size, bool last);
    Samples measure(const Block &payload, const std::string &file, const Expected &expected);
    Sample runMethod(const std::string &method, const Block &payload, const std::string &file,
                     const Expected &expected);
    void reportTimes(std::size_t size, Samples &samples);
    void reportRatios(Samples &samples);
    void reportPhases(Samples &samples);
    void noteMemory(std::size_t size, const std::vector<Sample> &svc);
    void writeData(std::size_t size, Samples &samples);
    void addTargets(std::size_t size, Samples &samples, bool last);

    BenchContext &m_ctx;
    P910nd m_p910nd;
    std::vector<std::string> m_methods;
    std::ofstream m_dat;
};

} // namespace bench
