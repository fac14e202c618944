#pragma once

#include "app/drives/strip/DriveRecord.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>

class KVInfoController;
class QAbstractButton;
class TLDaemonConnection;

namespace hvui {
class HVFramelessDialogController;
}

namespace hvapp {

class BWCCat_Tolvane;
class DriveImageView;
class EcoSystemController;
class EraseSender;
class GaugeView;

// The drive part of the window controllers (BaseWindowController derives from it): the security
// state of the inventory's target drive, the unlock flow, the erase and its dialog; the target's
// large picture, which follows its model, its label display mode and whether a password is set,
// and its preview while the reversed-label box is toggled; and where backups of the target go, by
// the way the application was started. Main thread only. The flows' waits (the dialog, a pause, a
// disk manager call) run a nested event loop, and the inventory holds back its refreshes meanwhile
// (EcoSystemController::FlowGuard).
class BWCCat_Device {
public:
    virtual ~BWCCat_Device() = default;

    // The security state of the inventory's target record (EcoSystemController::targetVolume()),
    // named by its "deviceSerialNumber", as Util::encryptionStatusForBDSName answers it; -1 when
    // the target or its serial is missing (nothing sent) or there is no drive client.
    int targetEncryptionStatus();
    // Logs Util::interpretSecurityState(fSecurityState()).
    void reportSecurityState() const;

    int fSecurityState() const { return _fSecurityState; }
    void setFSecurityState(int state) { _fSecurityState = state; }

    // From the inventory's target: fPid (its "productid"), fProductIndex (its model index, 0
    // unknown) and the picture view's image (Util::largeDiskImageName: reversed when the drive's
    // label display runs inverted, a failed request counting as normal; locked when the security
    // state is 1, 2 or 6); the picture view's text is hidden and its image view gets no frame.
    // Without a target nothing changes. A model index above 9 leaves the picture as it is.
    void pickDiskImage();
    // The picture for the current fProductIndex with the reversed state from the check box (on:
    // reversed) and the security state asked again; nothing is sent to the drive, and fPid,
    // fProductIndex, the text and the frame stay.
    void doInvertLabel(QAbstractButton *sender);
    // Where the target's backups go: (mount path, first path part), or empty when there is none.
    // Started from a maker drive's virtual CD whose drive has a mounted volume: that volume's
    // mount point twice, and it becomes the target. Else with a target: its mount point twice.
    // Else from the root file system: the first unlocked maker volume becomes the target and its
    // mount point is used twice; without one, "/" and the folder that holds the application.
    // From another volume: the unlocked maker volume found (or none) becomes the target; its mount
    // point twice, else the mount point of the volume the application is on and the application's
    // folder. A record without a mount point gives no location (a path that does not exist would
    // read as a place to back up to).
    QStringList selectBackupLocation();

    QString fPid() const { return _fPid; }
    // Keeps a new id; a null one is ignored.
    void setFPid(const QString &pid)
    {
        if (!pid.isNull())
            _fPid = pid;
    }
    unsigned fProductIndex() const { return _fProductIndex; }
    DriveImageView *fDiskImageView() const { return _fDiskImageView; }
    void setFDiskImageView(DriveImageView *view) { _fDiskImageView = view; }
    QAbstractButton *invertLabelCB() const { return _invertLabelCB; }
    void setInvertLabelCB(QAbstractButton *box) { _invertLabelCB = box; }

    // The unlock flow for the inventory's target: 1 unlocked (a mount was tried), 2 nothing to
    // unlock, -1 refused, cancelled or failed (also with no drive client, before any dialog), -2
    // erased through the erase dialog, -4 a drive without password or unlocked that has no volume.
    int unlockDeviceIfNeeded();
    // The erase dialog in state 2 (too many attempts) or 4 (no partition): -1 cancelled or the
    // erase failed, -2 erased.
    int presentEraseDialog(int state);
    // The erase of the inventory's target with `sender` showing its progress: 0 erased, -3 the
    // authorisation refused, -100 no serial number or the drive not found again, -101 the disk
    // could not be unmounted or there is no disk manager, -102 the new volume could not be made,
    // any other non-zero value the key reset's result.
    int doEraseDriveApply(EraseSender &sender);
    bool eraseDriveIsUnderway() const { return _eraseDriveIsUnderway; }
    // Re-partitions the erased disk `bsdName` through udisks2: one GPT with one ext4 partition over
    // the disk, labelled after the model family (volumeNameForProductIndex), then mounted. The
    // sender shows the texts; a dialog's window is closed at the end. True when the volume was made.
    bool threadedCreateHFSVolume(EraseSender &sender, const QString &serialNumber, const QString &bsdName);
    // Whether this process may reset the target's data key: polkit's answer about this process for
    // the drive service's "com.hvkestrove.hvdmservice.reset-data-key" (the person may be asked);
    // without polkit on the bus, as the service decides: root, or the service runs as this user.
    bool preauthorizeForRight();

