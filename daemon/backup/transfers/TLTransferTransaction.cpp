#include "daemon/backup/transfers/TLTransferTransaction.h"

#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"

TLTransferTransaction::TLTransferTransaction(TLTransferTransactionCallbacks *delegate) : _delegate(delegate) {}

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
    {
        std::lock_guard lock(_stateLock);
        const quint32 state = _state.load();
        if (state == TLTransactionPausedBeforeRunning) {
            _pendingStart = true;
            return;
        }
        if (state != TLTransactionNew && state != TLTransactionAborted)
            return;
        _shouldAbort.store(false);
        _shouldPause.store(false);
        _running = true;
        _state.store(TLTransactionRunning);
    }
    {
        std::lock_guard lock(_infoLock);
        quint64 total = 0;
        for (const TLTransferOperationPtr &operation : std::as_const(_pendingOperations)) {
            if (operation->isUpload())
                total += operation->size();
            operation->setProgressCallback([this] {
                if (_delegate)
                    _delegate->transferTransactionTransferredBytes(*this, false);
            });
        }
        _totalBytes.store(total);
    }
    {
        std::lock_guard lock(_currentOperationLock);
        _transferredBytes = 0;
    }
    performTransaction();
    if (_delegate) {
        try {
            _delegate->transferTransactionIsAboutToBeCommited(*this);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
    {
        std::lock_guard lock(_stateLock);
        _running = false;
    }
    _runOver.notify_all();
}

void TLTransferTransaction::performTransaction()
{
    static const QString interrupted = QStringLiteral("File upload has been interrupted");
    try {
        for (;;) {
            TLTransferOperationPtr operation;
            {
                std::lock_guard lock(_infoLock);
                if (_pendingOperations.isEmpty())
                    break;
                operation = _pendingOperations.first();
                if (operation->isUpload())
                    _filePath = operation->path();
            }
            if (checkAbortPause())
                throw TLException(QString(kTLInternalException), interrupted);
            performTransferOperation(operation);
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
            {
                std::lock_guard lock(_infoLock);
                _pendingOperations.removeFirst();
            }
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

void TLTransferTransaction::performTransferOperation(const TLTransferOperationPtr &operation)
{
    {
        std::lock_guard lock(_currentOperationLock);
        _currentOperation = operation;
    }
    operation->execute();
    std::lock_guard lock(_currentOperationLock);
    if (operation->succeeded())
        _transferredBytes += operation->transferredBytes();
    _currentOperation.reset();
}

bool TLTransferTransaction::checkAbortPause()
{
    std::lock_guard lock(_stateLock);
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
    std::lock_guard lock(_stateLock);
    const quint32 state = _state.load();
    if (state == TLTransactionNew || state == TLTransactionAborted) {
        _prevState = state;
        _state.store(TLTransactionPausedBeforeRunning);
    } else if (state == TLTransactionRunning) {
        _shouldPause.store(true);
    }
}

bool TLTransferTransaction::abort(std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard lock(_stateLock);
        const quint32 state = _state.load();
        if (state == TLTransactionNew || state == TLTransactionPausedWhileRunning
            || state == TLTransactionPausedBeforeRunning) {
            _state.store(TLTransactionAborted);
            _pendingStart = false;
            return true;
        }
        if (state != TLTransactionRunning)
            return true;
        _shouldAbort.store(true);
    }
    TLTransferOperationPtr current;
    {
        std::lock_guard lock(_currentOperationLock);
        current = _currentOperation;
    }
    if (current)
        current->abort(deadline);
    std::unique_lock lock(_stateLock);
    return _runOver.wait_until(lock, deadline, [this] { return !_running; });
}

quint64 TLTransferTransaction::transferredBytes() const
{
    std::lock_guard lock(_currentOperationLock);
    return _transferredBytes + (_currentOperation ? _currentOperation->transferredBytes() : 0);
}

QString TLTransferTransaction::filePath() const
{
    std::lock_guard lock(_infoLock);
    return _filePath;
}

QList<TLTransferOperationPtr> TLTransferTransaction::copyOf(const QList<TLTransferOperationPtr> &list) const
{
    std::lock_guard lock(_infoLock);
    return list;
}
