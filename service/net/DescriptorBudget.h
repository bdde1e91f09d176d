#pragma once
// Keeps the listeners from running the process out of file descriptors.
//
// When no descriptor is left, accept() fails at once and the listening socket
// stays readable, so a listener would spin on it. Every listening socket and
// every accepted connection takes one descriptor from the budget; near the
// limit the listeners pause accepting (clients wait in the kernel's backlog)
// and they resume as connections end.

#include <QObject>

class DescriptorBudget : public QObject
{
    Q_OBJECT
public:
    static DescriptorBudget &instance();

    // Raises the soft descriptor limit to the hard one; call once at start.
    static void raiseLimit();
    // Measures the room left under the current limit again.
    void recompute();

    void acquire(int descriptors = 1);
    void release(int descriptors = 1);
    bool exhausted() const { return m_exhausted; }

    // For tests: the number of connections the budget allows right now.
    int capacity() const { return m_capacity; }
    int inUse() const { return m_inUse; }

signals:
    void exhaustedChanged(bool exhausted);

private:
    DescriptorBudget();
    void update();

    int m_capacity;
    int m_inUse = 0;
    bool m_exhausted = false;
};
