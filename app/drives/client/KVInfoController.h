#pragma once

#include "app/drives/client/DriveKey.h"
#include "app/drives/client/HandyStoreBlock.h"
#include "app/drives/client/KVInfoConnection.h"
#include "uikit/PasswordHintSource.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>

// The application's client of the drive service: its connection (KVInfoConnection) and every
// drive operation made on it. A drive is named by its whole-disk name or its serial number.
//
// Each operation is one exchange (or the sequence it says) and answers by one of three rules:
// - A: 0 on success; -1 when the exchange failed or the drive's status is not 0. Outputs are set
//   only on success.
// - B (block store): the exchange's errno when it failed; -1 when the reply's result word is not
//   0; 0 otherwise. A read hands its block over only on 0.
// - C: the exchange's result only (0 when it worked, even if the drive refused); the drive's answer
//   is in the error dictionary.
// The error dictionary gets "SCSIStatus", "SCSISenseKey", "SCSIASC" and "SCSIASCQ" from the reply,
// or 0xFF in all four and "ExchangeError" when the exchange failed, so it never reads as success.
// A failure logs "SCSI Error during <operation>" with the result and the four bytes.
//
// Passwords never leave this object: only their keys are sent, and a request that carried a key is
// wiped once sent. Neither a password nor a key is logged.
//
// Made on the main thread (the event connection is read there); operations may run on any thread,
// each exchange under the connection's lock. A setter's read and write are two exchanges.
class KVInfoController final : public hvui::PasswordHintSource {
public:
    // A client with both connections open and subscribed; none ("server is not up" logged) while
    // the service cannot be reached.
    static std::unique_ptr<KVInfoController> create();
    // The process's client: made on the first call on the main thread and kept for the life of the
    // process. None while the service cannot be reached (nothing is kept; the next call tries
    // again), and none on another thread before it was made. Callers take none as a failed
    // exchange, never as 0.
    static KVInfoController *shared();

    KVInfoController(const KVInfoController &) = delete;
    KVInfoController &operator=(const KVInfoController &) = delete;

    KVInfoConnection &connection() { return _connection; }

    // Passwords, rule A. The key comes from the password with the drive's salt and count
    // (CookPasswordforBSDName); when block 1 cannot be read, nothing is sent and the error holds
    // the read's entries.
    int SetPasswordforBSDName(const QString &bsdName, const QString &password, QVariantMap &error);   // "EARM"
    int ClearPasswordforBSDName(const QString &bsdName, const QString &password, QVariantMap &error); // "EDAR"
    int UnlockDriveforBSDName(const QString &bsdName, const QString &password, QVariantMap &error);   // "EULC"
    // "ECPW": both keys with the same salt and count.
    int ChangePasswordforBSDName(const QString &bsdName, const QString &oldPassword, const QString &newPassword,
                                 QVariantMap &error);
    // "ERSK": the caller's key-reset value; no key derived.
    int ResetDataEncryptionKeyforBSDName(const QString &bsdName, std::uint32_t key, QVariantMap &error);
    // The drive's key of userpassword in retpassword (cleared first). The salt and count are read
    // from block 1; "QZK." and 1000 are used, and written, only when the block was read and is
    // invalid or lacks either. 0, or -1 when the block could not be read: then nothing is derived
    // or written, and error holds the read's entries.
    int CookPasswordforBSDName(const QString &bsdName, const QString &userpassword, hvapp::DriveKey &retpassword,
                               QVariantMap &error);

    // Block store transfers, rule B ("HSRD", "HSWR").
    int ReadHandyStoreSecurityDataBlockforBSDName(const QString &bsdName, hvapp::HandyStoreBlock &buffer,
                                                  QVariantMap &error);
    int WriteHandyStoreSecurityDataBlockforBSDName(const QString &bsdName, const hvapp::HandyStoreBlock &buffer,
                                                   QVariantMap &error);
    int ReadHandyStoreUserDataBlockforBSDName(const QString &bsdName, hvapp::HandyStoreBlock &buffer, QVariantMap &error);
    int WriteHandyStoreUserDataBlockforBSDName(const QString &bsdName, const hvapp::HandyStoreBlock &buffer,
                                               QVariantMap &error);

    // Block store fields. A getter answers its read's result: on a failed read the salt comes back
    // empty (the count untouched), the hint and label as they were; an invalid block reads as no
    // value and answers 0. A setter keeps a valid block's other fields and replaces an invalid one
    // with a fresh block; it answers the write's result, or the read's when the read failed, and
    // then writes nothing (the block on the drive may be valid).
    int GetPasswordParametersforBSDName(const QString &bsdName, QString &salt, std::uint32_t &iterations);
    int setPasswordParametersforBSDName(const QString &bsdName, const QString &salt, std::uint32_t iterations);
    int GetPasswordHintforBSDName(const QString &bsdName, QString &hint) override;
    int setPasswordHintforBSDName(const QString &bsdName, const QString &hint);
    int getDriveLabelFromHandyStoreForBSDName(const QString &bsdName, QString &driveLabel);
    int setDriveLabelInHandyStoreforBSDName(const QString &bsdName, const QString &driveLabel);

