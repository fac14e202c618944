#pragma once

#include "daemon/backup/restore/TLRestoreBatch.h"
#include "daemon/backup/restore/TLRestoreRequest.h"
#include "daemon/backup/server/TLCommandTargets.h"
#include "engine/model/files/TLFileItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;
class TLClientProxy;
class TLDeviceFileManagement;
class TLGenericDevice;
class TLPlanRegistry;
class TLRestoreOperation;
class TLRestoreFolders;
class TLRestoreWriter;

// The restore service: clients get files and earlier versions back from a plan of this daemon or
// from a destination they registered ("bare" destination, read through its file manager only).
//
// Browse requests (a file's stored versions, a backed-up folder's listing) wait in two queues of
// their own, served by the directory-contents thread: every versions request at once (answered
// directly), then one batch of one listing in turn (its results cached for the timer).
//
// Requests (restores of one file, several files, or one version, each into a folder, into the
// file's own folder, or into another user's account) become TLRestoreRequest records that wait in
// a high- and a low-priority queue (several-file requests of more than 500 paths are low). The
// restore thread serves every high-priority request before any low-priority one, the requests of a
// queue taking turns; it waits on a condition woken by an enqueue, resume() or an abort when there
// is nothing to do. Each restore ends with one completion notification to its caller ("restoring"
// after each file). Listing, search and snapshot results wait in caches that a timer on the
// creating thread drains, one notification per cache and second, up to 10,000 entries per array.
// A cache holding that many undelivered entries is full: the directory-contents thread builds no
// further batch for it until a notification has taken them, so a request's undelivered results
// stay bounded whatever its size and however slowly it is delivered.
//
// Callers: the command server forwards the restore methods here (TLRestoreServiceFace) once its
// policy passed them; requests are keyed by (caller uid, request id), so an abort reaches only the
// caller's own; a request's notifications name its caller as their audience. Registered
// destinations remember their registrant, whose credentials every read through the handle uses.
//
// Threads: the face runs on the server's threads; the restore thread runs the workers; the timer
// runs on the thread that called start(). stop() ends the thread after its current file and joins
// it (a request it cuts short gets no completion notification); it must run before the plans'
// catalogues close.
class TLRestoreManager final : public TLRestoreServiceFace {
public:
    // One result entry of a listing (directory contents), drained by the timer.
    struct ListingEntry {
        QString id;
        uid_t uid = 0;
        QList<QVariantMap> files;
        QList<QVariantMap> directories;
        bool isLastBatch = false;
        qsizetype entryCount() const { return files.size() + directories.size(); }
    };
    // One batch of search hits (request, its caller, hits, last batch), drained by the timer.
    struct SearchEntry {
        QString id;
        uid_t uid = 0;
        QList<QVariantMap> files;
        bool isLastBatch = false;
        // A destination walk's batch is not sent before this time unless the walk has ended.
        std::chrono::steady_clock::time_point holdUntil;
        qsizetype entryCount() const { return files.size(); }
    };
    // Listing entries and search hits go out up to this many per array and notification: a client
    // appends whatever a batch holds, and at 500 a second a 100,000-file folder would take 200 s.
    // Consecutive batches of one request share a notification up to this many.
    static constexpr qsizetype kMaxBrowseNotificationEntries = 10000;
    // A listing or search cache holding at least this many undelivered entries gets no further
    // batch until a notification takes them: one full notification waits, the next batch is
    // built while it goes out, and no more is held (a batch adds at most 4,000 entries).
    static constexpr qsizetype kBrowseCacheEntryBound = kMaxBrowseNotificationEntries;

    TLRestoreManager(TLPlanRegistry &registry, TLClientProxy &proxy);
    ~TLRestoreManager() override;
    TLRestoreManager(const TLRestoreManager &) = delete;
    TLRestoreManager &operator=(const TLRestoreManager &) = delete;

    // The first call starts the restore thread and the notification timer (on this thread, which
    // must run an event loop); later calls do nothing.
    void start();
    bool isStarted() const;
    // Ends the restore thread after its current file and joins it; idempotent.
    void stop();

    // A plan's destination went away (pause) or came back (resume): plan-form restores of it wait.
    void pause(const QString &planId);
    void resume(const QString &planId);

