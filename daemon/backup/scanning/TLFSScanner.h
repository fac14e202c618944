#pragma once

#include "daemon/backup/scanning/TLDestinationScanner.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFileItem.h"
#include "engine/model/scanning/TLScannerCallbacks.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// What the scan scheduler needs of the backup plan that owns it. The reports come from the
// controlling threads and from the scan thread, never with a scheduler lock held, so the plan
// may call back into the scheduler from them.
class TLBackupDBManager;
class TLDestinationScanner;
class TLDirectoryMapping;
class TLDirectoryDeepScanner;
class TLDirectoryShallowScanner;
class TLGenericDevice;

class TLFSScannerOwner {
public:
    virtual ~TLFSScannerOwner() = default;

    // The plan's name, for the log.
    virtual QString name() const = 0;
    // The plan's source roots; a full scan schedules them.
    virtual QStringList rootDirectories() const = 0;
    // The scheduler sat down in a pause (at a pause point, or at once without a thread).
    virtual void scanPaused() = 0;
    // The scheduler left its pause (or was asked to resume).
    virtual void scanResumed() = 0;
    // A pause arrived while the scheduler was already paused: the plan may complete its own
    // pause at once.
    virtual void transferPaused() = 0;

    // --- Scan intake, called on the scan thread (the scheduling calls also on the threads that
    // schedule). Defaults answer as a plan that takes everything and records nothing.

    // The source roots marked missing (not folders now, or empty mount points): the scheduler
    // marks and unmarks them as it checks them.
    virtual bool rootDirIsDeleted(const QString &) const { return false; }
    virtual void addDeletedRootDir(const QString &) {}
    virtual void remDeletedRootDir(const QString &) {}
    // Whether the plan takes the folder (its filters, the owner's right to enter it).
    virtual bool isValidDirectory(const QString &, bool /*shallowScan*/) { return true; }
    // Whether the plan took the folder from its parent's listing in the deep walk under way, and
    // so has it in the folder tree already; true once per folder taken. Such a folder is entered
    // without being looked at again.
    virtual bool takeWalkedDirectory(const QString &) { return false; }
    // Whether a scheduled scan may start now; the scheduler asks with verifyAllowed false for a
    // deep scan of one folder (a full scan is always taken).
    virtual bool allowDeepScan(bool /*verifyAllowed*/) { return true; }
    virtual bool allowShallowScan() { return true; }
    // Asked after a full scan's walk: whether the destination is scanned too.
    virtual bool needsDestinationScan() { return false; }
    // A deep scan begins: of one folder, or (nothing) the full scan of every root.
    virtual void deepScanWillBegin(const std::optional<QString> &) {}
    virtual void shallowScanWillBegin() {}
    // What the walk found (lists of the directory scanners, emptied by them after the call).
    virtual void addScannedFiles(std::vector<TLFileItem> &, bool /*shallowScan*/) {}
    virtual void addScannedDirectories(std::vector<TLDirectoryItem> &, bool /*shallowScan*/) {}
    // The walk ended: what is still batched goes to the staging tables.
    virtual void flushDBData() {}
    virtual void backupTableUpdateWillBegin(bool /*fullScan*/) {}
    // The diffs. unreadDirectories: folders the walk could not read (their catalogued content is
    // kept). failed: the walk ended by an exception; what it staged is flushed without deletion
    // detection (a deep or full walk as a partial one, a shallow one as unread).
    virtual void deepScanFlushAuxTables(bool /*fullScan*/, const QStringList & /*unreadDirectories*/, bool /*failed*/) {}
    virtual void shallowScanFlushAuxTables(const QString &, bool /*directoryUnread*/) {}
    virtual void deepScanCompleted(bool /*fullScan*/) {}
    virtual void shallowScanCompleted() {}
    // A walk was stopped or aborted before its end: nothing of it is flushed; the plan drops what
    // it staged and resets its scan flags (the scheduler puts the work back).
    virtual void scanInterrupted(bool /*deepScan*/, bool /*fullScan*/) {}
    // Entries whose names are not valid UTF-8, found by the walk that just ended (folder path and
    // escaped name each): they cannot be backed up.
    virtual void scanFoundUnreadableNames(const QList<std::pair<QString, QString>> &) {}
    // Catalogued files the destination scan found missing at the destination.
    virtual void destinationScannerFoundMissingFiles(std::vector<TLFileItem> &) {}
    // The folder tree the plan's catalogue names folders by (null: the daemon's shared one).
    virtual TLDirectoryMapping *directoryMappingForScan() { return nullptr; }
    // The plan's catalogue and device, for the destination scanner.
    virtual TLBackupDBManager *dbManagerForDestinationScan() { return nullptr; }
    virtual TLGenericDevice *deviceForDestinationScan() { return nullptr; }
    // The destination path a source file is stored under, looked up in the plan's name mapping
    // without making an entry (an owner that maps no names answers the path itself).
    virtual QString destinationPathForScan(const QString &sourcePath) { return sourcePath; }
};

