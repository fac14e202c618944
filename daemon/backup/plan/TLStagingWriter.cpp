/*
 * Runs queued writes on one worker thread, which add() starts when none is joinable and end()
 * joins. One condition variable carries the three signals: room in the queue, work waiting and
 * ending.
 */
#include "daemon/backup/plan/TLStagingWriter.h"

#include "engine/model/base/TLException.h"

// A capacity of 0 becomes 1, since add() would otherwise wait for room for ever.
TLStagingWriter::TLStagingWriter(std::size_t capacity) : _capacity(capacity == 0 ? 1 : capacity) {}

TLStagingWriter::~TLStagingWriter()
{
    discard();
}

void TLStagingWriter::add(std::function<void()> write)
{
    std::unique_lock lock(_mutex);
    if (!_thread.joinable()) {
        _ending = false;
        _thread = std::thread([this] { run(); });
    }
    _changed.wait(lock, [this] { return _waiting.size() < _capacity; });
    _waiting.push_back(std::move(write));
    _changed.notify_all();
}

void TLStagingWriter::finish()
{
    end(false);
}

void TLStagingWriter::discard()
{
    end(true);
}

void TLStagingWriter::end(bool dropWaiting)
{
    if (!_thread.joinable())
        return;
    {
        std::lock_guard lock(_mutex);
        if (dropWaiting)
            _waiting.clear();
        _ending = true;
        _changed.notify_all();
    }
    _thread.join();
    _thread = std::thread();
}

void TLStagingWriter::run()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return !_waiting.empty() || _ending; });
        // Only an empty queue lets the worker leave, so after finish() it first drains what waits.
        if (_waiting.empty())
            return;
        std::function<void()> write = std::move(_waiting.front());
        _waiting.pop_front();
        _changed.notify_all();
        lock.unlock();
        try {
            write();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        // Frees the closure and its captures before the lock is taken again.
        write = nullptr;
        lock.lock();
    }
}
