#pragma once

#include "app/drives/inventory/DeviceDictionary.h"
#include "app/drives/strip/DriveRecord.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace hvapp {

class GaugeSideDetailController;
class GaugeView;

// What the engine client uses of the window controller that owns it and of the drive inventory.
// The window-controller base implements it; tests use a recording fake. Main thread.
class BWCTolvaneHost {
public:
    virtual ~BWCTolvaneHost() = default;

    // The process's user and group, written into and compared with the plans.
    virtual uid_t uid() const = 0;
    virtual gid_t gid() const = 0;
    // The user asked to cancel the backup set-up (checked between categories).
    virtual bool cancelBackup() const = 0;

    // The target volume (the maker's drive chosen as destination): its name, its real mount
    // point, its serial number; empty when there is none.
    virtual QString targetVolumeName() const = 0;
    virtual QString targetMountPoint() const = 0;
    virtual QString targetSerialNumber() const = 0;
    // The target volume is software write-protected.
    virtual bool targetIsWriteProtected() const = 0;
    // The source: true when the user's files are backed up by category (the boot volume), false
    // when one chosen volume is; the source volume's record.
    virtual bool bootVolumeBackup() const = 0;
    virtual DriveRecordPtr sourceVolumeRecord() const = 0;
    // The maker's drives with their volume records.
    virtual DeviceDictionaryPtr kvDeviceDict() const = 0;

    // Progress of the backup screen (message state 0) and the current screen's indeterminate animation.
    virtual void animateProgressIndeterminateProgress() = 0;
    virtual void deanimateProgressIndeterminateProgress() = 0;
    virtual void hideProgBarForState(int state) = 0;
    virtual void hideProgTextForState(int state) = 0;

    // The UI kit's dialog in `state`, run modally; the button that ended it (1 or 2).
    virtual int runDialog(int state) = 0;

    // The pause/run control: the pressed segment (0 pause, 1 run), setting both segments' states
    // (2 pressed, 0x20 normal) and selecting a segment again.
    virtual int pressedPauseSegment() const = 0;
    virtual void setPauseSegmentStates(int pauseSegment, int runSegment) = 0;
    virtual void selectPauseSegment(int segment) = 0;
    // The disabled flag of the Apply and Revert buttons.
    virtual void setApplyRevertDisabled(bool disabled) = 0;
    // Opens the advanced view (the category table) when it is closed.
    virtual void openAdvancedView() = 0;

    // The category table: whether its choices match the plans' stored preferences; storing its
    // choices into the plans; setting it from them; whether it matches the registered plans (1).
    virtual bool tableIsSyncedWithPauseState() = 0;
    virtual void syncPauseStateWithTable() = 0;
    virtual void syncTableWithPreferredPauseState() = 0;
    virtual int tableInSyncWithPlans() = 0;

    // The first-run backup screen answers its backup location (mount path, first path part);
    // every other window an empty list.
    virtual QStringList selectBackupLocation() { return {}; }
    virtual bool isFirstRunBackupScreen() const { return false; }

    // ---- the source tally and the backup state display ----
    // The selected tab (0 Home, 1 Backup, 2 Retrieve, 3 Settings) and screen (a ScreenState).
    virtual int selectedTabIndex() const { return 0; }
    virtual int selectedScreen() const { return 0; }
    // The guidance text, shown with a text, or hidden.
    virtual void showGuidanceText(const QString &text) { (void)text; }
    virtual void hideGuidanceText() {}
    // The help window's flow tag (the UI kit's help window, through the application's Util).
    virtual void setHelpFlowTag(const QString &tag) { (void)tag; }
    // A message state's progress: the indeterminate indicator shown, the progress text shown with
    // a text, the determinate bar shown with a value from 0 to 1 (hidden with hideProgBarForState
    // and hideProgTextForState).
    virtual void showIndeterminateProgressForState(int state) { (void)state; }
    virtual void showProgTextForState(int state, const QString &text) { (void)state, (void)text; }
    virtual void showProgBarForState(int state, double value) { (void)state, (void)value; }
    // Whether files are being copied to the destination.
    virtual void setFileTransferFlag(bool transferring) { (void)transferring; }
    // The advanced backup view's category table reads the tally's sizes again.
    virtual void updateDirectoryViewTallyValues() {}
    // The window's own end of a tally, after the engine client's (finishTally): its guidance, help
    // tag and gauges for the screen it shows.
    virtual void tallyDidFinish() {}
    // The side panels beside the gauges (source, destination); null when the window has none.
    virtual GaugeSideDetailController *sourceSideDetail() const { return nullptr; }
    virtual GaugeSideDetailController *destinationSideDetail() const { return nullptr; }
    // The drive inventory's gauges: the visible source gauge of the target volume's item, the
    // target's destination gauge, the destination gauge of a volume name, and a gauge's partner
    // across the strip; null when there is none.
    virtual GaugeView *targetItemVisibleSourceGauge() const { return nullptr; }
    virtual GaugeView *targetDestinationGauge() const { return nullptr; }
    virtual GaugeView *destinationGaugeOfVolume(const QString &volume) const { (void)volume; return nullptr; }
    virtual GaugeView *associatedGaugeView(const GaugeView *gauge) const { (void)gauge; return nullptr; }
};

} // namespace hvapp
