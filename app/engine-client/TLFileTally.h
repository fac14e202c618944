#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "platform/fs/BulkCatalogReader.h"
#include "platform/fs/FolderIterator.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace hvapp {

// The filters a tally counts into and applies. The counts live in the filter objects themselves
// (their tally counters), so the handles are shared with whoever reads the counts.
using TLTallyFilterList = QList<std::shared_ptr<TLBackupFilter>>;

// One background count: a thread that walks the union of the inclusions' root folders and, for
// every file no exclusion drops, credits each inclusion that takes it with one file and its
// data size. Folders are read in batches of up to 349 entries (platform/fs's bulk reader), a
// folder's own entries before its subfolders, with one listing open at a time. Links are never
// followed (they count as files), FIFOs, sockets and devices are skipped, and a mount of a
// virtual file system is not entered. The permission tests use the mode and owners the batch
// already read, for the process's real user and group (their groups looked up once).
//
// The thread holds _stopThreadLock for the whole scan, so isScanning() and waitToFinish() go by
// the lock. stop() is seen between batches and between folders. Destroying a job stops it and
// waits for its thread.
class TLFileTallyJob {
public:
    // Items per bulk read: 56 pages of 4096 bytes over 656 bytes an item.
    static constexpr int kFSItemsToFetch = 56 * 4096 / 656;
    static_assert(kFSItemsToFetch == platform::fs::BulkCatalogReader::kMaxEntries);
    // The thread's niceness: the lowest (the engine's priority 0.05).
    static int threadNiceness();

    static std::unique_ptr<TLFileTallyJob> fileTallyJobWithInclusions(const TLTallyFilterList &inclusions,
                                                                      const TLTallyFilterList &exclusions);
    TLFileTallyJob(const TLTallyFilterList &inclusions, const TLTallyFilterList &exclusions);
    ~TLFileTallyJob();
    TLFileTallyJob(const TLFileTallyJob &) = delete;
    TLFileTallyJob &operator=(const TLFileTallyJob &) = delete;

    // Starts the thread and returns once it holds its lock (isScanning() is then true until the
    // scan ends). A job starts once.
    void start();
    // Asks the thread to stop; does not wait.
    void stop() { _stopThread.store(true); }
    // Returns once the thread has left its scan (at once for a finished or unstarted job).
    void waitToFinish();
    bool isScanning();

    // False as soon as one exclusion, asked in order with shallow scan false, answers 0.
    bool mayScanFolder(const TLBackupFilterItem &filterItem) const;
    // Counts one file (see the class comment).
    void processFilterItem(const TLBackupFilterItem &filterItem);
    // Scans one folder (its entries, then its subfolders depth-first). Empty folder: a caller's
    // error ("folder").
    void scanFolder(const QString &folder);

    const TLTallyFilterList &inclusions() const { return _inclusions; }
    const TLTallyFilterList &exclusions() const { return _exclusions; }

    // Tests: called by the thread after each bulk batch, with the folder and the entries read.
    void setBatchObserver(std::function<void(const QString &folder, int entries)> observer)
    {
        _batchObserver = std::move(observer);
    }

private:
    void fileTallyThread();
    bool allows(int access, const platform::fs::CatalogInfo &info) const;
    void fillItem(TLBackupFilterItem &item, bool isFile, const QString &name, const platform::fs::CatalogInfo &info) const;

    std::mutex _stopThreadLock;
    std::atomic<bool> _stopThread{false};
    std::atomic<bool> _threadStarted{false};
    std::mutex _startMutex;
    std::condition_variable _startCondition;
    const TLTallyFilterList _inclusions;
    const TLTallyFilterList _exclusions;
    const uid_t _uid;
    const gid_t _gid;
    const std::vector<gid_t> _groups;
    // The bulk-read buffers, allocated once per job (one batch of kFSItemsToFetch entries).
    platform::fs::BulkCatalogReader _reader;
    platform::fs::FolderIterator _iterator;
    std::function<void(const QString &, int)> _batchObserver;
    std::thread _thread;
};

// The application's count of files and bytes per category: the cached inclusions (the counts
// live in them), the exclusions every new job applies, and every job started so far (a job leaves
// the list only with the tally). Destroying a tally stops and waits for its jobs. Thread-safe: the
// application's shared tally is driven by a window's tally thread while the main thread asks
// isScanning(); one mutex guards the lists (an operation that stops jobs holds it while they
// finish their batch). The counters live in the filters and may be read from any thread.
class TLFileTally {
public:
    TLFileTally() = default;
    ~TLFileTally();
    TLFileTally(const TLFileTally &) = delete;
    TLFileTally &operator=(const TLFileTally &) = delete;

    // Equal exclusions (element by element): setInclusions(inclusions). Otherwise every job is
    // stopped, both lists are replaced, every filter of both is reset and one job covers all.
    void setInclusionsAndExclusions(const TLTallyFilterList &inclusions, const TLTallyFilterList &exclusions);
    // Appends the inclusions not cached yet (by equality, in the given order), resets them and
    // starts one job for them. Running jobs go on; cached counts stay.
    void setInclusions(const TLTallyFilterList &inclusions);
    // Unequal exclusions: as setInclusionsAndExclusions with the cached inclusions.
    void setExclusions(const TLTallyFilterList &exclusions);
    bool isScanning() const;
    // The cached inclusion equal to the filter, which holds the counts; null when none. A null
    // filter is a caller's error ("inclusion").
    std::shared_ptr<TLBackupFilter> cachedInclusionForInclusion(const TLBackupFilter *inclusion) const;
    // Stops every job, then waits for each, in list order.
    void stopAllTallyJobs();

    TLTallyFilterList inclusions() const;
    TLTallyFilterList exclusions() const;
    int jobCount() const;
    // A job of the list; it stays valid as long as the tally.
    TLFileTallyJob *job(int index) const;
    // Tests: called with every new job before it starts.
    void setJobObserver(std::function<void(TLFileTallyJob &)> observer) { _jobObserver = std::move(observer); }

private:
    void setInclusionsLocked(const TLTallyFilterList &inclusions);
    void stopAllTallyJobsLocked();
    std::shared_ptr<TLBackupFilter> cachedInclusionLocked(const TLBackupFilter *inclusion) const;
    bool containsInclusion(const TLBackupFilter *inclusion) const;
    bool containsExclusion(const TLBackupFilter *exclusion) const;
    TLTallyFilterList differenceWithInclusions(const TLTallyFilterList &inclusions) const;
    void createOneTallyJobForInclusions(const TLTallyFilterList &inclusions, const TLTallyFilterList &exclusions);
    static bool equalLists(const TLTallyFilterList &a, const TLTallyFilterList &b);
    void resetAll();

    mutable std::mutex _mutex;
    TLTallyFilterList _inclusions;                                // guarded by _mutex
    TLTallyFilterList _exclusions;                                // guarded by _mutex
    std::vector<std::unique_ptr<TLFileTallyJob>> _fileTallyJobs;  // guarded by _mutex
    std::function<void(TLFileTallyJob &)> _jobObserver;
};

} // namespace hvapp
