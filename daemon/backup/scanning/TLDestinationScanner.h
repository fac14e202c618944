#pragma once

#include "engine/model/base/TLCache.h"
#include "engine/model/files/TLFileItem.h"

#include <QLatin1StringView>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// What a failed destination scan raises ("Destination scan failed").
inline constexpr QLatin1StringView kTLDestinationScannerException{"TLDestinationScannerException"};

class TLBackupDBManager;
class TLDestinationScanner;
class TLDeviceFileManagement;
class TLDirectoryMapping;
class TLGenericDevice;

// What a destination scanner asks of whoever runs it (its data source and delegate): the plan's
// catalogue, device, folder tree and destination names, and where to hand the catalogued files
// it found missing on the destination. Called on the thread running the scan.
class TLDestinationScannerClient {
public:
    virtual ~TLDestinationScannerClient() = default;
    virtual TLBackupDBManager *dbManagerForDestinationDevice(TLDestinationScanner &scanner) = 0;
    // The plan's device when asked by the plan's own destination scanner, else null.
    virtual TLGenericDevice *deviceForDestinationScanner(TLDestinationScanner &scanner) = 0;
    // The folder tree the catalogue names its folders by.
    virtual TLDirectoryMapping &directoryMappingForDestinationScanner(TLDestinationScanner &scanner) = 0;
    // The destination path a source file is stored under: the plan's name mapping looked up,
    // never extended (a path without an entry answers itself).
    virtual QString destinationPathForDestinationScanner(TLDestinationScanner &scanner, const QString &sourcePath) = 0;
    // A batch of catalogued files missing on the destination (the list is the scanner's own).
    virtual void destinationScannerHasScannedFiles(TLDestinationScanner &scanner, std::vector<TLFileItem> &files) = 0;
};

// The walk of a plan's catalogue that looks for files it believes stored but the destination
// does not hold; the scan scheduler runs it after a verify's full scan. Each catalogued file
// present at the destination (its source path, from the folder tree, mapped to its destination
// name) is looked for through the destination's file manager; the walk reads only the names of
// each folder's files. A file that is not there is read whole from the catalogue (a row gone
// meanwhile is passed over; a read that fails fails the scan), loses its version metadata file
// and goes into a batch; batches of kBatchSize go to the client as they fill, the last one when
// the walk ends.
//
// Nothing read from the destination becomes a path: the paths probed and removed come from the
// catalogue and the name mapping, and the file manager follows no link below the plan folder. A
// file whose folder the folder tree does not know is skipped (logged once per folder).
//
// The probe: a folder's first file is looked for on its own; from its second on, the folder is
// listed once and its files are looked up in the listing, a name the listing lacks being looked
// for on its own, so the answers are those of one look per file (a folder of one file costs no
// listing of whatever else the destination holds there). The folders on the way from the plan
// folder are held with it, and the next folder is opened from the nearest of them
// (TLDeviceFolder::existingSubfolder()), never through a link. While the files of one folder are
// looked for, the next few catalogued folders of more than one file are opened and listed on a
// thread of the walk's own (at the same low priority), so that the listings' system calls overlap
// the look-ups; a folder's files are then looked up in the listing made for it.
//
// Control: scan() runs on the calling thread and returns when the walk finished, failed
// (raising kTLDestinationScannerException, "Destination scan failed"), stopped or paused.
// pauseScan() and stopScan() may come from any thread; the walk takes them between two files.
// A stop drops the batch not yet handed over. A paused scan keeps its batch and stays
// scanning; resumeScan() walks again from the first catalogued file, and the files already
// found missing since the scan began are not looked at again, so each reaches the client once.
//
// The virtual members let a test of the scheduler put a stand-in in the scanner's place.
class TLDestinationScanner {
public:
    static constexpr quint32 kBatchSize = 500;
    // Files of one destination folder looked for one by one before the folder is listed.
    static constexpr int kProbesBeforeListing = 1;

    // How a walk ended; the numbers are the system's.
    enum class WalkResult { Finished = 0, NothingToScan = 1, Failed = 2, Stopped = 3, Paused = 4 };

    TLDestinationScanner();
    virtual ~TLDestinationScanner();
    TLDestinationScanner(const TLDestinationScanner &) = delete;
    TLDestinationScanner &operator=(const TLDestinationScanner &) = delete;

    // Not owned; set before a scan.
    virtual void setClient(TLDestinationScannerClient *client) { _client = client; }
    TLDestinationScannerClient *client() const { return _client; }

    virtual void scan();
    // Scanning and not paused: asks the walk to pause. Always YES; with no walk to pause
    // nothing is kept for a later one.
    virtual bool pauseScan();
    // Paused: resumes, running the walk again on the calling thread. Always YES.
    virtual bool resumeScan();
    // Scanning or paused: asks the walk to stop, YES; otherwise NO.
    virtual bool stopScan();
    virtual bool isPaused() const { return _isPaused.load(); }
    bool isScanning() const { return _isScanning.load(); }

    // Hands the batch collected so far to the client now.
    void flushCachedItems();

private:
    WalkResult scanDB();
    // Whether the destination holds a file (or link) at the path, by a probe of its own or by
    // the listing of its folder.
    bool existsAtDestination(TLDeviceFileManagement &fileManager, const QString &destinationPath);
    // The same for a name in a folder (a path in its fixed form, relative to the plan folder).
    bool existsInFolder(TLDeviceFileManagement &fileManager, QStringView folder, QStringView name);
    // The destination folder the walk looks in for the file of that name in the catalogued
    // folder at `folder` (its source path); nullopt for a folder the walk makes its paths of by
    // the path algebra.
    std::optional<QString> destinationFolderOf(TLDestinationScannerClient &client, const QString &folder, const QString &name);
    // Forgets the folder being probed and its listing (closing the folder).
    void forgetProbedFolder();
    void filesAvailable(std::vector<TLFileItem> &files);
    // Empties the batch and forgets the scan's findings and listing.
    void cleanupScanInfo();
    // The scan is over: requests that came for it are dropped.
    void endScan();

    TLDestinationScannerClient *_client = nullptr; // not owned
    std::atomic<bool> _shouldStopScan{false};
    std::atomic<bool> _shouldPauseScan{false};
    std::atomic<bool> _isScanning{false};
    std::atomic<bool> _isPaused{false};
    // Taken by the control calls and the scan's changes of state; the walk reads the requests
    // without it.
    std::recursive_mutex _lock;

    // The scan thread's own, kept across pauses: the batch, the files found missing since the
    // scan began (folder id, name), and the destination folder being probed (held open for
    // the run of its files with the folders above it, its listing and names as bytes kept for
    // the next folder's).
    TLCache<TLFileItem> _scannedFilesCache;
    QSet<std::pair<quint64, QString>> _reported;
    class FolderListing;
    class ListingAhead;
    std::unique_ptr<FolderListing> _listing;
};
