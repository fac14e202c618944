#pragma once

#include "daemon/backup/transfers/TLBatchFlusher.h"
#include "daemon/backup/transfers/TLTransferTransaction.h"
#include "daemon/backup/transfers/TLTransferWorkers.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/files/TLFileItem.h"
#include "engine/model/plans/TLTransferInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class TLBackupDBManager;
class TLDeviceFileManagement;
class TLDirectoryMapping;
class TLTransferOperationFactory;
class TLTransferProgressGate;
struct TLTransferRequest;

namespace platform {
class Clock;
namespace fs {
struct CatalogInfo;
}
}

// The plan's destination as the transfer thread reads it.
struct TLTransferDestination {
    bool isConnected = false;
    qint32 creatorPermissions = 0; // bit 0: the destination keeps file owners (batches of 50)
    TLDeviceFileManagement *fileManager = nullptr; // not owned
    bool keepUpVersions = false;
    quint32 numberOfVersions = 0;
    bool isSecure = false;
    // The plan's source folders (absolute paths): where the destination keeps owners, the folders
    // made for them and below them take their owners and modes, those above them the plan owner's.
    QStringList sourceRoots;
};

// What the transfer manager reads from and tells the backup plan that owns it.
//
// Threads: transferPaused and transferResumed come on the thread that asked for the change
// (pause, resume) or on the transfer thread (a pause it reached); they go out one at a time and
// in the order of the changes, and the plan may call back into the manager from them on the
// same thread. pendingFilesChanged comes on whichever thread changed a counter. Everything else
// comes on the transfer thread.
class TLTransferManagerOwner {
public:
    virtual ~TLTransferManagerOwner() = default;
    // The transfers are paused, or were already paused when a pause was asked for again.
    virtual void transferPaused() = 0;
    // A pause ended.
    virtual void transferResumed() = 0;

    // What the thread reads. The catalogue is null while it is not open (nothing is then queried).
    virtual TLBackupDBManager *transferCatalogue() = 0;
    virtual TLDirectoryMapping &transferDirectoryMapping() = 0;
    virtual TLTransferDestination transferDestination() = 0;
    // The 32-byte key of a secure plan (empty otherwise); handed to the operations.
    virtual QByteArray transferKey() = 0;
    // The plan's failures by source path (a copy).
    virtual QMap<QString, TLErrorInfo> queryFailedTransfers() = 0;
    // The destination's name for a source path; with checkOnlyMapping false a mapping is made
    // where one is needed.
    virtual QString mapFilename(const QString &path, bool checkOnlyMapping) = 0;
    // Around the calls of mapFilename that make a pass's mappings before its first upload, so
    // that the owner can write the new entries once rather than at each call.
    virtual void nameMappingPassWillBegin() {}
    virtual void nameMappingPassCompleted() {}

    // Reports; each defaults to nothing, for an owner that keeps no account of it.
    // A pending counter changed.
    virtual void pendingFilesChanged() {}
    virtual void initialUploadWillBegin() {}
    virtual void initialUploadCompleted() {}
    // A pass is about to run its batches; they all ran (or were cut short by a pause or abort).
    virtual void transferBatchWillBegin() {}
    virtual void transferBatchCompleted() {}
    // A batch was committed.
    virtual void makePersistentBatch() {}
    // Progress of the running transfer.
    virtual void transferring(const TLTransferInfo & /*info*/) {}
    // One file was uploaded.
    virtual void transferFileAtPath(const QString & /*path*/, quint64 /*size*/, bool /*hadPreviousVersions*/,
                                    bool /*sameVersionExisted*/, quint64 /*deletedVersionsSize*/)
    {
    }
    // One operation failed, to be retried: permanent when a retry is unlikely to mend it (the
    // destination refuses the file's name, path or size, or a file holds the name of a folder
    // it needs; see TLTransferOperation::failedPermanently()), else transient (the destination
    // did not answer, an I/O error). And one failed not to be retried.
    virtual void backupFailed(bool /*permanent*/) {}
    virtual void backupFailedNoRetry() {}
    // A committed batch: the date of its uploads (only when it had some), the source paths
    // stored (uploaded, or their metadata recorded), then the failures' records (retried later,
    // and not).
    virtual void addToSnapshots(const QDateTime & /*date*/) {}
    virtual void backupSucceeded(const QStringList & /*paths*/) {}
    virtual void backupsFailed(const QList<TLErrorInfo> & /*failed*/, const QList<TLErrorInfo> & /*failedNoRetry*/) {}
};

