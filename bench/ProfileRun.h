#pragma once
// One large job through the service for a profiler (bench/run.sh records
// the machine with perf meanwhile); not part of the default run.

#include "BenchContext.h"

namespace bench {

class ProfileRun
{
public:
    explicit ProfileRun(BenchContext &context) : m_ctx(context) {}
    void run();

private:
    BenchContext &m_ctx;
};

} // namespace bench
