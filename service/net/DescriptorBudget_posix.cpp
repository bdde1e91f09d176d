/*
 * Measures the budget's capacity as the soft limit less a reserve and the descriptors open outside
 * the budget.
 */
#include "net/DescriptorBudget.h"

#include <QDir>

#include <sys/resource.h>

namespace {
// Descriptors kept free for the logs, the settings file, the spooler's
// connection and the toolkit itself.
constexpr int Reserve = 64;

int softLimit()
{
    rlimit lim{};
    // An unlimited or huge limit becomes 1,000,000, which keeps the cast within int.
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY
        || lim.rlim_cur > 1'000'000)
        return 1'000'000;
    return static_cast<int>(lim.rlim_cur);
}

int openDescriptors()
{
    const int n = static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
    // An empty listing, as where /proc is not mounted, counts as 16.
    return n > 0 ? n : 16;
}
} // namespace

void DescriptorBudget::raiseLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    instance().recompute();
}

void DescriptorBudget::recompute()
{
    // Descriptors the budget already counts are open too, so they are taken out first: limit 1024,
    // 50 open and 20 in use give 1024 - 30 - 64 = 930.
    m_capacity = softLimit() - (openDescriptors() - m_inUse) - Reserve;
    update();
}

DescriptorBudget::DescriptorBudget()
    : m_capacity(softLimit() - openDescriptors() - Reserve)
{
}