// The states of a transfer manager; the numbers are the system's.
enum TLTransferManagerState : quint32 {
    TLTransferManagerNeverStarted = 0,        // made, never started
    TLTransferManagerRunning = 1,             // the transfer thread runs
    TLTransferManagerPaused = 2,              // the thread waits inside its pause check
    TLTransferManagerPausedBeforeRunning = 3, // paused with no thread; a start waits for resume
    TLTransferManagerStopped = 4,             // aborted or ended: no thread
};

// The transfer side of one backup plan. Its thread fetches the files the plan's catalogue marks
// pending, makes an operation for each (through the operation factory), runs them in
// transactions of a batch each (50 files where the destination keeps owners, else 1), writes
// each transaction's outcome back to the catalogue and reports it to the plan. A batch's
// operations run side by side on a few worker threads (TLTransferWorkers, Timing::workers), the
// batch ending once all of them have; everything else stays on the transfer thread. The manager also
// keeps the plan's pending counters and builds the progress record the plan sends to clients.
//
// Each pass of the thread: a pause or abort check; the decision whether there is work now (a
// full batch waiting, or fewer files 4 s after the last batch: a flush); the query of the
// pending files (those that never failed first, then those waiting for a retry, 5000 at most,
// at most one query per 4 s unless the last one came back full and its files went through);
// the collection (files that never failed, and failed ones whose retry wait has passed); the
// batches. A batch's outcome reaches the catalogue only once the destination has flushed what
// it wrote: a flush runs on a flusher thread while the next batches run, covering every batch
// that ended since the last one began (it starts once that one is over), and the batches
// are recorded (catalogue marks, reports) on the transfer thread once it is over, or before the
// thread pauses, stops or leaves its batches, so that batches are recorded in the order they ran
// and every query that begins a pass finds the batches before it recorded (the batches one flush
// covered together, in one catalogue transaction; while another thread holds the catalogue, up to
// kBatchesHeldWhileCatalogueBusy of them wait for it). While the workers run
// batches the thread makes the next batch's operations and hands it over behind them, up to
// kBatchesAhead behind the batch whose outcomes it takes next; while they run the last batches of
// a page that came back full, it fetches the next page (leaving out the files of the batches not
// yet recorded, which the catalogue still holds as pending) so that the workers go on with it at once,
// and the batches before are recorded as their flushes end, as within a page. A partial batch waits 4 s after the last batch
// unless it is what is left of a backlog (the last query's page came back full). Between passes the thread sleeps on a condition variable until the next moment
// something can be done (a flush, a query, the earliest retry, a throttle step), and is woken
// early by a rise of the pending counters, a pause, resume or abort, or the destination
// connecting; with nothing it could collect it sleeps without a deadline. Times are read from
// the injected clock, as durations.
//
// Threads: start, pause, resume, abort, the counters, transferInfo and the accessors may be
// called from any thread. _stateLock guards the state transitions, _transferInfoLock the
// transactions handed over (held as shared_ptrs, so an abort from another thread keeps them
// alive), _pendingLock
// the counters; no two are held together, and none while a caller waits. pause(Wait) and abort()
// wait on a condition variable up to the wait bound, then warn and return; a pause that returned
// early stays asked for, an abort still ends the thread when the work in hand lets it. The
// thread ends only by an exception (normally the abort); every one is caught and logged at its
// top, which then leaves the state at Stopped. The destructor aborts and joins.
class TLTransferManager : private TLTransferTransactionCallbacks {
public:
    struct Timing {
        // How long pause(Wait) and abort() wait for the thread before they warn and return.
        std::chrono::milliseconds waitBound{30000};
        // The clock the thread schedules by; null: the system clock. Must outlive the manager.
        const platform::Clock *clock = nullptr;
        // How many threads run a batch's operations side by side; 0 or 1: the transfer thread
        // runs them itself, one after the other.
        unsigned workers = TLTransferWorkers::defaultCount();
    };
    enum class PauseWait { NoWait, Wait };

