// Plan notices and the backup state display: the daemon's property notices keep the gauges, the
// side panels, the progress line and the guidance in step with the plans. A synchronisation reads
// the daemon's plans once (registeredBackupPlans, allBackupPlanProperties) and answers every
// category of every destination gauge from that snapshot.
#include "app/engine-client/BWCCat_Tolvane.h"

#include "app/engine-client/BWCCat_TolvaneDisplay.h"

#include "app/drives/strip/GaugeRegistry.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/views/ScreenState.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/sidepanel/GaugeSideDetailView.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/base/TLException.h"
#include "engine/model/notifications/NSDaemonNotifications.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "uikit/HVStaticMethods.h"

#include <QFile>
#include <QFileInfo>

namespace hvapp {

namespace {

using namespace display;

// Turns the daemon's plan notices into what the window shows. PlanNoticesTarget passes a notice to
// the window, which either shows a full destination at once or calls syncCurrentBackupState; that
// takes one PlanSnapshot and runs syncGauge for each destination gauge. States and element figures
// are written for gauges on and off screen, while the side panels, progress line and guidance
// follow the on-screen target alone. The two marker texts here come third in a side panel's data,
// after a file count and a size.
const QString kAccomplished = QStringLiteral("accomplished");
const QString kDiskIsFull = QStringLiteral("diskisfull");

QString sizeText(quint64 bytes) { return hvui::HVStaticMethods::humanReadableSizeOfBytes(bytes, false); }

GaugeElementStore *elementOf(GaugeView *gauge, int index)
{
    // The index is not checked: callers pass 0 to 5 for the categories, in the order of
    // defaultCatNameArray, or kSystemIndex.
    return gauge->gaugeElement()[static_cast<size_t>(index)]->elementStore();
}

// The destination element takes the plan's pending and stored (older versions not counted).
void setFromPlan(GaugeElementStore *element, const TLBackupPlanProperties &plan)
{
    element->setPendingFiles(plan.pendingFilesCount());
    element->setPendingBytes(plan.pendingFilesBytes());
    element->setStoredFiles(plan.storedFilesNoVersionCount());
    element->setStoredBytes(plan.storedFilesNoVersionBytes());
}

// What the plan's older versions take: its stored bytes less those without versions.
quint64 olderVersionBytes(const TLBackupPlanProperties &plan)
{
    // The comparison keeps the unsigned subtraction from wrapping. With 900 bytes stored in all
    // and 700 without versions the result is 200; with 700 and 900 it is 0.
    return plan.storedFilesBytes() > plan.storedFilesNoVersionBytes() ? plan.storedFilesBytes() - plan.storedFilesNoVersionBytes() : 0;
}

// The window's target of the dispatcher: hands the property notices to the window.
class PlanNoticesTarget : public NSDaemonNotifications {
public:
    // Keeps a plain reference, so the target must be unregistered before the window goes; the
    // window's destructor does that.
    explicit PlanNoticesTarget(BWCCat_Tolvane &window) : _window(window) {}
    void backupPlanPropertiesChangedNotification(const QString &planId, const TLBackupPlanProperties &newProperties) override
    {
        _window.backupPlanPropertiesChangedNotification(planId, newProperties);
    }

private:
    BWCCat_Tolvane &_window;
};

} // namespace

// Returns the first plan in the daemon's order that passes every test. A plan that is
// disconnected, or has no entry in properties, does not end the search, so a later connected plan
// of the same category and mount path is still found.
std::optional<TLBackupPlanProperties> BWCCat_Tolvane::PlanSnapshot::find(const QString &mountPath, const QString &category) const
{
    for (const TLBackupPlanInfo &info : plans) {
        if (!isProductPlanId(info.id()) || categoryNameFromBackupPlanID(info.id()) != category)
            continue;
        // A missing creatorUID must be ruled out by itself: an invalid QVariant converts to 0,
        // which would match an owner of 0 (root).
        const QVariant creator = info.deviceInfo().value(QStringLiteral("creatorUID"));
        if (!creator.isValid() || creator.toULongLong() != static_cast<qulonglong>(owner))
            continue;
        if (info.deviceInfo().value(QString(TLDeviceMountPath)).toString() != mountPath)
            continue;
        const auto it = properties.constFind(info.id());
        if (it != properties.cend() && it->connected())
            return *it;
    }
    return std::nullopt;
}

BWCCat_Tolvane::PlanSnapshot BWCCat_Tolvane::planSnapshot() const
{
    PlanSnapshot snapshot;
    snapshot.owner = _host.uid();
    try {
        if (TLDaemonConnection *daemon = sharedDaemonProxyConnection()) {
            snapshot.plans = daemon->registeredBackupPlans();
            // Without registered plans there is nothing to look up, so the second daemon call is
            // spared.
            if (!snapshot.plans.isEmpty())
                snapshot.properties = daemon->allBackupPlanProperties();
        }
    } catch (const TLException &exception) {
        // The daemon went: every category reads as having no plan.
        KLOG_ERROR(QStringLiteral("The plans cannot be read from HVKestroveD: %1").arg(exception.reason()));
        // If the first call succeeded and the second threw, the plan list is already filled.
        // Starting again from an empty snapshot drops that half-read state; the owner has to be
        // set again because the reset clears it to 0.
        snapshot = PlanSnapshot();
        snapshot.owner = _host.uid();
    }
    return snapshot;
}

void BWCCat_Tolvane::registerForPlanNotices(TLDaemonNotificationsDispatcher *dispatcher)
{
    // A repeated call first withdraws the earlier target from the dispatcher it was registered
    // with, so one window does not receive a notice twice. The dispatcher is held as a plain
    // pointer and used again in the destructor, so it must outlive the window.
    if (_noticeDispatcher && _noticeTarget)
        _noticeDispatcher->unregisterTarget(_noticeTarget.get());
    _noticeDispatcher = dispatcher ? dispatcher : &TLDaemonNotificationsDispatcher::sharedDaemonNotificationsDispatcher();
    _noticeTarget = std::make_shared<PlanNoticesTarget>(*this);
    _noticeDispatcher->registerTarget(_noticeTarget);
}

bool BWCCat_Tolvane::targetIsOnScreenForGauge(const GaugeView *gauge) const
{
    // Both conditions must hold: one of these screens is selected and the gauge is the target's
    // own. A null gauge is never on screen, even when the host has no target gauge.
    switch (_host.selectedScreen()) {
    case kFPARLOR_BACKUP_SCREEN:
    case kFPARLOR_BACKUP_ADVANCED_SCREEN:
    case kONBOARD_OB01_INVENTORY_SCREEN:
    case kONBOARD_OB01_READY_SCREEN:
    case kONBOARD_OB01_BACKUP_COMPLETE_SCREEN:
        return gauge && gauge == _host.targetDestinationGauge();
    default:
        return false;
    }
}

// Works from two sources: the properties carried by the notice, and the daemon's present record of
// the same plan, which may already have moved on. Exceptions from the daemon end here in the log
// and do not reach the dispatcher.
void BWCCat_Tolvane::backupPlanPropertiesChangedNotification(const QString &planId, const TLBackupPlanProperties &newProperties)
{
    try {
        TLDaemonConnection *daemon = sharedDaemonProxyConnection();
        if (!daemon)
            return;
        bool synchronise = true;
        const std::optional<TLBackupPlanProperties> current = daemon->backupPlanPropertiesForId(planId);
        // For a plan the daemon now lists as disconnected, a notice with backup state 0 and no
        // lack of space is dropped. Others go on without a synchronisation, since find passes over
        // disconnected plans. A plan with no current properties at all still synchronises.
        if (current && !current->connected()) {
            // A plan let go for want of space still shows its full destination.
            if (newProperties.backupState() == 0 && !(newProperties.deviceDisconnectedCause() & TLBackupPlanErrorNoSpace))
                return;
            synchronise = false;
        }
        const std::optional<TLBackupPlanInfo> info = daemon->backupPlanInfoForId(planId);
        const QString mountPath = info ? info->deviceInfo().value(QString(TLDeviceMountPath)).toString() : QString();
        if (mountPath.isEmpty())
            return;
        // Gauges are looked up by the last component of the mount path: "/Volumes/Archive" gives
        // "Archive". A plan the daemon does not know has an empty path and has already returned.
        GaugeView *gauge = _host.destinationGaugeOfVolume(QFileInfo(mountPath).fileName());
        if (!gauge)
            return;
        const bool onScreen = targetIsOnScreenForGauge(gauge);
        if (newProperties.backupState() > 0)
            _host.setFileTransferFlag(true);

        // A destination without space: the plan's error, or the cause the daemon gives when it
        // lets the destination go for want of space.
        const quint32 errors = newProperties.backupPlanErrors() |
                               (newProperties.connected() ? 0u : static_cast<quint32>(newProperties.deviceDisconnectedCause()));
        // This branch returns before any synchronisation, because syncGauge would replace the
        // destination panel's rows and so wipe out the marker set here.
        if (onScreen && (errors & TLBackupPlanErrorNoSpace)) {
            _driveHasSpace = false;
            _host.setFileTransferFlag(false);
            _host.hideProgBarForState(0);
            _host.hideProgTextForState(0);
            if (GaugeSideDetailController *panel = _host.destinationSideDetail()) {
                // One "diskisfull" triple at most: a later notice replaces the earlier one.
                QStringList rows = panel->getDataArray();
                if (rows.size() >= 3 && rows.at(2) == kDiskIsFull)
                    rows.remove(0, 3);
                // Inserting at the front in reverse order yields count, size, marker. Rows {12, 3
                // GB} become {40, 5 GB, diskisfull, 12, 3 GB}; the next such notice finds the
                // marker at index 2 and replaces only the first three.
                rows.insert(0, kDiskIsFull);
                rows.insert(0, sizeText(newProperties.storedFilesNoVersionBytes()));
                rows.insert(0, QString::number(newProperties.storedFilesNoVersionCount()));
                panel->setDataArray(rows);
            }
            markForRedrawing(_host.sourceSideDetail());
            markForRedrawing(_host.destinationSideDetail());
            _host.showGuidanceText(localized("BACKUP_NOTIFICATION_PARTIALBACKUP"));
            return;
        }
        _driveHasSpace = true;
        if (synchronise)
            syncCurrentBackupState();
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("backupPlanPropertiesChangedNotification: %1").arg(exception.reason()));
    }
}

