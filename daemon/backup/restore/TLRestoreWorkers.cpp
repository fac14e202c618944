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

TLRestoreWorkers::Ticket TLRestoreWorkers::start(std::size_t count, const std::function<void(std::size_t, int)> &task,
                                                 const std::function<void(std::size_t)> &ended)
{
    std::unique_lock lock(_lock);
    const Ticket ticket = ++_lastTicket;
    if (_threads.empty()) {
        lock.unlock();
        for (std::size_t index = 0; index < count; ++index) {
            task(index, 0);
            ended(index);
        }
        lock.lock();
        _endedThrough = ticket;
        return ticket;
    }
    if (count == 0 && _batches.empty()) {
        _endedThrough = ticket;
        return ticket;
    }
    Batch &batch = _batches.emplace_back();
    batch.ticket = ticket;
    batch.task = &task;
    batch.tell = &ended;
    batch.done.assign(count, 0);
    // A batch of no task behind others is told whole when they are.
    lock.unlock();
    _work.notify_all();
    return ticket;
}

void TLRestoreWorkers::wait(Ticket ticket)
{
    std::unique_lock lock(_lock);
    _ended.wait(lock, [&] { return _endedThrough >= ticket; });
}

bool TLRestoreWorkers::hasEnded(Ticket ticket) const
{
    std::lock_guard lock(_lock);
    return _endedThrough >= ticket;
}

void TLRestoreWorkers::run(std::size_t count, const std::function<void(std::size_t, int)> &task,
                           const std::function<void(std::size_t)> &ended, const std::function<void()> &meanwhile)
{
    const Ticket ticket = start(count, task, ended);
    // An exception of meanwhile leaves once the helpers are done with this batch.
    std::exception_ptr failure;
    if (meanwhile) {
        try {
            meanwhile();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    wait(ticket);
    if (failure)
        std::rethrow_exception(failure);
}

TLRestoreWorkers::Batch *TLRestoreWorkers::batchWithWork()
{
    for (Batch &batch : _batches)
        if (batch.next < batch.done.size())
            return &batch;
    return nullptr;
}

void TLRestoreWorkers::tellDue(std::unique_lock<std::mutex> &lock)
{
    // Unless another helper is telling: that one looks again before it stops, and finds what
    // this helper ended.
    if (_telling)
        return;
    _telling = true;
    bool endedBatch = false;
    while (!_batches.empty()) {
        Batch &front = _batches.front();
        while (front.told < front.done.size() && front.done[front.told]) {
            const std::size_t told = front.told;
            const std::function<void(std::size_t)> *tell = front.tell;
            lock.unlock();
            (*tell)(told);
            lock.lock();
            ++front.told;
        }
        if (front.told < front.done.size())
            break;
        _endedThrough = front.ticket;
        _batches.pop_front(); // every task of it ended and was told: no helper holds it
        endedBatch = true;
    }
    _telling = false;
    if (endedBatch)
        _ended.notify_all();
}

void TLRestoreWorkers::helperLoop(int runner)
{
    std::unique_lock lock(_lock);
    for (;;) {
        Batch *batch = nullptr;
        _work.wait(lock, [&] { return _ending || (batch = batchWithWork()) != nullptr; });
        if (_ending)
            return;
        const std::size_t index = batch->next++;
        const std::function<void(std::size_t, int)> &task = *batch->task;
        lock.unlock();
        task(index, runner);
        lock.lock();
        // The batch is still queued: this task is not told yet. A deque keeps its other
        // elements in place as batches join and leave at its ends.
        batch->done[index] = 1;
        tellDue(lock);
    }
}
