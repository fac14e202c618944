#pragma once

#include "daemon/backup/plan/TLDestinationNameMapping.h"
#include "daemon/backup/plan/TLDeviceConnection.h"
#include "daemon/backup/plan/TLStagingWriter.h"
#include "daemon/backup/scanning/TLFSScanner.h"
#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLStoredBackupPlan.h"
#include "engine/model/base/TLCache.h"
#include "engine/model/filters/TLGroupFilter.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/plans/TLPersistentBackupPlanInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

class QThread;
class QTimer;
class TLClientProxy;
class TLDirectoryMapping;
class TLGlobalSettings;
class TLDevicesFactory;
class TLGenericDevice;
class TLMasterDBManager;
namespace platform {
class Clock;
class ThreadTasks;
}

// Local notifications a plan posts on the process's default centre, with the plan as sender and
// no user information, when its pause state becomes paused (2) or running (0). The registry
// counts them to complete a global pause or resume.
inline constexpr QLatin1StringView kTLBackupPlanPausedNotification{"Paused"};
inline constexpr QLatin1StringView kTLBackupPlanResumedNotification{"Resumed"};

// One backup plan inside the daemon: its definition (identifier, name, owner, filters, the
// destination's device dictionary, password), its destination device, its catalogue, its scan
// scheduler and transfer manager, the watch over its destination, the counters of what is stored,
// and three state numbers clients see in its properties (scan, backup and pause state).
//
// Life: made from a definition (create(), for a plan a client adds) or from the master database's
// record (createFromStored(), at start-up); start() opens the catalogue, posts the add
// notification and starts the threads and the destination watch; stop() ends them and marks the
// catalogue for deletion. Plans are always held by std::shared_ptr: the registry holds one, and
// the scan and transfer threads hold one while they run, so a plan whose threads did not stop
// within the wait bound leaves the registry at once and is destroyed by whichever thread ends
// last, which then deletes its catalogue ("<id>.db" and its side files, removed relative to the
// database folder, links removed and never followed).
//
// Threads: start() on a thread that runs a Qt event loop (the main thread at start-up, the
// manager's plan thread for plans clients add); the properties timer and the destination watch's
// check timer live there, and the device's disk events arrive there. Everything else may be called
// from any thread: the counters, states and flags are atomic, the definition is guarded by the
// plan lock, the pause transitions by the state lock (taken before the plan lock). The plan posts
// "Paused" and "Resumed" and sends its properties outside both locks.
//
// Secrets: a secure plan's password stays in memory, and its key (derived with the plan's own
// TLPasswordKeyDerivation: a new plan always gets a new one) is wiped at stop. Stored forms (the
// master database, the settings file on the destination) keep only the key's verifier. No log
// line or notification carries a password, key, verifier or credential; the device is logged
// masked.
class TLBackupPlan final : public std::enable_shared_from_this<TLBackupPlan>,
                           public TLDeviceConnectionOwner,
                           public TLFSScannerOwner,
                           public TLTransferManagerOwner {
public:
    enum PauseState : quint32 { Running = 0, Pausing = 1, Paused = 2 };
    enum BackupState : quint32 { WorkPending = 0, Transferring = 1, UpToDate = 2 };
    enum ScanState : quint32 { NoFullScan = 0, FullScanWalking = 1, FullScanUpdating = 2 };

    // Class identifiers the plan compares its device's with.
    static constexpr QLatin1StringView kExternalDriveClassId{"B83DFF32-C663-4C3D-B81F-55072E2F4745"};
    static constexpr QLatin1StringView kPhotoSharingClassId{"D920133B-313A-4D0C-B48A-B72223F7C711"};
    static constexpr std::chrono::milliseconds kPropertiesInterval{1000};
    // The least time between two writes of the plan settings after batches.
    static constexpr std::chrono::seconds kSettingsWriteInterval{5};
    // The message of a failed transfer recorded for an entry whose name cannot be read.
    static constexpr QLatin1StringView kUnreadableNameMessage{"File name cannot be read"};

    // Where the plan keeps what it stores, and its bounds; the defaults are the daemon's.
    struct Environment {
        TLMasterDBManager *masterDatabase = nullptr; // null: TLMasterDBManager::sharedInstance()
        const TLDevicesFactory *devicesFactory = nullptr; // null: TLDevicesFactory::sharedInstance()
        QString databaseFolder;                     // empty: the engine's database folder
        TLTransferManager::Timing transferTiming;
        // How long stop() waits for a running reattach before it warns and goes on.
        std::chrono::milliseconds reattachWaitBound{30000};
        // Tests: runs inside each pass of the transfer thread (see TLTransferManager).
        std::function<void()> transferWorkStepHook;
        // The folder tree the plan's catalogue and scans name folders by; null: the daemon's.
        TLDirectoryMapping *directoryMapping = nullptr;
        // The owners' settings (automatic deletion); null: the daemon's.
        const TLGlobalSettings *globalSettings = nullptr;
        // How many rows the catalogue's scan diffs read at a time.
        quint32 scanDiffLimit = 2000;
        // Rows past which a deep walk stages into unindexed tables (see _bulkStaging).
        quint64 bulkStagingRows = 5000;
        // How many of a deep walk's files one write of the staging writer takes once the walk has
        // made files pending (see _walkFiles).
        std::size_t walkFilesPerWrite = 5000;
    };

    // A plan a client adds, from its definition: the device is made from the dictionary alone
    // (no credential is taken from the keychain). Null, with *reason set, when the identifier or
    // the name is not acceptable or no device class answers the dictionary.
    static std::shared_ptr<TLBackupPlan> create(const TLBackupPlanInfo &info, const Environment &environment,
                                                QString *reason = nullptr);
    // A plan loaded from the master database (its device already made). Null, with *reason set,
    // as for create().
    static std::shared_ptr<TLBackupPlan> createFromStored(const TLStoredBackupPlan &record,
                                                          const Environment &environment, QString *reason = nullptr);
    // The first key of a device dictionary that its device needs to find its destination and that
    // is absent or empty: "instanceId" for every device (the settings file on the destination
    // names it), "destinationDirectory" and "mountPath" for a device on a mounted volume. Nothing
    // when none is missing. A plan without one can never connect.
    static std::optional<QString> missingDestinationKey(const QVariantMap &deviceInfo, const TLGenericDevice &device);

    ~TLBackupPlan() override;
    TLBackupPlan(const TLBackupPlan &) = delete;
    TLBackupPlan &operator=(const TLBackupPlan &) = delete;

    // --- Life, called by the registry
    // Opens the catalogue, posts the add notification and starts everything. False when the
    // catalogue cannot be opened (the add notification then says NO).
    bool start(bool newPlan);
    // Stops threads, timer and watch (waits bounded; the parts that belong to the starting
    // thread are sent there), removes the plan's password and destination credentials, and marks
    // the catalogue for deletion when the plan is released. Once only.
    void stop();
    // Ends the threads (bounded) and, on the starting thread (waiting for it, which must run its
    // loop), the timer and watch; deletes nothing: the daemon stops. Threads that ended are joined.
    void halt();
    // After halt(), once nothing else runs the plan's work: closes the catalogue, which merges
    // its write-ahead log into the file. False, with a warning and the catalogue left open, when
    // a thread of the plan did not end within its bound and may still use it.
    bool closeCatalogue();
    void pause(bool byRequest);
    void resume(bool byRequest);
    // With changeSettings false only the device dictionary is taken, by the plan and its running
    // device (its settings: kept versions, ...); with true the selection
    // changed: pending work is thrown away and a full scan scheduled.
    void modify(const TLBackupPlanInfo &info, bool changeSettings);
    // Writes the plan's settings to the new destination, then moves the plan's device there;
    // false (nothing moved) when no device class answers the dictionary.
    bool relocateTo(const QVariantMap &deviceInfo);
    void verify();
    // The definition as clients see it: no password, and a device dictionary without credentials.
    TLBackupPlanInfo info() const;
    TLBackupPlanProperties properties() const;
    bool isPaused() const { return _pauseState.load() == Paused; }

    // Who hears that a plan's destination came (true) or went (false): the restore service, whose
    // restores of the plan wait while it is gone. One process-wide observer; any thread.
    using DestinationObserver = std::function<void(const QString &planId, bool connected)>;
    static void setDestinationObserver(DestinationObserver observer);

    // --- Reports from the threads and the registry
    // The destination came or went. The properties give the bits it went away with as the cause
    // of the disconnection: none for a device that is not on a mounted volume, or once its volume
    // is no longer mounted. A failed attempt to connect again keeps that cause, and a connection
    // that passed the checks clears it.
    void deviceConnected() override;
    void deviceDisconnected() override;
    void transferPaused() override;
    void transferResumed() override;
    // --- What the transfer manager reads and reports (TLBackupPlanTransfers.cpp): the backup
    // state (1 while a batch or the initial upload runs, 2 when it completes, the properties sent
    // at once, a verify after a failure), the stored counters, progress to the owner, snapshot
    // days and the plan settings written after batches; the failures (TLBackupPlanFailures.cpp)
    // in _failedTransfers and the catalogue's FailedTransfers table together. All on the transfer
    // thread, except pendingFilesChanged (any thread) and queryFailedTransfers (any thread).
    TLBackupDBManager *transferCatalogue() override { return dbManager(); }
    TLDirectoryMapping &transferDirectoryMapping() override { return directoryMapping(); }
    TLTransferDestination transferDestination() override;
    QByteArray transferKey() override { return hashedPassword(); }
    TLFailedTransfersMap queryFailedTransfers() override { return failedTransfers(); }
    // The destination path of a source path (TLDestinationNameMapping); entries made outside a
    // mapping pass are written to the destination at once, those of a pass when it completes.
    QString mapFilename(const QString &path, bool checkOnlyMapping) override;
    void nameMappingPassWillBegin() override;
    void nameMappingPassCompleted() override;
    void initialUploadWillBegin() override;
    void initialUploadCompleted() override;
    void transferBatchWillBegin() override;
    void transferBatchCompleted() override;
    void transferring(const TLTransferInfo &info) override;
    void pendingFilesChanged() override;
    // Counts an uploaded file (size: data and resource fork; deletedVersionsSize: the bytes of
    // the older versions the upload removed).
    void transferFileAtPath(const QString &path, quint64 size, bool hadPreviousVersions, bool sameVersionExisted,
                            quint64 deletedVersionsSize) override;
    // A failure to retry makes the next completed batch start a verify; a transient one is also
    // counted by the destination watch (too many raise an error bit), a permanent one is not.
    // One not to retry is told to the owner.
    void backupFailed(bool permanent) override;
    void backupFailedNoRetry() override;
    // One date per local calendar day with committed uploads, the latest of the day; nothing
    // for a plan without a snapshot list.
    void addToSnapshots(const QDateTime &date) override;
    // The uploaded paths leave the failed transfers (list and table).
    void backupSucceeded(const QStringList &paths) override;
    // Each record with a path is kept under it (a path failing again has its row rewritten) and
    // its catalogue row marked failed (and not to be retried, for the second list).
    void backupsFailed(const QList<TLErrorInfo> &failed, const QList<TLErrorInfo> &failedNoRetry) override;
    // The update time, the Statistics row and, at most once every kSettingsWriteInterval, the plan
    // settings on the destination; a write held back is made by flushPersistentBatch() at the
    // end of the run (a transfer pass, a full scan, the daemon's stop). The restore service and
    // the destination scan call it too.
    void makePersistentBatch() override;
    void flushPersistentBatch();
    // Lowers the stored file count and bytes (with and without versions) by files found gone
    // from the destination; a counter that would drop below zero becomes 0 (logged).
    void decStoredFiles(quint32 count, quint64 bytes);
    void scanPaused() override;
    void scanResumed() override;
    void pausedNotif();
    void resumedNotif();
    // A folder the file-change watcher reports changed; answers whether it concerns this plan.
    bool detectedChangesAtPath(const QString &path);
    void enableThrottleTransfer();
    void disableThrottleTransfer();
    void scanEnableThrottle() {}
    void scanDisableThrottle() {}
    void updateDeviceFreeSpace();
    quint64 deviceFreeSpace() const;
    // A restore from the plan begins: the transfers are paused (waited for, within the wait
    // bound) and scans wait. Restores may overlap; the last one to complete lets scans run again
    // and resumes the transfers when the plan allows them.
    void restoreWillBegin();
    void restoreCompleted();
    bool restoreInProgress() const { return _restoreInProgress.load() > 0; }
    // now: send at once; otherwise mark them changed for the next tick of the 1-second timer.
    void sendProperties(bool now);
    // fullScanCounts false: as if the full scan the plan waits for were done (the transfers that
    // run beside a full walk's new files).
    bool allowTransfers(bool pauseStateCounts, bool fullScanCounts = true) const;
    // Sets the pause state; a change to 2 posts "Paused", a change to 0 "Resumed".
    void setPauseState(quint32 state);

    // --- Passwords and the settings on the destination
    bool fetchPassword() override;
    bool storePassword() override;
    TLPersistentBackupPlanInfo persistentInfo() const;
    // Before a plan a client added starts. A plan attaching an existing backup (the reattach
    // mark) writes nothing: it takes its settings from the destination's file (checked), which
    // must name the plan's destination instance and, for a secure plan, recognise its password;
    // the merged settings are written when the reattach ends. Any other plan is refused when its
    // folder holds the settings of another destination instance; otherwise it writes its own.
    bool storePersistentInfo();
    bool storePersistentInfoToDevice(TLGenericDevice &device);

    // --- Attaching an existing backup (TLBackupPlanReattach.cpp)
    // Whether the reattach thread runs (started by start() for a plan with the reattach mark).
    bool reattachRunning() const;

    // --- Destination names (TLBackupPlanTransfers.cpp)
    // Measures the destination's name limits (the device's own when it knows them) when they
    // are not known yet, and whether it folds case, then writes the settings. On the thread
    // that delivers deviceConnected.
    void retrievesDeviceFilenameLimitations();
    qint32 maxFileNameLength() const { return _nameMapping.maxFilenameLength(); }
    void setMaxFilenameLength(qint32 length) { _nameMapping.setMaxFilenameLength(length); }
    QString invalidFilenameCharacters() const { return _nameMapping.invalidFilenameCharacters(); }
    void setInvalidFilenameCharacters(const QString &characters) { _nameMapping.setInvalidFilenameCharacters(characters); }
    QVariantMap renamingMappings() const { return _nameMapping.renamingMappings(); }
    // Adds the acceptable entries (TLDestinationNameMapping::setRenamingMappings); answers how
    // many were dropped.
    int setRenamingMappings(const QVariantMap &mappings) { return _nameMapping.setRenamingMappings(mappings); }
    TLDestinationNameMapping &nameMapping() { return _nameMapping; }

    // --- What the master database keeps of the plan
    TLStoredBackupPlan storedRecord() const;
    // Writes the plan's row (updateBackupPlan of the master database).
    void storeToDB();

    // --- Accessors
    QString id() const { return _id; }
    QString name() const override { return _name; }
    QStringList rootDirectories() const override;
    quint32 uid() const { return _uid; }
    quint32 gid() const { return _gid; }
    TLGenericDevice *device() const override { return _device.get(); }
    QVariantMap deviceInfo() const;
    QString deviceInstanceId() const;
    bool isNewPlanNeverConnected() const override;
    void setClientProxy(TLClientProxy *proxy) { _clientProxy.store(proxy); }
    quint32 pauseState() const { return _pauseState.load(); }
    quint32 scanState() const { return _scanState.load(); }
    quint32 backupState() const { return _backupState.load(); }
    void setBackupState(quint32 state) { _backupState.store(state); }
    bool pausedByRequst() const { return _pausedByRequest.load(); }
    void setPausedByRequest(bool paused) { _pausedByRequest.store(paused); }
    bool needsFullScan() const { return _needsFullScan.load(); }
    bool needsReattach() const { return _needsReattach.load(); }
    bool reattachInProgress() const { return _reattachInProgress.load(); }
    bool verifyInProgress() const { return _verifyInProgress.load(); }
    bool isNewBackupPlan() const { return _newBackupPlan.load(); }
    bool isStopped() const { return _stopped.load(); }
    QVariantMap otherInfo() const;
    void setOtherInfo(const QVariantMap &otherInfo);
    void setSnapshots(std::optional<QVariantList> snapshots);
    std::optional<QVariantList> snapshots() const;
    quint32 storedFilesCount() const { return _storedFilesCount.load(); }
    quint64 storedFilesSize() const { return _storedFilesSize.load(); }
    quint32 storedFilesNoVersionCount() const { return _storedFilesNoVersionCount.load(); }
    quint64 storedFilesNoVersionSize() const { return _storedFilesNoVersionSize.load(); }
    // The key of a secure plan whose password is loaded (32 bytes), else empty.
    QByteArray hashedPassword() const;
    // The catalogue's path: "<database folder>/<id>.db".
    QString databasePath() const;
    // The catalogue once start() opened it, else null.
    TLBackupDBManager *dbManager() const { return _catalogueOpen.load() ? _dbManager.get() : nullptr; }
    TLFailedTransfersMap failedTransfers() const;
    quint32 numberOfFailedFilesNoRetry() const;

    // --- Scan intake (TLBackupPlanIntake.cpp). Everything a scan finds passes the combined
    // filter (the exclusions, the inclusions and, for a destination on a mounted volume, the
    // destination folder excluded) and the owner's access rights, waits in two batches of 1000
    // and is staged in the catalogue's AuxFiles and AuxDirectories; after the walk the catalogue's
    // diff turns the staging tables into pending work. One walk at a time owns the staging
    // tables; every scan begins and ends (completed, interrupted, failed) with them and the
    // batches empty. Called on the scan thread, except setFilter and fetchPending (also at
    // start and on a change of selection) and the validity checks (also where scans are
    // scheduled).

    // Builds the combined filter and records the source roots that are not folders now.
    void setFilter();
    // The recorded source roots that are missing (the scan scheduler marks and unmarks them; a
    // change sends the properties): while one is, the properties carry
    // TLBackupPlanErrorSourceFolderMissing.
    bool hasMissingRootDir() const;
    bool isValidFile(TLFileItem &item, const QString &parentPath);
    bool isValidDirectory(const TLDirectoryItem &item, const QString &parentPath, bool shallowScan);
    bool isValidDirectory(const QString &path, bool shallowScan) override;
    bool takeWalkedDirectory(const QString &path) override;
    bool rootDirIsDeleted(const QString &path) const override;
    void addDeletedRootDir(const QString &path) override;
    void remDeletedRootDir(const QString &path) override;
    // Scan gates: no scan while a batch transfers, a restore runs, the other kind of walk runs or
    // an initial upload is under way; none during a verify but its own full scan (verifyAllowed).
    bool allowDeepScan(bool verifyAllowed) override;
    bool allowShallowScan() override;
    bool needsDestinationScan() override;
    bool verifyInconsistency() const;
    void deepScanWillBegin(const std::optional<QString> &folder) override;
    void shallowScanWillBegin() override;
    void addScannedFiles(std::vector<TLFileItem> &files, bool shallowScan) override;
    void addScannedDirectories(std::vector<TLDirectoryItem> &directories, bool shallowScan) override;
    void flushDBData() override;
    void backupTableUpdateWillBegin(bool fullScan) override;
    void deepScanFlushAuxTables(bool fullScan, const QStringList &unreadDirectories, bool failed) override;
    void shallowScanFlushAuxTables(const QString &folder, bool directoryUnread) override;
    void deepScanCompleted(bool fullScan) override;
    void shallowScanCompleted() override;
    void scanInterrupted(bool deepScan, bool fullScan) override;
    void scanFoundUnreadableNames(const QList<std::pair<QString, QString>> &names) override;
    void destinationScannerFoundMissingFiles(std::vector<TLFileItem> &files) override;
    TLBackupDBManager *dbManagerForDestinationScan() override { return dbManager(); }
    TLGenericDevice *deviceForDestinationScan() override { return device(); }
    // A look-up only: a verify never gives a file a new destination name.
    QString destinationPathForScan(const QString &path) override { return _nameMapping.mapFilename(path, true); }
    // Files the current walk took (the properties show it).
    quint32 scannedFiles() const { return _scannedFiles.load(); }
    bool deepScanInProgress() const { return _deepScanInProgress.load(); }
    bool shallowScanInProgress() const { return _shallowScanInProgress.load(); }
    bool fullScanInProgress() const { return _fullScanInProgress.load(); }
    TLDirectoryMapping &directoryMapping() const;
    TLDirectoryMapping *directoryMappingForScan() override { return &directoryMapping(); }

    TLDeviceConnection &deviceConnection() { return *_deviceConnection; }
    TLTransferManager &transferManager() { return *_transferManager; }
    TLFSScanner &fsScanner() { return *_fsScanner; }

private:
    struct Private {};
public:
    TLBackupPlan(Private, const Environment &environment);

private:
    static std::shared_ptr<TLBackupPlan> make(const Environment &environment);
    bool takeDefinition(const QString &id, const QString &name, QString *reason);

    void openDatabase();
    // Reloads the pending counters from the catalogue and sends the properties.
    void fetchPending();

    // What a batch of the intake is judged by, taken once per batch.
    struct IntakeRules {
        std::shared_ptr<const TLGroupFilter> filter;
        std::shared_ptr<const std::vector<gid_t>> ownerGroups;
    };
    IntakeRules intakeRules();
    // Looks the owner's groups up again (at the beginning of every walk).
    void refreshOwnerGroups();
    bool fileIsValid(const IntakeRules &rules, TLFileItem &item, const QString &parentPath);
    bool directoryIsValid(const IntakeRules &rules, const TLDirectoryItem &item, const QString &parentPath,
                          bool shallowScan) const;
    // Photo-sharing destinations judge a photo again by its albums and dates, through their
    // file manager's photo-library mapping: unchanged since its last upload, it is not valid.
    bool photoSharingFileIsValid(TLFileItem &item, const QString &path);
    void flushCachedFiles(std::vector<TLFileItem> &files);
    void flushCachedDirectories(std::vector<TLDirectoryItem> &directories);
    // Marks the batch pending and inserts it into the staging table: here, or on the staging
    // writer's thread during a deep walk.
    // lastFiles: the walk's files held back for the next write go now.
    template <class Item>
    void stageBatch(std::vector<Item> &items, const TLFSItemTable &table, const char *what, bool lastFiles = false);
    // On the staging writer's thread: a full walk's files that the catalogue took as pending at
    // once (TLBackupDBManager::stageNewFoldersAsPending) join the transfer counters.
    void walkMadeFilesPending(const TLBackupDBManager::PendingTotals &made);
    // On the scan thread: once the walk made atLeast files pending, the transfers it held paused
    // run beside it, where nothing else holds them (the plan's pause, a restore, the destination).
    // The walk's scan thread asks for a full page of the transfer thread's query (which, short,
    // would make its next query wait), its end for any file.
    void resumeTransfersBesideWalk(quint64 atLeast);
    // Drops the batches, the waiting folders and the staging tables.
    void dropStagedScan();
    void clearStagingTables();
    // The diff's pending statistics applied to the transfer manager.
    void applyPendingStatistics(const QVariantMap &statistics);
    bool ownerAutodelete() const;
    // Deleted files leave the failed transfers (list and table).
    void removeFailedTransfers(const TLFSItemList &deletedFiles);
    // Removes from the destination the backups of files and folders deleted from the sources
    // (TLBackupPlanTransfers.cpp): each file's versions, read from its version metadata at its
    // destination path (its source path mapped by look-up only), and each folder; the stored
    // counters drop by what was removed. A file whose metadata cannot be read keeps its
    // versions and its bytes counted.
    void autodelete(const TLFSItemList &deletedFiles, const TLFSItemList &deletedDirectories);
    // The entries a walk found with names that cannot be read become failed transfers not to
    // retry; those recorded before inside the walk's reach and not found again are dropped.
    // inReach: whether a recorded path lies where the walk looked.
    void settleUnreadableNames(const std::function<bool(const QString &)> &inReach, const QStringList &unreadDirectories);
    // Changes the failed transfers and then their table, one change at a time (the transfer
    // thread and the scan thread both change them), the catalogue reached outside
    // _failedTransfersLock. change() runs under that lock and fills the three lists.
    struct FailedTransfersChange {
        QList<TLErrorInfo> inserted;
        QList<TLErrorInfo> updated;
        QStringList removed;
    };
    void changeFailedTransfers(const std::function<void(TLFailedTransfersMap &, FailedTransfersChange &)> &change,
                               const std::function<void(TLBackupDBManager &)> &beforeTable = {});
    // What a stored counter becomes with `plus` added and `minus` taken away, never below zero
    // (logged, `what` naming it) nor above its type's largest value. Computed without an
    // intermediate that could wrap.
    template <class T>
    void adjustStoredCounter(std::atomic<T> &counter, quint64 plus, quint64 minus, const char *what);
    // The stored counters, with and without versions, changed together.
    void changeStoredFiles(quint32 filesPlus, quint32 filesMinus, quint64 bytesPlus, quint64 bytesMinus);
    // The backup is up to date: a failure since the last time starts a verify.
    void verifyAfterFailure();
    // Called with nothing pending: the stored count becomes the catalogue's count of the files
    // present at the destination (logged when they differ).
    void repairStoredFilesCount();
    // Writes the Statistics row from the properties.
    void writeStatistics();
    const platform::Clock &clock() const;
    void logVerifyResults();
    void startPasswords(quint32 &errors);
    void makePropertiesTimer();
    void stopOnHomeThread();
    // Stops observing and asks the catalogue, the transfer manager and the scanner to end (each
    // waits within its bound).
    void endThreads();
    void runOnHomeThread(std::function<void()> work);
    // Stores a pause state under the state lock; answers whether it changed.
    bool storePauseState(quint32 state);
    void announcePauseState(quint32 state);
    // A batch or the initial upload began (1) or completed (2): the backup state, sent at once.
    void setTransferBackupState(BackupState state);
    // Under the state lock, moves to `state` when `when` accepts the current one; a change is
    // announced and the properties sent, outside the lock.
    void reportPauseState(const std::function<bool(quint32)> &when, quint32 state);
    void sendPropertiesTimerCallback();
    // At every connection: the name limits, mappings and snapshots of the destination's settings
    // file (checked; a refused file leaves the plan's own). False when none were taken.
    bool takeSettingsFromDestination();
    // The counters, limits, mappings, snapshots and password derivation of a settings file, taken
    // by a plan that attaches the backup it describes.
    void takeReattachedSettings(const TLPersistentBackupPlanInfo &settings);
    bool prepareReattach(QString *reason);
    bool refuseForeignSettings(QString *reason);
    // The reattach thread and its walk (TLBackupPlanReattach.cpp). The thread, niced by 10, waits
    // for the destination, walks the plan folder through its file manager (no link followed) and
    // rebuilds DeletedFiles and DeletedDirectories from the version metadata files, 5,000 rows a
    // batch. A metadata file whose "originalPath" does not map (look-up only) to where it lies is
    // left out and logged. Once the walk completes the plan is stored, the reattach mark cleared
    // and a full scan scheduled.
    struct ReattachLists;
    void startReattach();
    void reattachThread();
    void recursiveReattach(const QString &folder, const QString &sourceFolder, ReattachLists &lists);
    bool rebuildFile(const QString &folder, const QString &name, ReattachLists &lists);
    void rebuiltFileInFolder(const QString &sourceFolder, ReattachLists &lists);
    bool flushReattachFiles(ReattachLists &lists, std::size_t threshold);
    bool flushReattachDirectories(std::vector<TLDirectoryItem> &items, std::size_t threshold);
    void finishReattach();
    // Asks a running reattach to stop and waits for it within the environment's bound.
    void abortReattach();
    // Writes the plan settings to "/" of the plan's device; logs a failure. Writes go one at a
    // time, each with the plan as it is then (_settingsWriteLock).
    void writeSettingsToDestination();
    void writeSettingsLocked();
    TLMasterDBManager &masterDatabase() const;
    const TLDevicesFactory &devicesFactory() const;
    // A device of the dictionary's class made from the dictionary alone: a client's dictionary
    // never gets a credential from the keychain.
    std::unique_ptr<TLGenericDevice> deviceFromClientDictionary(const QVariantMap &deviceInfo) const;

    Environment _environment;

    // Identity: set once before start.
    QString _id;
    QString _name;
    quint32 _uid = 0;
    quint32 _gid = 0;
    std::shared_ptr<TLGenericDevice> _device;

    // The definition and the destination's settings; guarded by _planLock.
    mutable std::mutex _planLock;
    TLBackupFilterList _inclusionFilters;
    TLBackupFilterList _exclusionFilters;
    QVariantMap _deviceInfo;
    QVariantMap _otherInfo;
    QDateTime _creationDate;
    QDateTime _lastUpdateTime;
    QByteArray _password;         // the clear password of a secure plan, memory only
    QByteArray _hashedPassword;   // the key derived from it, memory only
    QByteArray _passwordVerifier; // what stored forms keep
    TLPasswordKeyDerivation _passwordKeyDerivation;
    std::optional<QVariantList> _snapshots;
    TLFailedTransfersMap _failedTransfers; // guarded by _failedTransfersLock
    mutable std::mutex _failedTransfersLock;
    // Held across a change of _failedTransfers and the table's, taken before _failedTransfersLock.
    std::mutex _failedTransfersTableLock;

    // Pause transitions reported by the threads and the registry.
    std::mutex _stateLock;
    std::atomic<quint32> _pauseState{Running};
    std::atomic<quint32> _scanState{NoFullScan};
    std::atomic<quint32> _backupState{WorkPending};

    std::atomic<quint32> _scannedFiles{0};
    std::atomic<quint32> _storedFilesCount{0};
    std::atomic<quint64> _storedFilesSize{0};
    std::atomic<quint32> _storedFilesNoVersionCount{0};
    std::atomic<quint64> _storedFilesNoVersionSize{0};
    // Held from a change of the catalogue's stored files (a scan's deletions, missing files found
    // on the destination) until the counters have followed it, so that the count repair never
    // reads the catalogue in between and the change is not counted twice.
    std::mutex _storedFilesChangeLock;
    // Set when a reattach ends with counters taken from the destination's settings: they hold the
    // files the walk rebuilt, so the run that finds those files stored adds nothing for them.
    // Cleared when that run is over (the full scan done and nothing pending). Kept in the master
    // database, so that a daemon stopped during that run keeps it.
    std::atomic<bool> _storedCountersHoldRebuiltFiles{false};

    std::atomic<bool> _needsReattach{false};
    std::atomic<bool> _needsFullScan{false};
    std::atomic<bool> _newBackupPlan{false};
    std::atomic<bool> _verifyInProgress{false};
    std::atomic<bool> _fullScanInProgress{false};
    std::atomic<bool> _deepScanInProgress{false};
    std::atomic<bool> _shallowScanInProgress{false};
    std::atomic<quint32> _restoreInProgress{0}; // restores under way
    std::atomic<bool> _backupPlanFailed{false};  // an upload failed since the last completion
    std::atomic<bool> _reattachInProgress{false};
    // Set by a stop, read between the walk's entries, cleared by the thread as it ends.
    std::atomic<bool> _shouldAbortReattach{false};
    mutable std::mutex _reattachLock;
    std::condition_variable _reattachEnded;
    bool _reattachRunning = false; // guarded by _reattachLock
    std::atomic<bool> _justRelocated{false};
    std::atomic<bool> _isInconsistentBackup{false};
    std::atomic<bool> _pausedByRequest{false};
    std::atomic<qint32> _deviceDisconnectedCause{0};
    std::atomic<bool> _propertiesChanged{false};
    std::atomic<bool> _stopped{false};
    std::atomic<bool> _removeCatalogue{false};
    std::atomic<TLClientProxy *> _clientProxy{nullptr};

    // The destination's name limits and the mappings made for it (a lock of its own, taken
    // after _planLock when both are held), the mapping passes under way and whether entries
    // made in them still wait to be written.
    TLDestinationNameMapping _nameMapping;
    std::atomic<int> _nameMappingPasses{0};
    std::atomic<bool> _nameMappingsUnwritten{false};

    // The plan settings written after batches: when they were last written and whether a
    // batch's write was held back (guarded by _settingsWriteLock, taken before _planLock).
    std::mutex _settingsWriteLock;
    std::optional<std::chrono::steady_clock::time_point> _lastSettingsWrite;
    bool _settingsUnwritten = false;

    std::unique_ptr<TLBackupDBManager> _dbManager;
    std::unique_ptr<TLFSScanner> _fsScanner;
    std::unique_ptr<TLTransferManager> _transferManager;
    std::unique_ptr<TLDeviceConnection> _deviceConnection;

    std::atomic<bool> _catalogueOpen{false}; // _dbManager is set and stays until destruction

    // The intake. The filter, the deleted roots and the owner's groups are guarded by
    // _intakeLock (replaced whole, read by copy); the rest belongs to the scan thread.
    mutable std::mutex _intakeLock;
    std::shared_ptr<const TLGroupFilter> _filter;
    QStringList _deletedRootDirs;
    std::shared_ptr<const std::vector<gid_t>> _ownerGroups;
    QList<std::pair<QString, QString>> _walkUnreadableNames; // found by the current walk
    std::optional<QString> _walkFolder; // the folder of the current deep walk; none for a full scan
    QMap<QString, TLDirectoryItem> _dirsWithNoFiles;
    // The folders the deep walk under way took from their parents' listings and has not entered
    // yet (the scan thread's).
    QSet<QString> _walkTakenFolders;
    TLCache<TLFileItem> _transactionFilesCache;
    TLCache<TLDirectoryItem> _transactionDirectoriesCache;
    // A deep walk's batches are written here while the walk goes on (a shallow walk writes its
    // few rows itself). Ended before the catalogue goes.
    TLStagingWriter _stagingWriter;
    // This full walk enters new folders' files as pending while it goes on; how many the staging
    // writer made pending so far; the transfers were resumed beside the walk
    // (its comparison then applies its statistics to the counters rather than reloading them
    // under the running transfer thread).
    std::atomic<bool> _walkMakesPending{false};
    std::atomic<quint64> _walkPendingRows{0};
    std::atomic<bool> _walkTransfersResumed{false};
    // Held by the plan's pause and a restore's while they pause the transfers, and by the scan
    // thread while it decides to resume them beside a walk, so that it never undoes their pause.
    std::mutex _transferGateLock;
    // Rows a deep walk staged so far, and whether it switched to unindexed staging tables (it does
    // past a threshold: a smaller walk is not worth the schema changes, which make the
    // connection prepare its statements again). The threshold is the environment's bulkStagingRows.
    quint64 _stagedRows = 0;
    bool _bulkStaging = false;
    // A deep walk's files not handed to the staging writer yet (the scan thread's), up to the
    // environment's walkFilesPerWrite.
    std::vector<TLFileItem> _walkFiles;
    TLFSItemList _verifyAddedFiles;
    TLFSItemList _verifyEditedFiles;

    // The thread that started the plan, the work queue and the timer living there (deleted there,
    // by stopOnHomeThread() only, or by the destructor through deleteLater()).
    std::atomic<QThread *> _homeThread{nullptr};
    std::atomic<platform::ThreadTasks *> _homeTasks{nullptr};
    std::atomic<QTimer *> _propertiesTimer{nullptr};
};
