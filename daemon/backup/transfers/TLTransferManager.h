#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TLTransferProgressGate;

// What the transfer manager tells the backup plan that owns it. Called on the thread that asked
// for the change (pause, resume) or on the transfer thread (a pause it reached). Reports go out
// one at a time and in the order of the state changes they tell of; the plan may call back into
// the manager from a report on the same thread, not wait there for another thread that does.
class TLTransferManagerOwner {
public:
    virtual ~TLTransferManagerOwner() = default;
    // The transfers are paused, or were already paused when a pause was asked for again.
    virtual void transferPaused() = 0;
    // A pause ended.
    virtual void transferResumed() = 0;
};

// The states of a transfer manager; the numbers are the system's.
enum TLTransferManagerState : quint32 {
    TLTransferManagerNeverStarted = 0,        // made, never started
    TLTransferManagerRunning = 1,             // the transfer thread runs
    TLTransferManagerPaused = 2,              // the thread waits inside its pause check
    TLTransferManagerPausedBeforeRunning = 3, // paused with no thread; a start waits for resume
    TLTransferManagerStopped = 4,             // aborted or ended: no thread
};

// The transfer side of one backup plan: runs the plan's transfer thread and answers the
// plan's start, pause, resume and abort. This is the control half: the thread's pass finds no
// work yet (fetching pending files and running transactions come later), so each pass checks
// for a pause or an abort, goes through its work step and waits for the next pass.
//
// Threads: start, pause, resume, abort and the accessors may be called from any thread.
// _stateLock guards every state transition; the request flags and the state are atomics the
// thread polls. No lock is held while a caller waits for the thread: pause(Wait) and abort()
// wait in steps of 0.1 s up to a bound, and warn and return when the bound passes. A pause
// that returned early stays asked for: the thread pauses when it next reaches its check.
//
// The thread ends only by an exception (normally the abort); it is caught and logged at the
// top of the thread, which then leaves the state at Stopped. The destructor aborts and joins.
class TLTransferManager {
public:
    struct Timing {
        // How long pause(Wait) and abort() wait for the thread before they warn and return.
        std::chrono::milliseconds waitBound{30000};
        // How long a pass that found nothing to do waits before the next one.
        std::chrono::milliseconds idleWait{1000};
    };
    enum class PauseWait { NoWait, Wait };

    // Steps of the caller's and the thread's waits; a request or a state change ends a step early.
    static constexpr std::chrono::milliseconds kRequestWaitStep{100};
    static constexpr std::chrono::milliseconds kPausedWaitStep{500};

    // owner must outlive the manager. The progress gate defaults to the daemon's shared one.
    explicit TLTransferManager(TLTransferManagerOwner &owner);
    TLTransferManager(TLTransferManagerOwner &owner, Timing timing, TLTransferProgressGate &gate);
    // Aborts a running thread and joins it.
    ~TLTransferManager();
    TLTransferManager(const TLTransferManager &) = delete;
    TLTransferManager &operator=(const TLTransferManager &) = delete;

    // NeverStarted or Stopped: starts a new transfer thread (the state is Running from here
    // on); PausedBeforeRunning: the start waits for resume(); otherwise nothing.
    void start();
    // Running: asks the thread to pause; with Wait, returns once the thread took the request
    // or the wait bound passed. Paused or PausedBeforeRunning: tells the owner transferPaused
    // again. NeverStarted or Stopped: becomes PausedBeforeRunning and tells the owner.
    void pause(PauseWait wait);
    // Paused or PausedBeforeRunning: back to the state before the pause, transferResumed to
    // the owner, then a start that waited is made. Running with a pause asked for and not yet
    // taken by the thread: the request is withdrawn (the owner heard no pause, so hears nothing).
    void resume();
    // NeverStarted or PausedBeforeRunning: becomes Stopped. Running or Paused: asks the thread to
    // stop and waits until it has, or until the wait bound passes. Stopped: nothing.
    void abort();
    // Joins a thread that has ended (after abort()); one still running is left alone.
    void joinStoppedThread();

