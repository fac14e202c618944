#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

// A mutex for one holder that keeps it for long runs of work (a bulk writer) and others that take
// it now and then for short ones. lock() counts the threads blocked in it, so that the bulk writer
// can see someone waits (hasWaiters), let go at a point that suits it, and take the mutex back
// only once they have had their turn (lockGivingWay). With a plain mutex a short reader could wait
// for the whole of a long run.
//
// Meets BasicLockable and Lockable: std::lock_guard and std::unique_lock work with it.
class GivingWayMutex {
public:
    GivingWayMutex() = default;
    GivingWayMutex(const GivingWayMutex &) = delete;
    GivingWayMutex &operator=(const GivingWayMutex &) = delete;

    void lock();
    bool try_lock() { return _mutex.try_lock(); }
    void unlock() { _mutex.unlock(); }

    // How many threads are blocked in lock().
    int waitingCount() const { return _waiting.load(); }
    bool hasWaiters() const { return waitingCount() > 0; }
    // Takes the mutex once no thread is blocked in lock() any more (each of those had it first).
    void lockGivingWay();

private:
    std::mutex _mutex;
    std::atomic<int> _waiting{0}; // threads blocked in lock()
    std::mutex _turnMutex;         // with _turnTaken: a waiter got the mutex
    std::condition_variable _turnTaken;
};

} // namespace platform
