#include "platform/core/ThreadPriority.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

// The threads lowered and still running, by thread id, with the niceness each had before. A
// thread leaves it before it ends (its thread-local registration's destructor), so an id here
// always names a thread of this process: the kernel reuses an id only once its thread is gone.
struct LoweredThreads {
    std::mutex mutex;
    std::unordered_map<pid_t, int> earlierNiceness;
    bool restored = false;
};

LoweredThreads &loweredThreads()
{
    // Never destroyed: threads may still end while the process exits.
    static auto *threads = new LoweredThreads;
    return *threads;
}

struct LoweredRegistration {
    pid_t thread = 0;
    ~LoweredRegistration()
    {
        if (thread == 0)
            return;
        LoweredThreads &threads = loweredThreads();
        std::lock_guard lock(threads.mutex);
        threads.earlierNiceness.erase(thread);
    }
};

thread_local LoweredRegistration registration;

} // namespace

bool lowerCurrentThreadPriority(int niceness)
{
    LoweredThreads &threads = loweredThreads();
    std::lock_guard lock(threads.mutex);
    if (threads.restored)
        return false;
    const pid_t self = ::gettid();
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    if (before == -1 && errno != 0)
        return false;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(self), niceness) != 0)
        return false;
    // A thread lowered twice keeps the niceness it had before the first time.
    threads.earlierNiceness.try_emplace(self, before);
    registration.thread = self;
    return true;
}

void restoreLoweredThreadPriorities()
{
    LoweredThreads &threads = loweredThreads();
    std::lock_guard lock(threads.mutex);
    threads.restored = true;
    for (const auto &[thread, niceness] : threads.earlierNiceness)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), niceness);
}

} // namespace platform
