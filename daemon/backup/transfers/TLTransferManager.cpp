#include "daemon/backup/transfers/TLTransferManager.h"

#include "daemon/backup/manager/TLConfigurationManager.h"
#include "daemon/backup/transfers/TLTransferProgressGate.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/ThreadPriority.h"

#include <algorithm>

TLTransferManager::TLTransferManager(TLTransferManagerOwner &owner)
    : TLTransferManager(owner, Timing{}, TLTransferProgressGate::shared())
{
}

TLTransferManager::TLTransferManager(TLTransferManagerOwner &owner, Timing timing, TLTransferProgressGate &gate)
    : _owner(owner), _timing(timing), _gate(gate)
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
    wake();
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
    wake();
    if (wait == PauseWait::Wait
        && !waitFor(_timing.waitBound, kRequestWaitStep, [this] { return !_shouldPause.load(); }))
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
        wake();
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
    wake();
    if (!waitFor(_timing.waitBound, kRequestWaitStep, [this] { return state() == TLTransferManagerStopped; }))
        KLOG_WARN(QStringLiteral("The transfer thread did not stop within %1 ms; it stops at its next check")
                      .arg(_timing.waitBound.count()));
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
    return true;
}

bool TLTransferManager::mayReportProgress(bool interrupted) const
{
    if (interrupted)
        return true;
    return _gate.mayReport(TLConfigurationManager::sharedInstance().transferNotificationPeriodTicks(), false);
}

void TLTransferManager::progressReported()
{
    _gate.markReported();
}

void TLTransferManager::transferThread()
{
    _hasRun.store(true);
    // The transfer thread yields to everything else on the machine.
    platform::lowerCurrentThreadPriority();
    try {
        for (;;) {
            if (checkAbortPause())
                throw TLException(QString(kTLAbortedException), QStringLiteral("Transfer manager has been aborted"));
            workStep();
            waitFor(_timing.idleWait, _timing.idleWait,
                    [this] { return _shouldAbort.load() || _shouldPause.load(); });
        }
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    {
        std::lock_guard lock(_stateLock);
        _state.store(TLTransferManagerStopped);
    }
    wake();
}

bool TLTransferManager::checkAbortPause()
{
    if (_shouldAbort.exchange(false))
        return true;
    if (!_shouldPause.load())
        return false;
    {
        std::lock_guard report(_reportLock);
        {
            std::lock_guard lock(_stateLock);
            if (!_shouldPause.load())
                return false; // withdrawn by a resume meanwhile
            _prevState = _state.load();
            _state.store(TLTransferManagerPaused);
        }
        _owner.transferPaused();
        // Cleared after the report, so that pause(Wait) returns once the owner knows.
        _shouldPause.store(false);
    }
    wake();
    std::unique_lock lock(_wakeMutex);
    while (_state.load() == TLTransferManagerPaused && !_shouldAbort.load())
        _wakeCondition.wait_for(lock, kPausedWaitStep);
    return _shouldAbort.exchange(false);
}

void TLTransferManager::workStep()
{
    if (_workStepHook)
        _workStepHook();
    // Fetching the pending files and running their transactions come here.
}

void TLTransferManager::wake()
{
    {
        std::lock_guard lock(_wakeMutex);
    }
    _wakeCondition.notify_all();
}

bool TLTransferManager::waitFor(std::chrono::milliseconds bound, std::chrono::milliseconds step,
                                const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(_wakeMutex);
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        _wakeCondition.wait_for(lock, std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    }
    return true;
}

void TLTransferManager::setPending(const PendingCounts &pending)
{
    std::lock_guard lock(_pendingLock);
    _pending = pending;
}

TLTransferManager::PendingCounts TLTransferManager::pending() const
{
    std::lock_guard lock(_pendingLock);
    return _pending;
}

namespace {

template <class Number>
void lowerPendingValue(Number &value, Number by)
{
    value = value >= by ? Number(value - by) : Number(0);
}

} // namespace

void TLTransferManager::incPendingNotFailed(quint32 count, quint64 bytes)
{
    std::lock_guard lock(_pendingLock);
    _pending.count += count;
    _pending.bytes += bytes;
}

void TLTransferManager::decPendingNotFailed(quint32 count, quint64 bytes)
{
    std::lock_guard lock(_pendingLock);
    lowerPendingValue(_pending.count, count);
    lowerPendingValue(_pending.bytes, bytes);
}

void TLTransferManager::incPendingFailed(quint32 count, quint64 bytes)
{
    std::lock_guard lock(_pendingLock);
    _pending.failedCount += count;
    _pending.failedBytes += bytes;
}

void TLTransferManager::decPendingFailed(quint32 count, quint64 bytes)
{
    std::lock_guard lock(_pendingLock);
    lowerPendingValue(_pending.failedCount, count);
    lowerPendingValue(_pending.failedBytes, bytes);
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
