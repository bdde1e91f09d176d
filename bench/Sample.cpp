/*
 * Turns lists of samples, one per run, into statistics, leaving failed runs out of the figures and
 * counting them apart.
 */
#include "Sample.h"

#include <algorithm>

namespace bench {

Stats paired(const std::vector<Sample> &a, const std::vector<Sample> &b, const SampleValue &fa,
             const SampleValue &fb)
{
    std::vector<double> r;
    // Entry i of both lists must come from the same run, so failed runs have to stay in the lists
    // with ok false. Times of 3.0 and 2.0 in one run give the ratio 1.5.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i].ok && b[i].ok && fb(b[i]) > 0)
            r.push_back(fa(a[i]) / fb(b[i]));
    }
    return statsOf(r);
}

Stats over(const std::vector<Sample> &s, const SampleValue &f)
{
    std::vector<double> v;
    for (const Sample &x : s)
        if (x.ok)
            v.push_back(f(x));
    return statsOf(v);
}

int failures(const std::vector<Sample> &s)
{
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](const Sample &x) { return !x.ok; }));
}

double totalOf(const Sample &s) { return s.total; }
double partOf(const Sample &s) { return s.part; }

Stats inMiB(const Stats &bytes)
{
    return Stats{bytes.median / MiB, bytes.min / MiB, bytes.max / MiB, bytes.n};
}

} // namespace bench
