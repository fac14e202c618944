/*
 * Picks the drive a flow works on, unlocks it through a password dialog, mounts its file systems,
 * or leads to the erase dialog when unlocking is not possible. unlockDeviceIfNeeded() is the main
 * path: it settles the target, asks for its encryption status, and branches to the password loop,
 * to presentEraseDialog() or straight back to the caller. The target record lives in the shared
 * EcoSystemController, so a method that changes it changes what targetEncryptionStatus() asks
 * about next. The picture of the drive is separate: pickDiskImage() stores the product index that
 * doInvertLabel() later draws with.
 */
#include "app/drives/flows/BWCCat_Device.h"

#include "app/drives/client/DriveErrors.h"
#include "app/drives/client/KVInfoController.h"
#include "app/drives/flows/DialogEraseSender.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/strip/EcoSystemItemView.h"
#include "platform/core/Logger.h"
#include "platform/disks/UdisksClient.h"
#include "platform/fs/Volumes.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include <QAbstractButton>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace hvapp {

using namespace RecordKey;

namespace {

QString flowText(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// A null record is not a CD, so callers may pass a target they have not tested.
bool isCDRecord(const DriveRecordPtr &record)
{
    return record && record->string(RecordKey::conformsTo()) == QStringLiteral("CD");
}

void playSound(const char *sound) { platform::ui::SystemSound::play(QString::fromLatin1(sound)); }

void redGuidance(hvui::HVFramelessDialogController &dialog, const char *key)
{
    dialog.setAttributedGuidanceText({{flowText(key), hvui::HVStaticMethods::redColor()}});
}

} // namespace

// Asks about the inventory's current target at each call, not about a record the caller holds. -1
// stands for no target or no serial number, so callers must keep it apart from the real states.
int BWCCat_Device::targetEncryptionStatus()
{
    const DriveRecordPtr target = EcoSystemController::targetVolume();
    if (!target || target->string(serial()).isEmpty())
        return -1;
    return Util::encryptionStatusWithClient(driveClient(), target->string(serial()));
}

void BWCCat_Device::reportSecurityState() const { KLOG_INFO(Util::interpretSecurityState(_fSecurityState)); }

KVInfoController *BWCCat_Device::driveClient() { return KVInfoController::shared(); }

// The picture depends on product index, inversion and whether a password is set. noFrame only
// removes a frame; passing false leaves the present style as it is.
void BWCCat_Device::showLargeImage(bool reversed, bool noFrame)
{
    const bool password = Util::passwordSet(targetEncryptionStatus());
    const QString name = Util::largeDiskImageName(_fProductIndex, reversed, password);
    if (name.isEmpty() || !_fDiskImageView)
        return; // a model beyond the table: the picture stays
    _fDiskImageView->setImageOfImageView(Util::largeDiskImage(name));
    if (QLabel *image = _fDiskImageView->imageView(); image && noFrame)
        image->setFrameStyle(QFrame::NoFrame);
}

void BWCCat_Device::pickDiskImage()
{
    const DriveRecordPtr target = EcoSystemController::targetVolume();
    if (!target)
        return;
    int invert = 0;
    QVariantMap error;
    KVInfoController *client = driveClient();
    const QString serialNumber = target->string(serial());
    // A failed request counts as the normal mode.
    if (!client || serialNumber.isEmpty() || client->GetDisplayModeforBSDName(serialNumber, invert, error) != 0)
        invert = 0;
    _fPid = target->string(productid());
    if (_fDiskImageView && _fDiskImageView->textField())
        _fDiskImageView->textField()->hide();
    // Must be set before showLargeImage(), which looks the picture up by this index.
    _fProductIndex = hvui::HVStaticMethods::productIndexByPID(_fPid);
    showLargeImage(invert != 0, true);
}

// Redraws the picture only; no display mode is sent to the drive from here. With neither a check
// box nor a sender the normal picture is shown.
void BWCCat_Device::doInvertLabel(QAbstractButton *sender)
{
    QAbstractButton *box = _invertLabelCB ? _invertLabelCB : sender;
    showLargeImage(box && box->isChecked(), false);
}

// Returns a mount point and a folder, and as a side effect may set the inventory's target. The
// order of choice is the launch drive, the present target, an unlocked volume, then the mount that
// holds the application. With the application in /media/x/App and no drive found, the last step
// gives /media/x and /media/x/App.
QStringList BWCCat_Device::selectBackupLocation()
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // A drive serves as both mount point and folder. One that is not mounted gives an empty list,
    // which callers must expect.
    const auto twice = [](const DriveRecordPtr &record) {
        const QString mountPoint = record ? record->string(mountpoint()) : QString();
        return mountPoint.isEmpty() ? QStringList() : QStringList{mountPoint, mountPoint};
    };
    if (const DriveRecordPtr launchDrive = inventory.fLaunchAssociatedDriveDict()) {
        inventory.setFTargetVolumeDict(launchDrive);
        return twice(launchDrive);
    }
    if (const DriveRecordPtr target = inventory.fTargetVolumeDict())
        return twice(target);