    TLTransferManagerState state() const { return TLTransferManagerState(_state.load()); }
    // Paused or PausedBeforeRunning.
    bool isPaused() const;
    bool hasRun() const { return _hasRun.load(); }
    bool transferredFirstBatch() const { return _transferredFirstBatch.load(); }
    bool initialUploadHasCompleted() const { return _initialUploadHasCompleted.load(); }
    void setInitialUploadHasCompleted(bool completed) { _initialUploadHasCompleted.store(completed); }

    // Throttling slows the plan's transfers down (a short sleep per examined item). Both answer true.
    bool enableThrottleTransfer();
    bool disableThrottleTransfer();
    bool isTransferThrottled() const { return _isTransferThrottled.load(); }

    // Whether a transfer-progress report may go out now, at most one per configured
    // notification period for the whole daemon; a report of an interrupted transfer always may.
    bool mayReportProgress(bool interrupted) const;
    // A progress report went out now.
    void progressReported();

    // What the transfer thread keeps alive while it runs (the plan that owns the manager), set
    // before start(). When the thread drops the last reference, the owner and this manager are
    // destroyed on the transfer thread, which then ends without touching them.
    void setOwnerKeepAlive(std::weak_ptr<void> owner) { _ownerKeepAlive = std::move(owner); }

    // Pending work as the plan's catalogue counts it: files waiting for a transfer that has not
    // failed, and those whose last transfer failed. A count and its bytes change together under
    // one lock; a decrease larger than the value leaves 0.
    struct PendingCounts {
        quint32 count = 0;
        quint64 bytes = 0;
        quint32 failedCount = 0;
        quint64 failedBytes = 0;
    };
    void setPending(const PendingCounts &pending);
    PendingCounts pending() const;
    void resetPending() { setPending({}); }
    void incPendingNotFailed(quint32 count, quint64 bytes);
    void decPendingNotFailed(quint32 count, quint64 bytes);
    void incPendingFailed(quint32 count, quint64 bytes);
    void decPendingFailed(quint32 count, quint64 bytes);

    // Tests: called by the thread inside each pass's work step, on the thread; may block to
    // hold the thread there. Set before start().
    void setWorkStepHookForTesting(std::function<void()> hook) { _workStepHook = std::move(hook); }

private:
    void transferThread();
    // The thread's pause and abort check: true when the thread must stop.
    bool checkAbortPause();
    void workStep();
    // Wakes the thread's and the callers' waits.
    void wake();
    // Waits in steps up to `bound` until done() is true; false when the bound passed.
    bool waitFor(std::chrono::milliseconds bound, std::chrono::milliseconds step, const std::function<bool()> &done);

    TLTransferManagerOwner &_owner;
    const Timing _timing;
    TLTransferProgressGate &_gate;
    std::function<void()> _workStepHook; // set before start(), read by the thread
    std::weak_ptr<void> _ownerKeepAlive; // set before start()

    // Held across a pause or resume and its report, so the owner hears them in the order they
    // happened; taken before _stateLock, never while waiting for the thread. Recursive so that
    // the owner may call back from a report.
    std::recursive_mutex _reportLock;
    std::mutex _stateLock;
    std::atomic<quint32> _state{TLTransferManagerNeverStarted}; // changed under _stateLock
    quint32 _prevState = TLTransferManagerNeverStarted;        // guarded by _stateLock
    bool _pendingStart = false;                                 // guarded by _stateLock
    std::thread _thread;                                        // guarded by _stateLock

    std::atomic<bool> _shouldPause{false};
    std::atomic<bool> _shouldAbort{false};
    std::atomic<bool> _hasRun{false};
    std::atomic<bool> _transferredFirstBatch{false};
    std::atomic<bool> _initialUploadHasCompleted{false};
    std::atomic<bool> _isTransferThrottled{false};
    mutable std::mutex _pendingLock;
    PendingCounts _pending; // guarded by _pendingLock

    // The waits of the thread and of the callers sleep on this; it guards nothing else.
    std::mutex _wakeMutex;
    std::condition_variable _wakeCondition;
};
