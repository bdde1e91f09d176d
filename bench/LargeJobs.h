#pragma once
// Part 7: large jobs and memory: one very large job against lp, and several
// large clients at once against the same one by one, each with the service
// process's peak resident memory.

#include "BenchContext.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace bench {

class LargeJobs
{
public:
    explicit LargeJobs(BenchContext &context) : m_ctx(context) {}
    void run();

private:
    struct Batch
    {
        bool ok = false;
        double total = 0, peak = 0, before = 0, maxConnect = 0;
        int resets = 0;
    };
    using BatchValue = std::function<double(const Batch &)>;

    void largeOne();
    void reportLargeOne(std::size_t size, const std::vector<Sample> &svc,
                        const std::vector<Sample> &lp);
    void largeAtOnce();
    Batch measureBatch(bool atOnce, const std::vector<std::unique_ptr<Block>> &payloads,
                       const std::vector<Expected> &expected, Verify &all);
    Stats stat(bool atOnce, const BatchValue &f);
    Stats ratio(const BatchValue &f);
    void reportAtOnce(std::size_t size, const Verify &all);

    BenchContext &m_ctx;
    std::map<bool, std::vector<Batch>> m_results; // key: all at once
};

} // namespace bench
