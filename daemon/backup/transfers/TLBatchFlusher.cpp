#include "daemon/backup/transfers/TLBatchFlusher.h"

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/ThreadPriority.h"

void TLBatchFlusher::start(TLDeviceFileManagement &fileManager)
{
    {
        std::lock_guard lock(_mutex);
        _request = &fileManager;
        _busy = true;
        _outcome.reset();
    }
    if (_thread.joinable()) {
        _changed.notify_all();
        return;
    }
    _stopping = false;
    try {
        _thread = std::thread([this] { run(); });
    } catch (...) {
        // No thread, no flush: the batch is taken as not flushed and stays pending.
        TL_LOG_CAUGHT();
        std::lock_guard lock(_mutex);
        _request = nullptr;
        _busy = false;
        _outcome = false;
    }
}

bool TLBatchFlusher::wait()
{
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return !_busy; });
    const bool durable = _outcome.value_or(false);
    _outcome.reset();
    return durable;
}

bool TLBatchFlusher::isOver()
{
    std::lock_guard lock(_mutex);
    return !_busy && _outcome.has_value();
}

bool TLBatchFlusher::holdsFlush()
{
    std::lock_guard lock(_mutex);
    return _busy || _outcome.has_value();
}

void TLBatchFlusher::stop()
{
    if (!_thread.joinable())
        return;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _thread.join();
    std::lock_guard lock(_mutex);
    _stopping = false;
    _request = nullptr;
    _busy = false;
    _outcome.reset();
}

void TLBatchFlusher::run()
{
    // Like the transfer thread it serves, the flusher yields to everything else on the machine.
    platform::lowerCurrentThreadPriority();
    std::unique_lock lock(_mutex);
    for (;;) {
        // A flush asked for before a stop still runs: its batch waits on its outcome.
        _changed.wait(lock, [this] { return _request != nullptr || _stopping; });
        if (!_request)
            return;
        TLDeviceFileManagement *fileManager = std::exchange(_request, nullptr);
        lock.unlock();
        bool durable = false;
        try {
            durable = fileManager->syncWrites();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        lock.lock();
        _outcome = durable;
        _busy = false;
        _changed.notify_all();
    }
}
