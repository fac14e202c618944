#pragma once

#include "app/drives/inventory/InventoryScheduler.h"
#include "app/engine-client/BWCTolvaneHost.h"
#include "app/views/gauges/GaugeValueRecords.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/plans/TLBackupPlanProperties.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

class TLDaemonConnection;
class TLDaemonNotificationsDispatcher;
class TLDaemonProxy;
class NSDaemonNotifications;

namespace platform {
class Clock;
}

namespace hvapp {

class TLCategorySelect;
class TLFileTally;

// The category field of every volume plan's identifier begins with it.
inline constexpr QLatin1StringView kVolumePlanCategory{"volumeBU"};

// The engine client of one window controller: the plan queries of the target volume, the
// category plans the application keeps for it (or the one volume plan), and their pause state.
// Every answer about plans is asked afresh from the daemon through sharedDaemonProxyConnection();
// nothing is cached. Class operations are static; the rest works for the owning window through
// its host. Main thread.
//
// Terms. A product plan's identifier begins with "Kestrove_"; its category is field 1 of the
// identifier split at "_", compared exactly with the seven category names (a volume plan's begins
// with "volumeBU"). An own plan's device dictionary holds "creatorUID" equal to the host's uid
// (the daemon shows a caller other than root its own plans only; the test stays for root). The
// target mount path is the target's real mount point.
class BWCCat_Tolvane {
public:
    // Modes of setPauseStateOfPlansOnTargetVolume.
    static constexpr int kPassPreferred = 0;
    static constexpr int kPassPauseAll = 1;
    static constexpr std::chrono::milliseconds kResumeSpacing{2000};
    static constexpr std::chrono::milliseconds kNewPlanWaitBound{30000};
    static constexpr std::chrono::milliseconds kNewPlanWaitStep{100};

    explicit BWCCat_Tolvane(BWCTolvaneHost &host, InventoryScheduler &scheduler = InventoryScheduler::qtScheduler());
    ~BWCCat_Tolvane();
    BWCCat_Tolvane(const BWCCat_Tolvane &) = delete;
    BWCCat_Tolvane &operator=(const BWCCat_Tolvane &) = delete;

    // ---- the daemon connection ----
    // The daemon's connection after the one start-up wait (the first call waits), or null.
    static TLDaemonConnection *sharedDaemonProxyConnection();
    // The proxy the accessor uses: TLDaemonProxy::sharedInstance() unless set (tests).
    static void useDaemonProxy(TLDaemonProxy *proxy);

    // ---- categories and the start-up tables ----
    static const QStringList &defaultCatNameArray();
    static QString localizedDefaultCategoryNameByInternalName(const QString &internalName);
    static TLCategorySelect &sharedTLCategorySelect();
    // The category presets; the source tally counts into these objects.
    static QMap<QString, std::shared_ptr<TLBackupFilter>> &sharedInclusions();
    static QMap<QString, TLBackupFilterList> &sharedExclusions();
    static void updateSharedExclusionsWithExclusions(const TLBackupFilterList &exclusions);
    // Fills the shared inclusions with each category's preset (tilde expanded once) and the
    // shared exclusions with the two file-category exclusions.
    static void fillStartupFilterTables();
    // The two file-category exclusions of every category: virtual-machine files, the mail
    // program's database.
    static TLBackupFilterList fileCategoryExclusions();
    // The user defaults the engine client reads, registered with their defaults.
    static QVariantMap defaultUserDefaults();
    static void registerUserDefaults();

    // ---- the plan and inclusion-filter maps ----
    // Plan id -> the instance id of the plan's first inclusion filter, and the reverse; class-wide,
    // empty at start, each setter replacing its map whole (the window-controller base holds them
    // out). destinationPathParts lists the daemon's registered plans and replaces both together;
    // false, both left as they were, without a daemon connection.
    static QMap<QString, QString> sharedDictOfInclusionFilterIdByPlanId();
    static void setSharedDictOfInclusionFilterIdByPlanId(const QMap<QString, QString> &map);
    static QMap<QString, QString> sharedDictOfPlanIdByInclusionFilterId();
    static void setSharedDictOfPlanIdByInclusionFilterId(const QMap<QString, QString> &map);
    static bool destinationPathParts();

