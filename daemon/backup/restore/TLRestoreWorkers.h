#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A small pool of threads that run the tasks of batches side by side, so that the files of a
// folder restore are written several at a time (each file's work mostly waits on system calls).
// start() queues a batch; the helpers hand out the tasks of the queued batches by index, batch
// after batch, in order, so that the next batch's first tasks start while the last ones of the
// batch before still run: a helper goes from one task to the next without waiting for the caller.
// Meanwhile each task's end is told (ended()) in the order of the tasks, batch after batch, as
// soon as it and every task before it have ended. The helper that ends a task tells every ended
// task that is due, so that the telling (a client notification per file) is spread over the
// helpers and never waits for a sleeping caller. A task is told which helper (0 to runners() - 1)
// runs it, so that it can use that helper's own state. Without helpers the calling thread runs
// every task of a batch itself in start(), one after the other, and tells each.
//
// Threads: start(), wait() and run() are called by one thread at a time (the restore thread); the
// helpers start with the pool and end when it is destroyed, after every queued batch was waited
// for. ended() runs on a helper, one call at a time, each call seeing what the earlier calls and
// the task it tells did. A task or ended() must not throw: one that does ends the program, as an
// exception leaving a thread would.
class TLRestoreWorkers {
public:
    // Names a queued batch, from 1 up, in the order of queueing.
    using Ticket = std::uint64_t;

    explicit TLRestoreWorkers(int helpers);
    ~TLRestoreWorkers();
    TLRestoreWorkers(const TLRestoreWorkers &) = delete;
    TLRestoreWorkers &operator=(const TLRestoreWorkers &) = delete;

    // How many states a task may be told of (at least 1).
    int runners() const { return _threads.empty() ? 1 : int(_threads.size()); }
    // Queues task(index, runner) for every index below count, each to run once after the tasks
    // queued before, with ended(index) in the order of the indexes once that task has ended. Both
    // must stay callable until wait() of the ticket has returned.
    Ticket start(std::size_t count, const std::function<void(std::size_t index, int runner)> &task,
                 const std::function<void(std::size_t index)> &ended);
    // Returns once every task of the ticket's batch (and so of every batch before it) has ended
    // and been told; the helpers then hold no reference to the batch.
    void wait(Ticket ticket);
    // Whether wait() of the ticket would return at once.
    bool hasEnded(Ticket ticket) const;
    // start() and wait() of one batch; meanwhile (when set) runs once on the calling thread while
    // the helpers work (after the tasks without helpers); an exception of it leaves run() once
    // every task has ended and been told.
    void run(std::size_t count, const std::function<void(std::size_t index, int runner)> &task,
             const std::function<void(std::size_t index)> &ended, const std::function<void()> &meanwhile = {});

private:
    struct Batch {
        Ticket ticket = 0;
        const std::function<void(std::size_t, int)> *task = nullptr;
        const std::function<void(std::size_t)> *tell = nullptr;
        std::vector<char> done;   // per task: ended
        std::size_t next = 0;     // the next task to hand out
        std::size_t told = 0;     // tasks told, from the first
    };

    void helperLoop(int runner);
    // The first queued batch with a task not handed out; null when there is none.
    Batch *batchWithWork();
    // Tells, in order, every ended task that is due, and drops the batches told whole.
    void tellDue(std::unique_lock<std::mutex> &lock);

    mutable std::mutex _lock;
    std::condition_variable _work;  // a batch is queued, or the pool ends
    std::condition_variable _ended; // a batch was told whole
    std::deque<Batch> _batches;     // queued and not told whole, in order; guarded by _lock
    Ticket _lastTicket = 0;         // guarded by _lock
    Ticket _endedThrough = 0;       // every batch up to this one is told whole; guarded by _lock
    bool _telling = false;          // a helper is telling; guarded by _lock
    bool _ending = false;           // guarded by _lock
    std::vector<std::thread> _threads;
};
