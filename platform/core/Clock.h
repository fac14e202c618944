#pragma once

#include <QDateTime>

#include <chrono>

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
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
};

// The process-wide system clock; never destroyed.
Clock &systemClock();

} // namespace platform