    const QString appFolder = hvui::HVStaticMethods::directoryContainingApp();
    const DeviceDictionaryPtr drives = inventory.fKvDeviceDict();
    const DriveRecordPtr found = drives ? drives->anyUnlockedVolume() : nullptr;
    const std::optional<platform::fs::MountEntry> mount = platform::fs::Volumes::mountForPath(appFolder);
    // A folder whose mount cannot be determined is treated as lying on the root file system, so
    // mount is not dereferenced further down in that case.
    const bool onRoot = !mount || mount->mountPoint == "/";
    // A drive that was found but has no mounted volume still becomes the target, while the
    // location returned is the application's.
    const bool foundHasVolume = found && found->contains(volume()) && !found->string(mountpoint()).isEmpty();
    if (onRoot) {
        if (found)
            inventory.setFTargetVolumeDict(found);
        if (foundHasVolume)
            return twice(found);
        return {QStringLiteral("/"), appFolder};
    }
    inventory.setFTargetVolumeDict(found);
    if (foundHasVolume)
        return twice(found);
    return {QFile::decodeName(mount->mountPoint), appFolder};
}

QDBusConnection BWCCat_Device::systemBus() { return QDBusConnection::systemBus(); }

// Waits without freezing the windows: painting, timers and other events go on. User input is held
// back until the loop ends, so no click can start another action meanwhile.
void BWCCat_Device::pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Acts only when there is no target and exactly one drive, so it neither replaces a choice nor
// guesses between several drives.
void BWCCat_Device::targetTheOnlyDrive(EcoSystemController &inventory)
{
    const DeviceDictionaryPtr drives = inventory.fKvDeviceDict();
    if (!inventory.fTargetVolumeDict() && drives && drives->size() == 1)
        inventory.setFTargetVolumeDict(drives->lists().first().value(0));
}

