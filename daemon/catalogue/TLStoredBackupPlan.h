#pragma once

#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/security/TLPasswordKeyDerivation.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class TLGenericDevice;

// What the master database keeps of one backup plan: its definition and the few state bits that
// must survive a daemon restart. The daemon builds its live plan objects from these records at
// start-up and hands records back whenever it stores or updates plans; the catalogue library
// never sees the live plans (they link this library, not the other way round).
//
// Fields: the plan identifier, its name, the owner's user and group ids, the destination device
// and its device dictionary, the ordered inclusion and exclusion filters, the creation date, the
// needs-reattach flag, the password verifier ("hashedPassword": the verifier of the plan's key,
// never the password or the key; empty when the plan has no password) with the key-derivation
// record needed to derive the key again (invalid when the plan has no password), the four state
// bits needs-full-scan, inconsistent-backup, paused-by-request and stored-counters-hold-rebuilt-files,
// and further plan state (otherInfo, absent when the plan has none).
//
// A plain value: copies share the device and the filter objects (the pointers are copied, not
// the objects), everything else is copied. A new record has the current time as its creation
// date and every other field empty, zero or false. Not thread-safe: one thread per record.
class TLStoredBackupPlan {
public:
    TLStoredBackupPlan();

    const QString &id() const { return _id; }
    void setId(const QString &id) { _id = id; }
    const QString &name() const { return _name; }
    void setName(const QString &name) { _name = name; }
    quint32 uid() const { return _uid; }
    void setUID(quint32 uid) { _uid = uid; }
    quint32 gid() const { return _gid; }
    void setGID(quint32 gid) { _gid = gid; }

    // The destination device; may be null in a record the daemon has not given one.
    const std::shared_ptr<TLGenericDevice> &device() const { return _device; }
    void setDevice(std::shared_ptr<TLGenericDevice> device) { _device = std::move(device); }
    const QVariantMap &deviceInfo() const { return _deviceInfo; }
    void setDeviceInfo(const QVariantMap &deviceInfo) { _deviceInfo = deviceInfo; }

    const TLBackupFilterList &inclusionFilters() const { return _inclusionFilters; }
    void setInclusionFilters(TLBackupFilterList filters) { _inclusionFilters = std::move(filters); }
    const TLBackupFilterList &exclusionFilters() const { return _exclusionFilters; }
    void setExclusionFilters(TLBackupFilterList filters) { _exclusionFilters = std::move(filters); }

    // In UTC; null when unknown.
    const QDateTime &creationDate() const { return _creationDate; }
    void setCreationDate(const QDateTime &date) { _creationDate = date; }
    bool needsReattach() const { return _needsReattach; }
    void setNeedsReattach(bool needsReattach) { _needsReattach = needsReattach; }

    const QByteArray &hashedPassword() const { return _hashedPassword; }
    void setHashedPassword(const QByteArray &verifier) { _hashedPassword = verifier; }
    const TLPasswordKeyDerivation &passwordKeyDerivation() const { return _passwordKeyDerivation; }
    void setPasswordKeyDerivation(const TLPasswordKeyDerivation &derivation) { _passwordKeyDerivation = derivation; }

    bool needsFullScan() const { return _needsFullScan; }
    void setNeedsFullScan(bool needsFullScan) { _needsFullScan = needsFullScan; }
    bool isInconsistentBackup() const { return _isInconsistentBackup; }
    void setIsInconsistentBackup(bool inconsistent) { _isInconsistentBackup = inconsistent; }
    // The getter keeps the spelling the daemon's plan objects use.
    bool pausedByRequst() const { return _pausedByRequest; }
    void setPausedByRequest(bool paused) { _pausedByRequest = paused; }
    // Set from a reattach's end until the run that finds the rebuilt files stored is over: the
    // stored counters hold those files already.
    bool storedCountersHoldRebuiltFiles() const { return _storedCountersHoldRebuiltFiles; }
    void setStoredCountersHoldRebuiltFiles(bool hold) { _storedCountersHoldRebuiltFiles = hold; }

    const std::optional<QVariantMap> &otherInfo() const { return _otherInfo; }
    void setOtherInfo(std::optional<QVariantMap> otherInfo) { _otherInfo = std::move(otherInfo); }

private:
    QString _id;
    QString _name;
    quint32 _uid = 0;
    quint32 _gid = 0;
    std::shared_ptr<TLGenericDevice> _device;
    QVariantMap _deviceInfo;
    TLBackupFilterList _inclusionFilters;
    TLBackupFilterList _exclusionFilters;
    QDateTime _creationDate;
    bool _needsReattach = false;
    QByteArray _hashedPassword;
    TLPasswordKeyDerivation _passwordKeyDerivation;
    bool _needsFullScan = false;
    bool _isInconsistentBackup = false;
    bool _pausedByRequest = false;
    bool _storedCountersHoldRebuiltFiles = false;
    std::optional<QVariantMap> _otherInfo;
};
