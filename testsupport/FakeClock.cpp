#include "testsupport/FakeClock.h"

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

void FakeClock::advance(std::chrono::milliseconds by)
{
    std::lock_guard lock(_mutex);
    _now = _now.addMSecs(by.count());
    _mono += by;
}

void FakeClock::setNow(const QDateTime &now)
{
    std::lock_guard lock(_mutex);
    _now = now.toUTC();
}

} // namespace testsupport
