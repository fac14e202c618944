#pragma once

#include "engine/model/base/TLCache.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFileItem.h"
#include "engine/model/scanning/TLScannerCallbacks.h"
#include "platform/fs/BulkCatalogReader.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/FolderIterator.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

inline constexpr QLatin1StringView kTLDirectoryScannerException{"TLDirectoryScannerException"};

// Base of the directory scanners: the state flags, the pause / resume / stop / throttle
// commands, and the scan of one folder level, which hands every regular file, symbolic link
// and folder it lists to the delegate as items with their catalogue attributes, parent id and
// (for folders) directory id filled in. Files come in batches of 500 (the last partial batch
// when the scan completes); each folder comes at once. FIFOs, sockets and device nodes are
// skipped (an info line the first time the process meets each), as are files of type 'brok'. An entry whose name is not valid UTF-8 is not an item
// either: it is logged and reported to the delegate with its name escaped. A folder that
// vanished or cannot be read is reported to the delegate; entries removed between the
// listing and their stat are skipped. A folder is read 349 entries at a time; the stat and
// attribute calls of a large batch are shared with a few helper threads (BulkCatalogReader),
// except while throttled, and the items still come in listing order: each entry is handled as
// soon as it is read, while the helpers read the later ones.
//
// Threads: a scan runs on the thread that called scan() or resumeScan(). pauseScan(),
// stopScan(), resetPending() and the throttle commands may be called from any thread (the
// delegate included); they take the scanner's own lock. The scan checks for a stop or a pause
// before each folder and after every 349 entries, and for throttling before each entry.
// setDelegate(), flushCachedItems() and cleanupScanInfo() belong to the scanning thread, or to
// any thread while no scan runs.
class TLDirectoryScanner {
public:
    // Result of one folder-level scan.
    enum ScanResult : int {
        ScanDone = 0,     // listed to its end, or skipped because it cannot be read
        ScanSkipped = 1,  // refused by the delegate (deep scanner)
        ScanFailed = 2,
        ScanStopped = 3,
        ScanPaused = 4,
    };
    static constexpr quint32 kFSItemsToFetch = 349;
    static constexpr quint32 kCacheCapacity = 500;

    TLDirectoryScanner();
    virtual ~TLDirectoryScanner();
    TLDirectoryScanner(const TLDirectoryScanner &) = delete;
    TLDirectoryScanner &operator=(const TLDirectoryScanner &) = delete;

    static std::unique_ptr<TLDirectoryScanner> directoryScanner();

    // Not owned. Without a delegate nothing is delivered and the deep scanner enters nothing.
    void setDelegate(TLScannerCallbacks *delegate) { _delegate = delegate; }
    TLScannerCallbacks *delegate() const { return _delegate; }

    // Scans the folder at path; ignored while a scan is in progress or paused. The base class
    // does nothing; the deep and shallow scanners raise their exception when the scan fails.
    virtual void scan(const QString &path);

    // Asks the running scan to pause at its next check. YES when paused already, when no scan
    // runs (nothing is left pending for a later scan) or when the request is taken; NO while
    // another command is pending (ask again).
    bool pauseScan();
    // Asks the scan to stop: YES when taken (a scan runs or is paused and no command is
    // pending), else NO. A stop taken while paused takes effect when the scan next runs.
    bool stopScan();
    // Runs the rest of a paused scan on the calling thread and answers YES when it returns;
    // YES at once when not paused; NO while a command is pending. Raises as scan() does.
    bool resumeScan();
    // Throttling sleeps 0.1 s before each entry. Both answer YES.
    bool enableThrottleScan();
    bool disableThrottleScan();
    // Forgets an accepted command (the daemon calls it after resuming its scanners).
    void resetPending();

    bool hasBeenInterrupted() const { return _hasBeenInterrupted.load(); }
    void resetHasBeenInterrupted();
    // A scan is in progress (also while paused).
    bool isScanning() const { return _isScanning.load(); }
    bool isPaused() const { return _isPaused.load(); }
    bool isStopped() const;

    // Hands over the files collected so far (folders are handed over as they are found).
    void flushCachedItems();
    // Closes the open folder, drops the path and the sub-folder names, and empties the file
    // batch without handing anything over.
    void cleanupScanInfo();

protected:
    // One folder level of _path (see the class comment). Failures are logged and answer
    // ScanFailed after cleanupScanInfo(); exceptions other than TLException pass through after
    // the folder is closed.
    virtual ScanResult directoryScan();
    // The rest of a paused scan, for resumeScan().
    virtual void continueScan() {}

    // Marks a scan as started: false (and nothing changed) when one is in progress or paused.
    bool beginScan();
    // The final state changes of a scan, made under the lock after everything else, so that
    // another thread that sees the new state also sees the scan's data at rest.
    void endScan();                   // completed or failed: idle
    void endScanInterrupted();        // stopped: idle, interrupted
    void endScanPaused();             // paused: keeps its place, interrupted

    void setIsScanning(bool isScanning);
    void setIsPaused(bool isPaused);
    void setHasBeenInterrupted(bool hasBeenInterrupted);
    void setIsPendingCommand(bool isPendingCommand);
    // YES for afpAccessDenied (-5000) and fnfErr (-43).
    static bool ignoreError(platform::fs::OSStatus status);
    void filesAvailable(std::vector<TLFileItem> &files);
    void directoriesAvailable(std::vector<TLDirectoryItem> &directories);
    bool isListingOpen() const { return _iterator.isOpen(); }

    QString _path;                         // the folder being scanned
    std::optional<QStringList> _directoryNames;  // when present, receives each sub-folder to enter

private:
    ScanResult listLevel();
    // Closes the open folder once the reader's helpers are done with its batch.
    void closeListing();
    // Handles one listed entry; noErr, or the status of a stat that failed.
    platform::fs::OSStatus scanEntry(const platform::fs::CatalogEntry &entry, quint64 parentId, qsizetype prefixLength);
    [[noreturn]] void fail(const QString &text);
    // Tells the delegate that _path could not be listed to its end.
    void directoryUnreadable();
    // Logs an entry of _path whose name is not UTF-8 and tells the delegate.
    void nameUnreadable(QByteArrayView name);
    // Logs a FIFO, socket or device node of _path that is passed over, once per path while the
    // process runs (every scan of its folder meets it again).
    void specialSkipped(const platform::fs::CatalogEntry &entry);

    TLScannerCallbacks *_delegate = nullptr;
    mutable std::mutex _mutex;  // guards the command logic over the flags below
    std::atomic<bool> _shouldStopScan{false};
    std::atomic<bool> _shouldPauseScan{false};
    std::atomic<bool> _isScanning{false};
    std::atomic<bool> _isPaused{false};
    std::atomic<bool> _isScanThrottle{false};
    std::atomic<bool> _hasBeenInterrupted{false};
    std::atomic<bool> _isPendingCommand{false};

    platform::fs::FolderIterator _iterator;  // kept open across a pause
    platform::fs::BulkCatalogReader _reader;  // the batch being handled
    QByteArray _entryPath;                    // the folder's path and "/", then each sub-folder's name
    std::vector<TLDirectoryItem> _directoryBatch;  // the one-folder list each found folder goes out in
    TLCache<TLFileItem> _scannedFilesCache;
};
