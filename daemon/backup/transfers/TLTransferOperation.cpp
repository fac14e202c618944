/*
 * Runs one piece of transfer work through a state machine guarded by _stateMutex. execute() claims
 * the operation by moving it from Ready to Transferring, runs perform() without the lock, then
 * stores the outcome and wakes waiters. abort() takes the same lock, so it either gets in before
 * the claim or waits for that wake-up.
 */
#include "daemon/backup/transfers/TLTransferOperation.h"

#include "daemon/backup/transfers/TLTransferRequest.h"

#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"

TLTransferOperation::TLTransferOperation(Kind kind, const TLFileItem &item, const QString &path)
    : _kind(kind), _item(item), _path(path)
{
}

TLTransferOperation::TLTransferOperation(const TLTransferRequest &request)
    : TLTransferOperation(request.isUpload() ? Kind::Upload : Kind::MetadataChanged, request.item, request.sourcePath)
{
}

TLTransferOperation::~TLTransferOperation() = default;

void TLTransferOperation::execute()
{
    {
        std::lock_guard lock(_stateMutex);
        // Check and store share one lock, so abort() cannot slip between them.
        if (_state.load() != TLTransferStateReady)
            return;
        _state.store(TLTransferStateTransferring);
    }
    TLTransferOperationState outcome = TLTransferStateFailed;
    try {
        outcome = perform();
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    // Ready would let the work run again, and Transferring would keep abort() waiting until its
    // deadline.
    if (outcome == TLTransferStateReady || outcome == TLTransferStateTransferring)
        outcome = TLTransferStateFailed;
    {
        std::lock_guard lock(_stateMutex);
        _state.store(outcome);
    }
    _stateChanged.notify_all();
}

bool TLTransferOperation::abort(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(_stateMutex);
    if (_state.load() == TLTransferStateReady) {
        _state.store(TLTransferStateAborted);
        return true;
    }
    if (_state.load() != TLTransferStateTransferring)
        return true;
    // Only the first caller runs the hook, and without the lock, since execute() needs the mutex
    // to finish. If the work ends meanwhile, the wait below returns at once.
    if (!_abortRequested.exchange(true)) {
        lock.unlock();
        abortRequested();
        lock.lock();
    }
    return _stateChanged.wait_until(lock, deadline, [this] { return _state.load() != TLTransferStateTransferring; });
}

void TLTransferOperation::setVersionsOutcome(quint32 versionsCount, bool hadPreviousVersions, bool sameVersionExisted,
                                             quint64 deletedVersionsSize)
{
    _versionsCount = versionsCount;
    _hadPreviousVersions = hadPreviousVersions;
    _sameVersionExisted = sameVersionExisted;
    _deletedVersionsSize = deletedVersionsSize;
}
