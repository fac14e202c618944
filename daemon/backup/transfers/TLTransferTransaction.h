#pragma once

#include "daemon/backup/transfers/TLTransferOperation.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class TLTransferTransaction;
class TLTransferWorkers;

// What a transaction tells its delegate (the transfer manager), on the committing thread.
class TLTransferTransactionCallbacks {
public:
    virtual ~TLTransferTransactionCallbacks() = default;
    // A running upload copied more bytes (interrupted is always false from a transaction).
    virtual void transferTransactionTransferredBytes(TLTransferTransaction &transaction, bool interrupted) = 0;
    // Right after an operation succeeded.
    virtual void transferTransactionPerformedOperation(TLTransferTransaction &transaction,
                                                       TLTransferOperation &operation) = 0;
    // Right after an operation failed (Failed or FailedNoRetry).
    virtual void transferTransactionOperationFailed(TLTransferTransaction &transaction, TLTransferOperation &operation) = 0;
    // Once, when the run is over (completed, paused or aborted): the outcomes are to be written.
    virtual void transferTransactionIsAboutToBeCommited(TLTransferTransaction &transaction) = 0;
    // On a worker, at an operation's progress: whether a progress report could go out now. When
    // it could not, the committing thread is not woken for it (a later progress asks again).
    virtual bool transferTransactionMayReportProgress() { return true; }
    // In commit(), once the workers have been handed every operation, before the first outcome is
    // taken: the committing thread may do work of its own while they run (the outcomes wait for
    // it). A caller of start() and finish() does that work between the two instead.
    virtual void transferTransactionOperationsHandedOver(TLTransferTransaction & /*transaction*/) {}
};

// The states of a transaction; the numbers are the system's.
enum TLTransferTransactionState : quint32 {
    TLTransactionNew = 0,                 // operations may be added
    TLTransactionRunning = 1,
    TLTransactionPausedWhileRunning = 2,  // the run stopped after an operation
    TLTransactionPausedBeforeRunning = 3, // a commit runs nothing
    TLTransactionAborted = 4,
    TLTransactionCompleted = 5,           // every operation ran
};

// An ordered list of transfer operations, sorted into completed, failed and failed-without-retry
// lists. They run one after the other on the thread that commits the transaction, or, with
// workers (setWorkers), side by side on the workers' threads: the operations of one transaction
// are distinct catalogue files, so no two of them touch the same destination file or version
// list. Either way their outcomes are taken on the committing thread in the operations' order
// (lists, delegate calls), the commit ends only when every operation that started has ended,
// and progress reaches the delegate on the committing thread. A pause or an abort from another
// thread stops the run: no operation starts after it (one after the other: the run stops between
// two operations), an abort is also passed on to every operation running; what ran is still
// reported through the commit call, and the operations not run stay unrun (their files stay
// pending in the catalogue). Built, filled and committed once.
//
// Threads: performOperation(s), setWorkers(), commit(), start() and finish() on the committing thread; pause(),
// abort(), transferredBytes(), filePath() and the list copies from any thread; the operations'
// execute() on the committing thread or a worker. _stateLock guards the state, _infoLock the
// lists and the file path, _currentOperationLock the running operations, the byte count and
// the hold on new starts, _runLock what the workers' operations ended; none is held while
// another is taken, nor while a caller waits.
class TLTransferTransaction {
public:
    // delegate must outlive the transaction's commit (may be null).
    explicit TLTransferTransaction(TLTransferTransactionCallbacks *delegate);
    TLTransferTransaction(const TLTransferTransaction &) = delete;
    TLTransferTransaction &operator=(const TLTransferTransaction &) = delete;

    void performOperation(TLTransferOperationPtr operation);
    void performOperations(const std::vector<TLTransferOperationPtr> &operations);
    // Runs the operations on these workers (when they are parallel and there is more than one
    // operation). Before commit(); the workers must outlive the commit.
    void setWorkers(TLTransferWorkers *workers) { _workers = workers; }
    // New or Aborted: runs every operation, then tells the delegate it is about to be
    // committed; returns when that is done. PausedBeforeRunning: the commit waits (nothing runs
    // and nothing is reported). Otherwise nothing. The same as start(), then (when the
    // operations were handed over) transferTransactionOperationsHandedOver, then finish().
    void commit();
    // The commit in two steps, so that the committing thread may hand the next transaction's
    // operations to the workers before it takes this one's outcomes (they queue behind this
    // one's, and run while its slowest operations end). start() begins the run as commit() does
    // and, on parallel workers with more than one operation, hands every operation over; it
    // answers whether there is a run for finish() to end (false: nothing ran, nothing is
    // reported, finish() is not called). finish() runs the operations one after the other when
    // they were not handed over, takes the outcomes in order and tells the delegate the
    // transaction is about to be committed. Both on the committing thread; a pause or an abort
    // between them holds back what has not started.
    bool start();
    void finish();
    // Whether start() handed the operations over to the workers (they may be running).
    bool handedOver() const { return _handedOver; }
    // New or Aborted: becomes PausedBeforeRunning. Running: the run stops after the current
    // operation. Otherwise nothing.
    void pause();
    // Running: asks the run to stop, passes the abort on to the operation running and waits,
    // until deadline, for the run to be over. New, PausedWhileRunning or PausedBeforeRunning:
    // becomes Aborted. Answers false only when the deadline passed first.
    bool abort(std::chrono::steady_clock::time_point deadline);

