#pragma once

#include "platform/core/Clock.h"

#include <mutex>

namespace testsupport {

// A clock that stands still until the test moves it. Thread-safe.
class FakeClock final : public platform::Clock {
public:
    explicit FakeClock(const QDateTime &start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    QDateTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime &now); // moves wall time only

private:
    mutable std::mutex _mutex;
    QDateTime _now;                               // guarded by _mutex
    std::chrono::steady_clock::time_point _mono;  // guarded by _mutex
};

} // namespace testsupport