    // The most files one query fetches; the least time between two queries (unless the last
    // filled its page and went through) and between a batch and a flush.
    static constexpr quint32 kQueryLimit = 5000;
    static constexpr std::chrono::seconds kQueryInterval{4};
    static constexpr std::chrono::seconds kFlushDelay{4};
    static constexpr std::chrono::milliseconds kThrottleStep{100};
    // How many batches wait on the workers behind the one whose outcomes the thread takes: the
    // workers go on with them while the thread waits for a batch's slowest file, records
    // batches, fetches a page or makes the next batch's operations. Thirty-two batches of small
    // files keep the other workers busy while one copies a file of tens of MiB, and cover the
    // thread's fetch of the next page (15 to 60 ms for 5000 files during a first backup, while a
    // walk's staging writes hold the catalogue), which twelve did not: the workers ran dry at
    // every page.
    static constexpr std::size_t kBatchesAhead = 32;
    // How many batches ready to be recorded may wait while another thread holds the catalogue (a
    // walk's staging write): the thread goes on handing batches to the workers rather than wait
    // for the catalogue once per batch, and records them together once it is free or this many
    // wait (a page's worth). The plan's statistics write is held back likewise, until the next
    // recording or the end of the pass.
    static constexpr std::size_t kBatchesHeldWhileCatalogueBusy = 100;
    // A failed file whose failure the plan has no record of is tried again this long after the
    // thread first saw it.
    static constexpr std::chrono::seconds kRetryWithoutRecord{30};
    // A file whose upload found it changed while it was read is tried again once it has been
    // quiet this long: its modification time and the failure this far behind.
    static constexpr std::chrono::seconds kQuietBeforeRetry{30};
    // The quick tries of a file that changes at every one: from the last on, a try that finds it
    // changed records that it kept changing (its owner reads that it is not backed up), and its
    // next try waits as any failure's does.
    static constexpr quint32 kChangedUploadTries = 5;

    // How long a failed file of `size` bytes waits before it is tried again: one hour per
    // 100 MiB, at least 30 s and at most a day.
    static std::chrono::seconds retryWait(quint64 size);

    // owner must outlive the manager. The progress gate defaults to the daemon's shared one.
    explicit TLTransferManager(TLTransferManagerOwner &owner);
    TLTransferManager(TLTransferManagerOwner &owner, Timing timing, TLTransferProgressGate &gate);
    // Aborts a running thread and joins it.
    ~TLTransferManager() override;
    TLTransferManager(const TLTransferManager &) = delete;
    TLTransferManager &operator=(const TLTransferManager &) = delete;

    // Where operations come from (the daemon's factory unless set); set before start(), must
    // outlive the manager.
    void setOperationFactory(TLTransferOperationFactory &factory) { _factory = &factory; }

    // NeverStarted or Stopped: starts a new transfer thread (the state is Running from here
    // on); PausedBeforeRunning: the start waits for resume(); otherwise nothing.
    void start();
    // Running: asks the thread (and its running transactions) to pause; with Wait, returns once
    // the thread took the request or the wait bound passed. Paused or PausedBeforeRunning:
    // tells the owner transferPaused again. NeverStarted or Stopped: becomes
    // PausedBeforeRunning and tells the owner.
    void pause(PauseWait wait);
    // Paused or PausedBeforeRunning: back to the state before the pause, transferResumed to
    // the owner, then a start that waited is made. Running with a pause asked for and not yet
    // taken by the thread: the request is withdrawn (the owner heard no pause, so hears nothing).
    void resume();
    // NeverStarted or PausedBeforeRunning: becomes Stopped. Running or Paused: asks the thread,
    // its transactions and the operations running to stop and waits until the thread has, or
    // until the wait bound passes. Stopped: nothing.
    void abort();
    // Joins a thread that has ended (after abort()); one still running is left alone.
    void joinStoppedThread();
    // The destination connected: a thread waiting for it looks again.
    void destinationConnected()
    {
        _destinationConnections.fetch_add(1);
        _destinationConnected.store(true);
        wakeThread();
    }

    TLTransferManagerState state() const { return TLTransferManagerState(_state.load()); }
    // Paused or PausedBeforeRunning.
    bool isPaused() const;
    bool hasRun() const { return _hasRun.load(); }
    bool transferredFirstBatch() const { return _transferredFirstBatch.load(); }
    bool initialUploadHasCompleted() const { return _initialUploadHasCompleted.load(); }
    void setInitialUploadHasCompleted(bool completed) { _initialUploadHasCompleted.store(completed); }

