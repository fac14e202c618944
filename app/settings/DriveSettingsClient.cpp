#include "app/settings/DriveSettingsClient.h"

#include "app/drives/client/KVInfoController.h"

namespace hvapp {

namespace {

// No client: the request did not reach the service, which the error dictionary must not hide.
int noConnection(QVariantMap &error)
{
    for (const char *key : {"SCSIStatus", "SCSISenseKey", "SCSIASC", "SCSIASCQ"})
        error.insert(QString::fromLatin1(key), 0xFF);
    return -1;
}

class ProcessClient final : public DriveSettingsClient {
public:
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
    int setCDDeviceState(const QString &serial, int state, QVariantMap &error) override
    {
        KVInfoController *c = KVInfoController::shared();
        return c ? c->ConfigSetCDDeviceStateforBSDName(serial, state, error) : noConnection(error);
    }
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
    bool driveAttached(const QString &serial) override
    {
        KVInfoController *c = KVInfoController::shared();
        QVariantMap drives;
        return c && c->GetAttachedDiskInfoSerialNumber(drives) == 0 && drives.contains(serial);
    }
};

} // namespace

std::unique_ptr<DriveSettingsClient> makeProcessDriveSettingsClient() { return std::make_unique<ProcessClient>(); }

} // namespace hvapp
