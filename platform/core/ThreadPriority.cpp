#include "platform/core/ThreadPriority.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <dirent.h>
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
    // A thread made by a lowered thread took its niceness without being lowered itself (a
    // plug-in's reader, say): every other thread lower than the caller gets the caller's.
    const pid_t self = ::gettid();
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    if (base == -1 && errno != 0)
        return;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    while (const dirent *entry = ::readdir(tasks)) {
        const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
        if (thread <= 0 || thread == self || threads.earlierNiceness.count(thread) != 0)
            continue;
        errno = 0;
        const int niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
        if (!(niceness == -1 && errno != 0) && niceness > base)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), base);
    }
    ::closedir(tasks);
}

} // namespace platform
