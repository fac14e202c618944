#pragma once

#include "engine/model/base/TLInfoObject.h"
#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/security/TLPasswordKeyDerivation.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QVariantList>

#include <memory>

// Dictionary keys (also the keyed coder's keys), in key order. The key derivation of the
// plan's password goes under TLPASSWORD_KEYDERIVATION ("PasswordKeyDerivation"), after
// "Password".
inline constexpr QLatin1StringView BACKUPPLANINFO_NAME{"Name"};
inline constexpr QLatin1StringView BACKUPPLANINFO_CREATIONDATE{"CreationDate"};
inline constexpr QLatin1StringView BACKUPPLANINFO_UID{"UID"};
inline constexpr QLatin1StringView BACKUPPLANINFO_GID{"GID"};
inline constexpr QLatin1StringView BACKUPPLANINFO_DEVICEINFO{"DeviceInfo"};
inline constexpr QLatin1StringView BACKUPPLANINFO_INCLUSIONFILTERS{"InclusionFilters"};
inline constexpr QLatin1StringView BACKUPPLANINFO_EXCLUSIONFILTERS{"ExclusionFilters"};
inline constexpr QLatin1StringView BACKUPPLANINFO_PASSWORD{"Password"};
inline constexpr QLatin1StringView BACKUPPLANINFO_NEEDSREATTACH{"NeedsReattach"};
inline constexpr QLatin1StringView BACKUPPLANINFO_NEEDSFULLSCAN{"NeedsFullScan"};
inline constexpr QLatin1StringView BACKUPPLANINFO_PRODUCTVERSION{"ProductVersion"};
inline constexpr QLatin1StringView BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION{"ProductCompatibilityVersion"};
inline constexpr QLatin1StringView BACKUPPLANINFO_OTHERINFO{"OtherInfo"};

// A plan's selection filters: shared and immutable, so copies of a definition share them. A
// caller that needs a filter of its own (to run a tally, to change it) takes filter->copy().
using TLBackupFilterList = QList<std::shared_ptr<const TLBackupFilter>>;

// The definition of one backup plan: what to back up (inclusion and exclusion filters), where
// to (the destination's device dictionary, see TLDeviceDictionary.h), for whom (owner uid and
// gid), under which name (also the plan's folder name at the destination), and the flags and
// versions the daemon needs to resume it. The identifier is the plan's identifier. The
// application sends one to the daemon by copy; the daemon keeps it in the master database and
// answers it back; the restore service rebuilds it from its dictionary form; a plan-settings
// file fills one (TLPersistentBackupPlanInfo::setInBackupPlanInfo).
//
// password: the plan's password when the application sends a new plan, the verifier of its
// key (TLPasswordUtils::passwordVerifier) once filled from stored data; empty for a plan
// without encryption. passwordKeyDerivation: how the key is derived from the password; an
// invalid record when the plan has none. Neither salt nor count is secret.
//
// Forms, in key order after the identifier: strings, the date and the dictionaries as they
// are, left out when empty; "UID", "GID" and "ProductCompatibilityVersion" as unsigned 32-bit
// numbers and the two flags as booleans, always written; the filter lists as the filters'
// dictionaries (their own coder forms in a coder), left out when empty; "Password" only when
// a password is set; "PasswordKeyDerivation" (its dictionary form) only when valid.
//
// Masking (toDictionary(true), description()): "DeviceInfo" as TLDeviceDictionary::masked()
// gives it (account, password, token and e-mail replaced), "Password" as the bytes of "*****";
// the filters get the flag. The object itself is never changed. The coder form masks nothing.
//
// Reading a dictionary: a value of the wrong kind reads as a missing key (empty, 0 or false).
// Each filter dictionary is rebuilt by the filters factory in stored order; an element that is
// no dictionary, or whose class is not known to this process, is skipped with a warning, as a
// group skips such children. A filter dictionary that breaks its class's contract raises what
// the class raises (TLException); so may the dictionary constructor. The identifier is read
// from "id".
//
// A value type: copy() and the C++ copy carry the identifier and every field; the device
// dictionary is copied, the filters shared. Not thread-safe: one object per thread, copies
// for the others.
class TLBackupPlanInfo : public TLInfoObject {
public:
    // Every field empty, 0 or false.
    TLBackupPlanInfo();
    // Raises TLException when a filter dictionary breaks its class's contract (see above).
    explicit TLBackupPlanInfo(const QVariantMap &dictionary);
    explicit TLBackupPlanInfo(TLCoder &coder);

