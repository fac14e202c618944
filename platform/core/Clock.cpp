/*
 * Reads system time and waits on condition variables up to a steady-clock deadline.
 */
#include "platform/core/Clock.h"

namespace platform {

void Clock::waitUntil(std::condition_variable &condition, std::unique_lock<std::mutex> &lock,
                      std::chrono::steady_clock::time_point deadline) const
{
    // The largest time_point could overflow in wait_until's clock arithmetic, so it gets a plain
    // wait.
    if (deadline == kNoDeadline)
        condition.wait(lock);
    else
        condition.wait_until(lock, deadline);
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

Clock &systemClock()
{
    static SystemClock *clock = new SystemClock;
    return *clock;
}

} // namespace platform
