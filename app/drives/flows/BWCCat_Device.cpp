#include "app/drives/flows/BWCCat_Device.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/strip/EcoSystemItemView.h"
#include "platform/core/Logger.h"
#include "platform/fs/Volumes.h"
#include "uikit/HVStaticMethods.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>

namespace hvapp {

using namespace RecordKey;

int BWCCat_Device::targetEncryptionStatus()
{
    const DriveRecordPtr target = EcoSystemController::targetVolume();
    if (!target || target->string(serial()).isEmpty())
        return -1;
    return Util::encryptionStatusWithClient(driveClient(), target->string(serial()));
}

void BWCCat_Device::reportSecurityState() const { KLOG_INFO(Util::interpretSecurityState(_fSecurityState)); }

KVInfoController *BWCCat_Device::driveClient() { return KVInfoController::shared(); }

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
    _fProductIndex = hvui::HVStaticMethods::productIndexByPID(_fPid);
    showLargeImage(invert != 0, true);
}

void BWCCat_Device::doInvertLabel(QAbstractButton *sender)
{
    QAbstractButton *box = _invertLabelCB ? _invertLabelCB : sender;
    showLargeImage(box && box->isChecked(), false);
}

QStringList BWCCat_Device::selectBackupLocation()
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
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
    const bool onRoot = !mount || mount->mountPoint == "/";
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

} // namespace hvapp
