#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class TLDeviceFileManagement;

// Makes a destination's writes durable (TLDeviceFileManagement::syncWrites) on a thread of its
// own, so that the transfer thread goes on with its next batch while the batch before is
// flushed. One flush at a time: start() is called again only once the previous one's outcome
// was taken by wait(). The thread is made by the first start() and ends with stop() or the
// destructor, each of which first waits for a flush in progress.
//
// Threads: start(), wait() and stop() on one thread (the transfer thread); _mutex guards the
// request and its outcome.
class TLBatchFlusher {
public:
    TLBatchFlusher() = default;
    ~TLBatchFlusher() { stop(); }
    TLBatchFlusher(const TLBatchFlusher &) = delete;
    TLBatchFlusher &operator=(const TLBatchFlusher &) = delete;

    // Starts flushing fileManager, which must live until wait() returned.
    void start(TLDeviceFileManagement &fileManager);
    // Waits for the flush started last and answers whether it made the writes durable (an
    // exception from the file manager counts as a failure). False when none was started.
    bool wait();
    // Whether the flush started last is over (wait() then returns at once); false when none runs.
    bool isOver();
    // Whether a flush was started whose outcome wait() has not taken yet (stop() drops it).
    bool holdsFlush();
    // Ends the thread once a flush in progress is over (its outcome is dropped).
    void stop();

private:
    void run();

    std::mutex _mutex;
    std::condition_variable _changed;
    TLDeviceFileManagement *_request = nullptr; // guarded by _mutex: the flush asked for, not yet begun
    bool _busy = false;                         // guarded by _mutex: a flush asked for or running
    std::optional<bool> _outcome;               // guarded by _mutex: the last flush's, until taken
    bool _stopping = false;                     // guarded by _mutex
    std::thread _thread;                        // touched by the owning thread only
};