// Returns 1 when the drive was unlocked, 2 when its state asks for no unlocking, -2 when it was
// erased instead, -4 when a drive in state 0 or 2 has no volume, and -1 when the flow was stopped
// or could not run.
int BWCCat_Device::unlockDeviceIfNeeded()
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    if (inventory.fRefreshProgressIndicatorIsActive())
        return -1;
    KVInfoController *client = driveClient();
    if (!client) {
        KLOG_WARN(QStringLiteral("No drive service: no drive is unlocked"));
        return -1;
    }
    // Held until the method returns, through the dialogs and the mounting.
    const EcoSystemController::FlowGuard flow(inventory);

    // The drive and what to do with it.
    DriveRecordPtr target = inventory.unlockedAssociatedVolumeOfVCD(inventory.fTargetVolumeDict());
    if (!target)
        target = inventory.fTargetVolumeDict();
    // 99 marks a missing target, so that it is not mistaken for the -1 of a failed query and
    // selectBackupLocation() still gets its turn.
    const int firstState = target ? targetEncryptionStatus() : 99;
    if (firstState == -1)
        return -1;
    if (target && !isCDRecord(target) && (firstState == 0 || firstState == 2) && !target->contains(RecordKey::volume()))
        return -4;
    if (!target) {
        // Called for its side effect on the inventory's target; the location it returns is not
        // needed here.
        selectBackupLocation();
        target = inventory.fTargetVolumeDict();
    }
    if (targetEncryptionStatus() == 0 && (!target || !target->contains(RecordKey::volume())))
        return presentEraseDialog(4);
    if (isCDRecord(target)) {
        const QString serialNumber = target->string(RecordKey::serial());
        if (serialNumber.isEmpty()) {
            QString record;
            QDebug(&record) << target->values();
            KLOG_WARN(QStringLiteral("No serial number was returned when there should have been for target %1 ").arg(record));
            return -1;
        }
        // The CD record gives way to the volume record with the same serial number, so target has
        // to be read again afterwards.
        inventory.setFTargetVolumeDict(inventory.volumeDictWithSerialNumber(serialNumber));
    }
    target = inventory.fTargetVolumeDict();
    const int state = targetEncryptionStatus();
    setFSecurityState(state);
    // State 1 leads to the password dialog and state 6 to the erase dialog; any other value means
    // there is nothing to unlock. State 1 also implies a serial number, since
    // targetEncryptionStatus() answers -1 without one.
    if (state != 1) {
        if (state != 6)
            return 2;
        targetTheOnlyDrive(inventory);
        // Only -2 tells that the data is gone. The inventory is then told of the change and
        // selects a target anew, as the old record describes the drive before the erase.
        if (presentEraseDialog(2) != -2)
            return -1;
        inventory.volumeMounted(nullptr);
        inventory.autoSelectTargetVolume();
        return -2;
    }

    // The password dialog.
    std::unique_ptr<hvui::HVFramelessDialogController> dialog = hvui::HVFramelessDialogController::create();
    if (!dialog)
        return -1;
    const QString serialNumber = target->string(RecordKey::serial());
    dialog->setSharedController(client);
    // The serial number serves as the drive's name, here and in the client's calls.
    dialog->setFBSDName(serialNumber);
    dialog->setFDriveName(hvui::HVStaticMethods::productNameByPID(target->string(RecordKey::productid())));
    dialog->doStateChange(0);
    // The loop ends at 9. A wrong password adds 1, while sense code 74/81 adds 9 and so ends it at
    // once, whatever the count was.
    int failures = 0;
    bool locked = true;
    bool attemptsLeft = true;
    const QColor red = hvui::HVStaticMethods::redColor();
    const QColor grey = hvui::HVStaticMethods::gray70Color();
    do {
        const int button = dialog->runModal();
        const QString password = dialog->fPasswordEnterTF()->text();
        // A window closed without a button keeps the last button's value: it is no new attempt.
        const bool closed = !dialog->window()->isVisible();
        if (button == 1 && !closed) {
            dialog->window()->close();
            return -1;
        }
        if (button != 2 || closed)
            return -1;
        QVariantMap error;
        client->UnlockDriveforBSDName(serialNumber, password, error);
        // Tested before the status, because a failed exchange fills the entries with 0xFF and
        // would look like an answer from the drive. The continue goes to the loop's condition,
        // which still holds, so the dialog opens again.
        if (error.contains(exchangeErrorKey())) {
            // The service did not answer: nothing was tried on the drive, nothing is counted.
            KLOG_WARN(QStringLiteral("The unlock request did not reach the drive service"));
            redGuidance(*dialog, "IDS_MESSAGE_UNLOCK_FAILED");
            playSound("Basso");
            continue;
        }
        if (error.value(QStringLiteral("SCSIStatus")).toInt() == 0) {
            locked = false;
        } else if (error.value(QStringLiteral("SCSISenseKey")).toInt() == 5 && error.value(QStringLiteral("SCSIASC")).toInt() == 0x74) {
            // Sense key 5 with ASC 0x74 covers the password refusals, and ASCQ tells them apart:
            // 0x40 is a wrong password, 0x80 too many attempts. Another ASCQ changes nothing, and
            // the dialog returns without a count.
            switch (error.value(QStringLiteral("SCSIASCQ")).toInt()) {
            case 0x80:
                attemptsLeft = false;
                redGuidance(*dialog, "UNLOCK_LABEL_TOOMANYATTEMPTS");
                playSound("Sosumi");
                break;
            case 0x40:
                dialog->setAttributedGuidanceText({{flowText("UNLOCK_NOTIFICATION_PASSWORDINVALID"), red},
                                                   {QStringLiteral("  "), {}},
                                                   {flowText("UNLOCK_NOTIFICATION_REENTERPASSWORD"), grey}});
                dialog->setAttributedPasswordLabel({{flowText("GENERIC_LABEL_PASSWORD"), grey},
                                                    {QStringLiteral("  "), {}},
                                                    {flowText("GENERIC_ERROR_PASSWORDINVALID"), red}});
                ++failures;
                playSound("Basso");
                break;
            case 0x81:
                failures += 9;
                redGuidance(*dialog, "IDS_MESSAGE_UNLOCK_FAILED");
                playSound("Basso");
                break;
            default:
                break;
            }
        }
        // The drive's own state is asked after each answered attempt. Attempts made before this
        // dialog opened may have used up the limit, so 6 ends the loop even when failures is still
        // low.
        if (Util::encryptionStatusWithClient(client, serialNumber) == 6) {
            attemptsLeft = false;
            redGuidance(*dialog, "UNLOCK_LABEL_TOOMANYATTEMPTS");
            playSound("Sosumi");
        }
    } while (failures < 9 && locked && attemptsLeft);
    dialog->window()->close();
    // The password dialog is destroyed before the erase dialog can be created.
    dialog.reset();

    if (locked) {
        // Below 9 the loop was ended by the drive's limit, not by the count kept here.
        if (failures < 9)
            targetTheOnlyDrive(inventory);
        return presentEraseDialog(2);
    }
    inventory.setAutomaticallySelectItem(true);
    pause(2000);
    mountUnlockedDisk(*client, target, serialNumber);
    // Reports the unlocking alone: mountUnlockedDisk() logs its failures and returns nothing.
    return 1;
}

