#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace testsupport {

// Holds the threads that enter it until the test opens it, and counts the entries, so that a
// test can stop a worker at a known point (a hook, a callback) and wait until it got there.
// Once open it stays open: later entries pass at once. Thread-safe. Open it before whatever it
// may hold is joined, and keep it alive until the held threads have left.
class ThreadGate {
public:
    // Counts the entry, then waits until open(), or until letGo answers true (asked every few
    // milliseconds).
    void enter(const std::function<bool()> &letGo = {})
    {
        std::unique_lock lock(_mutex);
        ++_entered;
        _changed.notify_all();
        while (!_open && !(letGo && letGo()))
            _changed.wait_for(lock, std::chrono::milliseconds(letGo ? 10 : 1000));
    }
    // A hook that enters the gate, for the workers' test seams.
    std::function<void()> hook()
    {
        return [this] { enter(); };
    }
    // Whether `count` entries have happened within the bound.
    bool awaitEntered(int count = 1, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, bound, [&] { return _entered >= count; });
    }
    void open()
    {
        {
            std::lock_guard lock(_mutex);
            _open = true;
        }
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _entered = 0;
    bool _open = false;
};

} // namespace testsupport