    // Configuration. "DLBL", rule A: the ink label's first 16 positions of label1 (label2 is not sent).
    int SetDriveLabelforBSDName(const QString &bsdName, const QString &label1, const QString &label2, QVariantMap &error);
    // "SDMO" and "GDMO", rule A: 1 inverted, 0 normal.
    int SetDisplayModeforBSDName(const QString &bsdName, bool invert, QVariantMap &error);
    int GetDisplayModeforBSDName(const QString &bsdName, int &invert, QVariantMap &error);
    // "SSLT" and "GSLT", rule C, by the screens' index 0 to 5 (10, 15, 30, 45, 90 minutes, never).
    // An index outside sends 0 minutes; the getter reads 0 when the exchange failed or the drive
    // refused.
    int ConfigSetSleepTimerforBSDName(const QString &bsdName, int timer, QVariantMap &error);
    int ConfigGetSleepTimerforBSDName(const QString &bsdName, int &timer, QVariantMap &error);
    // "SCDS" (1 for any state but 0), "GCDS" and "CDDS", rule C; a getter stores the reply's byte
    // only on success.
    int ConfigSetCDDeviceStateforBSDName(const QString &bsdName, int state, QVariantMap &error);
    int ConfigGetCDDeviceStateforBSDName(const QString &bsdName, int &state, QVariantMap &error);
    int ConfigIsCDDisableSupportedforBSDName(const QString &bsdName, int &state, QVariantMap &error);

    // The attached drives' records (AttachedDiskRecord.h), stored in info under each record's
    // whole-disk name, or its serial number: a record of a key already there replaces it, and
    // nothing is removed. 0, or the errno of the failed "DSKC" or "ADSK" (info unchanged).
    int GetAttachedDiskInfo(QVariantMap &info);
    int GetAttachedDiskInfoSerialNumber(QVariantMap &info);
    // The stored copy of a listing, for the settings screens; an empty one clears it.
    void setFAttachedDiskInfo(const QVariantMap &info);
    QVariantMap fAttachedDiskInfo() const;

    // Status and diagnostics, rule C.
    // "ESTS": userInfo gets every entry of the status dictionary (DriveStatus.h) whatever the
    // outcome: from the reply, or from a zero reply with "SecurityState" -1 (not available) when
    // the exchange failed. Its failure line names the drive.
    int GetEncryptionStatusforBSDName(const QString &bsdName, QVariantMap &userInfo, QVariantMap &error);
    // "DSST", "DEST", "DABT": start the short or the extended self-test, abort the running one.
    int DiagnosticShortTestforBSDName(const QString &bsdName, QVariantMap &error);
    int DiagnosticExtendedTestforBSDName(const QString &bsdName, QVariantMap &error);
    int DiagnosticAbortTestforBSDName(const QString &bsdName, QVariantMap &error);
    // "DGSD": on success with status 0, dataDict gets "progress" (the part of the test left, in
    // tenths) and "state" (15 while a test runs) from the self-test execution status byte.
    int DiagnosticGetSmartDataforBSDName(const QString &bsdName, QVariantMap &dataDict, QVariantMap &error);
    // "DGSS": on success with status 0, logs the value and sets "SmartStatus".
    int DiagnosticGetSmartStatusforBSDName(const QString &bsdName, QVariantMap &dataDict, QVariantMap &error);
    // The self-test results log (LOG SENSE page 0x10, 404 bytes) through the pass-through: the
    // exchange's result only; the data is not kept and nothing is logged.
    int GetDiskLogSenseDataforBSDName(const QString &bsdName);

private:
    KVInfoController() = default;

    int attachedDiskInfo(QVariantMap &info, const QString &key);

    // One exchange of a request whose reply has a fixed size. The exchange's result (0 or an errno;
    // EINVAL for an empty request, which a name no request can carry gives), *word the reply's
    // result word (-1 when the exchange failed), the reply in *reply. A failed exchange or a status
    // not 0 logs the line under operation.
    int run(const char *operation, const QByteArray &request, QVariantMap &error, std::int32_t *word,
            QByteArray *reply = nullptr);
    // The same, by rule A.
    int runA(const char *operation, const QByteArray &request, QVariantMap &error, QByteArray *reply = nullptr);
    // The salt and count a derivation uses, writing the defaults when they are due. 0, or -1 when
    // block 1 could not be read.
    int keyParametersforBSDName(const QString &bsdName, hvapp::PasswordParameters &parameters, QVariantMap &error);
    // A command carrying the key of password ("EARM", "EDAR", "EULC"), rule A.
    int keyCommand(const char *operation, std::uint32_t type, const QString &bsdName, const QString &password,
                   QVariantMap &error);
    int readBlock(const char *operation, const QString &bsdName, std::uint32_t number, hvapp::HandyStoreBlock &buffer,
                  QVariantMap &error);
    int writeBlock(const char *operation, const QString &bsdName, std::uint32_t number,
                   const hvapp::HandyStoreBlock &buffer, QVariantMap &error);

    KVInfoConnection _connection;

    mutable std::mutex _attachedDiskInfoMutex;
    QVariantMap _fAttachedDiskInfo; // guarded by _attachedDiskInfoMutex
};
