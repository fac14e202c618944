/*
 * Answers questions about a drive: its security state, its model and large picture, and the help
 * window made for it. The security state comes from a request to the drive client, where both the
 * result code and the error map must show success. Model index and help window start from the
 * shared inventory's target as it stands at the call. bsdNameFromVolume() instead refills that
 * inventory with a new scan and has a target chosen.
 */
#include "app/drives/inventory/Util.h"

#include "app/drives/client/DriveErrors.h"
#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/VolumeScan.h"
#include "platform/core/Logger.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/HVStaticMethods.h"

namespace hvapp {

int Util::encryptionStatusForBDSName(const QString &serialNumber)
{
    if (serialNumber.isEmpty())
        return -1;
    return encryptionStatusWithClient(KVInfoController::shared(), serialNumber);
}

int Util::encryptionStatusWithClient(KVInfoController *client, const QString &serialNumber)
{
    if (serialNumber.isEmpty() || !client)
        return -1;
    QVariantMap status;
    QVariantMap error;
    const int result = client->GetEncryptionStatusforBSDName(serialNumber, status, error);
    // A failed exchange fills the error with 0xFF, so it never reads as a status of 0.
    if (result == 0 && error.value(scsiStatusKey()).toInt() == 0 && !error.contains(exchangeErrorKey())) {
        // An answer without the key reads as -1, which is logged as unknown and returned, the same
        // value the failure path gives. States outside the five named ones, such as 3, are logged
        // too but still returned unchanged.
        const int state = status.value(QStringLiteral("SecurityState"), -1).toInt();
        if (state != 0 && state != 1 && state != 2 && state != 6 && state != 7)
            KLOG_WARN(interpretSecurityState(state));
        return state;
    }
    KLOG_ERROR(QStringLiteral("GetEncryptionStatusforBSDName error"));
    // Sense key 5 with additional code 0x74 is SCSI's security error on an illegal request; only
    // then does the qualifier choose a sound. Any other error or qualifier has just the log line
    // above and stays silent.
    if (error.value(scsiSenseKeyKey()).toInt() == 5 && error.value(scsiASCKey()).toInt() == 0x74) {
        const int qualifier = error.value(scsiASCQKey()).toInt();
        if (qualifier == 0x80) {
            KLOG_ERROR(platform::ui::MainBundle::localizedString(QStringLiteral("UNLOCK_LABEL_TOOMANYATTEMPTS")));
            platform::ui::SystemSound::play(QStringLiteral("Sosumi"));
        } else if (qualifier == 0x40 || qualifier == 0x81) {
            KLOG_ERROR(platform::ui::MainBundle::localizedString(QStringLiteral("IDS_MESSAGE_UNLOCK_FAILED")));
            platform::ui::SystemSound::play(QStringLiteral("Basso"));
        }
    }
    return -1;
}

QString Util::interpretSecurityState(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral("Security state returned as SEC_STAT_EncryptionOff: password has not been set, unlocked");
    case 1:
        return QStringLiteral("Security state returned as SEC_STAT_Locked: password has been set, locked");
    case 2:
        return QStringLiteral("Security state returned as SEC_STAT_Unlocked: password has been set, unlocked");
    case 6:
        return QStringLiteral("Security state returned as SEC_STAT_UnlocksExceeded");
    case 7:
        return QStringLiteral("Security state returned as SEC_STAT_NoDEK");
    default:
        return QStringLiteral("Security state returned as unknown");
    }
}

QString Util::bsdNameFromVolume()
{
    EcoSystemController &controller = EcoSystemController::sharedEcoSystemController();
    // Only the scan runs here, not VolumeScan::merge(), so a drive without a mounted volume has no
    // record to choose.
    controller.setInventory(VolumeScan::scan());
    controller.autoSelectTargetVolume();
    const DriveRecordPtr target = controller.fTargetVolumeDict();
    return target ? target->string(RecordKey::bsdname()) : QString();
}

} // namespace hvapp

namespace hvapp {

unsigned Util::targetDeviceProductIndex()
{
    const DriveRecordPtr target = EcoSystemController::targetVolume();
    return target ? hvui::HVStaticMethods::productIndexByPID(target->string(RecordKey::productid())) : 0u;
}

QString Util::largeDiskImageName(unsigned index, bool reversed, bool passwordSet)
{
    // Per model: the base name and which variants it has.
    struct Model {
        const char *base;
        bool hasReversed;
        bool hasLocked;
    };
    static const Model kModels[] = {
        {nullptr, false, false},                      // 0 unknown
        {"ImageDeskvaultCorva425x321", false, true},  // 1
        {"ImageDeskvaultZenthe425x321", true, true},  // 2
        {"ImageDeskvaultLumara425x321", true, true},  // 3
        {nullptr, false, false},                      // 4
        {"ImageRoamcaseCorva425x321", false, false},  // 5
        {"ImageRoamcaseZenthe425x321", false, true},  // 6
        {"ImageRoamcaseLumara425x321", true, true},   // 7
        {"ImageRoamcaseCorva425x321", false, false},  // 8
        {"ImageRoamcaseLumara425x321", true, true},   // 9
    };
    // The bound is the last row of the table; a new row needs it raised as well.
    if (index > 9)
        return {};
    const Model &model = kModels[index];
    // Rows 0 and 4 have no base name and get the generic picture, whatever the two flags say.
    if (!model.base)
        return QStringLiteral("generic-external.png");
    // Each flag counts only if the model has that variant. With both set, model 7 gives
    // "_ReversedLocked", model 1 has no reversed picture and gives "_Locked", and model 5 keeps
    // its plain name.
    const bool rev = reversed && model.hasReversed;
    // A model with a reversed picture has the reversed locked one too; one without uses its locked.
    const bool locked = passwordSet && model.hasLocked;
    QString suffix;
    if (rev && locked)
        suffix = QStringLiteral("_ReversedLocked");
    else if (rev)
        suffix = QStringLiteral("_Reversed");
    else if (locked)
        suffix = QStringLiteral("_Locked");
    return QString::fromLatin1(model.base) + suffix + QStringLiteral(".png");
}

QImage Util::largeDiskImage(const QString &name)
{
    return QImage(QStringLiteral(":/drivepictures/") + name);
}

hvui::HVHelpViewController *Util::helpViewController()
{
    // Kept for the life of the process, as the inventory is: never destroyed after the
    // application object.
    static hvui::HVHelpViewController *shared = nullptr;
    if (!shared) {
        const DriveRecordPtr target = EcoSystemController::targetVolume();
        // release() passes the window to the static pointer, which nothing deletes. Without a
        // target it is created from an empty map, and that window is kept as well.
        shared = hvui::HVHelpViewController::create(target ? target->values() : QVariantMap()).release();
    }
    return shared;
}

} // namespace hvapp
