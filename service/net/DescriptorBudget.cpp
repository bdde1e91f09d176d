#include "net/DescriptorBudget.h"

// What the budget does with its capacity, the same on every system; how the
// capacity is measured is in the platform's sibling of this file.

namespace {
// Accepting resumes only once this many descriptors are free again, so the
// listeners do not flap at the edge.
constexpr int ResumeMargin = 16;
} // namespace

DescriptorBudget &DescriptorBudget::instance()
{
    static DescriptorBudget budget;
    return budget;
}

void DescriptorBudget::acquire(int descriptors)
{
    m_inUse += descriptors;
    update();
}

void DescriptorBudget::release(int descriptors)
{
    m_inUse -= descriptors;
    update();
}

void DescriptorBudget::update()
{
    const bool exhausted = m_exhausted ? m_inUse > m_capacity - ResumeMargin : m_inUse >= m_capacity;
    if (exhausted != m_exhausted) {
        m_exhausted = exhausted;
        emit exhaustedChanged(exhausted);
    }
    const bool overdrawn = m_inUse >= m_capacity + Overdraft;
    if (overdrawn != m_overdrawn) {
        m_overdrawn = overdrawn;
        emit overdrawnChanged(overdrawn);
    }
}
