#pragma once

#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/files/TLFileItem.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The states of a transfer operation; the numbers are the system's (the upload, the metadata
// update and the restore operation share them).
enum TLTransferOperationState : qint32 {
    TLTransferStateReady = 0,         // made, not executed
    TLTransferStateAborted = 1,
    TLTransferStateTransferring = 2,  // executing
    TLTransferStateSucceeded = 3,
    TLTransferStateFailed = 4,        // failed; the file is tried again later
    TLTransferStateFailedNoRetry = 5, // failed; not tried again
};

// The error record of an upload that found its source changed while it read it: nothing was
// stored, and the transfer thread tries the file again once it has been quiet for a while (the
// record's message tells it so, also after a restart).
inline constexpr QLatin1StringView kTLModifiedDuringUploadMessage{"File was modified during upload"};
// The same from the file's last quick try on: it kept changing at every one. Its owner reads that
// it is not backed up, and it waits for its next try as any failure does (the size rule).
inline constexpr QLatin1StringView kTLKeptChangingDuringUploadMessage{
    "Unable to upload file - not backed up (it kept changing while it was read); it will be retried later"};

// One unit of transfer work, run once by a transaction on the thread that commits it. The
// base runs its work (perform()) between the states Transferring and the one perform()
// answers; subclasses do the real work and report its outcome through the protected setters.
//
// Threads: execute() on the committing thread; abort() from any thread; the state is atomic.
// The outcome fields (error, dates, sizes) are written by the committing thread during
// execute() and read by it afterwards. An operation's own failures end in a state with its
// error record, never in an exception.
struct TLTransferRequest;

class TLTransferOperation {
public:
    enum class Kind { Upload, MetadataChanged, Restore };

    TLTransferOperation(Kind kind, const TLFileItem &item, const QString &path);
    // The request's file, source path and kind (an upload for Add and Replace, else a metadata update).
    explicit TLTransferOperation(const TLTransferRequest &request);
    virtual ~TLTransferOperation();
    TLTransferOperation(const TLTransferOperation &) = delete;
    TLTransferOperation &operator=(const TLTransferOperation &) = delete;

    // Ready: runs the work, from Transferring to the state perform() answers (an abort asked
    // meanwhile makes a successful run Aborted only if perform() says so). Any other state:
    // nothing. An exception from perform() is logged and ends the operation Failed.
    void execute();
    // Ready: becomes Aborted. Transferring: asks the work to stop (abortRequested()) and waits,
    // until deadline, for the operation to leave Transferring. Answers whether it is no longer
    // transferring.
    bool abort(std::chrono::steady_clock::time_point deadline);

    TLTransferOperationState state() const { return TLTransferOperationState(_state.load()); }
    bool succeeded() const { return state() == TLTransferStateSucceeded; }
    bool aborted() const { return state() == TLTransferStateAborted; }
    bool failedNoRetry() const { return state() == TLTransferStateFailedNoRetry; }
    // It failed because its source changed while it was read (nothing was stored).
    bool sourceChanged() const { return _sourceChanged; }
    // Failed for a cause a retry does not mend (the destination refuses the file's name, path or
    // size, a file holds the name of a folder the file needs): every FailedNoRetry, and a Failed
    // the work marked so. Such failures do not count toward letting the destination go.
    bool failedPermanently() const
    {
        return failedNoRetry() || (state() == TLTransferStateFailed && _failedPermanently);
    }

    Kind kind() const { return _kind; }
    bool isUpload() const { return _kind == Kind::Upload; }
    // The catalogue file the operation was made from, and its source path.
    const TLFileItem &item() const { return _item; }
    const QString &path() const { return _path; }
    bool wasFailed() const { return _wasFailed; }
    void setWasFailed(bool failed) { _wasFailed = failed; }

    // Bytes of the work done so far; the committing thread's progress report reads it.
    virtual quint64 transferredBytes() const { return 0; }
    // Data plus resource-fork bytes of the version an upload makes (0 for other kinds).
    quint64 size() const { return _size; }
    void setSize(quint64 size) { _size = size; }
    // How many versions of the file the destination holds after the work (the catalogue's
    // has-multiple-versions mark).
    quint32 versionsCount() const { return _versionsCount; }
    bool hadPreviousVersions() const { return _hadPreviousVersions; }
    bool sameVersionExisted() const { return _sameVersionExisted; }
    quint64 deletedVersionsSize() const { return _deletedVersionsSize; }
    // Why it failed; empty when it did not or the subclass gave no record.
    const std::optional<TLErrorInfo> &errInfo() const { return _errInfo; }
    QDateTime completeDate() const { return _completeDate; }

    // Called by the work after each copied block (a transaction passes it on as progress).
    void setProgressCallback(std::function<void()> callback) { _progress = std::move(callback); }

protected:
    // The work; answers the final state (Succeeded, Failed, FailedNoRetry or Aborted). The base
    // version succeeds at once.
    virtual TLTransferOperationState perform() { return TLTransferStateSucceeded; }
    // On the aborting thread, once, while perform() runs: the work should stop soon.
    virtual void abortRequested() {}
    bool abortWasRequested() const { return _abortRequested.load(); }
    void reportProgress() const
    {
        if (_progress)
            _progress();
    }

    void setErrorInfo(const TLErrorInfo &errInfo) { _errInfo = errInfo; }
    void setSourceChanged() { _sourceChanged = true; }
    // The failure perform() answers is permanent (see failedPermanently()).
    void setFailedPermanently(bool permanent) { _failedPermanently = permanent; }
    void setCompleteDate(const QDateTime &date) { _completeDate = date; }
    void setVersionsOutcome(quint32 versionsCount, bool hadPreviousVersions, bool sameVersionExisted,
                            quint64 deletedVersionsSize);

private:
    const Kind _kind;
    const TLFileItem _item;
    const QString _path;
    bool _wasFailed = false;
    bool _sourceChanged = false;
    bool _failedPermanently = false;
    quint64 _size = 0;
    quint32 _versionsCount = 1;
    bool _hadPreviousVersions = false;
    bool _sameVersionExisted = false;
    quint64 _deletedVersionsSize = 0;
    std::optional<TLErrorInfo> _errInfo;
    QDateTime _completeDate;
    std::function<void()> _progress;

    std::atomic<qint32> _state{TLTransferStateReady}; // changed under _stateMutex
    std::atomic<bool> _abortRequested{false};
    mutable std::mutex _stateMutex;
    std::condition_variable _stateChanged; // signalled when the state leaves Transferring
};

using TLTransferOperationPtr = std::shared_ptr<TLTransferOperation>;