    // Throttling slows the plan's transfers down (a 0.1 s wait per examined file). Both answer true.
    bool enableThrottleTransfer();
    bool disableThrottleTransfer();
    bool isTransferThrottled() const { return _isTransferThrottled.load(); }

    // The progress of the running transactions (the bytes of all of them, the file of the
    // oldest), or nothing between transactions.
    std::optional<TLTransferInfo> transferInfo() const;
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
    // one lock; a decrease larger than the value leaves 0. Every change ends with
    // pendingFilesChanged to the owner; a rise wakes the thread.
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

    // Tests: called by the thread at the start of each pass, on the thread; may block to hold
    // the thread there. Set before start().
    void setWorkStepHookForTesting(std::function<void()> hook) { _workStepHook = std::move(hook); }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // When the thread should next look: now, at a time, or when woken (nullopt).
    using NextLook = std::optional<TimePoint>;
    // What one query found.
    struct Query {
        std::vector<TLFileItem> items;
        bool fullPage = false;   // the catalogue may hold more: fetch again at once
        bool filledPage = false; // the page itself came back full (a backlog)
    };
    // A fetched file with its source path (empty when its folder is unknown).
    struct Collected {
        TLFileItem item;
        QString path;
    };
    // One query's files, collected and mapped, as its batches take them.
    struct Page {
        std::vector<Collected> files;
        std::size_t next = 0;    // the first file no batch has taken
        bool flush = false;      // a last partial batch goes too
        bool fullPage = false;   // as the query found it
        bool filledPage = false;
        bool succeeded = false;  // an operation of one of its batches succeeded
    };

    // --- The thread (TLTransferManagerThread.cpp)
    void transferThread();
    // One pass; answers when the thread should look again.
    NextLook pass(TimePoint start);
    // With no file that never failed left: the initial upload has completed (told once).
    void noteInitialUploadCompleted();
    // When there is something to do, from the counters and what the thread knows.
    NextLook nextLook(TimePoint now) const;
    // mayRecount: counters that say more than a read from the top finds are recounted (not while
    // batches that ran are unrecorded: the catalogue still counts their files as pending).
    Query query(TLBackupDBManager &catalogue, bool mayRecount);
    void recountPending(TLBackupDBManager &catalogue);
    std::vector<Collected> collect(const std::vector<TLFileItem> &fetched, const TLTransferDestination &destination,
                                   TimePoint passStart);
    // Whether a failed file may go at `now`; else, when it may, into _retryAt.
    bool retryIsDue(const Collected &file, const QMap<QString, TLErrorInfo> &failures, TimePoint now);
    // Fetches a page: the query, the collection, and the mapping of its files. inFlight: the files
    // of batches that ran or run and are not yet recorded, which the catalogue still counts as
    // pending; they are left out. connectionsBefore: the connections heard before `destination`
    // was read. Null when no catalogue is open.
    std::optional<Page> fetchPage(TimePoint start, const TLTransferDestination &destination, quint64 connectionsBefore,
                                  const QSet<std::pair<quint64, QString>> *inFlight);
    // The period the progress record measures, as a page's batches begin.
    void beginProgressPeriod(const Page &page);
    // The next batch's files, taken from the page; none when no batch is left in it.
    std::vector<Collected> takeBatch(Page &page) const;
    // A batch handed over to the workers whose outcomes are not taken yet: its transaction, its
    // files and the number of the page it came from.
    struct BatchAhead {
        TLTransferTransactionPtr transaction;
        std::vector<Collected> files;
        quint64 page = 0;
    };
    // Runs the page's files in batches. While the workers run batches, the thread makes the next
    // one and hands it over behind them, up to kBatchesAhead behind the one whose outcomes it
    // then takes, so that the workers never wait for the slowest file of a batch, nor for the
    // bookkeeping of the ones before. While the last batches of a page that came back full (and
    // of which some file went through) run, the next page is fetched, so that the workers go on
    // with it at once; page is then the last page that ran.
    void runBatches(Page &page, const TLTransferDestination &destination);
    // The next page, fetched while the batches `ahead` run; nothing when it should not or has no
    // files.
    std::optional<Page> fetchFollowingPage(const Page &page, const std::deque<BatchAhead> &ahead);
    std::vector<TLTransferOperationPtr> operationsWithFiles(const std::vector<Collected> &files,
                                                          const TLTransferDestination &destination);
    // The request of one file; dates: the source's catalogue dates, null when unreadable.
    std::optional<TLTransferRequest> requestWithFile(const Collected &file, const TLTransferDestination &destination,
                                                     const QByteArray &key, const platform::fs::CatalogInfo *dates);
    // Waits until the clock reaches deadline (none: until woken), or the thread is woken after
    // `generation`, or an abort or pause is asked.
    void waitForWork(quint64 generation, NextLook deadline);
    // The thread's pause and abort check: true when the thread must stop.
    bool checkAbortPause();
    void throwIfAborted();
    // Aborts the running transactions (oldest first, as handed over) and waits for them until
    // deadline.
    static void abortTransactions(const std::vector<TLTransferTransactionPtr> &running,
                                  std::chrono::steady_clock::time_point deadline);
    // The transactions handed over whose outcomes are not taken yet, oldest first: what a pause,
    // an abort and transferInfo() reach. A transaction joins them before it starts (so that a
    // pause or abort meanwhile reaches it) and leaves them once its outcomes are taken, its
    // bytes then going to the period's count in the same step (so that they count once).
    std::vector<TLTransferTransactionPtr> runningTransactions() const;
    void addRunningTransaction(TLTransferTransactionPtr transaction);
    void dropRunningTransaction(const TLTransferTransactionPtr &transaction, quint64 transferredBytes);
    void clearRunningTransactions();