    // ---- plan queries ----
    static QString categoryNameFromBackupPlanID(const QString &planId);
    static bool isProductPlanId(const QString &planId);
    // key = plan identifier; [root directories], [mountPath, destinationDirectory, name],
    // [pause state, numberOfVersions]. Empty when the daemon lists no plan.
    static QVariantMap allSubmittedPlansAndPathsDict();

    QList<TLBackupPlanInfo> backupPlansForCategory(const QString &category) const;
    std::optional<TLBackupPlanInfo> backupPlanInfoForMountPath(const QString &mountPath, const QString &category) const;
    QMap<QString, QStringList> planStatesOfTargetVolume() const;
    bool aConnectedTargetPlanExists() const;
    bool aConnectedUnpausedTargetPlanExists() const;
    QString pathOfConnectedPlans() const;
    bool preferredPauseStateForBackupID(const QString &planId) const;
    bool isOwnPlan(const TLBackupPlanInfo &info) const;
    QString targetMountPath() const { return _host.targetMountPoint(); }

    // ---- category plans ----
    void setFMountPath(const QString &path) { _fMountPath = path; }
    void setFPathPart1(const QString &path) { _fPathPart1 = path; }
    const QString &fMountPath() const { return _fMountPath; }
    const QString &fPathPart1() const { return _fPathPart1; }
    bool driveHasSpace() const { return _driveHasSpace; }
    void setDriveHasSpace(bool hasSpace) { _driveHasSpace = hasSpace; }

    // The plan record createBackupPlan sends, or none (no inclusion filter, a bad identifier).
    std::optional<TLBackupPlanInfo> backupPlanRecord(const QString &category) const;
    // Makes destinationDirectory/planName level by level as this process's user, never following a
    // link; the level after "<computer>" below the destination directory (the user's) is made
    // 0700. False (logged) when a level cannot be made or opened.
    static bool makePlanFolders(const QString &destinationDirectory, const QString &planName);
    void createBackupPlan(const QString &category);
    void threadedCreateBackupPlanSetForTarget();
    void updateExclusionFilters();
    // The identifiers deleteAllKestroveBackupPlansForTargetDevice would remove, and their removal.
    // -1: the target has no serial number.
    int kestroveBackupPlanIdsForTargetDevice(QStringList *planIds) const;
    static void removeBackupPlans(const QStringList &planIds);
    int deleteAllKestroveBackupPlansForTargetDevice();
    bool setBackupDepth(int versions);

    // ---- pause state ----
    void updatePreferredPauseState(bool paused, const QString &planId);
    void setPauseStateOfPlansOnTargetVolume(int mode);
    bool passIsRunning() const { return static_cast<bool>(_passTimer); }
    void applyPreferredPauseStateToPlans();
    void pausePlansRegardlessOfPreferredState();
    void applyBackup();
    void applyRevert();
    void syncApplyBackupButton();
    void doSegmentAction(int segment);
    void hiddenPause() { doSegmentAction(0); }
    void hiddenRun() { doSegmentAction(1); }
    QMap<QString, QStringList> planStatesOfTargetVolumeDebug(const QString &anomalyFile = QString()) const;
    // The anomaly file: "TolvanePlanAnomolies" in the user's desktop folder.
    static QString anomalyFilePath();

