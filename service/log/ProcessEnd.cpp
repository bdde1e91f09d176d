/*
 * Holds a one-way flag, set from any thread, and an exit that flushes first because _Exit() need
 * not.
 */
#include "log/ProcessEnd.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<bool> leftRunning{false};
} // namespace

void ProcessEnd::threadLeftRunning()
{
    leftRunning.store(true);
}

bool ProcessEnd::anyThreadLeftRunning()
{
    return leftRunning.load();
}

void ProcessEnd::endNow(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}