    // What recording a batch needs of one of its operations that ran. The operation itself (its
    // request, version record and list, key and destination folders, some kilobytes) goes once
    // the batch ran: many batches may wait for a flush and for the catalogue, which a walk's
    // staging writes hold.
    struct RanFile {
        explicit RanFile(const TLTransferOperation &operation);
        TLFileItem item; // the catalogue row the operation was made from
        QString path;    // its source path
        quint64 size = 0;
        quint32 versionsCount = 1;
        bool isUpload = false;
        bool wasFailed = false;
        std::optional<TLErrorInfo> errInfo;
    };
    using RanFiles = std::vector<RanFile>;
    // A batch whose operations ran, waiting to be recorded.
    struct RanBatch {
        RanFiles completed;
        RanFiles failed;
        RanFiles failedNoRetry;
        QDateTime uploadDate;      // when its uploads ended (for the snapshot days); null without any
        bool needsFlush = false;   // it stored something: recorded only after a flush
        bool flushStarted = false; // a flush begun after its end covers it
        bool flushOver = false;    // that flush is over,
        bool durable = false;      // and made its writes durable
        // It can be recorded: it stored nothing, or the flush covering it is over.
        bool ready() const { return !needsFlush || flushOver; }
    };
    // Records the batches that ran, in their order, those that stored something once a flush
    // begun after their end is over: marks them in the catalogue and reports them to the owner
    // (persist: makePersistentBatch too); starts the flush of those waiting when none runs.
    // every: waits for flushes until every batch that ran is recorded. Throws nothing.
    void recordRanBatches(bool every, bool persist);
    // recordRanBatches without the statistics write a recording held back, made after it.
    void recordRanBatchesAsFlushed(bool every, bool persist);
    // Ends the workers and the flusher of runBatches' pass, and lets go of its destination.
    void endBatchThreads();
    // Takes the batches at the front of _ranBatches that can be recorded (all: every one, those
    // that need a flush counting as not durable) and records them together.
    // mayHoldBack: the owner's makePersistentBatch waits while the catalogue is busy.
    void recordLeadingRanBatches(bool all, bool persist, bool mayHoldBack);
    // Whether the batches ready to be recorded wait for now: another thread holds the catalogue
    // and fewer than kBatchesHeldWhileCatalogueBusy wait.
    bool holdBackRecording() const;
    // Records batches that ran, in their order: the durable ones' files marked in one catalogue
    // transaction (a flush covers several batches, and each transaction may wait for a walk's
    // staging write), each batch reported to the owner, and makePersistentBatch once (persist;
    // with mayHoldBack, put off while the catalogue is busy).
    void recordBatches(const std::vector<RanBatch> &batches, bool persist, bool mayHoldBack);
    // The completed operations of a batch the catalogue did not mark count as pending again.
    void restorePending(const RanFiles &files);

