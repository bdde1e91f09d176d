/*
 * Hands all callers one mutex, whose first-call construction C++ makes thread-safe.
 */
#include "render/PrintSupportLock.h"

std::mutex &PrintSupportMutex()
{
    static std::mutex mutex;
    return mutex;
}
