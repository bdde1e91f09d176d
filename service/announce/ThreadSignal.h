#pragma once
// One thread says something once; another waits for it, bounded. A lock of
// the standard library rather than Qt's, whose order ThreadSanitizer cannot
// see: what the sayer did before say() is seen by the waiter after wait().

#include <condition_variable>
#include <mutex>

class ThreadSignal
{
public:
    void say();
    // Whether it was said, within ms.
    bool wait(int ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_said = false;
};