    static TLBackupPlanInfo backupPlanInfo() { return TLBackupPlanInfo(); }
    static TLBackupPlanInfo backupPlanInfoWithDictionary(const QVariantMap &dictionary)
    {
        return TLBackupPlanInfo(dictionary);
    }

    // The filters rebuilt from a list of filter dictionaries, as reading a dictionary form does
    // (and as the plan-settings record does with its own lists). Raises as described above.
    static TLBackupFilterList filtersWithDictionaries(const QVariantList &dictionaries);
    // The filters as shared, read-only objects, null ones dropped.
    static TLBackupFilterList sharedFilters(std::vector<std::unique_ptr<TLBackupFilter>> filters);
    static TLBackupFilterList withoutNulls(const TLBackupFilterList &filters);

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    const QString &name() const { return _name; }
    const TLBackupFilterList &inclusionFilters() const { return _inclusionFilters; }
    const TLBackupFilterList &exclusionFilters() const { return _exclusionFilters; }
    const QDateTime &creationDate() const { return _creationDate; }
    const QVariantMap &deviceInfo() const { return _deviceInfo; }
    bool needsReattach() const { return _needsReattach; }
    bool needsFullScan() const { return _needsFullScan; }
    const QByteArray &password() const { return _password; }
    const TLPasswordKeyDerivation &passwordKeyDerivation() const { return _passwordKeyDerivation; }
    quint32 uid() const { return _uid; }
    quint32 gid() const { return _gid; }
    const QString &productVersion() const { return _productVersion; }
    quint32 productCompatibilityVersion() const { return _productCompatibilityVersion; }
    const QVariantMap &otherInfo() const { return _otherInfo; }

    void setName(const QString &name) { _name = name; }
    // Null elements are dropped.
    void setInclusionFilters(const TLBackupFilterList &filters) { _inclusionFilters = withoutNulls(filters); }
    void setExclusionFilters(const TLBackupFilterList &filters) { _exclusionFilters = withoutNulls(filters); }
    // Kept in UTC; an invalid date clears the field.
    void setCreationDate(const QDateTime &date) { _creationDate = date.isValid() ? date.toUTC() : QDateTime(); }
    void setDeviceInfo(const QVariantMap &deviceInfo) { _deviceInfo = deviceInfo; }
    void setNeedsReattach(bool needsReattach) { _needsReattach = needsReattach; }
    void setNeedsFullScan(bool needsFullScan) { _needsFullScan = needsFullScan; }
    void setPassword(const QByteArray &password) { _password = password; }
    void setPasswordKeyDerivation(const TLPasswordKeyDerivation &derivation) { _passwordKeyDerivation = derivation; }
    void setUID(quint32 uid) { _uid = uid; }
    void setGID(quint32 gid) { _gid = gid; }
    void setProductVersion(const QString &version) { _productVersion = version; }
    void setProductCompatibilityVersion(quint32 version) { _productCompatibilityVersion = version; }
    void setOtherInfo(const QVariantMap &otherInfo) { _otherInfo = otherInfo; }

private:
    QString _name;
    TLBackupFilterList _inclusionFilters;
    TLBackupFilterList _exclusionFilters;
    QDateTime _creationDate; // UTC
    QVariantMap _deviceInfo;
    bool _needsReattach = false;
    bool _needsFullScan = false;
    QByteArray _password;
    TLPasswordKeyDerivation _passwordKeyDerivation;
    quint32 _uid = 0;
    quint32 _gid = 0;
    QString _productVersion;
    quint32 _productCompatibilityVersion = 0;
    QVariantMap _otherInfo;
};

Q_DECLARE_METATYPE(TLBackupPlanInfo)