    // TLRestoreServiceFace.
    std::optional<uid_t> ownerOfHandle(const QString &handle) const override;
    TLCommandResult forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                            const QVariantList &arguments) override;

    // Queues a request (the enqueueing methods end here).
    void enqueue(const TLRestoreRequestPtr &request);
    // Marks the caller's first queued restore request with that id aborted; answers whether one was.
    bool abortRestoreRequest(uid_t uid, const QString &id);
    // Queues a listing result for the timer.
    void addDirectoryContents(ListingEntry entry);
    // Queues a batch of search hits for the timer; a last batch ends the hold of its request's
    // batches.
    void addSearchResults(SearchEntry entry);
    // Queues a browse request (versions or listing) for the directory-contents thread.
    void enqueueBrowse(const TLBrowseRequestPtr &request);
    // Marks the caller's first queued listing with that id aborted and drops its cached results.
    bool abortDirectoryContentsRequest(uid_t uid, const QString &id);
    // Marks every queued versions request of the caller with that id aborted.
    bool abortVersionsRequest(uid_t uid, const QString &id);
    // Marks the caller's searches with that id aborted, drops their cached hits and answers the
    // caller at once with one empty last batch.
    bool abortSearchRequest(uid_t uid, const QString &id);
    // The same for snapshot requests.
    bool abortSnapshotsRequest(uid_t uid, const QString &id);
    // Adds a date to a snapshot list: one date per local calendar day (the daemon's time zone),
    // the latest of that day.
    static void mergeSnapshotDay(QList<QDateTime> &dates, const QDateTime &date);
    // One timer tick: each result cache that may send (nothing sent during the last period) sends
    // its next batch. The timer calls it every 250 ms; a queued result is also sent at once when its
    // cache may send.
    void notificationsTimerCallback();
    // Entries waiting in the listing and search caches (tests: the bound).
    qsizetype cachedListingEntries() const { return _listingCacheEntries.load(); }
    qsizetype cachedSearchEntries() const { return _searchCacheEntries.load(); }
    // Tests: the least time between two notifications of one cache (1 s unless set); may change
    // while the service runs (a long period holds the notifications back).
    void setNotificationPeriodForTests(std::chrono::milliseconds period) { _notificationPeriod = period; }

    // Tests: replaces the workers, so the queues' order can be watched; answers whether the request
    // is complete.
    void setWorkerForTests(std::function<bool(TLRestoreRequest &)> worker);
    // The restore thread's starts (tests: `start` twice starts it once).
    int threadStarts() const { return _threadStarts; }