    // "Deskvault" for the model indexes 1 to 4, "Roamcase" for 5 to 9, "Untitled" otherwise.
    static QString volumeNameForProductIndex(unsigned index);

    // How often a mount of an unlocked disk is tried, and how long the flow waits for the
    // service to name the disk of a drive that had none while locked (one listing a second).
    static constexpr int kMountRuns = 4;
    static constexpr int kNamingListings = 10;
    // The erase's bounded waits: a locked drive's disk (one rebuild a second), the running plans'
    // pause, the file tally (one-second waits; the refresh indicator from the fifteenth on).
    static constexpr int kDiskAppearanceRebuilds = 11;
    static constexpr int kPlanPauseWaitMs = 30000;
    static constexpr int kTallyWaits = 600;
    static constexpr int kTallyIndicatorWait = 15;

protected:
    // The drive client the requests go to: the process's (KVInfoController::shared()).
    virtual KVInfoController *driveClient();
    // The bus the disk manager (udisks2) is on: the system bus.
    virtual QDBusConnection systemBus();
    // Waits `ms` milliseconds in a nested event loop that takes no user input.
    virtual void pause(int ms);

    // What the erase uses of the window (the main window and the first-run screens fill them).
    // The engine client of the window (its target's plans); none: no plan is touched.
    virtual BWCCat_Tolvane *engineClient() { return nullptr; }
    // The daemon's connection: BWCCat_Tolvane::sharedDaemonProxyConnection().
    virtual TLDaemonConnection *daemonConnection();
    // The source file tally: whether it scans, and whether its last run completed (the engine
    // client's shared tally, BWCCat_Tolvane::sharedFileTally() and tallyIsComplete()).
    virtual bool fileTallyIsScanning();
    virtual bool fileTallyIsComplete();
    // The window's backup display.
    virtual void setFileTransferFlag(bool flag) { (void)flag; }
    virtual void hideProgBarForState(int state) { (void)state; }
    virtual void hideProgTextForState(int state) { (void)state; }
    virtual GaugeView *firstSourceGauge() { return nullptr; }
    virtual void syncTableWithPreferredPauseState() {}
    virtual void doUpdateGauges() {}
    // The inventory rebuilt (Util::bsdNameFromVolume, then the merge with the service's drives).
    virtual void consolidateDriveInformation();

    // The erase's backup plans, through the engine client and the daemon: the target's plans
    // (chosen while the drive is still connected); those of them that run, paused, answered once
    // the daemon reports them paused (bounded: kPlanPauseWaitMs); resumed when the erase stops
    // before the key reset or on its refusal; removed once the key reset succeeded.
    virtual QStringList targetPlanIds();
    virtual QStringList pauseRunningPlans(const QStringList &planIds);
    virtual void resumePlans(const QStringList &planIds);
    virtual void removePlans(const QStringList &planIds);

private:
    // Mounts the file systems of the unlocked drive's disk (named by `record`, or by the service
    // once it names it) through the disk manager, kMountRuns runs at most.
    void mountUnlockedDisk(KVInfoController &client, const DriveRecordPtr &record, const QString &serialNumber);
    // The first record of the inventory's only drive becomes the target when there is none.
    static void targetTheOnlyDrive(EcoSystemController &inventory);
    // The table's picture; `noFrame` also takes the image view's frame away.
    void showLargeImage(bool reversed, bool noFrame);

    void waitForTally();
    void clearBackupDisplay();
    int unmountTargetDisk(const QString &bsdName);
    void mountDiskAgain(const QString &bsdName);

    int _fSecurityState = -1;
    bool _eraseDriveIsUnderway = false;
    QString _fPid;
    unsigned _fProductIndex = 0;
    DriveImageView *_fDiskImageView = nullptr; // the screen's
    QAbstractButton *_invertLabelCB = nullptr; // the label page's
};

} // namespace hvapp
