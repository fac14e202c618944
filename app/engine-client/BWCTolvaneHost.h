#pragma once

#include "app/drives/inventory/DeviceDictionary.h"
#include "app/drives/strip/DriveRecord.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace hvapp {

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
};

} // namespace hvapp
