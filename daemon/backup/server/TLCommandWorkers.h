#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sys/types.h>
#include <thread>
#include <vector>

// The threads that run the daemon's slow commands (those that may wait on a destination or a
// drive), so that one of them never holds up the bus thread or another user. Jobs of one uid run
// one at a time, in the order they came; jobs of different uids run side by side, up to the
// number of threads.
//
// Thread-safe. stop() (or destruction) drops the jobs not yet started and joins the threads,
// waiting for running jobs to return. A job must not throw.
class TLCommandWorkers {
public:
    static constexpr int kDefaultThreads = 4;
    // Jobs one uid may have waiting; more are refused, so a caller cannot grow the queue
    // without bound.
    static constexpr int kMaxWaitingPerUid = 64;

    explicit TLCommandWorkers(int threads = kDefaultThreads);
    ~TLCommandWorkers();
    TLCommandWorkers(const TLCommandWorkers &) = delete;
    TLCommandWorkers &operator=(const TLCommandWorkers &) = delete;

    // Queues the job for its uid; false (the job dropped) once stopped or when the uid already has
    // kMaxWaitingPerUid jobs waiting.
    bool submit(uid_t uid, std::function<void()> job);
    void stop();

private:
    void work();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::map<uid_t, std::deque<std::function<void()>>> _waiting; // guarded by _mutex
    std::deque<uid_t> _ready;  // guarded by _mutex: uids with waiting jobs and none running
    std::set<uid_t> _running;  // guarded by _mutex
    bool _stopping = false;    // guarded by _mutex
    std::vector<std::thread> _threads;
};
