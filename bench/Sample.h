#pragma once
// One measurement of one job, and the statistics taken over the runs.

#include "BenchUtil.h"

#include <array>
#include <functional>
#include <vector>

namespace bench {

struct Sample
{
    bool ok = false;
    double total = 0; // first byte (or process start) to completed
    double part = 0;  // the service: receive; lp: the lp process; libcups: until queued
    std::array<double, 6> phase{};
    double peak = 0, before = 0; // the service child's VmHWM during, VmRSS before (bytes)
};

using SampleValue = std::function<double(const Sample &)>;

// Ratios of two methods over the runs they both finished, run by run.
Stats paired(const std::vector<Sample> &a, const std::vector<Sample> &b, const SampleValue &fa,
             const SampleValue &fb);
// A value over the runs that finished.
Stats over(const std::vector<Sample> &s, const SampleValue &f);
int failures(const std::vector<Sample> &s);
double totalOf(const Sample &s);
double partOf(const Sample &s);
// The same statistics in MiB rather than bytes.
Stats inMiB(const Stats &bytes);

} // namespace bench