private:
    // A destination registered for a client (a handle).
    struct Registration {
        std::unique_ptr<TLGenericDevice> device;
        uid_t uid = 0; // the registrant: reads through the handle run as this user
        gid_t gid = 0;
        uid_t planUid = 0; // the backup's owner (the registrant's own for anyone but root)
        gid_t planGid = 0;
        QString planId;
        bool isSecure = false;
        QByteArray key;
        ~Registration();
    };

    void restoreThread();
    // The directory-contents thread: every versions request, then one batch of one search, one
    // snapshot list and one listing, in turn, each only while its cache is not full; it waits on
    // a condition, with no deadline, when there is nothing it may serve: an enqueue, a
    // notification or abort that takes entries from a full cache, or the stop wakes it.
    void directoryContentsThread();
    // Whether the listing or search cache is full (kBrowseCacheEntryBound).
    bool isListingCacheFull() const { return _listingCacheEntries.load() >= kBrowseCacheEntryBound; }
    bool isSearchCacheFull() const { return _searchCacheEntries.load() >= kBrowseCacheEntryBound; }
    // Wakes the directory-contents thread after a cache lost entries (a notification, an abort).
    void wakeBrowseThread();
    void serveVersions(TLBrowseRequest &request);
    // One batch of a listing; answers whether it was the last (or the request is gone).
    bool serveListingBatch(TLBrowseRequest &request);
    bool serveSearchBatch(TLBrowseRequest &request);
    bool serveSnapshotsBatch(TLBrowseRequest &request);
    // One step of a breadth-first walk of a destination: the next 2000 metadata files at most (the
    // request keeps the folders still to walk and the paths found but not yet handed out).
    static QStringList walkMetadataFiles(TLDeviceFileManagement &fileManager, TLBrowseRequest &request);
    // The next request of a rotating queue (aborted ones leave it), or null.
    TLBrowseRequestPtr takeNextRotating(std::deque<TLBrowseRequestPtr> &queue, size_t &position);
    void removeRotating(std::deque<TLBrowseRequestPtr> &queue, size_t &position, const TLBrowseRequestPtr &request);
    TLRestoreRequestPtr takeNext(bool *high);
    void finish(const TLRestoreRequestPtr &request, bool high);
    bool serve(TLRestoreRequest &request);
    bool servePlan(TLRestoreRequest &request);
    bool serveBare(TLRestoreRequest &request);
    // Folder restores (types 3 and 8) and every deleted file (type 4) from a plan's catalogue: one
    // slice of at most TLRestoreRequest::kSliceItems items per call; answers whether the request is
    // complete (TLRestoreManagerFolders.cpp). Each slice runs inside the plan's transfer pause and
    // writes its restored rows back at its end.
    bool servePlanSlice(TLRestoreRequest &request);
    // A folder restore through a registered destination: the whole walk in one call.
    bool serveBareFolder(TLRestoreRequest &request);
    // Sets an operation up to read through a registered destination as its registrant (reader,
    // worked out once per request).
    static void configureForRegistration(TLRestoreOperation &operation, const Registration &registration,
                                         const TLRestoreWriter &reader);
    bool isOwnPlanOfRegistration(const Registration &registration) const;
    // The registration a bare-destination request reads through; null, its completion sent, when
    // the request was aborted or the handle names no connected destination.
    std::shared_ptr<Registration> registrationToServe(TLRestoreRequest &request);
    bool isStopping() const;
    bool isStoppingLocked() const { return _stopRequested.load(); } // no lock taken
    // Waits while the plan is paused and the request not aborted.
    void waitWhilePaused(TLRestoreRequest &request);
    // What a batch does before and after an operation runs: the request's writer, users and
    // target on the operation; then the file's "restoring" notification and its failure.
    void prepare(TLRestoreOperation &operation, TLRestoreRequest &request);
    bool report(TLRestoreOperation &operation, TLRestoreRequest &request);
    // One file of a batch: its operation (none when its failure is known already), the catalogue
    // item it came from, what must hold for it to run, and what running it gave.
    struct BatchFile {
        std::unique_ptr<TLRestoreOperation> operation;
        std::optional<TLErrorInfo> failure;
        TLFileItem file;
        // On a runner, before the operation runs (as its reader, through the runner's folders):
        // false passes the file over unseen (a named file that is not stored, one a filter
        // refuses). None: it runs.
        std::function<bool(TLRestoreFolders &)> mayRun;
        std::optional<TLFileItem> inPlace;
        bool passedOver = false; // mayRun said no
    };
    // Starts the operations of a batch side by side (TLRestoreBatch), behind the batches started
    // before, each to run after the abort mark, the daemon's stop and the plan's pause were
    // looked at; meanwhile, in the batch's order, the notification and failure of every file that
    // ran (report(), on the runners one at a time). The batch and the request must outlive the
    // run, which waits for its end when destroyed.
    std::unique_ptr<TLRestoreBatch::Run> startBatch(std::vector<BatchFile> &batch, TLRestoreRequest &request);
    // startBatch() and its end.
    void performBatch(std::vector<BatchFile> &batch, TLRestoreRequest &request);
    // A plan-form folder or deleted-files restore's next items (at most
    // TLRestoreRequest::kSliceItems), the walk's end or the daemon's stop. A slice taken ahead may
    // be started ahead too: it then holds the plan's transfers paused until its run has ended.
    struct PlanSlice {
        std::vector<BatchFile> batch;
        bool complete = false;
        bool stopped = false;
        std::exception_ptr failure; // the taking's, when it was taken ahead
        std::shared_ptr<void> transfersPaused; // released after the run below ended
        std::unique_ptr<TLRestoreBatch::Run> running;
    };
    PlanSlice takePlanSlice(TLRestoreRequest &request);
    // Whether nothing would run between two slices of the request: no other restore request
    // waits for its turn, and no file of the plan waits for its transfer.
    bool nothingWaitsBesides(const TLRestoreRequest &request) const;
    // Pauses the plan's transfers for a restore until the holder is released.
    std::shared_ptr<void> pauseTransfersForRestore(const QString &planId);
    // The slices taken ahead, by request, for the request's next turn (restore thread only); in
    // place, as a started slice's run refers to its files.
    std::map<const TLRestoreRequest *, std::unique_ptr<PlanSlice>> _takenAhead;
    // After a batch through a registered destination of a daemon's plan of the registrant: the
    // catalogue write-back of the files restored in place.
    void writeBackThroughRegistration(const Registration &registration, const std::vector<BatchFile> &batch);
    void sendCompleted(const TLRestoreRequest &request, const QString &planId, const QString &path) const;

    TLCommandResult registerDevice(const TLCommandCaller &caller, const QVariantMap &deviceInfo, const QVariantMap &plan);
    void unregisterDevice(const QString &handle);
    std::shared_ptr<Registration> registration(const QString &handle) const;
    // Who reads through a registered destination: its registrant.
    static TLRestoreWriter registrantOf(const Registration &registration);
    QVariantList directoriesOfPlan(const QString &path, const QString &planId) const;
    QVariantList directoriesOfHandle(const QString &path, const QString &handle) const;

    TLPlanRegistry &_registry;
    TLClientProxy &_proxy;

    mutable std::mutex _queuesLock;
    std::condition_variable _wake;                 // enqueue, resume, abort, stop
    std::deque<TLRestoreRequestPtr> _highRequests; // guarded by _queuesLock
    std::deque<TLRestoreRequestPtr> _lowRequests;  // guarded by _queuesLock
    size_t _crtHighRequest = 0;                    // guarded by _queuesLock
    size_t _crtLowRequest = 0;                     // guarded by _queuesLock
    QHash<QString, bool> _pausedPlans;             // guarded by _queuesLock
    bool _stopping = false;                        // guarded by _queuesLock
    std::atomic<bool> _stopRequested{false};       // _stopping, for readers holding another lock
    bool _isStarted = false;                       // guarded by _queuesLock
    std::function<bool(TLRestoreRequest &)> _testWorker; // set before start()

    mutable std::mutex _devicesLock;
    QHash<QString, std::shared_ptr<Registration>> _registeredDevices; // guarded by _devicesLock

    mutable std::mutex _browseLock;
    std::condition_variable _browseWake;                // enqueue, stop
    std::deque<TLBrowseRequestPtr> _versionsRequests;   // guarded by _browseLock
    std::deque<TLBrowseRequestPtr> _listingRequests;    // guarded by _browseLock
    size_t _crtListingRequest = 0;                      // guarded by _browseLock
    std::deque<TLBrowseRequestPtr> _searchRequests;     // guarded by _browseLock
    size_t _crtSearchRequest = 0;                       // guarded by _browseLock
    std::deque<TLBrowseRequestPtr> _snapshotsRequests;  // guarded by _browseLock
    size_t _crtSnapshotsRequest = 0;                    // guarded by _browseLock

    struct SnapshotsEntry {
        QString id;
        uid_t uid = 0;
        QList<QDateTime> dates;
        bool isLastBatch = false;
        qsizetype entryCount() const { return dates.size(); }
    };
    // Queues a snapshot batch. Each batch repeats the days found so far, so a newer batch of a
    // request replaces its batch still waiting: a snapshot list holds one entry in the cache.
    void queueSnapshots(SnapshotsEntry entry);
    // Each cache's next batch, when the cache may send; called by the timer and after a result is
    // queued. A cache left holding entries arms the timer.
    void deliverSearchHits();
    void deliverSnapshots();
    void deliverDirectoryContents();
    // Whether a cache that last sent at lastSent may send now (then lastSent becomes now); called
    // under the cache's lock.
    bool mayDeliver(std::chrono::steady_clock::time_point &lastSent) const;
    // The timer ticks only while a cache holds entries, so an idle service never wakes. Arming
    // posts a start to the timer's thread once; the tick that finds every cache empty stops it.
    void armNotificationTimer();
    bool cachesAreEmpty();
    std::atomic<bool> _notifTimerArmed{false};
    std::atomic<std::chrono::milliseconds> _notificationPeriod{std::chrono::milliseconds(1000)};
    std::chrono::steady_clock::time_point _snapshotsLastSent; // guarded by _snapshotsLock
    std::chrono::steady_clock::time_point _searchLastSent;    // guarded by _searchLock
    std::chrono::steady_clock::time_point _listingLastSent;   // guarded by _listingLock
    std::mutex _snapshotsLock;
    std::deque<SnapshotsEntry> _snapshotsResultsCache; // guarded by _snapshotsLock

    std::mutex _searchLock;
    std::deque<SearchEntry> _searchResultsCache;      // guarded by _searchLock
    std::atomic<qsizetype> _searchCacheEntries{0};    // written under _searchLock

    std::mutex _listingLock;
    std::deque<ListingEntry> _directoryContentsCache; // guarded by _listingLock
    std::atomic<qsizetype> _listingCacheEntries{0};   // written under _listingLock

    std::thread _thread;
    std::thread _browseThread;
    std::unique_ptr<TLRestoreBatch> _batches; // the restore thread's; made on first use
    int _threadStarts = 0;
    std::unique_ptr<QTimer> _notifTimer;
};