// One backup plan's scan scheduler: three lists of scheduled work (a full scan of the source
// roots, deep scans of folders and everything below them, shallow scans of one folder's own
// entries) and the plan's scan thread, which takes the work off the lists: a full scan first
// (all of it at once), then one deep folder when the owner allows deep scans, then one shallow
// folder when it allows shallow scans, first in first out. Refused work stays listed.
//
// The scan thread runs the work with the scheduler's own deep and shallow directory scanners
// (whose delegate it is) and, after a full scan's walk when the owner asks for it, the
// destination scanner (whose client it is). A walk's findings go to the owner as they come; a
// walk that ends, normally or by an exception (then as a failed walk: flushed without deletion
// detection), is finished with flushDBData, backupTableUpdateWillBegin, the flush of the
// staging tables (with the folders the walk could not read) and the completion. A walk that a
// stop (abortScan) or an abort cut short is not flushed: the owner hears scanInterrupted and
// the work goes back to the head of its list, unless a full scan was scheduled meanwhile.
//
// A source root that is missing is not a root whose files were deleted: a root that is not a
// folder now, or that was seen as the top of a file system of its own (its device not its
// parent folder's) and now lies on its parent's file system (an empty mount point; remembered
// for the scheduler's life), is missing. A full scan does not walk a missing root: it marks it
// deleted with the owner, logs a warning, and hands it to the diff with the folders it could
// not read, so that its catalogued content is kept as it is; a root found again is unmarked. A
// shallow scan of a missing root is flushed as unread without a walk.
//
// States (State): Idle until the first start; Running while the scan thread runs; Paused while
// it sits at a pause point; PausedWithoutThread after a pause that arrived without a thread
// (from Idle or Stopped; resume returns to that state, and a start that arrived meanwhile runs
// then); Stopped after the thread ended on an abort, or after an abort without a thread. The
// lists survive pauses and aborts; only a full scan empties them.
//
// The pause, resume and abort requests are atomic flags the controlling threads set and the
// scan thread takes at its pause points. Waits for the scan thread (pause with waiting, resume,
// abort) poll in 0.1-second steps and give up with a warning after waitLimit(); none of them
// holds a list lock, and only resume holds the state lock (the scan thread does not need it to
// leave its pause point).
//
// Locks, in the order they are taken: the backup manager's registry lock (held by some
// callers, never taken here), the full-list lock, the deep-list lock, the shallow-list lock.
// The state lock is never held while a list lock is taken.
//
// Threads: every public function may be called from any thread. The destructor aborts and joins
// the scan thread.
class TLFSScanner : private TLScannerCallbacks, private TLDestinationScannerClient {
public:
    enum class State : quint32 { Idle = 0, Running = 1, Paused = 2, PausedWithoutThread = 3, Stopped = 4 };
    enum class WorkKind { Full, Deep, Shallow };

    static constexpr std::chrono::milliseconds kWaitStep{100};
    static constexpr std::chrono::milliseconds kIdleStep{500};
    static constexpr std::chrono::milliseconds kPauseStep{500};
    static constexpr std::chrono::milliseconds kAddedFolderPause{500};

    // owner must outlive the scheduler.
    explicit TLFSScanner(TLFSScannerOwner &owner);
    ~TLFSScanner();
    TLFSScanner(const TLFSScanner &) = delete;
    TLFSScanner &operator=(const TLFSScanner &) = delete;

    // Scheduling. Paths are compared by whole components, case-sensitively.
    //
    // Replaces all scheduled work by one full scan of the owner's source roots.
    void scheduleFullScan();
    // Schedules a shallow scan of folder unless a scheduled deep scan covers it (the folder or
    // one of its ancestors) or it is scheduled already. Answers whether it was added.
    bool scheduleShallowScan(const QString &folder);
    // Schedules a deep scan of folder unless a scheduled deep scan covers it (the same folder or
    // one of its ancestors). On adding, drops the scheduled deep and shallow scans of the folder
    // and below it, which the new one covers. Answers whether it was added.
    bool scheduleDeepScan(const QString &folder);

    // A folder changed (the file-change watcher): source roots it leads to (the folder itself or
    // an ancestor of it) are checked for having gone missing or come back (see the class
    // comment; the owner's deleted-root marks follow, each change logged; each such root gets a
    // shallow scan without the owner's filter), and the folder gets a shallow scan when the
    // owner takes it (isValidDirectory, shallow). Answers whether the change concerned the owner
    // (it took the folder, or a root's presence changed), whether or not the scan was listed
    // already.
    bool detectedChangesAtPath(const QString &path);
    // Folders a shallow scan found new: each gets a deep scan (see scheduleDeepScan); the
    // calling thread sleeps kAddedFolderPause after each one that was added.
    void shallowScanAddedDirectories(const QStringList &folders);

