#pragma once
// Keeps the listeners from running the process out of file descriptors.
//
// When no descriptor is left, accept() fails at once and the listening socket
// stays readable, so a listener would spin on it. Every listening socket and
// every accepted connection takes one descriptor from the budget; near the
// limit the listeners pause accepting (clients wait in the kernel's backlog)
// and they resume as connections end.

#include <QObject>

#include <utility>

class DescriptorBudget : public QObject
{
    Q_OBJECT
public:
    static DescriptorBudget &instance();

    // Raises the soft descriptor limit to the hard one; call once at start.
    static void raiseLimit();
    // Measures the room left under the current limit again.
    void recompute();

    bool exhausted() const { return m_exhausted; }
    // Beyond the budget, connections for whom no room could be made yet stay
    // on the overdraft, taken from the reserve; only once it is used up do
    // the listeners stop taking connections.
    static constexpr int Overdraft = 16;
    bool overdrawn() const { return m_overdrawn; }

    // For tests: the number of connections the budget allows right now.
    int capacity() const { return m_capacity; }
    int inUse() const { return m_inUse; }

    // Holds descriptors of the budget for its lifetime: the one way to take
    // them. Used on the thread of the event loop only.
    class Token
    {
    public:
        Token() = default;
        explicit Token(int descriptors) : m_descriptors(descriptors) { instance().acquire(descriptors); }
        ~Token() { reset(); }
        Token(Token &&other) noexcept : m_descriptors(std::exchange(other.m_descriptors, 0)) {}
        Token &operator=(Token &&other) noexcept
        {
            if (this != &other) {
                reset();
                m_descriptors = std::exchange(other.m_descriptors, 0);
            }
            return *this;
        }
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;
        void reset()
        {
            if (m_descriptors > 0)
                instance().release(std::exchange(m_descriptors, 0));
        }

    private:
        int m_descriptors = 0;
    };

signals:
    void exhaustedChanged(bool exhausted);
    void overdrawnChanged(bool overdrawn);

private:
    DescriptorBudget();
    void acquire(int descriptors);
    void release(int descriptors);
    void update();

    int m_capacity;
    int m_inUse = 0;
    bool m_exhausted = false;
    bool m_overdrawn = false;
};
