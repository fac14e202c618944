#pragma once

#include <mutex>

namespace platform {

// A mutex for holds of a few microseconds (a log line's write). lock() tries for about as long
// before it sleeps: on a busy or virtual machine a sleeping thread can take milliseconds to be
// woken, far longer than the hold it waited for.
//
// Meets BasicLockable and Lockable: std::lock_guard and std::unique_lock work with it.
class BriefMutex {
public:
    BriefMutex() = default;
    BriefMutex(const BriefMutex &) = delete;
    BriefMutex &operator=(const BriefMutex &) = delete;

    void lock()
    {
        for (int tries = 0; tries < kTries; ++tries) {
            if (_mutex.try_lock())
                return;
            relax();
        }
        _mutex.lock();
    }
    bool try_lock() { return _mutex.try_lock(); }
    void unlock() { _mutex.unlock(); }

    // One turn of a short spin: tells the processor the thread waits.
    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

private:
    static constexpr int kTries = 256;
    std::mutex _mutex;
};

} // namespace platform
