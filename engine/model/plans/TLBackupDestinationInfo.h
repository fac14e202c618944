#pragma once

#include "engine/model/base/TLInfoObject.h"
#include "engine/model/plans/TLBackupPlanInfo.h"

#include <QList>
#include <QMetaType>
#include <QVariantList>

#include <memory>
#include <optional>

// Dictionary keys (also the keyed coder's keys), in key order.
inline constexpr QLatin1StringView BACKUPDESTINATIONINFO_DEVICEISCONNECTED{"DeviceIsConnected"};
inline constexpr QLatin1StringView BACKUPDESTINATIONINFO_BACKUPPLANS{"BackupPlans"};
inline constexpr QLatin1StringView BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL{"DiskSpaceInfoIsAvail"};
inline constexpr QLatin1StringView BACKUPDESTINATIONINFO_FREEDISKSPACE{"FreeDiskSpace"};
inline constexpr QLatin1StringView BACKUPDESTINATIONINFO_TOTALDISKSPACE{"TotalDiskSpace"};
inline constexpr QLatin1StringView BACKUPDESTINATIONINFO_PERMISSIONS{"Permissions"};

// What the daemon found at a destination before a plan is attached to it: whether it could be
// reached, its free and total space (valid when diskSpaceInfoIsAvail), the access the plan's
// owner has there as the device reports it, and the definitions of the plans already stored
// on it. Built by the daemon's destination query and returned by copy. The identifier is not
// used.
//
// The plans are plan definitions (TLBackupPlanInfo) held as shared, immutable value objects.
// "No plan list" (nullopt) and an empty list differ: only a list is written under
// "BackupPlans".
//
// Forms, in key order after the identifier: booleans as booleans, the space fields as unsigned
// 64-bit numbers, "Permissions" as a signed 32-bit number, all always written; reading, a
// missing key gives 0 or false. "BackupPlans" holds the plans' dictionaries (with the masking
// flag passed down, so each definition masks its own secrets) in a dictionary, their coder
// forms in a coder. Reading a dictionary rebuilds the definitions, in order; an element that
// is no dictionary is skipped, and a plan whose filter dictionary breaks its class's contract
// raises what TLBackupPlanInfo raises (TLException). A coder form whose plan list holds
// anything but plan-definition coder forms fails to decode.
//
// A value type; copy() carries every field, the plan objects shared, but not the
// identifier. Not thread-safe: one record per thread, copies for the others.
class TLBackupDestinationInfo : public TLInfoObject {
public:
    using PlanList = QList<std::shared_ptr<const TLBackupPlanInfo>>;

    // Not connected, no space information, no plan list, permissions 0.
    TLBackupDestinationInfo();
    explicit TLBackupDestinationInfo(const QVariantMap &dictionary);
    // Throws TLException "TLCoderException" on a malformed plan list (see above).
    explicit TLBackupDestinationInfo(TLCoder &coder);

    static TLBackupDestinationInfo backupDestinationInfo() { return TLBackupDestinationInfo(); }
    static TLBackupDestinationInfo backupDestinationInfoWithDictionary(const QVariantMap &dictionary)
    {
        return TLBackupDestinationInfo(dictionary);
    }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    bool deviceIsConnected() const { return _deviceIsConnected; }
    // The plan definitions; nullopt when the record has no plan list.
    const std::optional<PlanList> &backupPlans() const { return _backupPlans; }
    bool diskSpaceInfoIsAvail() const { return _diskSpaceInfoIsAvail; }
    quint64 freeDiskSpace() const { return _freeDiskSpace; }
    quint64 totalDiskSpace() const { return _totalDiskSpace; }
    qint32 permissions() const { return _permissions; }

    void setDeviceIsConnected(bool connected) { _deviceIsConnected = connected; }
    // Replaces the plan list; null elements are dropped.
    void setBackupPlans(const std::optional<PlanList> &plans);
    void setDiskSpaceInfoIsAvail(bool available) { _diskSpaceInfoIsAvail = available; }
    void setFreeDiskSpace(quint64 bytes) { _freeDiskSpace = bytes; }
    void setTotalDiskSpace(quint64 bytes) { _totalDiskSpace = bytes; }
    void setPermissions(qint32 permissions) { _permissions = permissions; }

private:
    bool _deviceIsConnected = false;
    std::optional<PlanList> _backupPlans;
    bool _diskSpaceInfoIsAvail = false;
    quint64 _freeDiskSpace = 0;
    quint64 _totalDiskSpace = 0;
    qint32 _permissions = 0; // bits 0x1 read, 0x2 write, 0x4 execute
};

Q_DECLARE_METATYPE(TLBackupDestinationInfo)
