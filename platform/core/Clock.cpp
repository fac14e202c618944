#include "platform/core/Clock.h"

namespace platform {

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
