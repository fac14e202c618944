/*
 * Runs a queue of transfer operations, one by one on the committing thread or handed to workers,
 * and sorts them by how they ended. commit() is start() followed by finish(): start() moves the
 * state to Running, sums the upload sizes and may post the operations; finish() runs them or
 * collects their outcomes, tells the delegate and clears _running for a waiting abort(). During a
 * run pause() and abort() raise flags, which checkAbortPause() turns into a state on the
 * committing thread. Workers mark their ends in _ended, and the committing thread takes them in
 * order.
 */
#include "daemon/backup/transfers/TLTransferTransaction.h"

#include "daemon/backup/transfers/TLTransferWorkers.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"

#include <algorithm>

TLTransferTransaction::TLTransferTransaction(TLTransferTransactionCallbacks *delegate) : _delegate(delegate) {}

// A null operation is dropped. _allOperations keeps the operation for good, while
// _pendingOperations loses it once its outcome is taken.
void TLTransferTransaction::performOperation(TLTransferOperationPtr operation)
{
    if (!operation)
        return;
    std::lock_guard lock(_infoLock);
    _allOperations.append(operation);
    _pendingOperations.append(std::move(operation));
}

void TLTransferTransaction::performOperations(const std::vector<TLTransferOperationPtr> &operations)
{
    for (const TLTransferOperationPtr &operation : operations)
        performOperation(operation);
}