// Finds the disk's name, then mounts each file system on it that has no mount point yet. An empty
// name ends it at once.
void BWCCat_Device::mountUnlockedDisk(KVInfoController &client, const DriveRecordPtr &record, const QString &serialNumber)
{
    QString disk = record ? record->string(RecordKey::bsdname()) : QString();
    if (disk.isEmpty())
        return;
    if (disk.startsWith(QStringLiteral("Unknown"))) {
        // The disk appears only now: the service names it once it sees it.
        disk.clear();
        // The record was taken while the drive was locked and may hold only a placeholder name.
        // Each listing is searched by serial number, with a second's wait after each one that
        // gives no usable name.
        for (int listing = 0; listing < kNamingListings && disk.isEmpty(); ++listing) {
            QVariantMap drives;
            if (client.GetAttachedDiskInfoSerialNumber(drives) == 0) {
                const QString named = drives.value(serialNumber).toMap().value(QStringLiteral("deviceBSDName")).toString();
                if (!named.isEmpty() && !named.startsWith(QStringLiteral("Unknown")))
                    disk = named;
            }
            if (disk.isEmpty())
                pause(1000);
        }
        if (disk.isEmpty()) {
            KLOG_WARN(QStringLiteral("The unlocked drive %1 presented no disk: nothing is mounted").arg(serialNumber));
            return;
        }
    }
    const platform::disks::UdisksClient disks(systemBus(), platform::disks::UdisksClient::Wait::EventLoop);
    if (!disks.isAvailable()) {
        KLOG_INFO(QStringLiteral("No disk manager on the system bus: %1 is not mounted").arg(disk));
        return;
    }
    for (int run = 0; run < kMountRuns; ++run) {
        const QList<platform::disks::UdisksBlock> fileSystems = disks.fileSystemsOfDisk(disk.toUtf8());
        // An empty list counts as not mounted, so a disk whose file systems are not listed yet
        // gets another run.
        bool mounted = !fileSystems.isEmpty();
        for (const platform::disks::UdisksBlock &fileSystem : fileSystems) {
            // The list is read anew in each run. If one of two file systems fails, the next run
            // skips the mounted one and retries only the other.
            if (!fileSystem.mountPoints.isEmpty())
                continue;
            const platform::disks::UdisksResult answer = disks.mount(fileSystem.path);
            if (!answer.ok) {
                mounted = false;
                KLOG_WARN(QStringLiteral("Cannot mount %1: %2").arg(QString::fromUtf8(fileSystem.device), answer.errorText()));
            }
        }
        if (mounted)
            return;
    }
}

// Returns -2 when the data is gone and -1 otherwise. state selects what the dialog shows at first.
int BWCCat_Device::presentEraseDialog(int state)
{
    const EcoSystemController::FlowGuard flow(EcoSystemController::sharedEcoSystemController());
    std::unique_ptr<hvui::HVFramelessDialogController> dialog = hvui::HVFramelessDialogController::create();
    if (!dialog)
        return -1;
    const unsigned index = Util::targetDeviceProductIndex();
    dialog->setThisIsADeskvault(!(index == 0 || index == 5 || index == 6 || index == 7 || index == 9));
    dialog->doStateChange(state);
    // The buttons are the reverse of the password dialog's: here 1 goes ahead and 2 cancels.
    const int button = dialog->runModal();
    const bool closed = !dialog->window()->isVisible();
    if (button == 2 && !closed) {
        dialog->window()->close();
        return -1;
    }
    if (button != 1 || closed)
        return -1;
    // Both buttons are disabled before the erase starts, so it cannot be started twice. repaint()
    // draws them immediately instead of waiting for the event loop, which the erase may keep busy.
    for (hvui::GradButton *each : {dialog->fButton1(), dialog->fButton2()}) {
        each->cell()->setFDisabledFlag(true);
        each->setEnabled(false);
        each->repaint();
    }
    // Refers to the dialog and is declared after it, so it is destroyed first.
    DialogEraseSender sender(*dialog);
    const int result = doEraseDriveApply(sender);
    if (result == 0)
        return -2;
    // -102: the key was reset, so the data is gone, but no new volume was made.
    if (result == -102) {
        playSound("Basso");
        dialog->window()->close();
        return -2;
    }
    // -3 is the one failure that ends without a sound; the caller gets -1 as for the others.
    if (result != -3)
        playSound("Basso");
    dialog->window()->close();
    return -1;
}

} // namespace hvapp
