#include "testsupport/FakeClock.h"

#include <algorithm>

namespace testsupport {

FakeClock::FakeClock(const QDateTime &start) : _now(start.toUTC()), _mono(std::chrono::hours(1000)) {}

QDateTime FakeClock::now() const
{
    std::lock_guard lock(_mutex);
    return _now;
}

std::chrono::steady_clock::time_point FakeClock::monotonicNow() const
{
    std::lock_guard lock(_mutex);
    return _mono;
}

// Lock order: the waiter's mutex before _mutex (registration); a waiter's gate before its mutex
// (advance); the waiter takes its gate holding nothing.
void FakeClock::waitUntil(std::condition_variable &condition, std::unique_lock<std::mutex> &lock,
                          std::chrono::steady_clock::time_point deadline) const
{
    auto waiter = std::make_shared<Waiter>();
    waiter->condition = &condition;
    waiter->mutex = lock.mutex();
    {
        // The time is checked and the waiter listed in one step: a later advance finds it, and
        // cannot notify before the wait below has released the caller's lock.
        std::lock_guard guard(_mutex);
        if (_mono >= deadline)
            return;
        _waiters.push_back(waiter);
        ++_waitsBegun;
    }
    condition.wait(lock);
    lock.unlock();
    {
        std::lock_guard gate(waiter->gate);
        waiter->active = false;
    }
    {
        std::lock_guard guard(_mutex);
        _waiters.erase(std::remove(_waiters.begin(), _waiters.end(), waiter), _waiters.end());
    }
    lock.lock();
}

void FakeClock::advance(std::chrono::milliseconds by)
{
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard lock(_mutex);
        _now = _now.addMSecs(by.count());
        _mono += by;
        waiters = _waiters;
    }
    for (const auto &waiter : waiters) {
        std::lock_guard gate(waiter->gate);
        if (!waiter->active)
            continue;
        {
            // Taken and released so that a waiter between its check and its wait is inside the wait.
            std::lock_guard held(*waiter->mutex);
        }
        waiter->condition->notify_all();
    }
}

quint64 FakeClock::waitsBegun() const
{
    std::lock_guard lock(_mutex);
    return _waitsBegun;
}

void FakeClock::setNow(const QDateTime &now)
{
    std::lock_guard lock(_mutex);
    _now = now.toUTC();
}

} // namespace testsupport
