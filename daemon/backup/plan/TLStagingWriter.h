#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Writes a deep walk's staged batches into the catalogue on a thread of its own, so that the walk
// goes on reading folders while SQLite inserts the previous batch. Writes run one at a time in the
// order they were handed over; once `capacity` writes wait, add() waits for room, so a walk faster
// than its writes holds a bounded number of batches in memory.
//
// finish() waits until every write has run; discard() drops the writes still waiting and waits
// for the one running. Both end the thread; the next add() starts a new one. The destructor
// discards. One thread at a time calls add(), finish() and discard() (the walk's thread, or its
// owner once the walk's thread has ended). A write that raises is caught and logged ("Exception caught. ..."), and the next one
// runs.
class TLStagingWriter {
public:
    explicit TLStagingWriter(std::size_t capacity = 4);
    ~TLStagingWriter();
    TLStagingWriter(const TLStagingWriter &) = delete;
    TLStagingWriter &operator=(const TLStagingWriter &) = delete;

    void add(std::function<void()> write);
    void finish();
    void discard();

private:
    void run();
    void end(bool dropWaiting);

    const std::size_t _capacity;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::function<void()>> _waiting; // guarded by _mutex
    bool _ending = false;                        // guarded by _mutex
    std::thread _thread;                         // started and joined by the adding thread
};
