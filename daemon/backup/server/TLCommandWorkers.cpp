/*
 * Runs queued jobs on a fixed set of threads, taking turns between uids. submit() files a job
 * under its uid and lists the uid as ready only if it has nothing waiting or running, so no uid is
 * listed twice. work() takes one job from the front uid, then relists that uid at the back if more
 * wait.
 */
#include "daemon/backup/server/TLCommandWorkers.h"

#include <algorithm>

TLCommandWorkers::TLCommandWorkers(int threads)
{
    _threads.reserve(static_cast<size_t>(std::max(threads, 1)));
    for (int i = 0; i < std::max(threads, 1); ++i)
        _threads.emplace_back([this] { work(); });
}

TLCommandWorkers::~TLCommandWorkers()
{
    stop();
}

bool TLCommandWorkers::submit(uid_t uid, std::function<void()> job)
{
    {
        std::lock_guard lock(_mutex);
        if (_stopping)
            return false;
        std::deque<std::function<void()>> &jobs = _waiting[uid];
        if (static_cast<int>(jobs.size()) >= kMaxWaitingPerUid)
            return false;
        const bool idle = jobs.empty() && !_running.contains(uid);
        jobs.push_back(std::move(job));
        if (!idle)
            return true; // the uid is already ready or running: its turn comes after the others
        _ready.push_back(uid);
    }
    _wake.notify_one();
    return true;
}

void TLCommandWorkers::stop()
{
    {
        std::lock_guard lock(_mutex);
        if (_stopping && _threads.empty())
            return;
        _stopping = true;
        _waiting.clear();
        _ready.clear();
    }
    _wake.notify_all();
    // Joined without the mutex, since a worker returning from its job must retake it to see
    // _stopping.
    for (std::thread &thread : _threads)
        if (thread.joinable())
            thread.join();
    std::lock_guard lock(_mutex);
    _threads.clear();
}

void TLCommandWorkers::work()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stopping || !_ready.empty(); });
        if (_stopping)
            return;
        const uid_t uid = _ready.front();
        _ready.pop_front();
        std::deque<std::function<void()>> &jobs = _waiting[uid];
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        _running.insert(uid);
        lock.unlock();
        job();
        // Destroys the job's captures while unlocked, so their destructors cannot block on _mutex.
        job = nullptr;
        lock.lock();
        _running.erase(uid);
        if (_stopping)
            return;
        const auto it = _waiting.find(uid);
        if (it != _waiting.end() && !it->second.empty()) {
            // With one thread, jobs A and B of uid 1 and C of uid 2, all queued beforehand, run as
            // A, C, B.
            _ready.push_back(uid);
            _wake.notify_one();
        } else if (it != _waiting.end()) {
            _waiting.erase(it);
        }
    }
}
