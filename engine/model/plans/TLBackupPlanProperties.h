#pragma once

#include "engine/model/base/TLInfoObject.h"
#include "engine/model/plans/TLTransferInfo.h"

#include <QDateTime>
#include <QMetaType>

#include <optional>

// Dictionary keys (also the keyed coder's keys), in key order.
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_CREATIONDATE{"CreationDate"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_LASTUPDATETIME{"LastUpdateTime"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_SCANNEDFILES{"ScannedFiles"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_STOREDFILESCOUNT{"StoredFilesCount"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_STOREDFILESBYTES{"StoredFilesBytes"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONCOUNT{"StoredFilesNoVersionCount"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONBYTES{"StoredFilesNoVersionBytes"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_PENDINGFILESCOUNT{"PendingFilesCount"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_PENDINGFILESBYTES{"PendingFilesBytes"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_DEVICEFREESPACE{"DeviceFreeSpace"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_TRANSFERINFO{"TransferInfo"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_CONNECTED{"Connected"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_BACKUPPLANERRORS{"BackupPlanErrors"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_SCANSTATE{"ScanState"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_BACKUPSTATE{"BackupState"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_PAUSESTATE{"PauseState"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_REATTACHINPROGRESS{"ReattachInProgress"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP{"IsInconsistentBackup"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_INDIVIDUALLYPAUSED{"IndividuallyPaused"};
inline constexpr QLatin1StringView BACKUPPLANPROPERTIES_DEVICEDISCONNECTEDCAUSE{"DeviceDisconnectedCause"};

// Bits of backupPlanErrors and deviceDisconnectedCause. NSTolvaneStringUtils::
// backupPlanErrorsDescription() gives their English text.
enum TLBackupPlanError : quint32 {
    TLBackupPlanErrorNoSpace = 0x1,                // no space left at the destination
    TLBackupPlanErrorNoRights = 0x2,               // no rights at the destination
    TLBackupPlanErrorBackupFolderMoved = 0x4,
    TLBackupPlanErrorTooManyFailures = 0x8,
    TLBackupPlanErrorPasswordNotLoaded = 0x10,
    TLBackupPlanErrorPasswordNotStored = 0x20,
    TLBackupPlanErrorServerUnreachable = 0x80,
    TLBackupPlanErrorTooManyClients = 0x100,       // too many connected clients
    TLBackupPlanErrorTimeout = 0x200,              // operation timed out
    TLBackupPlanErrorSettingsFileNotFound = 0x400, // plan-settings file not found
    // A source folder of the plan is missing (not there, or its file system not mounted): its
    // backup is kept as it is until it comes back. Not a destination error: the connection
    // neither sets it nor disconnects for it.
    TLBackupPlanErrorSourceFolderMissing = 0x800,
};

// The live state of one backup plan: counters, free space at the destination, the current
// transfer, connection and error state, and the scan, backup and pause states. The daemon
// builds one whenever it reports a plan's state; clients get it by copy, or rebuild it from
// the dictionary form in the properties-changed notification; the catalogue carries a plan's
// statistics row in it. The identifier is not used.
//
// States as the daemon sets them:
//   scanState   0 no scan, 1 full scan running, 2 scan results being merged
//   backupState 0 idle or not yet backed up (also while a pause is requested or in effect,
//               and while up to date but scanning or with nothing stored), 1 files being
//               transferred (also up to date with files pending), 2 up to date
//   pauseState  0 running, 1 pause requested, 2 paused
//
// Forms, in key order after the identifier: counts, states and error bits as unsigned 32-bit
// numbers, byte counts and free space as unsigned 64-bit numbers, deviceDisconnectedCause as
// a signed 32-bit number, dates as dates (left out when unset), the transfer record as its
// dictionary (its own coder form in a coder; left out when there is none), "Connected" as a
// boolean. "ReattachInProgress" is an unsigned 0 or 1 in every form; "IsInconsistentBackup"
// and "IndividuallyPaused" are booleans, but unsigned 0 or 1 under a keyed coder, which is
// what peers expect. Readers take every boolean with a test for non-zero, so either kind
// reads the same. Nothing is masked.
//
// Reading the dictionary form always leaves a transfer record, an empty one when the key is
// missing; a new object and a coder form without one have none.
//
// A value type: copy() and the C++ copy carry the identifier and every field, the transfer
// record included (copied, not shared). Not thread-safe: one object per thread, copies for
// the others.
class TLBackupPlanProperties : public TLInfoObject {
public:
    // Every field 0, false or empty; no transfer record.
    TLBackupPlanProperties();
    explicit TLBackupPlanProperties(const QVariantMap &dictionary);
    explicit TLBackupPlanProperties(TLCoder &coder);

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    QDateTime creationDate() const { return _creationDate; }
    QDateTime lastUpdateTime() const { return _lastUpdateTime; }
    quint32 scannedFiles() const { return _scannedFiles; }
    quint32 pendingFilesCount() const { return _pendingFilesCount; }
    quint64 pendingFilesBytes() const { return _pendingFilesBytes; }
    quint32 storedFilesCount() const { return _storedFilesCount; }
    quint64 storedFilesBytes() const { return _storedFilesBytes; }
    quint32 storedFilesNoVersionCount() const { return _storedFilesNoVersionCount; }
    quint64 storedFilesNoVersionBytes() const { return _storedFilesNoVersionBytes; }
    quint64 deviceFreeSpace() const { return _deviceFreeSpace; }
    quint32 scanState() const { return _scanState; }
    quint32 backupState() const { return _backupState; }
    quint32 pauseState() const { return _pauseState; }
    // The transfer record, when the object holds one.
    const std::optional<TLTransferInfo> &transferInfo() const { return _transferInfo; }
    bool connected() const { return _connected; }
    quint32 backupPlanErrors() const { return _backupPlanErrors; }
    bool reattachInProgress() const { return _reattachInProgress; }
    bool isInconsistentBackup() const { return _isInconsistentBackup; }
    bool individuallyPaused() const { return _individuallyPaused; }
    qint32 deviceDisconnectedCause() const { return _deviceDisconnectedCause; }

    void setCreationDate(const QDateTime &date) { _creationDate = utc(date); }
    void setLastUpdateTime(const QDateTime &date) { _lastUpdateTime = utc(date); }
    void setScannedFiles(quint32 count) { _scannedFiles = count; }
    void setPendingFilesCount(quint32 count) { _pendingFilesCount = count; }
    void setPendingFilesBytes(quint64 bytes) { _pendingFilesBytes = bytes; }
    void setStoredFilesCount(quint32 count) { _storedFilesCount = count; }
    void setStoredFilesBytes(quint64 bytes) { _storedFilesBytes = bytes; }
    void setStoredFilesNoVersionCount(quint32 count) { _storedFilesNoVersionCount = count; }
    void setStoredFilesNoVersionBytes(quint64 bytes) { _storedFilesNoVersionBytes = bytes; }
    void setDeviceFreeSpace(quint64 bytes) { _deviceFreeSpace = bytes; }
    void setScanState(quint32 state) { _scanState = state; }
    void setBackupState(quint32 state) { _backupState = state; }
    void setPauseState(quint32 state) { _pauseState = state; }
    void setTransferInfo(const std::optional<TLTransferInfo> &info) { _transferInfo = info; }
    void setConnected(bool connected) { _connected = connected; }
    void setBackupPlanErrors(quint32 errors) { _backupPlanErrors = errors; }
    void setReattachInProgress(bool inProgress) { _reattachInProgress = inProgress; }
    void setIsInconsistentBackup(bool inconsistent) { _isInconsistentBackup = inconsistent; }
    void setIndividuallyPaused(bool paused) { _individuallyPaused = paused; }
    void setDeviceDisconnectedCause(qint32 errors) { _deviceDisconnectedCause = errors; }

private:
    static QDateTime utc(const QDateTime &date) { return date.isValid() ? date.toUTC() : QDateTime(); }

    QDateTime _creationDate;   // UTC
    QDateTime _lastUpdateTime; // UTC
    quint32 _scannedFiles = 0;
    quint32 _pendingFilesCount = 0; // failed files not counted
    quint64 _pendingFilesBytes = 0;
    quint32 _storedFilesCount = 0;
    quint64 _storedFilesBytes = 0;
    quint32 _storedFilesNoVersionCount = 0; // earlier versions not counted
    quint64 _storedFilesNoVersionBytes = 0;
    quint64 _deviceFreeSpace = 0;
    quint32 _scanState = 0;
    quint32 _backupState = 0;
    quint32 _pauseState = 0;
    std::optional<TLTransferInfo> _transferInfo;
    bool _connected = false;
    quint32 _backupPlanErrors = 0;
    bool _reattachInProgress = false;
    bool _isInconsistentBackup = false;
    bool _individuallyPaused = false;
    qint32 _deviceDisconnectedCause = 0; // error bits at the last disconnection
};

Q_DECLARE_METATYPE(TLBackupPlanProperties)
