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

bool TLTransferWorkers::post(std::function<void()> task, std::uint64_t place)
{
    if (_threads.empty()) {
        {
            std::lock_guard lock(_mutex);
            _stopping = false;
            _working.assign(_count, std::nullopt);
        }
        try {
            for (unsigned i = 0; i < _count; ++i)
                _threads.emplace_back([this, i] { run(i); });
        } catch (...) {
            TL_LOG_CAUGHT();
            if (_threads.empty())
                return false; // the caller runs the task itself
        }
    }
    {
        std::lock_guard lock(_mutex);
        if (_runs.empty() || _runs.back().place != place)
            _runs.push_back(Run{place, {}});
        _runs.back().tasks.push_back(std::move(task));
    }
    _changed.notify_one();
    return true;
}

std::deque<TLTransferWorkers::Run>::iterator TLTransferWorkers::nextRunLocked()
{
    // The runs of a place follow each other only when another place's came between: the first
    // free one is the oldest task of its place.
    const auto free = std::find_if(_runs.begin(), _runs.end(), [this](const Run &run) {
        return std::find(_working.cbegin(), _working.cend(), run.place) == _working.cend();
    });
    return free != _runs.end() ? free : _runs.begin();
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

void TLTransferWorkers::run(unsigned index)
{
    // Like the transfer thread they work for, the workers yield to everything else on the machine.
    platform::lowerCurrentThreadPriority();
    std::unique_lock lock(_mutex);
    for (;;) {
        // Tasks queued before a stop still run: their transaction waits for them.
        _changed.wait(lock, [this] { return !_runs.empty() || _stopping; });
        if (_runs.empty())
            return;
        const auto next = nextRunLocked();
        std::function<void()> task = std::move(next->tasks.front());
        next->tasks.pop_front();
        _working[index] = next->place;
        if (next->tasks.empty())
            _runs.erase(next);
        lock.unlock();
        try {
            task();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        task = nullptr; // what it holds goes before the lock is taken again
        lock.lock();
        _working[index].reset();
    }
}
