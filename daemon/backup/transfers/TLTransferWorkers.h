#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A few threads that run the operations of one transaction side by side (TLTransferTransaction
// hands each operation over as a task). A file's work is mostly waiting on system calls, one
// after the other; spread over a few threads, the calls of several files overlap. The threads
// are made by the first task and end with stop() or the destructor, so that a plan with nothing
// to send holds none.
//
// Each task names the place it works in (the folder its file is stored in). A free thread takes
// the oldest task of a place no other thread works in, and the oldest task when every place
// queued has a thread: the files of one folder are linked into one destination folder, whose
// lock the kernel holds for every name it adds, so threads spread over folders wait for each
// other far less than threads in one (about twice the files a second for the kernel's part). Tasks of
// one place run in the order they were posted, and tasks that all name one place run in that
// order too.
//
// Threads: post() and stop() on the owning thread (the transfer thread); the tasks run on the
// workers. _mutex guards the queue.
class TLTransferWorkers {
public:
    // count: how many threads; 0 or 1 means none (the transaction then runs its operations on
    // the committing thread, one after the other).
    explicit TLTransferWorkers(unsigned count);
    ~TLTransferWorkers() { stop(); }
    TLTransferWorkers(const TLTransferWorkers &) = delete;
    TLTransferWorkers &operator=(const TLTransferWorkers &) = delete;

    // The number for this machine: half its processors, at least 2 and at most 8. Where the
    // destination's disk flushes quickly the workers are bound by their own processor time (the
    // two files each upload makes, its version list), so a machine with more processors gets
    // more of them, up to where the one transfer thread that feeds them is busy most of the time.
    static unsigned defaultCount();

    // Whether tasks run on threads of their own (count above 1).
    bool isParallel() const { return _count > 1; }
    unsigned count() const { return _count; }
    // Queues a task that works in `place`, making the threads when there are none. A task must
    // not throw (what it throws is logged and dropped). False when no thread could be made: the
    // task was not queued.
    bool post(std::function<void()> task, std::uint64_t place = 0);
    // Ends the threads once the queued tasks ran.
    void stop();

private:
    // Tasks posted one after the other for one place.
    struct Run {
        std::uint64_t place = 0;
        std::deque<std::function<void()>> tasks;
    };

    void run(unsigned index);
    // The queued run a free thread takes its next task from; the queue is not empty.
    std::deque<Run>::iterator nextRunLocked();

    const unsigned _count;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Run> _runs;                 // in posting order; guarded by _mutex
    std::vector<std::optional<std::uint64_t>> _working; // by thread: the place of the task it runs; guarded by _mutex
    bool _stopping = false;                // guarded by _mutex
    std::vector<std::thread> _threads;        // touched by the owning thread only
};
