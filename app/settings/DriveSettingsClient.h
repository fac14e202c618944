#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

namespace hvapp {

// The drive requests of the drive settings pages, each naming the drive by its serial number and
// filling the fresh error dictionary it is given ("SCSIStatus", "SCSISenseKey", "SCSIASC",
// "SCSIASCQ"). The answers are the drive client's (KVInfoController): 0 once a reply was read,
// -1 without a connection to the service, another non-zero value when the exchange failed.
class DriveSettingsClient {
public:
    virtual ~DriveSettingsClient() = default;
    // The sleep timer by the menu's index 0 to 5 (10, 15, 30, 45, 90 minutes, never).
    virtual int getSleepTimer(const QString &serial, int &timer, QVariantMap &error) = 0;
    virtual int setSleepTimer(const QString &serial, int timer, QVariantMap &error) = 0;
    // Whether the drive can hide its virtual CD (non-zero state); its state (1 hidden, 0 shown);
    // the change (1 shows it, 0 hides it).
    virtual int isCDDisableSupported(const QString &serial, int &state, QVariantMap &error) = 0;
    virtual int getCDDeviceState(const QString &serial, int &state, QVariantMap &error) = 0;
    virtual int setCDDeviceState(const QString &serial, int state, QVariantMap &error) = 0;
    // The label kept in the drive's block store (left as it was when it cannot be read), and the
    // label display's invert flag.
    virtual int getStoredLabel(const QString &serial, QString &label) = 0;
    virtual int getDisplayMode(const QString &serial, int &invert, QVariantMap &error) = 0;
    // Whether the service still lists the drive among the attached ones. The service answers a
    // setting for a drive it no longer knows with zeros, which reads as accepted.
    virtual bool driveAttached(const QString &serial) = 0;

    // The label and security pages' requests. A client without them answers -1 with the error
    // dictionary marked, so nothing reads as done. Passwords go nowhere but to the drive client.
    // The label into the block store (its result only), the display mode, the display's label.
    virtual int setStoredLabel(const QString &serial, const QString &label);
    virtual int setDisplayMode(const QString &serial, bool invert, QVariantMap &error);
    virtual int setDriveLabel(const QString &serial, const QString &label1, const QString &label2, QVariantMap &error);
    virtual int setPassword(const QString &serial, const QString &password, QVariantMap &error);
    virtual int changePassword(const QString &serial, const QString &oldPassword, const QString &newPassword,
                               QVariantMap &error);
    virtual int clearPassword(const QString &serial, const QString &password, QVariantMap &error);
    virtual int unlockDrive(const QString &serial, const QString &password, QVariantMap &error);
    // The hint in the block store (its result only); the stored hint (left as it was on failure).
    virtual int setPasswordHint(const QString &serial, const QString &hint);
    virtual int getPasswordHint(const QString &serial, QString &hint);
};

// The process's drive client (KVInfoController::shared()) as the pages' client: every request
// answers -1, with the error dictionary marked, while the service cannot be reached.
std::unique_ptr<DriveSettingsClient> makeProcessDriveSettingsClient();

} // namespace hvapp
