#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// Work handed to the thread that made the object, run there by its Qt event loop in the order it
// was posted. Any thread may post; post() never waits. runAndWait() posts and waits until the
// work ran (at once when called on that thread).
//
// The hand-over goes through the object's own lock, not through the event that wakes the loop:
// the event carries nothing, so the work and what it captured pass between the threads under a
// lock that ThreadSanitizer sees (Qt's event queue is not built with the sanitizer).
//
// Work that raises is logged ("Exception caught. ...") and the loop goes on; runAndWait() passes
// the exception to its caller instead. Work left when the object is destroyed is dropped without
// running. Make the object before its thread starts, or hand it to posting threads through
// something that orders (an atomic, a lock); delete it on its own thread (deleteLater() from
// elsewhere).
class ThreadTasks final : public QObject {
public:
    ThreadTasks() = default;
    ThreadTasks(const ThreadTasks &) = delete;
    ThreadTasks &operator=(const ThreadTasks &) = delete;

    void post(std::function<void()> work);
    // Posts and waits for the work to have run. The owning thread must be running its event loop.
    void runAndWait(const std::function<void()> &work);

protected:
    void customEvent(QEvent *event) override;

private:
    std::mutex _mutex;
    std::deque<std::function<void()>> _work; // guarded by _mutex
};

} // namespace platform
