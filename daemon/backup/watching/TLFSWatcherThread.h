#pragma once

#include "engine/model/watching/TLFSEventFilter.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TLBackupPlan;
class TLFSWatcher;
class TLPlanRegistry;
namespace platform {
class Clock;
}

// The daemon's watcher thread: the one user of the watcher plug-in (TLFSWatcher), which it makes
// once when it starts. It gives the plug-in one filter for each distinct source root of the
// registered plans (every kind of change at or below the root) and one for each folder leading to
// a root (that folder itself, so that a root moved or removed with a folder above it is seen), so
// that the plug-in knows which trees and file systems to watch and which events it may drop at
// once; the roots are compared at every poll, new filters added and those no plan needs any more
// removed. The disk as a whole is not watched: a plan acts only on folders of its sources and on
// those leading to them, and the rest of the disk (other programs' builds, caches and logs) would
// cost the plug-in a read, a path and a queue entry per change, and the plans a full scan each time
// that queue overflowed. Once a plan has a root (the thread sleeps until then, woken by the
// registry's observer), it connects, retrying every 5 seconds while the plug-in cannot start
// (logging the exception and "Can't start FS watcher. Will retry in 5 seconds" each time), and
// polls the plug-in for changed folders on a fixed cadence: every second, and 5 seconds after a
// poll that handed a plan a folder of its own, so that the folders of a burst collect in the
// plug-in meanwhile. Folders no plan takes (such as those leading to the roots) leave the cadence
// at one second. A poll that falls
// behind (a slow hand-over) runs at once and the cadence goes on from there. While no plan has a
// root to watch (no filter) the thread does not poll: it sleeps until the registry says its plans
// changed (an observer of the registry), then polls at once and the cadence starts from there.
//
// Each poll, on a copy of the registry's plans (the registry lock is not held while plans are
// called):
//  - when the plug-in lost events, its flag is cleared and every plan schedules a full scan (a
//    deep scan of every root, the only kind that also finds deletions); losses reported again
//    before the scan starts come to the same one scan;
//  - every changed folder goes to every plan (detectedChangesAtPath), each plan deciding whether
//    it concerns it. Folders of the daemon's own state (stateFolders: its databases and logs)
//    are never handed on, as a plan covering them would rescan after each of its own writes.
//
// Without a plug-in (it could not be loaded: the wrapper logged why, once) the thread runs on,
// connects nothing and polls nothing (it sleeps until its stop); plans see changes at their
// scheduled scans only.
//
// Threads: start and stop belong to the owner. The thread runs at the lowest priority; it waits
// on the clock (platform::Clock), so that tests drive its cadence with a fake one. stop wakes it
// from any wait and joins it; a poll under way is finished first.
class TLFSWatcherThread {
public:
    static constexpr std::chrono::milliseconds kIdleInterval{1000};
    static constexpr std::chrono::milliseconds kBurstInterval{5000};
    static constexpr std::chrono::milliseconds kConnectRetry{5000};

    // registry (and clock, when given; else the system's) must outlive the thread.
    explicit TLFSWatcherThread(TLPlanRegistry &registry, const platform::Clock *clock = nullptr);
    // Stops the thread.
    ~TLFSWatcherThread();
    TLFSWatcherThread(const TLFSWatcherThread &) = delete;
    TLFSWatcherThread &operator=(const TLFSWatcherThread &) = delete;

    // Starts the thread, once; a later call does nothing.
    void start();
    // Ends the thread and joins it (the plug-in is deleted with it). Any number of times.
    void stop();

    // Test seam, set before start(): runs on the watcher thread with the wrapper once the plug-in
    // is loaded, before it gets its filters and connects.
    using WatcherMade = std::function<void(TLFSWatcher &)>;
    void setWatcherMade(WatcherMade made) { _watcherMade = std::move(made); }

    // A filter the thread registers: every kind of change whose path matches path under matching
    // (a TLPathMatching value; both paths compared alike, either path enough).
    static TLFSEventFilter filterForPath(const QString &path, quint32 matching = TLPathMatching_Recursive);

    // What the thread watches for one source root: the root with everything below it
    // (TLPathMatching_Recursive), then each folder leading to it, nearest first, as itself alone
    // (TLPathMatching_Exact), "/" left out.
    struct WatchedPath {
        QString path;
        quint32 matching;
    };
    static QList<WatchedPath> watchedPathsOf(const QString &root);
    // The folders (with everything below them) whose changes are never handed to plans: the
    // state root of the paths table (databases, logs, keychains) and the folder of the log file
    // in use when it lies elsewhere.
    static QStringList stateFolders();

private:
    void run();
    // Connects, retrying until the plug-in starts; false when a stop came first.
    bool connectWatcher(TLFSWatcher &watcher);
    // One poll; answers whether it handed a plan a folder of its own.
    bool poll(TLFSWatcher &watcher);
    // Keeps one filter per distinct watched path of the plans' roots (watchedPathsOf).
    void followSourceRoots(TLFSWatcher &watcher, const QList<std::shared_ptr<TLBackupPlan>> &plans);
    // Waits on the clock until deadline (Clock::kNoDeadline: until the stop); false when a stop
    // was asked for.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline);
    // Waits until the registry's plans change; false when a stop was asked for.
    bool sleepUntilPlansChange();
    // The registry's observer: marks the plans changed and wakes the thread.
    void plansChanged();
    bool isStateFolder(const QString &folder) const;
    // Whether any of the plans has a source root.
    static bool hasRoots(const QList<std::shared_ptr<TLBackupPlan>> &plans);

    TLPlanRegistry &_registry;
    const platform::Clock &_clock;

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopRequested = false; // guarded by _mutex
    bool _plansChanged = false;  // guarded by _mutex: since the last poll began
    std::optional<quint64> _plansObserver; // touched by the owner only
    std::thread _thread;         // touched by the owner only
    bool _started = false;       // touched by the owner only
    WatcherMade _watcherMade;

    // The watcher thread's own.
    QMap<QString, QString> _pathFilters; // match type and path ("0:/a/b") to the identifier of its filter
    QStringList _stateFolders;
};
