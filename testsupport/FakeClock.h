#pragma once

#include "platform/core/Clock.h"

#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

// A clock that stands still until the test moves it. Thread-safe. Threads waiting on it
// (waitUntil) sleep until the test moves the time or their condition is notified; a deadline
// the fake time has not reached never ends a wait by itself.
class FakeClock final : public platform::Clock {
public:
    explicit FakeClock(const QDateTime &start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    QDateTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    void waitUntil(std::condition_variable &condition, std::unique_lock<std::mutex> &lock,
                   std::chrono::steady_clock::time_point deadline) const override;
    // Moves both times and wakes every waiter.
    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime &now); // moves wall time only
    // How many waits have begun (a waiter counted is registered: a later advance wakes it).
    // A test that advances the time and then sees this count grow knows the thread it drives
    // has dealt with the new time and waits again.
    quint64 waitsBegun() const;

private:
    // One thread inside waitUntil. `gate` keeps the record's mutex and condition reachable while
    // advance() notifies them: the waiter clears `active` under it before it leaves.
    struct Waiter {
        std::mutex gate;
        bool active = true; // guarded by gate
        std::condition_variable *condition = nullptr;
        std::mutex *mutex = nullptr;
    };

    mutable std::mutex _mutex;
    QDateTime _now;                               // guarded by _mutex
    std::chrono::steady_clock::time_point _mono;  // guarded by _mutex
    mutable std::vector<std::shared_ptr<Waiter>> _waiters; // guarded by _mutex
    mutable quint64 _waitsBegun = 0;                         // guarded by _mutex
};

} // namespace testsupport
