#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace hvapp {

// A one-shot timer the inventory keeps: it fires once unless invalidated first.
class InventoryTimer {
public:
    virtual ~InventoryTimer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

// Where the inventory schedules its one-shot timers: QTimer on the main thread's event loop in
// the application, a scheduler fired by hand in tests. Main thread only.
class InventoryScheduler {
public:
    virtual ~InventoryScheduler() = default;
    // Runs `action` once after `delay` on the main thread unless the timer is invalidated first.
    virtual std::shared_ptr<InventoryTimer> schedule(std::chrono::milliseconds delay, std::function<void()> action) = 0;

    // The application's: QTimer.
    static InventoryScheduler &qtScheduler();
};

} // namespace hvapp
