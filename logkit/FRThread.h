#pragma once

#include "logkit/ThreadDictionary.h"

#include <QVariant>

#include <functional>
#include <memory>

namespace ferrow {

// Runs a callable with a value once on a detached thread. The thread shares its state with the
// object, so the object may be destroyed while the body runs. Thread-safe.
class FRThread {
public:
    using Body = std::function<void(const QVariant &object)>;

    FRThread(Body body, QVariant object);
    ~FRThread();
    FRThread(const FRThread &) = delete;
    FRThread &operator=(const FRThread &) = delete;

    // Starts the thread (once) and waits at most 10 ms for the body to record its thread.
    void start();
    // Marks the object cancelled; a body that has not begun does not run, a running one is not stopped.
    void cancel();

    bool isExecuting() const;
    bool isFinished() const;
    bool isCancelled() const;
    // The running body's thread dictionary; null when no body runs.
    std::shared_ptr<ThreadDictionary> threadDictionary() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace ferrow
