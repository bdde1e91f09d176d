#include "net/DescriptorBudget.h"

// Windows has no per-process limit on open sockets and files: the handles a
// process can hold run into the hundreds of thousands and are bounded by
// memory. The budget is a fixed, generous number of handles (sockets and
// spill files, as many as descriptors elsewhere), so that a flood of
// connections still finds the listeners pausing rather than the process
// running out of memory.

namespace {
constexpr int HandlesAllowed = 16384;
} // namespace

void DescriptorBudget::raiseLimit()
{
    instance().recompute();
}

void DescriptorBudget::recompute()
{
    m_capacity = HandlesAllowed;
    update();
}

DescriptorBudget::DescriptorBudget() : m_capacity(HandlesAllowed) {}
