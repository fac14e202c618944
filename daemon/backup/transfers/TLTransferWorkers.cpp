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
            _working.assign(_count, 0);
            _busy.assign(_count, false);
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
    const auto isWorkedIn = [this](std::uint64_t place) {
        for (std::size_t i = 0; i < _busy.size(); ++i) {
            if (_busy[i] && _working[i] == place)
                return true;
        }
        return false;
    };
    for (auto run = _runs.begin(); run != _runs.end(); ++run) {
        if (!isWorkedIn(run->place))
            return run;
    }
    return _runs.begin();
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
        _busy[index] = true;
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
        _busy[index] = false;
    }
}
