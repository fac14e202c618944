#pragma once

#include <QDateTime>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// The time source of everything that schedules or stamps. Production code uses
// systemClock(); tests hand in a fake whose time they move by hand.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time, UTC.
    virtual QDateTime now() const = 0;
    // Monotonic time for intervals and time-outs.
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
    // Waits on condition, with lock held on entry and on return, until this clock's monotonic
    // time reaches deadline or the condition is notified (a wake-up may be spurious: callers
    // check their own state again). This version waits on the steady clock; a clock that keeps
    // its own time wakes its waiters when that time moves. kNoDeadline waits until notified.
    static constexpr std::chrono::steady_clock::time_point kNoDeadline = std::chrono::steady_clock::time_point::max();
    virtual void waitUntil(std::condition_variable &condition, std::unique_lock<std::mutex> &lock,
                           std::chrono::steady_clock::time_point deadline) const;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
};

// The process-wide system clock; never destroyed.
Clock &systemClock();

} // namespace platform