void BWCCat_Tolvane::syncCurrentBackupState()
{
    const PlanSnapshot snapshot = planSnapshot();
    // The gauges are gathered into a list before the first one is synchronised, and a drive key
    // without a dictionary is skipped.
    for (GaugeView *destination : [] {
             QList<GaugeView *> gauges;
             const GaugeRegistry &registry = GaugeRegistry::sharedDictOfDestinationGaugeViews();
             for (const QString &drive : registry.driveKeys())
                 if (const GaugeDictionaryPtr dictionary = registry.dictionary(drive))
                     gauges += dictionary->gauges();
             return gauges;
         }())
        syncGauge(destination, snapshot);
}

// Makes a first pass over the six categories that writes states and figures and tries to disprove
// completeness. Only if that fails, and the gauge is on screen, does a second pass write the
// finished display.
void BWCCat_Tolvane::syncGauge(GaugeView *destination, const PlanSnapshot &snapshot)
{
    GaugeView *source = _host.associatedGaugeView(destination);
    if (!source)
        return;
    const bool onScreen = targetIsOnScreenForGauge(destination);
    const QString volumePath = destination->volumePath();
    const bool tallyComplete = tallyIsComplete();
    const QStringList &categories = defaultCatNameArray();
    // Both flags start true and are only ever cleared. allPaused is cleared for on-screen gauges
    // alone, which suffices because an off-screen gauge returns before it is read.
    bool complete = true;
    bool allPaused = true;
    quint64 storedFiles = 0;
    quint64 storedBytes = 0;
    quint64 pendingBytes = 0;
    quint64 versionBytes = 0;

    for (int i = 0; i < kCategoryCount; ++i) {
        const QString &category = categories.at(i);
        const std::optional<TLBackupPlanProperties> plan = snapshot.find(volumePath, category);
        if (!plan) {
            for (GaugeView *gauge : {destination, source}) {
                // -1 marks a category without a plan. The element figures are left as they were,
                // and one such category is enough to make the backup incomplete.
                gauge->setBackupState(-1, category);
                gauge->setPauseState(-1, category);
            }
            complete = false;
            if (onScreen) {
                _host.setHelpFlowTag(localized("BACKUP_INFO_URL_FP_BCKP3A"));
                removeAccomplishedFromSideDetails();
            }
            continue;
        }
        const int backup = static_cast<int>(plan->backupState());
        const int pause = static_cast<int>(plan->pauseState());
        // Added before the cases below part, so paused plans count towards the older versions too;
        // the sum saturates instead of wrapping.
        versionBytes = saturatingAdd(versionBytes, olderVersionBytes(*plan));
        for (GaugeView *gauge : {destination, source}) {
            gauge->setBackupState(backup, category);
            gauge->setPauseState(pause, category);
        }
        if (onScreen && pause == 0)
            allPaused = false;
        GaugeElementStore *destinationElement = elementOf(destination, i);
        GaugeElementStore *sourceElement = elementOf(source, i);
        // A paused plan shows the whole source tally as pending and nothing as stored. Without a
        // finished tally there are no figures to show, so the backup cannot be called complete.
        if (pause > 0) {
            if (tallyComplete) {
                const Store &tally = tallyStore()[static_cast<size_t>(i)];
                sourceElement->setStore(GaugeElementStore::Tally, tally);
                sourceElement->setStore(GaugeElementStore::Pending, tally);
                sourceElement->setStoredFiles(0);
                sourceElement->setStoredBytes(0);
            } else {
                complete = false;
            }
            // While a run pass still waits between its resumes, a paused plan may be one it is
            // yet to resume: nothing of it is backed up, so the backup is not complete.
            if (passIsRunning()) {
                complete = false;
                if (onScreen)
                    removeAccomplishedFromSideDetails();
            }
        } else if (backup == -1) {
            // Nothing to show yet. A running plan without a backup state has backed nothing up yet:
            // the backup is not complete.
            if (pause == 0)
                complete = false;
        } else if (backup == 2 || pause < 0) {
            setFromPlan(destinationElement, *plan);
            storedFiles += plan->storedFilesNoVersionCount();
            storedBytes += plan->storedFilesNoVersionBytes();
            if (pause == 0)
                pendingBytes += plan->pendingFilesBytes();
        } else {
            // A backup under way: the source element shows what is left as pending.
            setFromPlan(destinationElement, *plan);
            if (tallyComplete) {
                sourceElement->setPendingFiles(plan->storedFilesNoVersionCount());
                sourceElement->setPendingBytes(plan->storedFilesNoVersionBytes());
                sourceElement->setStoredFiles(plan->pendingFilesCount());
                sourceElement->setStoredBytes(plan->pendingFilesBytes());
            }
            storedFiles += plan->storedFilesNoVersionCount();
            storedBytes += plan->storedFilesNoVersionBytes();
            pendingBytes += plan->pendingFilesBytes();
            complete = false;
            if (onScreen) {
                _host.setHelpFlowTag(localized("BACKUP_INFO_URL_FP_BCKP3A"));
                removeAccomplishedFromSideDetails();
            }
        }
    }

    // The system element is the drive's "Versions": the older versions the plans keep. The rest
    // of the volume's used space (the file system's own, other files) is no backup's.
    elementOf(destination, kSystemIndex)->setPendingBytes(versionBytes);
    destination->updateGauge();
    source->updateGauge();
    if (!onScreen)
        return;

    if (GaugeSideDetailController *panel = _host.destinationSideDetail()) {
        // Writes two rows, which also drops a marker from an earlier synchronisation; the finished
        // display below puts it back if it still holds.
        panel->setDataArray(QStringList{QString::number(storedFiles), sizeText(storedBytes)});
        markForRedrawing(panel);
    }
    destination->updateGauge();
    source->updateGauge();
    // The test for pending bytes also keeps the divisor below from being zero. With 300 bytes
    // stored and 100 pending the bar stands at 300 / 400 = 0.75.
    if (tallyComplete && pendingBytes != 0) {
        _host.hideGuidanceText();
        _host.showProgTextForState(0, TLFormat::format(localized("BACKUP_NOTIFICATION_BACKEDUP"),
                                                       hvui::HVStaticMethods::toSizeStringInBase2(static_cast<qint64>(storedBytes)),
                                                       hvui::HVStaticMethods::toSizeStringInBase2(
                                                           static_cast<qint64>(storedBytes + pendingBytes))));
        _host.showProgBarForState(0, double(storedBytes) / double(storedBytes + pendingBytes));
    }
    // Six paused plans with a finished tally would pass the loop with complete still true. Nothing
    // is running then, so success must not be announced.
    if (allPaused)
        complete = false;
    if (!complete)
        return;

    // Complete: the elements from the same snapshot, the sums over the running plans only.
    quint64 freshFiles = 0;
    quint64 freshBytes = 0;
    for (int i = 0; i < kCategoryCount; ++i) {
        const QString &category = categories.at(i);
        const std::optional<TLBackupPlanProperties> plan = snapshot.find(volumePath, category);
        if (!plan)
            continue;
        for (GaugeView *gauge : {destination, source}) {
            gauge->setBackupState(static_cast<int>(plan->backupState()), category);
            gauge->setPauseState(static_cast<int>(plan->pauseState()), category);
        }
        // The first pass left the destination elements of paused plans alone; here they get their
        // figures as well. The panel's totals still leave them out: five running plans of 10 files
        // each and a paused one of 40 show 50.
        setFromPlan(elementOf(destination, i), *plan);
        if (plan->pauseState() == 0) {
            freshFiles += plan->storedFilesNoVersionCount();
            freshBytes += plan->storedFilesNoVersionBytes();
        }
    }
    // Must come before the updateGauge calls, so that the source gauge is refreshed with the
    // values restored here.
    resetSourceGaugesToTallyValues();
    destination->updateGauge();
    source->updateGauge();
    _host.setFileTransferFlag(false);
    _host.hideProgBarForState(0);
    _host.hideProgTextForState(0);
    // Completeness can be reached while the tally is still counting, since running plans in state
    // 2 do not depend on it. The success text and help tag then wait, but the panels below are
    // marked all the same.
    if (tallyComplete) {
        _host.showGuidanceText(localized("BACKUP_NOTIFICATION_BACKUPSUCCESS"));
        _host.setHelpFlowTag(localized("BACKUP_INFO_URL_FP_BCKP4A"));
    }
    if (GaugeSideDetailController *panel = _host.sourceSideDetail()) {
        QStringList rows = panel->getDataArray();
        // Exactly two rows means count and size without a marker. The test keeps repeated
        // synchronisations from adding a second marker and leaves an empty panel alone.
        if (rows.size() == 2) {
            rows.insert(2, kAccomplished);
            panel->setDataArray(rows);
        }
        markForRedrawing(panel);
    }
    if (GaugeSideDetailController *panel = _host.destinationSideDetail()) {
        panel->setDataArray(QStringList{QString::number(freshFiles), sizeText(freshBytes), kAccomplished});
        markForRedrawing(panel);
    }
}

void BWCCat_Tolvane::updateGaugesFromBackupPlan()
{
    syncCurrentBackupState();
    // Asks the daemon afresh, not the snapshot, which ended with the synchronisation above.
    if (aConnectedTargetPlanExists())
        _host.syncTableWithPreferredPauseState();
}

void BWCCat_Tolvane::removeAccomplishedFromSideDetails()
{
    for (GaugeSideDetailController *panel : {_host.sourceSideDetail(), _host.destinationSideDetail()}) {
        if (!panel)
            continue;
        QStringList rows = panel->getDataArray();
        // The row is judged by position, not by its text: a panel with exactly three rows loses
        // the third, and one with any other number of rows stays untouched and is not redrawn.
        if (rows.size() != 3)
            continue;
        rows.removeAt(2);
        panel->setDataArray(rows);
        markForRedrawing(panel);
    }
}

} // namespace hvapp
