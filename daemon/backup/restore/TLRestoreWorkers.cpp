#include "daemon/backup/restore/TLRestoreWorkers.h"

TLRestoreWorkers::TLRestoreWorkers(int helpers)
{
    for (int runner = 0; runner < helpers; ++runner)
        _threads.emplace_back([this, runner] { helperLoop(runner); });
}

TLRestoreWorkers::~TLRestoreWorkers()
{
    {
        std::lock_guard lock(_lock);
        _ending = true;
    }
    _work.notify_all();
    for (std::thread &thread : _threads)
        thread.join();
}

void TLRestoreWorkers::run(std::size_t count, const std::function<void(std::size_t, int)> &task,
                           const std::function<void(std::size_t)> &ended)
{
    if (_threads.empty()) {
        for (std::size_t index = 0; index < count; ++index) {
            task(index, 0);
            ended(index);
        }
        return;
    }
    {
        std::lock_guard lock(_lock);
        _task = &task;
        _count = count;
        _next = 0;
        _done.assign(count, 0);
    }
    _work.notify_all();
    for (std::size_t index = 0; index < count; ++index) {
        {
            std::unique_lock lock(_lock);
            _ended.wait(lock, [&] { return _done[index] != 0; });
        }
        ended(index);
    }
    // Every task has ended; the helpers hold no reference to this batch any more.
    std::unique_lock lock(_lock);
    _ended.wait(lock, [this] { return _running == 0; });
    _task = nullptr;
    _count = 0;
}

void TLRestoreWorkers::helperLoop(int runner)
{
    std::unique_lock lock(_lock);
    for (;;) {
        _work.wait(lock, [this] { return _ending || (_task && _next < _count); });
        if (_ending)
            return;
        const std::size_t index = _next++;
        const std::function<void(std::size_t, int)> &task = *_task;
        ++_running;
        lock.unlock();
        task(index, runner);
        lock.lock();
        --_running;
        _done[index] = 1;
        _ended.notify_all();
    }
}