    // The destination scanner a full scan runs when the owner asks for it (none: the step is
    // skipped). Set before start(); the scheduler becomes its client.
    void setDestinationScanner(std::unique_ptr<TLDestinationScanner> scanner);

    // Copies of the scheduled work, each taken under its list's lock.
    QStringList fullList() const;
    QStringList deepList() const;
    QStringList shallowList() const;

    // Control.
    //
    // From Idle or Stopped starts the scan thread (at the lowest priority); from
    // PausedWithoutThread remembers the start for the resume; while a thread whose abort gave up
    // waiting has not ended yet, that thread goes on running instead of ending; otherwise does
    // nothing.
    void start();
    // From Idle or Stopped: PausedWithoutThread, and the owner hears scanPaused. From Running:
    // asks the scan thread to pause, and the scanners to pause their walks (the shallow and
    // destination scanners once, the deep scanner until it takes the request, within
    // waitLimit()); with wait, returns once the thread took the request, or after waitLimit()
    // with a warning. Already paused: the owner hears transferPaused. Answers false only when a
    // wait gave up.
    bool pause(bool wait);
    // From Paused: asks the scan thread to resume and waits until it took the request (bounded
    // like pause). From PausedWithoutThread: back to the state before the pause. In every case
    // the scanners forget their pending commands, the owner hears scanResumed, and a pending
    // start runs. Answers false only when the wait gave up.
    bool resume();
    // From Idle or PausedWithoutThread: Stopped (a pending start is dropped). From Running or
    // Paused: stops the scans under way (abortScan), asks the scan thread to end and joins it once it reached Stopped (bounded like
    // pause; a thread that has not ended by then is joined by the next start or the
    // destructor). Answers false only when the wait gave up.
    bool abort();
    // Joins a scan thread that has ended (after abort()); one still running is left alone.
    void joinStoppedThread();
    // Stops the scans under way (deep, shallow and destination scanners); the walk cut short is
    // not flushed and its work goes back to its list (see the class comment); the scan thread
    // goes on with its next work.
    void abortScan();

    State state() const { return State(_state.load()); }
    State previousState() const { return State(_previousState.load()); }
    // Paused or PausedWithoutThread.
    bool isPaused() const;
    bool isPendingStart() const { return _pendingStart; }
    // A pause was asked for and the scan thread has not taken it yet.
    bool isPauseRequested() const { return _pauseRequest; }

    // How long pause, resume and abort wait for the scan thread (30 seconds unless set).
    void setWaitLimit(std::chrono::milliseconds limit) { _waitLimit = limit; }
    std::chrono::milliseconds waitLimit() const { return _waitLimit; }

    // Test seams, set before start(). idleStep runs on the scan thread when it found no work, in
    // place of its wait for new work or a request (of up to kIdleStep while work is listed). workTaken runs on the scan
    // thread with each piece of work it took off a list, outside the list locks.
    using IdleStep = std::function<void()>;
    using WorkTaken = std::function<void(WorkKind, const QStringList &)>;
    void setIdleStep(IdleStep step) { _idleStep = std::move(step); }
    void setWorkTaken(WorkTaken taken) { _workTaken = std::move(taken); }

    // What the scan thread keeps alive while it runs (the plan that owns the scheduler), set
    // before start(). When the thread drops the last reference, the owner and this scheduler are
    // destroyed on the scan thread, which then ends without touching them.
    void setOwnerKeepAlive(std::weak_ptr<void> owner) { _ownerKeepAlive = std::move(owner); }

private:
    // How a walk ended.
    enum class WalkEnd { Completed, Failed, Interrupted };
    // How a source root stands: there, not there as a folder, or an empty mount point.
    enum class RootPresence { Present, Missing, Unmounted };
    struct RootCheck {
        RootPresence presence = RootPresence::Present;
        bool markChanged = false;
    };

    // TLScannerCallbacks, on the scan thread.
    bool scannerShouldScanDirectory(TLDirectoryScanner &scanner, const QString &path) override;
    void scannerHasScannedFiles(TLDirectoryScanner &scanner, std::vector<TLFileItem> &files) override;
    void scannerHasScannedDirectories(TLDirectoryScanner &scanner, std::vector<TLDirectoryItem> &directories) override;
    void scannerCouldNotReadDirectory(TLDirectoryScanner &scanner, const QString &path) override;
    void scannerCouldNotReadName(TLDirectoryScanner &scanner, const QString &folder, const QString &name) override;
    // TLDestinationScannerClient, on the scan thread.
    TLBackupDBManager *dbManagerForDestinationDevice(TLDestinationScanner &scanner) override;
    TLGenericDevice *deviceForDestinationScanner(TLDestinationScanner &scanner) override;
    TLDirectoryMapping &directoryMappingForDestinationScanner(TLDestinationScanner &scanner) override;
    QString destinationPathForDestinationScanner(TLDestinationScanner &scanner, const QString &sourcePath) override;
    void destinationScannerHasScannedFiles(TLDestinationScanner &scanner, std::vector<TLFileItem> &files) override;

