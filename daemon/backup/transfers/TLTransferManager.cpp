#include "daemon/backup/transfers/TLTransferManager.h"

#include "daemon/backup/manager/TLConfigurationManager.h"
#include "daemon/backup/transfers/TLTransferOperationFactory.h"
#include "daemon/backup/transfers/TLTransferProgressGate.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"

#include <algorithm>

TLTransferManager::TLTransferManager(TLTransferManagerOwner &owner)
    : TLTransferManager(owner, Timing{}, TLTransferProgressGate::shared())
{
}

TLTransferManager::TLTransferManager(TLTransferManagerOwner &owner, Timing timing, TLTransferProgressGate &gate)
    : _owner(owner),
      _timing(timing),
      _clock(timing.clock ? *timing.clock : platform::systemClock()),
      _gate(gate),
      _factory(&TLTransferOperationFactory::daemonFactory()),
      _workers(timing.workers)
{
}

TLTransferManager::~TLTransferManager()
{
    std::thread thread;
    {
        std::lock_guard lock(_stateLock);
        const quint32 state = _state.load();
        if (state == TLTransferManagerRunning || state == TLTransferManagerPaused)
            _shouldAbort.store(true);
        thread = std::move(_thread);
    }
    const std::vector<TLTransferTransactionPtr> running = runningTransactions();
    wakeThread();
    abortTransactions(running, std::chrono::steady_clock::now() + _timing.waitBound);
    if (!thread.joinable())
        return;
    // The transfer thread itself releasing the manager's last owner cannot wait for itself.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void TLTransferManager::start()
{
    std::thread finished;
    {
        std::lock_guard lock(_stateLock);
        const quint32 state = _state.load();
        if (state == TLTransferManagerPausedBeforeRunning) {
            _pendingStart = true;
            return;
        }
        if (state != TLTransferManagerNeverStarted && state != TLTransferManagerStopped)
            return;
        // A thread that ended has left Stopped as its last change; it only wakes waiters now.
        finished = std::move(_thread);
        _shouldAbort.store(false);
        _shouldPause.store(false);
        // Running from here on, so that a second start cannot make a second thread.
        _state.store(TLTransferManagerRunning);
        // The thread holds its owner while it runs, so an owner dropped by everyone else lives
        // until the thread ends; the last reference may therefore be released on this thread.
        _thread = std::thread([this, owner = _ownerKeepAlive.lock()]() mutable {
            transferThread();
            owner.reset(); // may destroy this manager: nothing of it is touched afterwards
        });
    }
    if (finished.joinable())
        finished.join();
}

void TLTransferManager::pause(PauseWait wait)
{
    bool asked = false;
    {
        std::lock_guard report(_reportLock);
        bool tellOwner = false;
        {
            std::lock_guard lock(_stateLock);
            const quint32 state = _state.load();
            switch (state) {
            case TLTransferManagerRunning:
                _shouldPause.store(true);
                asked = true;
                break;
            case TLTransferManagerPaused:
            case TLTransferManagerPausedBeforeRunning:
                tellOwner = true;
                break;
            default:
                _prevState = state;
                _state.store(TLTransferManagerPausedBeforeRunning);
                tellOwner = true;
                break;
            }
        }
        if (tellOwner)
            _owner.transferPaused();
    }
    if (!asked)
        return;
    {
        // The running transactions stop after their current operations; the ones behind first, so
        // that none of their operations starts while the first ones end.
        std::lock_guard lock(_transferInfoLock);
        for (auto transaction = _runningTransactions.rbegin(); transaction != _runningTransactions.rend(); ++transaction)
            (*transaction)->pause();
    }
    wakeThread();
    if (wait == PauseWait::Wait && !waitFor([this] { return !_shouldPause.load(); }))
        KLOG_WARN(QStringLiteral("The transfer thread did not pause within %1 ms; it pauses at its next check")
                      .arg(_timing.waitBound.count()));
}

void TLTransferManager::resume()
{
    bool startNow = false;
    {
        std::lock_guard report(_reportLock);
        bool tellOwner = false;
        {
            std::lock_guard lock(_stateLock);
            const quint32 state = _state.load();
            if (state == TLTransferManagerPaused || state == TLTransferManagerPausedBeforeRunning) {
                _shouldPause.store(false);
                _state.store(_prevState);
                tellOwner = true;
                startNow = std::exchange(_pendingStart, false);
            } else if (state == TLTransferManagerRunning) {
                // A pause the thread has not reached yet is withdrawn; nobody heard of it.
                _shouldPause.store(false);
            }
        }
        wakeThread();
        if (tellOwner)
            _owner.transferResumed();
    }
    if (startNow)
        start();
}

void TLTransferManager::abort()
{
    {
        std::lock_guard lock(_stateLock);
        const quint32 state = _state.load();
        if (state == TLTransferManagerNeverStarted || state == TLTransferManagerPausedBeforeRunning) {
            _state.store(TLTransferManagerStopped);
            _pendingStart = false;
            return;
        }
        if (state == TLTransferManagerStopped)
            return;
        _shouldAbort.store(true);
    }
    const auto deadline = std::chrono::steady_clock::now() + _timing.waitBound;
    // Held by these shared_ptrs, the transactions outlive the thread's release of them.
    const std::vector<TLTransferTransactionPtr> running = runningTransactions();
    wakeThread();
    abortTransactions(running, deadline);
    std::unique_lock lock(_wakeMutex);
    if (!_wakeCondition.wait_until(lock, deadline, [this] { return state() == TLTransferManagerStopped; }))
        KLOG_WARN(QStringLiteral("The transfer thread did not stop within %1 ms; it stops at its next check")
                      .arg(_timing.waitBound.count()));
}

void TLTransferManager::abortTransactions(const std::vector<TLTransferTransactionPtr> &running,
                                          std::chrono::steady_clock::time_point deadline)
{
    // All are asked at once (the ones behind first, so that none of their operations starts
    // while the first ones are waited for), then waited for in the order the thread ends them.
    for (auto transaction = running.rbegin(); transaction != running.rend(); ++transaction)
        (*transaction)->abort(std::chrono::steady_clock::time_point::min());
    for (const TLTransferTransactionPtr &transaction : running)
        transaction->abort(deadline);
}

std::vector<TLTransferTransactionPtr> TLTransferManager::runningTransactions() const
{
    std::lock_guard lock(_transferInfoLock);
    return _runningTransactions;
}

void TLTransferManager::addRunningTransaction(TLTransferTransactionPtr transaction)
{
    std::lock_guard lock(_transferInfoLock);
    _runningTransactions.push_back(std::move(transaction));
}

void TLTransferManager::dropRunningTransaction(const TLTransferTransactionPtr &transaction, quint64 transferredBytes)
{
    std::lock_guard lock(_transferInfoLock);
    std::erase(_runningTransactions, transaction);
    _transferredBytes.fetch_add(transferredBytes);
}

void TLTransferManager::clearRunningTransactions()
{
    std::lock_guard lock(_transferInfoLock);
    _runningTransactions.clear();
}

bool TLTransferManager::isPaused() const
{
    const quint32 state = _state.load();
    return state == TLTransferManagerPaused || state == TLTransferManagerPausedBeforeRunning;
}

bool TLTransferManager::enableThrottleTransfer()
{
    _isTransferThrottled.store(true);
    return true;
}

bool TLTransferManager::disableThrottleTransfer()
{
    _isTransferThrottled.store(false);
    wakeThread(); // a throttle step in progress ends now
    return true;
}

bool TLTransferManager::mayReportProgress(bool interrupted) const
{
    if (interrupted)
        return true;
    const std::chrono::seconds period(TLConfigurationManager::sharedInstance().transferNotificationPeriod());
    return _gate.mayReport(period, false);
}

void TLTransferManager::progressReported()
{
    _gate.markReported();
}

std::optional<TLTransferInfo> TLTransferManager::transferInfo() const
{
    const PendingCounts counts = pending();
    std::vector<TLTransferTransactionPtr> running;
    quint64 bytes = 0;
    {
        // The bytes of a transaction whose outcomes were taken move to the period's count under
        // this lock: read together, they count once.
        std::lock_guard lock(_transferInfoLock);
        running = _runningTransactions;
        bytes = _transferredBytes.load();
    }
    if (running.empty())
        return std::nullopt;
    TLTransferInfo info;
    info.setId(QString());
    // The file of the oldest transaction, whose outcomes the thread awaits.
    info.setFilePath(running.front()->filePath());
    for (const TLTransferTransactionPtr &transaction : running)
        bytes += transaction->transferredBytes();
    const TimePoint start{TimePoint::duration(_transferStart.load())};
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
    // Bytes a second; 0 while no time has passed. Computed in 128 bits, so nothing overflows.
    const quint64 speed = elapsed > 0 ? quint64((unsigned __int128)bytes * 1000u / quint64(elapsed)) : 0;
    const quint32 inPass = _pendingCount.load();
    const quint64 left = quint64(counts.count) + counts.failedCount;
    info.setTransferredBytes(QVariant(qulonglong(bytes)));
    info.setTransferSpeedBps(QVariant(qulonglong(speed)));
    info.setTransferredFilesCount(QVariant(quint32(inPass > left ? inPass - left : 0)));
    info.setTransferFilesCount(QVariant(inPass));
    info.setTotalBytes(QVariant(qulonglong(_totalBytes.load())));
    return info;
}

void TLTransferManager::joinStoppedThread()
{
    std::thread ended;
    {
        std::lock_guard lock(_stateLock);
        if (_state.load() != TLTransferManagerStopped || _thread.get_id() == std::this_thread::get_id())
            return;
        ended = std::move(_thread);
    }
    if (ended.joinable())
        ended.join();
}

// --- Waking and waiting

void TLTransferManager::wakeThread()
{
    {
        std::lock_guard lock(_wakeMutex);
        ++_wakeGeneration;
    }
    _wakeCondition.notify_all();
}

void TLTransferManager::notifyWaiters()
{
    {
        std::lock_guard lock(_wakeMutex);
    }
    _wakeCondition.notify_all();
}

quint64 TLTransferManager::wakeGeneration()
{
    std::lock_guard lock(_wakeMutex);
    return _wakeGeneration;
}

bool TLTransferManager::waitFor(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + _timing.waitBound;
    std::unique_lock lock(_wakeMutex);
    return _wakeCondition.wait_until(lock, deadline, done);
}

TLTransferManager::TimePoint TLTransferManager::now() const
{
    return _clock.monotonicNow();
}

// --- Pending counters

namespace {

template <class Number>
void lowerPendingValue(Number &value, Number by)
{
    value = value >= by ? Number(value - by) : Number(0);
}

} // namespace

void TLTransferManager::changePending(const std::function<void(PendingCounts &)> &change, bool rise)
{
    {
        std::lock_guard lock(_pendingLock);
        change(_pending);
    }
    if (rise) {
        _pendingRose.store(true);
        wakeThread();
    }
    _owner.pendingFilesChanged();
}

void TLTransferManager::setPending(const PendingCounts &pending)
{
    changePending([&](PendingCounts &counts) { counts = pending; }, true);
}

TLTransferManager::PendingCounts TLTransferManager::pending() const
{
    std::lock_guard lock(_pendingLock);
    return _pending;
}

void TLTransferManager::incPendingNotFailed(quint32 count, quint64 bytes)
{
    changePending(
        [&](PendingCounts &counts) {
            counts.count += count;
            counts.bytes += bytes;
        },
        true);
}

void TLTransferManager::decPendingNotFailed(quint32 count, quint64 bytes)
{
    changePending(
        [&](PendingCounts &counts) {
            lowerPendingValue(counts.count, count);
            lowerPendingValue(counts.bytes, bytes);
        },
        false);
}

void TLTransferManager::incPendingFailed(quint32 count, quint64 bytes)
{
    changePending(
        [&](PendingCounts &counts) {
            counts.failedCount += count;
            counts.failedBytes += bytes;
        },
        true);
}

void TLTransferManager::decPendingFailed(quint32 count, quint64 bytes)
{
    changePending(
        [&](PendingCounts &counts) {
            lowerPendingValue(counts.failedCount, count);
            lowerPendingValue(counts.failedBytes, bytes);
        },
        false);
}

std::chrono::seconds TLTransferManager::retryWait(quint64 size)
{
    // One hour per 100 MiB, in 128 bits so that no size overflows.
    const auto seconds = quint64((unsigned __int128)size * 3600u / 104857600u);
    return std::chrono::seconds(std::clamp<quint64>(seconds, 30, 86400));
}
