#include "daemon/backup/restore/TLRestoreWorkers.h"

#include <exception>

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
                           const std::function<void(std::size_t)> &ended, const std::function<void()> &meanwhile)
{
    if (_threads.empty()) {
        for (std::size_t index = 0; index < count; ++index) {
            task(index, 0);
            ended(index);
        }
        if (meanwhile)
            meanwhile();
        return;
    }
    std::unique_lock lock(_lock);
    _task = &task;
    _tell = &ended;
    _count = count;
    _next = 0;
    _told = 0;
    _done.assign(count, 0);
    _work.notify_all();
    // An exception of meanwhile leaves once the helpers are done with this batch.
    std::exception_ptr failure;
    if (meanwhile) {
        lock.unlock();
        try {
            meanwhile();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
    }
    // Every task has ended and been told; the helpers hold no reference to this batch any more.
    _ended.wait(lock, [this] { return _told == _count && _running == 0 && !_telling; });
    _task = nullptr;
    _tell = nullptr;
    _count = 0;
    if (failure)
        std::rethrow_exception(failure);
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
        _done[index] = 1;
        // Tells what is due, unless another helper is telling: that one looks again before it
        // stops, and finds this task.
        if (!_telling) {
            _telling = true;
            while (_told < _count && _done[_told]) {
                const std::size_t told = _told;
                lock.unlock();
                (*_tell)(told);
                lock.lock();
                ++_told;
            }
            _telling = false;
        }
        --_running;
        if (_told == _count && _running == 0)
            _ended.notify_all();
    }
}