    // ---- the source tally ----
    static constexpr std::chrono::milliseconds kTallyWaitStep{1000};
    static constexpr std::chrono::milliseconds kTallyWaitBound{600000};
    static constexpr std::chrono::milliseconds kTallyPause{1000};
    // The tally thread's niceness (the engine's priority 0.4); the file tally's jobs run at 19.
    static constexpr int kTallyThreadNiceness = 4;
    // The shared file tally, made empty on first use, and its release (which stops its jobs).
    static std::shared_ptr<TLFileTally> sharedFileTally();
    static void releaseSharedFileTally();
    static bool tallyIsComplete();
    static void setTallyIsComplete(bool complete);
    // Always false: the version provider answers as a current system.
    static bool usingTiger();
    static void setUsingTiger(bool tiger);
    // Starts this window's tally: while the shared tally still scans it looks again every 1 s
    // from a single-shot timer (after 10 minutes it logs and starts anyway); then the exclusions
    // are refreshed and the tally thread starts. Main thread; never blocks.
    void createTallyThread();
    // The tally thread, started on the calling (main) thread; a recount calls it after
    // releaseSharedFileTally and setTallyIsComplete(false).
    void tallySourceVol();
    // Fills both side panels from the gauges and the plans (main thread).
    void finishTally();
    // The tally's values back into the gauges, once the tally is complete (main thread).
    void resetSourceGaugesToTallyValues();
    // Entry i: category i of defaultCatNameArray(); entry 6 holds the system's byte estimate.
    const std::array<Store, 7> &tallyStore() const { return _tallyStore; }
    // The clock of the tally thread's pauses (tests: a fake clock).
    void setTallyClock(platform::Clock &clock) { _tallyClock = &clock; }
    // Whether this window's tally thread is still running.
    bool tallyThreadIsRunning() const;

    // ---- plan notices and the backup state display ----
    // Makes this window a target of the dispatcher (by default the process's shared one, which
    // delivers on the main thread) for the plans' property notices; undone with the window.
    void registerForPlanNotices(TLDaemonNotificationsDispatcher *dispatcher = nullptr);
    // The daemon's notice of a plan's new properties (main thread).
    void backupPlanPropertiesChangedNotification(const QString &planId, const TLBackupPlanProperties &newProperties);
    // Every destination gauge and its source gauge, the side panels, the progress line and the
    // guidance from one snapshot of the daemon's plans.
    void syncCurrentBackupState();
    void updateGaugesFromBackupPlan();
    void removeAccomplishedFromSideDetails();
    // Whether the target is on screen for a destination gauge.
    bool targetIsOnScreenForGauge(const GaugeView *gauge) const;

private:
    struct TallyThreadState;
    struct TallyRun;
    static void tallyThreadBody(std::shared_ptr<TallyRun> run);
    // Asks this window's tally thread to end and waits for it.
    void stopTallyThread();
    void waitForSharedTally(int triesLeft);
    void updateTallyCategory(int index, const Store &store);
    // One synchronisation's view of the daemon's plans: the registered plans and every plan's
    // properties, read once (two calls) and dropped when the synchronisation ends.
    struct PlanSnapshot {
        QList<TLBackupPlanInfo> plans;
        QMap<QString, TLBackupPlanProperties> properties;
        uid_t owner = 0;
        // The properties of the own, connected plan of the category on the mount path.
        std::optional<TLBackupPlanProperties> find(const QString &mountPath, const QString &category) const;
    };
    PlanSnapshot planSnapshot() const;
    void syncGauge(GaugeView *destination, const PlanSnapshot &snapshot);

    struct PassStep {
        QString planId;
        bool resume = false;
        bool spaced = false;
    };
    QList<PassStep> passSteps(int mode) const;
    // The category's plans among the daemon's that a pause-all pass reaches: every own one,
    // connected or not.
    QList<TLBackupPlanInfo> plansToPauseForCategory(const QList<TLBackupPlanInfo> &registered, const QString &category) const;
    void runPassSteps(QList<PassStep> steps, quint64 generation);
    QString userName() const;
    bool waitForNewPlan(const QString &planId) const;
    QStringList planStateTexts(const TLBackupPlanInfo &info, bool debugTexts) const;

    BWCTolvaneHost &_host;
    InventoryScheduler &_scheduler;
    QString _fMountPath;
    QString _fPathPart1;
    bool _driveHasSpace = true;
    std::shared_ptr<InventoryTimer> _passTimer;
    std::shared_ptr<InventoryTimer> _tallyWaitTimer;
    std::array<Store, 7> _tallyStore{};
    platform::Clock *_tallyClock = nullptr;
    std::shared_ptr<TallyThreadState> _tallyThread;
    TLDaemonNotificationsDispatcher *_noticeDispatcher = nullptr;
    std::shared_ptr<NSDaemonNotifications> _noticeTarget;
    quint64 _passGeneration = 0;
    // Work queued for later on the event loop holds a weak reference: it ends once this is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

} // namespace hvapp