    TLTransferTransactionState state() const { return TLTransferTransactionState(_state.load()); }
    // Bytes of the operations that succeeded plus those of the one running.
    quint64 transferredBytes() const;
    // Sum of the version sizes of the uploads, fixed when the commit starts.
    quint64 totalBytes() const { return _totalBytes.load(); }
    // Source path of the upload running or last started (of those running side by side, the
    // last to start).
    QString filePath() const;

    QList<TLTransferOperationPtr> completedOperations() const { return copyOf(_completedOperations); }
    QList<TLTransferOperationPtr> failedOperations() const { return copyOf(_failedOperations); }
    QList<TLTransferOperationPtr> failedOperationsNoRetry() const { return copyOf(_failedOperationsNoRetry); }
    QList<TLTransferOperationPtr> allOperations() const { return copyOf(_allOperations); }

private:
    void performTransaction();
    // The run on the workers: every operation handed over (start), then their outcomes taken in
    // order (finish).
    void handOver(const QList<TLTransferOperationPtr> &operations);
    void takeOutcomesFromWorkers();
    // On a worker: runs one operation unless starts are held back, then says it ended.
    void runOnWorker(qsizetype index, const TLTransferOperationPtr &operation);
    // Puts a finished operation in its list and tells the delegate; false when it was aborted
    // (neither performed nor failed).
    void takeOutcome(const TLTransferOperationPtr &operation);
    // A running operation copied more bytes.
    void operationProgressed();
    // Wakes the committing thread waiting for the workers.
    void wakeRun();
    // True when the run must stop (a pause or an abort was asked); the state then says which.
    bool checkAbortPause();
    void setState(quint32 state);
    void performTransferOperation(const TLTransferOperationPtr &operation);
    // A copy of one of the lists, taken under _infoLock.
    QList<TLTransferOperationPtr> copyOf(const QList<TLTransferOperationPtr> &list) const;

    TLTransferTransactionCallbacks *_delegate;

    mutable std::mutex _infoLock;
    QList<TLTransferOperationPtr> _pendingOperations;         // guarded by _infoLock
    QList<TLTransferOperationPtr> _completedOperations;       // guarded by _infoLock
    QList<TLTransferOperationPtr> _failedOperations;          // guarded by _infoLock
    QList<TLTransferOperationPtr> _failedOperationsNoRetry;   // guarded by _infoLock
    QList<TLTransferOperationPtr> _allOperations;             // guarded by _infoLock
    QString _filePath;                                        // guarded by _infoLock

    TLTransferWorkers *_workers = nullptr;
    // Touched by the committing thread only: whether start() handed the operations over, and
    // those it handed over, until finish() takes their outcomes.
    bool _handedOver = false;
    QList<TLTransferOperationPtr> _handedOperations;

    mutable std::mutex _currentOperationLock;
    // The operations running: one after the other, at most one; on workers, one per worker.
    std::vector<TLTransferOperationPtr> _runningOperations; // guarded by _currentOperationLock
    quint64 _transferredBytes = 0;                          // guarded by _currentOperationLock
    // No operation starts any more: cleared under _stateLock as a run begins, set (and read
    // before an operation starts) under _currentOperationLock.
    std::atomic<bool> _holdBack{false};

    // The run on the workers.
    enum class Ended : char { No, Ran, NotStarted };
    std::mutex _runLock;
    std::condition_variable _runChanged;  // an operation ended, progress, a pause or an abort
    std::vector<Ended> _ended;            // guarded by _runLock; by operation, in order
    qsizetype _awaited = 0;               // guarded by _runLock: the operation whose end is waited for
    std::atomic<bool> _onWorkers{false};  // the run is on the workers
    std::atomic<bool> _progressed{false}; // a worker's operation reported progress, not yet passed on
    std::atomic<quint64> _totalBytes{0};

    mutable std::mutex _stateLock;
    std::condition_variable _runOver; // signalled (under _stateLock) when the run ends
    std::atomic<quint32> _state{TLTransactionNew}; // changed under _stateLock
    quint32 _prevState = TLTransactionNew;         // guarded by _stateLock
    bool _pendingStart = false;                    // guarded by _stateLock
    bool _running = false;                         // guarded by _stateLock: between the run's start and end
    std::atomic<bool> _shouldPause{false};
    std::atomic<bool> _shouldAbort{false};
};

using TLTransferTransactionPtr = std::shared_ptr<TLTransferTransaction>;
