/*
 * Passes the settings pages' drive requests to the process's KVInfoController and turns a missing
 * controller into a failure the pages can recognise. Every request looks the controller up afresh,
 * forwards its arguments unchanged and returns the controller's result as it is. Without a
 * controller, requests that carry an error dictionary get it marked, and the other integer
 * requests answer a bare -1. The base class's default bodies answer in the same way, so a client
 * that lacks the label and security requests looks like one without a connection.
 */
#include "app/settings/DriveSettingsClient.h"

#include "app/drives/client/KVInfoController.h"

namespace hvapp {

namespace {

// No client: the request did not reach the service, which the error dictionary must not hide.
int noConnection(QVariantMap &error)
{
    // An absent key in a QVariantMap reads as an invalid variant, whose toInt() is 0, the same as
    // a good status. With 0xFF in all four keys, a caller that looks only at SCSIStatus sees 255
    // and not 0. Insert also replaces a value already there, so a reused dictionary ends up marked
    // too.
    for (const char *key : {"SCSIStatus", "SCSISenseKey", "SCSIASC", "SCSIASCQ"})
        error.insert(QString::fromLatin1(key), 0xFF);
    return -1;
}

// Holds no controller pointer and no other state, so a controller that is null for one request and
// present for the next is picked up without making a new client.
class ProcessClient final : public DriveSettingsClient {
public:
    // Without a controller the timer is left untouched, so the caller must give it a value
    // beforehand or check the result before using it. The same holds for the output values of the
    // other getters.
    int getSleepTimer(const QString &serial, int &timer, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->ConfigGetSleepTimerforBSDName(serial, timer, error) : noConnection(error);
    }
    int setSleepTimer(const QString &serial, int timer, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->ConfigSetSleepTimerforBSDName(serial, timer, error) : noConnection(error);
    }
    int isCDDisableSupported(const QString &serial, int &state, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->ConfigIsCDDisableSupportedforBSDName(serial, state, error) : noConnection(error);
    }
    int getCDDeviceState(const QString &serial, int &state, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->ConfigGetCDDeviceStateforBSDName(serial, state, error) : noConnection(error);
    }
    // The state goes through unconverted although reading and setting use opposite senses: hiding
    // the CD means sending 0 here, after which a hidden CD reads back as 1 from getCDDeviceState.
    // A caller comparing the two must invert one of them.
    int setCDDeviceState(const QString &serial, int state, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->ConfigSetCDDeviceStateforBSDName(serial, state, error) : noConnection(error);
    }
    // There is no error dictionary to mark here, so the result is the only sign of failure.
    int getStoredLabel(const QString &serial, QString &label) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->getDriveLabelFromHandyStoreForBSDName(serial, label) : -1;
    }
    int getDisplayMode(const QString &serial, int &invert, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->GetDisplayModeforBSDName(serial, invert, error) : noConnection(error);
    }
    // Any failure counts as not attached: no controller, a list request that does not answer 0, or
    // a serial number missing from the list. A false therefore does not prove that the drive was
    // unplugged.
    bool driveAttached(const QString &serial) override
    {
        KVInfoController *c = KVInfoController::shared();
        QVariantMap drives;
        // The && order matters: the null test guards the call, and the call fills the map before
        // it is searched. The key must match exactly, including case and any surrounding spaces.
        return c && c->GetAttachedDiskInfoSerialNumber(drives) == 0 && drives.contains(serial);
    }

    // The label and security pages' requests.
    int setStoredLabel(const QString &serial, const QString &label) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->setDriveLabelInHandyStoreforBSDName(serial, label) : -1;
    }
    int setDisplayMode(const QString &serial, bool invert, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->SetDisplayModeforBSDName(serial, invert, error) : noConnection(error);
    }
    int setDriveLabel(const QString &serial, const QString &label1, const QString &label2, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->SetDriveLabelforBSDName(serial, label1, label2, error) : noConnection(error);
    }
    int setPassword(const QString &serial, const QString &password, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->SetPasswordforBSDName(serial, password, error) : noConnection(error);
    }
    // Both passwords are plain QStrings, so swapping them would still compile; the old one comes
    // first here and in the controller's call.
    int changePassword(const QString &serial, const QString &oldPassword, const QString &newPassword, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->ChangePasswordforBSDName(serial, oldPassword, newPassword, error) : noConnection(error);
    }
    int clearPassword(const QString &serial, const QString &password, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->ClearPasswordforBSDName(serial, password, error) : noConnection(error);
    }
    int unlockDrive(const QString &serial, const QString &password, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->UnlockDriveforBSDName(serial, password, error) : noConnection(error);
    }
    int setPasswordHint(const QString &serial, const QString &hint) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->setPasswordHintforBSDName(serial, hint) : -1;
    }
    int getPasswordHint(const QString &serial, QString &hint) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->GetPasswordHintforBSDName(serial, hint) : -1;
    }
};

} // namespace

// A client without the label and security requests: none of them is done.
int DriveSettingsClient::setStoredLabel(const QString &, const QString &) { return -1; }
// These defaults are virtual but not pure, so a client that implements only the pure requests can
// still be created. Marking the dictionary keeps a page that reads the status instead of the
// result from taking the request as done.
int DriveSettingsClient::setDisplayMode(const QString &, bool, QVariantMap &error) { return noConnection(error); }
int DriveSettingsClient::setDriveLabel(const QString &, const QString &, const QString &, QVariantMap &error)
{
    return noConnection(error);
}
int DriveSettingsClient::setPassword(const QString &, const QString &, QVariantMap &error) { return noConnection(error); }
int DriveSettingsClient::changePassword(const QString &, const QString &, const QString &, QVariantMap &error)
{
    return noConnection(error);
}
int DriveSettingsClient::clearPassword(const QString &, const QString &, QVariantMap &error) { return noConnection(error); }
int DriveSettingsClient::unlockDrive(const QString &, const QString &, QVariantMap &error) { return noConnection(error); }
int DriveSettingsClient::setPasswordHint(const QString &, const QString &) { return -1; }
// The hint parameter is not written, so the caller keeps whatever text it passed in.
int DriveSettingsClient::getPasswordHint(const QString &, QString &) { return -1; }

// Each call makes a separate object owned by the caller, but all of them reach the same shared
// controller. Deleting through the base pointer relies on DriveSettingsClient's virtual
// destructor.
std::unique_ptr<DriveSettingsClient> makeProcessDriveSettingsClient() { return std::make_unique<ProcessClient>(); }

} // namespace hvapp