    // The owner's folder tree, or the daemon's shared one.
    TLDirectoryMapping &scanDirectoryMapping();
    void run();
    void runTurn();
    bool takeWork();
    void runFullScan(const QStringList &roots);
    void runDeepScan(const QString &folder);
    void runShallowScan(const QString &folder);
    // Walks folder with the deep scanner, or runs the destination scanner (no folder), and
    // resumes it after the pauses the walk sat in.
    WalkEnd deepWalk(const std::optional<QString> &folder);
    WalkEnd shallowWalk(const QString &folder);
    // After a scanner returned: while pause points hold and release pauses, or the scanner
    // still reports itself paused, resumes it (retrying refusals in kWaitStep steps when
    // retry, else once). Leaves the scanner paused only on an abort.
    template<typename Scanner>
    void resumeAfterPauses(Scanner &scanner, bool retry);
    // The end of a walk that ran without an exception.
    WalkEnd walkEnd(bool interruptedByScanner) const;
    // A paused scanner left behind on an abort: its walk is ended by a stop, its findings
    // dropped, so that the next scan of it starts afresh.
    template<typename Scanner>
    void endAbandonedWalk(Scanner &scanner);
    // The root's presence by its status and its parent folder's; records a root seen as the top
    // of a file system of its own. Any thread.
    RootPresence rootPresence(const QString &root);
    // Checks the root and brings the owner's deleted-root mark in line with it. Logs a root found
    // missing (a warning: when its mark changes, or every time with reportMissing) and a root
    // back (when its mark changes).
    RootCheck checkRoot(const QString &root, bool reportMissing);
    // Puts interrupted work back at the head of its list, unless a full scan is scheduled.
    void requeue(WorkKind kind, const QStringList &work);
    void reportUnreadableNames();
    void idle();
    // Answers true when it held a pause and was resumed, false when there was no pause or an
    // abort was asked for.
    bool passPausePoint();
    void wakeScanThread();
    // Polls in kWaitStep steps until done() or waitLimit(); warns with what when it gives up.
    bool waitForScanThread(const std::function<bool()> &done, const QString &what) const;
    void startThreadLocked();
    void joinThread();
    bool addShallowLocked(const QString &folder);

    TLFSScannerOwner &_owner;

    mutable std::mutex _stateMutex; // guards the transitions of _state and _previousState
    std::atomic<quint32> _state{quint32(State::Idle)};
    std::atomic<quint32> _previousState{quint32(State::Idle)};
    std::atomic<bool> _pendingStart{false};
    bool _startAfterAbort = false; // guarded by _stateMutex: a start came while the thread was leaving on an abort

    std::atomic<bool> _pauseRequest{false};
    std::atomic<bool> _resumeRequest{false};
    std::atomic<bool> _abortRequest{false};

    mutable std::mutex _fullMutex;
    QStringList _fullList;
    mutable std::mutex _deepMutex;
    QStringList _deepList;
    mutable std::mutex _shallowMutex;
    QStringList _shallowList;

    // Wakes the scan thread from its idle and pause waits; taken alone.
    std::mutex _wakeMutex;
    std::condition_variable _wake;
    bool _workAdded = false; // guarded by _wakeMutex

    std::mutex _threadMutex; // guards _thread; taken after the state lock
    std::thread _thread;

    std::atomic<std::chrono::milliseconds> _waitLimit{std::chrono::seconds(30)};
    IdleStep _idleStep;
    WorkTaken _workTaken;
    std::weak_ptr<void> _ownerKeepAlive;
    std::unique_ptr<TLDestinationScanner> _destinationScanner;

    // Roots seen as the top of a file system of their own (rootPresence).
    std::mutex _rootsMutex;
    QSet<QString> _ownFileSystemRoots; // guarded by _rootsMutex

    std::unique_ptr<TLDirectoryDeepScanner> _deepScanner;
    std::unique_ptr<TLDirectoryShallowScanner> _shallowScanner;
    // Set by abortScan, cleared when the scan thread takes new work: the walk under way was
    // stopped.
    std::atomic<bool> _stopRequest{false};
    // Scan thread only: the walk in progress.
    bool _discardFindings = false; // an abandoned walk is being ended: its findings are dropped
    QStringList _unreadDirectories;
    QList<std::pair<QString, QString>> _unreadableNames;
};
