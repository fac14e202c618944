/*
 * Runs a body once on a detached std::thread and lets other threads watch its progress. The object
 * and the running thread share one State, whose mutex guards the flags and the recorded thread
 * dictionary. After start() the thread records its dictionary, runs the body, then clears the
 * dictionary and sets finished in one locked step.
 */
#include "logkit/FRThread.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace ferrow {

struct FRThread::State {
    mutable std::mutex mutex;
    bool started = false;                        // guarded by mutex
    bool cancelled = false;                      // guarded by mutex
    bool finished = false;                       // guarded by mutex
    std::shared_ptr<ThreadDictionary> thread;    // guarded by mutex: the running body's thread
    // Set only by the constructor, before a thread exists, so the thread reads body and object
    // without the mutex.
    Body body;
    QVariant object;
};

FRThread::FRThread(Body body, QVariant object) : _state(std::make_shared<State>())
{
    _state->body = std::move(body);
    _state->object = std::move(object);
}

FRThread::~FRThread() = default;

void FRThread::start()
{
    {
        std::lock_guard<std::mutex> hold(_state->mutex);
        if (_state->started)
            return;
        _state->started = true;
    }
    std::thread([state = _state] {
        {
            std::lock_guard<std::mutex> hold(state->mutex);
            if (state->cancelled || state->finished) {
                state->finished = true;
                return;
            }
            state->thread = ThreadDictionary::current();
        }
        // The mutex is not held while the body runs, so the body can call cancel() or the queries
        // on its own object.
        if (state->body)
            state->body(state->object);
        std::lock_guard<std::mutex> hold(state->mutex);
        state->thread.reset();
        state->finished = true;
    }).detach();
    // At most 100 polls 100 µs apart for the body to record its thread.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard<std::mutex> hold(_state->mutex);
            // Finished ends the wait too: a cancelled or very short body may never be seen with a
            // thread recorded.
            if (_state->thread || _state->finished)
                return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void FRThread::cancel()
{
    std::lock_guard<std::mutex> hold(_state->mutex);
    _state->cancelled = true;
}

bool FRThread::isExecuting() const
{
    std::lock_guard<std::mutex> hold(_state->mutex);
    return _state->thread != nullptr;
}

bool FRThread::isFinished() const
{
    std::lock_guard<std::mutex> hold(_state->mutex);
    return _state->finished;
}

bool FRThread::isCancelled() const
{
    std::lock_guard<std::mutex> hold(_state->mutex);
    return _state->cancelled;
}

std::shared_ptr<ThreadDictionary> FRThread::threadDictionary() const
{
    std::lock_guard<std::mutex> hold(_state->mutex);
    return _state->thread;
}

} // namespace ferrow
