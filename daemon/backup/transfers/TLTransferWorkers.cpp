#include "daemon/backup/transfers/TLTransferWorkers.h"

#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/ThreadPriority.h"

#include <algorithm>

TLTransferWorkers::TLTransferWorkers(unsigned count) : _count(count) {}

unsigned TLTransferWorkers::defaultCount()
{
    return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
}

bool TLTransferWorkers::post(std::function<void()> task)
{
    if (_threads.empty()) {
        {
            std::lock_guard lock(_mutex);
            _stopping = false;
        }
        try {
            for (unsigned i = 0; i < _count; ++i)
                _threads.emplace_back([this] { run(); });
        } catch (...) {
            TL_LOG_CAUGHT();
            if (_threads.empty())
                return false; // the caller runs the task itself
        }
    }
    {
        std::lock_guard lock(_mutex);
        _tasks.push_back(std::move(task));
    }
    _changed.notify_one();
    return true;
}

void TLTransferWorkers::stop()
{
    if (_threads.empty())
        return;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    for (std::thread &thread : _threads)
        thread.join();
    _threads.clear();
}

void TLTransferWorkers::run()
{
    // Like the transfer thread they work for, the workers yield to everything else on the machine.
    platform::lowerCurrentThreadPriority();
    std::unique_lock lock(_mutex);
    for (;;) {
        // Tasks queued before a stop still run: their transaction waits for them.
        _changed.wait(lock, [this] { return !_tasks.empty() || _stopping; });
        if (_tasks.empty())
            return;
        std::function<void()> task = std::move(_tasks.front());
        _tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        task = nullptr; // what it holds goes before the lock is taken again
        lock.lock();
    }
}
