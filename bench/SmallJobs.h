#pragma once
// Part 2: many small jobs one after another, through the service against
// libcups (a connection per job, or one for all) and lp.

#include "BenchContext.h"

#include <map>
#include <string>
#include <vector>

namespace bench {

class SmallJobs
{
public:
    explicit SmallJobs(BenchContext &context);
    void run();

private:
    struct Rate
    {
        bool ok = false;
        double submit = 0, complete = 0; // jobs per second
    };
    // One method's batch: the jobs, what CUPS should hold, lp's files.
    struct Batch
    {
        std::vector<std::vector<char>> jobs;
        std::vector<Expected> expected;
        std::vector<std::string> files;
    };

    Batch makeBatch(const std::string &method, std::uint32_t tagRun) const;
    Rate measure(const std::string &method, std::uint32_t tagRun);
    bool submit(const std::string &method, const Batch &batch) const;
    Stats stat(const std::string &method, bool complete);
    Stats ratio(const std::string &a, const std::string &b, bool complete);
    void reportRates();

    BenchContext &m_ctx;
    const std::size_t m_size;
    const int m_count;   // jobs per batch
    const int m_countLp; // lp costs a process per job
    const std::vector<std::string> m_methods;
    std::map<std::string, std::vector<Rate>> m_rates;
    Verify m_checked;
};

} // namespace bench
