#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A small pool of threads that run the tasks of one batch side by side, so that the files of a
// folder restore are written several at a time (each file's work mostly waits on system calls).
// run() hands out the tasks by index, in order, to the helpers; meanwhile each task's end is told
// (ended()) in the tasks' order, as soon as it and every task before it have ended. The helper
// that ends a task tells every ended task that is due, so that the telling (a client
// notification per file) is spread over the helpers and never waits for a sleeping caller; the
// calling thread only waits for the batch's end. A task is told which helper (0 to helpers() - 1)
// runs it, so that it can use that helper's own state. Without helpers the calling thread runs
// every task itself, one after the other, and tells each.
//
// Threads: run() is called by one thread at a time (the restore thread); the helpers start with
// the pool and end when it is destroyed. ended() runs on a helper, one call at a time, each call
// seeing what the earlier calls and the task it tells did. A task or ended() must not throw: one
// that does ends the program, as an exception leaving a thread would.
class TLRestoreWorkers {
public:
    explicit TLRestoreWorkers(int helpers);
    ~TLRestoreWorkers();
    TLRestoreWorkers(const TLRestoreWorkers &) = delete;
    TLRestoreWorkers &operator=(const TLRestoreWorkers &) = delete;

    // How many states a task may be told of (at least 1).
    int runners() const { return _threads.empty() ? 1 : int(_threads.size()); }
    // Runs task(index, runner) for every index below count, each once, calling ended(index) in
    // the order of the indexes, each once that task has ended; returns when every task has ended
    // and been told. meanwhile (when set) runs once on the calling thread while the helpers work
    // (after the tasks without helpers); an exception of it leaves run() once every task has
    // ended and been told.
    void run(std::size_t count, const std::function<void(std::size_t index, int runner)> &task,
             const std::function<void(std::size_t index)> &ended, const std::function<void()> &meanwhile = {});

private:
    void helperLoop(int runner);

    std::mutex _lock;
    std::condition_variable _work;  // a batch starts, or the pool ends
    std::condition_variable _ended; // a task ended
    const std::function<void(std::size_t, int)> *_task = nullptr; // guarded by _lock
    const std::function<void(std::size_t)> *_tell = nullptr;     // guarded by _lock
    std::size_t _count = 0;          // guarded by _lock
    std::size_t _next = 0;           // the next task to hand out; guarded by _lock
    std::vector<char> _done;         // per task of the batch; guarded by _lock
    std::size_t _running = 0;        // tasks handed out and not ended; guarded by _lock
    std::size_t _told = 0;           // tasks told, from the first; guarded by _lock
    bool _telling = false;           // a helper is telling; guarded by _lock
    bool _ending = false;            // guarded by _lock
    std::vector<std::thread> _threads;
};