    // --- Transaction callbacks (on the transfer thread)
    void transferTransactionTransferredBytes(TLTransferTransaction &transaction, bool interrupted) override;
    void transferTransactionPerformedOperation(TLTransferTransaction &transaction, TLTransferOperation &operation) override;
    void transferTransactionOperationFailed(TLTransferTransaction &transaction, TLTransferOperation &operation) override;
    void transferTransactionIsAboutToBeCommited(TLTransferTransaction &transaction) override;
    bool transferTransactionMayReportProgress() override;

    // Wakes the thread's wait for work (and the callers' waits).
    void wakeThread();
    // Wakes the callers waiting for the thread.
    void notifyWaiters();
    // Waits, up to the wait bound, until done() is true; false when the bound passed.
    bool waitFor(const std::function<bool()> &done);
    quint64 wakeGeneration();
    TimePoint now() const;
    // Changes the counters under the lock, then tells the owner (and wakes the thread on a rise).
    void changePending(const std::function<void(PendingCounts &)> &change, bool rise);

    TLTransferManagerOwner &_owner;
    const Timing _timing;
    const platform::Clock &_clock;
    TLTransferProgressGate &_gate;
    TLTransferOperationFactory *_factory;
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

    mutable std::mutex _transferInfoLock;
    // The transactions handed over whose outcomes are not taken yet, oldest first; at most
    // kBatchesAhead + 1. Guarded by _transferInfoLock.
    std::vector<TLTransferTransactionPtr> _runningTransactions;
    // The progress of the current period, written by the thread and read by transferInfo().
    std::atomic<quint32> _pendingCount{0};
    std::atomic<quint64> _transferredBytes{0};
    std::atomic<quint64> _totalBytes{0};
    std::atomic<TimePoint::rep> _transferStart{0};

    // The thread's own schedule; only the thread touches these.
    quint32 _filesPerBatch = 1;
    TimePoint _lastBatch{};
    TimePoint _nextQuery{};
    quint64 _queryPosition = 0;                 // where the next read of files that never failed begins
    std::optional<TimePoint> _retryAt;          // the earliest retry of a failed file seen
    QHash<QString, TimePoint> _failedFirstSeen; // failed files without a record, by path
    // The tries that found the file changed while it was read since it was last stored, by
    // path; kept across the thread's runs, dropped once the file is stored, refused or gone.
    QHash<QString, quint32> _changedUploadTries;
    // Files whose operation failed without retry in this thread, until a query finds them marked
    // so in the catalogue or the counters rise: they are not sent again meanwhile.
    QSet<QString> _refusedPaths;
    std::atomic<bool> _pendingRose{false}; // a counter rose since the last query (any thread sets it)
    bool _batchRanInThisThread = false;
    // While runBatches runs: the pass's destination, the batch that ran last until it is
    // recorded, and the thread that flushes it.
    TLDeviceFileManagement *_batchFileManager = nullptr;
    std::deque<RanBatch> _ranBatches; // ran, not yet recorded, in the order they ran
    bool _persistHeldBack = false;    // a recording put off its makePersistentBatch
    // The last pass's page came back full and its files went through: what is left of that
    // backlog goes without the wait of a partial batch.
    bool _backlogTail = false;
    TLBatchFlusher _flusher;
    // The threads that run a batch's operations; made by a pass's first batch, ended with its
    // batches like the flusher.
    TLTransferWorkers _workers;
    QDateTime _passWallTime; // the wall time when the pass began
    std::atomic<bool> _destinationConnected{true}; // as the last query found it; set by destinationConnected()
    std::atomic<quint64> _destinationConnections{0}; // how many times destinationConnected() was called
    std::optional<quint32> _failedCountLooked;  // the failed count when the last query looked

    // The waits of the thread and of the callers sleep on this. _wakeGeneration (guarded by
    // _wakeMutex) counts the wakes of the thread.
    std::mutex _wakeMutex;
    std::condition_variable _wakeCondition;
    quint64 _wakeGeneration = 0;
};