void TLTransferTransaction::commit()
{
    if (!start())
        return;
    if (_handedOver && _delegate) {
        // An exception from the delegate is logged and finish() still runs: the tasks already
        // posted use this transaction, so their ends have to be waited for.
        try {
            _delegate->transferTransactionOperationsHandedOver(*this);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
    finish();
}

bool TLTransferTransaction::start()
{
    {
        std::lock_guard lock(_stateLock);
        const quint32 state = _state.load();
        if (state == TLTransactionPausedBeforeRunning) {
            _pendingStart = true;
            return false;
        }
        if (state != TLTransactionNew && state != TLTransactionAborted)
            return false;
        // Requests left from before are cleared under the same lock that sets Running. Clearing
        // them any later could lose a pause or an abort made after the state changed.
        _shouldAbort.store(false);
        _shouldPause.store(false);
        _holdBack.store(false);
        _running = true;
        _state.store(TLTransactionRunning);
    }
    {
        std::lock_guard lock(_infoLock);
        quint64 total = 0;
        for (const TLTransferOperationPtr &operation : std::as_const(_pendingOperations)) {
            if (operation->isUpload())
                total += operation->size();
            // The callback holds a bare pointer to this transaction, so the transaction has to
            // outlive the execution of its operations.
            operation->setProgressCallback([this] { operationProgressed(); });
        }
        _totalBytes.store(total);
    }
    {
        std::lock_guard lock(_currentOperationLock);
        _transferredBytes = 0;
    }
    QList<TLTransferOperationPtr> operations;
    {
        // Works on a copy, so that handing over does not hold _infoLock: runOnWorker() takes that
        // lock for an upload, and runs on this very thread when post() fails.
        std::lock_guard lock(_infoLock);
        operations = _pendingOperations;
    }
    _handedOver = _workers && _workers->isParallel() && operations.size() > 1;
    if (_handedOver)
        handOver(operations);
    return true;
}

void TLTransferTransaction::finish()
{
    performTransaction();
    if (_delegate) {
        try {
            _delegate->transferTransactionIsAboutToBeCommited(*this);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
    {
        // Cleared only after the delegate was told, so an abort() waiting for the run returns true
        // only once the outcomes were reported.
        std::lock_guard lock(_stateLock);
        _running = false;
    }
    _runOver.notify_all();
}

void TLTransferTransaction::performTransaction()
{
    static const QString interrupted = QStringLiteral("File upload has been interrupted");
    try {
        if (_handedOver) {
            takeOutcomesFromWorkers();
            return;
        }
        for (;;) {
            TLTransferOperationPtr operation;
            {
                std::lock_guard lock(_infoLock);
                if (_pendingOperations.isEmpty())
                    break;
                // The operation stays in the list while it runs and leaves it after its outcome
                // was taken, so one that a pause keeps from starting is still pending.
                operation = _pendingOperations.first();
                if (operation->isUpload())
                    _filePath = operation->path();
            }
            // A stopped run leaves by an exception. checkAbortPause() has set the final state by
            // then, so the handler below only logs, and finish() goes on to the delegate.
            if (checkAbortPause())
                throw TLException(QString(kTLInternalException), interrupted);
            performTransferOperation(operation);
            takeOutcome(operation);
            {
                std::lock_guard lock(_infoLock);
                _pendingOperations.removeFirst();
            }
            // With operations A and B, a pause during A still takes A's outcome and then stops
            // here with B pending. A pause during the last operation likewise ends as paused, not
            // as completed.
            if (checkAbortPause())
                throw TLException(QString(kTLInternalException), interrupted);
        }
        if (checkAbortPause())
            throw TLException(QString(kTLInternalException), interrupted);
        setState(TLTransactionCompleted);
    } catch (...) {
        TL_LOG_CAUGHT();
    }
}

// An aborted operation enters no list and causes no delegate call. The others are listed before
// the delegate hears of them, and _infoLock is released first, because the list getters a delegate
// may call take it too.
void TLTransferTransaction::takeOutcome(const TLTransferOperationPtr &operation)
{
    if (operation->succeeded()) {
        {
            std::lock_guard lock(_infoLock);
            _completedOperations.append(operation);
        }
        if (_delegate)
            _delegate->transferTransactionPerformedOperation(*this, *operation);
    } else if (!operation->aborted()) {
        {
            std::lock_guard lock(_infoLock);
            (operation->failedNoRetry() ? _failedOperationsNoRetry : _failedOperations).append(operation);
        }
        if (_delegate)
            _delegate->transferTransactionOperationFailed(*this, *operation);
    }
}

void TLTransferTransaction::handOver(const QList<TLTransferOperationPtr> &operations)
{
    const qsizetype count = operations.size();
    {
        // The slots must exist before the first post, since a worker may end its operation while
        // the loop below is still posting.
        std::lock_guard lock(_runLock);
        _ended.assign(std::size_t(count), Ended::No);
    }
    _handedOperations = operations;
    // Set before posting as well: without it operationProgressed() would call the delegate
    // directly on a worker's thread.
    _onWorkers.store(true);
    // Every operation is handed over at once; the workers take them in order, spread over the
    // folders of their files. Without a worker thread (none could be made) an operation runs
    // here.
    for (qsizetype i = 0; i < count; ++i) {
        const TLTransferOperationPtr &operation = operations[i];
        bool posted = false;
        try {
            // The task holds its own reference to the operation while queued. The parent folder's
            // id is the place by which the workers prefer a folder none of them is busy in.
            posted = _workers->post([this, i, operation] { runOnWorker(i, operation); }, operation->item().parentId());
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        // Each index has to be ended once, by a worker or here; a slot left at No would keep
        // takeOutcomesFromWorkers() waiting.
        if (!posted)
            runOnWorker(i, operation);
    }
}

void TLTransferTransaction::takeOutcomesFromWorkers()
{
    static const QString interrupted = QStringLiteral("File upload has been interrupted");
    const QList<TLTransferOperationPtr> operations = std::exchange(_handedOperations, {});
    const qsizetype count = operations.size();
    // The outcomes are taken in the operations' order as they come; a pause or an abort holds
    // back the operations not yet started, and the run ends once every one has ended.
    bool stopping = false;
    qsizetype next = 0;
    while (next < count) {
        std::vector<TLTransferOperationPtr> ended;
        {
            std::unique_lock lock(_runLock);
            // Set under the lock that also guards the slots, so the awaited operation cannot end
            // unnoticed between this line and the wait.
            _awaited = next;
            // The flags count only until the run is stopping. With both an abort and a pause
            // raised, checkAbortPause() consumes just the abort; the pause flag left standing
            // would otherwise end each further wait at once and make this loop spin.
            _runChanged.wait(lock, [&] {
                return _ended[std::size_t(next)] != Ended::No || _progressed.load()
                       || (!stopping && (_shouldAbort.load() || _shouldPause.load()));
            });
            // Takes the whole ended stretch. If operations 1 and 2 ended before 0, neither woke
            // this thread; when 0 ends, next goes from 0 to 3 and all three are taken. One marked
            // NotStarted is stepped over and stays pending.
            for (; next < count && _ended[std::size_t(next)] != Ended::No; ++next) {
                if (_ended[std::size_t(next)] == Ended::Ran)
                    ended.push_back(operations[next]);
            }
        }
        // The flag is cleared before the call, so progress made during the call sets it again and
        // is passed on in a later round.
        if (_progressed.exchange(false) && _delegate)
            _delegate->transferTransactionTransferredBytes(*this, false);
        for (const TLTransferOperationPtr &operation : ended) {
            takeOutcome(operation);
            std::lock_guard lock(_infoLock);
            _pendingOperations.removeOne(operation);
        }
        if (!stopping && checkAbortPause()) {
            // The operations running end (an abort asked them to stop at once); no other starts.
            stopping = true;
            // The loop still goes on to the last index, because queued tasks refer to this
            // transaction and each must pass through runOnWorker() first.
            std::lock_guard lock(_currentOperationLock);
            _holdBack.store(true);
        }
    }
    _onWorkers.store(false);
    if (stopping || checkAbortPause())
        throw TLException(QString(kTLInternalException), interrupted);
    setState(TLTransactionCompleted);
}

void TLTransferTransaction::runOnWorker(qsizetype index, const TLTransferOperationPtr &operation)
{
    bool start = false;
    {
        // Testing the hold and joining the running list are one step. abort() sets the hold and
        // copies that list under the same lock, so an operation either does not start or is in the
        // copy and gets the abort.
        std::lock_guard lock(_currentOperationLock);
        start = !_holdBack.load();
        if (start)
            _runningOperations.push_back(operation);
    }
    if (start) {
        if (operation->isUpload()) {
            std::lock_guard lock(_infoLock);
            _filePath = operation->path();
        }
        operation->execute(); // throws nothing: the operation's own failures end in its state
        std::lock_guard lock(_currentOperationLock);
        // Adding the final bytes and leaving the running list share one lock, so
        // transferredBytes() never counts the operation twice or misses it in between. The bytes
        // of one that did not succeed drop out of the sum.
        if (operation->succeeded())
            _transferredBytes += operation->transferredBytes();
        std::erase(_runningOperations, operation);
    }
    // Only the operation whose outcome is taken next wakes the committing thread: those after
    // it are taken with it (waking a thread is dear where it ends a sleep). Told under the lock:
    // once the last operation ended, the committing thread may end the transaction, and this
    // thread then touches it no more.
    std::lock_guard lock(_runLock);
    _ended[std::size_t(index)] = start ? Ended::Ran : Ended::NotStarted;
    if (index == _awaited)
        _runChanged.notify_all();
}

void TLTransferTransaction::operationProgressed()
{
    if (!_onWorkers.load()) {
        if (_delegate)
            _delegate->transferTransactionTransferredBytes(*this, false);
        return;
    }
    // Passed on by the committing thread; a report not yet passed on covers this one too. Waking
    // that thread is dear: only for a report that could go out.
    if (_delegate && !_delegate->transferTransactionMayReportProgress())
        return;
    // Only the change from false to true wakes: three reports before the committing thread looks
    // give one wake and one delegate call.
    if (!_progressed.exchange(true))
        wakeRun();
}

void TLTransferTransaction::wakeRun()
{
    {
        // The empty locked block is needed. The flags the waiting thread tests are set without
        // _runLock, so it may have just read them as false; taking the lock lets it reach its
        // wait, and the notification is not lost.
        std::lock_guard lock(_runLock);
    }
    _runChanged.notify_all();
}

// The one-by-one counterpart of runOnWorker(): the operation is listed while it runs, so that
// abort() and transferredBytes() find it.
void TLTransferTransaction::performTransferOperation(const TLTransferOperationPtr &operation)
{
    {
        std::lock_guard lock(_currentOperationLock);
        _runningOperations.push_back(operation);
    }
    operation->execute();
    std::lock_guard lock(_currentOperationLock);
    if (operation->succeeded())
        _transferredBytes += operation->transferredBytes();
    std::erase(_runningOperations, operation);
}

bool TLTransferTransaction::checkAbortPause()
{
    std::lock_guard lock(_stateLock);
    // Abort is tested first, so it wins when both were asked. Flag and state change under one
    // lock, so pause() and abort() cannot see Running after their request was already consumed.
    if (_shouldAbort.exchange(false)) {
        _state.store(TLTransactionAborted);
        return true;
    }
    if (_shouldPause.exchange(false)) {
        _prevState = _state.load();
        _state.store(TLTransactionPausedWhileRunning);
        return true;
    }
    return false;
}

void TLTransferTransaction::setState(quint32 state)
{
    std::lock_guard lock(_stateLock);
    _state.store(state);
}

void TLTransferTransaction::pause()
{
    {
        std::lock_guard lock(_stateLock);
        const quint32 state = _state.load();
        // Nothing runs yet, so no flag is needed: the state alone makes start() refuse.
        if (state == TLTransactionNew || state == TLTransactionAborted) {
            _prevState = state;
            _state.store(TLTransactionPausedBeforeRunning);
            return;
        }
        if (state != TLTransactionRunning)
            return;
        _shouldPause.store(true);
    }
    // On workers: no operation starts from here on, even before the committing thread looks.
    {
        std::lock_guard lock(_currentOperationLock);
        _holdBack.store(true);
    }
    wakeRun();
}

bool TLTransferTransaction::abort(std::chrono::steady_clock::time_point deadline)
{
    bool wait = false;
    {
        std::lock_guard lock(_stateLock);
        const quint32 state = _state.load();
        if (state == TLTransactionNew || state == TLTransactionPausedBeforeRunning) {
            _state.store(TLTransactionAborted);
            _pendingStart = false;
            return true;
        }
        // This run has consumed its pause, and no later check would turn a flag into Aborted, so
        // the state is set directly. wait stays false: operations still running are aborted below,
        // but the end of the run is not awaited.
        if (state == TLTransactionPausedWhileRunning) {
            _state.store(TLTransactionAborted);
            _pendingStart = false;
        } else if (state == TLTransactionRunning) {
            _shouldAbort.store(true);
            wait = true;
        } else {
            return true;
        }
    }
    // No operation starts from here on; every one running (on workers, a run that paused may
    // still wait for some) is asked to stop, all of them first, then each is waited for.
    std::vector<TLTransferOperationPtr> running;
    {
        std::lock_guard lock(_currentOperationLock);
        _holdBack.store(true);
        running = _runningOperations;
    }
    wakeRun();
    for (const TLTransferOperationPtr &operation : running)
        operation->abort(std::chrono::steady_clock::time_point::min());
    // One absolute deadline serves all waits, so they do not add up: with 5 seconds in all, an
    // operation that takes 3 to stop leaves 2 for the rest.
    for (const TLTransferOperationPtr &operation : running)
        operation->abort(deadline);
    if (!wait)
        return true;
    std::unique_lock lock(_stateLock);
    // The condition also covers a run that ended before this wait began.
    return _runOver.wait_until(lock, deadline, [this] { return !_running; });
}

quint64 TLTransferTransaction::transferredBytes() const
{
    std::lock_guard lock(_currentOperationLock);
    // Operations that succeeded with 10 and 20 bytes and a running one with 5 copied so far give
    // 35.
    quint64 bytes = _transferredBytes;
    for (const TLTransferOperationPtr &operation : _runningOperations)
        bytes += operation->transferredBytes();
    return bytes;
}

QString TLTransferTransaction::filePath() const
{
    std::lock_guard lock(_infoLock);
    return _filePath;
}

// The getters pass the member by reference without a lock; it is read only here, where the copy is
// made under _infoLock.
QList<TLTransferOperationPtr> TLTransferTransaction::copyOf(const QList<TLTransferOperationPtr> &list) const
{
    std::lock_guard lock(_infoLock);
    return list;
}
