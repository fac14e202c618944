#pragma once

#include "engine/model/base/TLInfoObject.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/security/TLPasswordKeyDerivation.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QVariant>
#include <QVariantList>

#include <optional>

class TLDeviceFileManagement;

// Dictionary keys (also the keyed coder's keys), in coder order. The key derivation of the
// plan's password goes under TLPASSWORD_KEYDERIVATION ("PasswordKeyDerivation"), after
// "Password".
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_NAME{"Name"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_CREATIONDATE{"CreationDate"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_DEVICEINFO{"DeviceInfo"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS{"InclusionFilters"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS{"ExclusionFilters"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_LASTUPDATETIME{"LastUpdateTime"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT{"StoredFilesCount"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES{"StoredFilesBytes"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONCOUNT{"StoredFilesNoVersionCount"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONBYTES{"StoredFilesNoVersionBytes"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_PASSWORD{"Password"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_PRODUCTVERSION{"ProductVersion"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION{"ProductCompatibilityVersion"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH{"MaxFilenameLength"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS{"InvalidFilenameCharacters"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS{"RenamingMappings"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_SNAPSHOTS{"Snapshots"};
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_OTHERINFO{"OtherInfo"};
// Whether the destination folds the case of names, measured with the file-name limits; last in
// the coder order, so that earlier sequential forms keep their positions.
inline constexpr QLatin1StringView PERSISTENTBACKUPPLANINFO_CASEINSENSITIVEFILENAMES{"CaseInsensitiveFilenames"};

// The plan-settings file ".TolvaneBackupPlanSettings.plist" that every plan keeps at the root
// of its folder on the destination: a copy of the plan's definition and latest statistics, so
// that a destination can be recognised and reattached by another installation or after the
// catalogue is lost. The daemon fills one from its plan and stores it whenever the plan's
// persistent state changes; its destination query and the mounted-volume device load them.
//
// The file is an XML property list holding the dictionary form. password holds the verifier
// of the plan's key (TLPasswordUtils::passwordVerifier), never the password or the key, and
// passwordKeyDerivation how the key is derived (neither is secret). The device dictionary's
// credentials never reach the file: store() writes TLDeviceDictionary::storedForm() (each
// credential moved to the engine's keychain first), toDictionary(false) leaves them out
// without touching the keychain, and load() does not put them back. The coder form, which
// crosses processes on this machine only, keeps them. The identifier is neither written to
// nor read from the file or the dictionary form.
//
// Forms: object fields as they are, left out when empty (the four counters are number
// objects that keep their kind; their accessors answer an unsigned 32- or 64-bit zero when
// unset); "ProductCompatibilityVersion" always, unsigned 32-bit; "MaxFilenameLength" always,
// as an unsigned 32-bit number holding the field's 32-bit pattern (-2, "not determined", is
// 4294967294), read back as signed; "PasswordKeyDerivation" only when valid;
// "CaseInsensitiveFilenames" (a boolean) only once known. Masked
// (toDictionary(true), description()): "DeviceInfo" as TLDeviceDictionary::masked() gives it
// and "Password" always the bytes of "****", with or without a password.
//
// Reading a dictionary (also what load() does with the file): a value of the wrong kind reads
// as a missing key. A missing "Name", "CreationDate", "DeviceInfo", "LastUpdateTime", counter,
// "Password", "PasswordKeyDerivation", "ProductVersion", "ProductCompatibilityVersion" or
// "OtherInfo" empties its field; a missing "MaxFilenameLength" gives -2; a missing
// "CaseInsensitiveFilenames" (settings written before it was kept) makes case folding unknown,
// which reads as not folding; missing filter
// lists, "InvalidFilenameCharacters", "RenamingMappings" and "Snapshots" leave their fields as
// they were. Filters are rebuilt as TLBackupPlanInfo rebuilds them (unknown classes skipped;
// a filter dictionary that breaks its class's contract raises TLException from the
// dictionary constructor, and makes load() answer false).
//
// A value type; copy() carries every field but not the identifier (the renaming map copied,
// the filters shared). Not thread-safe: one object per thread, copies for the others; load()
// and store() may run on any thread (the file manager and the keychain are thread-safe).
class TLPersistentBackupPlanInfo : public TLInfoObject {
public:
    static constexpr qint32 kMaxFilenameLengthNotDetermined = -2;

    // Every field empty, maxFilenameLength -2.
    TLPersistentBackupPlanInfo();
    // Raises TLException when a filter dictionary breaks its class's contract.
    explicit TLPersistentBackupPlanInfo(const QVariantMap &dictionary);
    explicit TLPersistentBackupPlanInfo(TLCoder &coder);

    static TLPersistentBackupPlanInfo persistentBackupPlanInfo() { return TLPersistentBackupPlanInfo(); }
    static TLPersistentBackupPlanInfo persistentBackupPlanInfoWithDictionary(const QVariantMap &dictionary)
    {
        return TLPersistentBackupPlanInfo(dictionary);
    }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    // Copies name, both filter lists, device dictionary, creation date, password, its key
    // derivation, product version, product compatibility version and other settings into the
    // definition; its identifier, owner and flags are left as they are.
    void setInBackupPlanInfo(TLBackupPlanInfo &backupPlanInfo) const;

    // Reads the plan-settings file of the folder `path` ("/" being the file manager's root).
    // Answers false, logs why and leaves the object unchanged when the file cannot be read,
    // is not a property-list dictionary or holds a filter that cannot be rebuilt.
    bool load(const TLDeviceFileManagement &fileManager, const QString &path);
    // Writes the plan-settings file into the folder `path`, replacing any earlier one. Answers
    // false and logs why when the content cannot be serialised or written. Never raises.
    bool store(TLDeviceFileManagement &fileManager, const QString &path) const;

    const QString &name() const { return _name; }
    const TLBackupFilterList &inclusionFilters() const { return _inclusionFilters; }
    const TLBackupFilterList &exclusionFilters() const { return _exclusionFilters; }
    const QDateTime &creationDate() const { return _creationDate; }
    const QVariantMap &deviceInfo() const { return _deviceInfo; }
    const QDateTime &lastUpdateTime() const { return _lastUpdateTime; }
    QVariant storedFilesCount() const { return orZero32(_storedFilesCount); }
    QVariant storedFilesBytes() const { return orZero64(_storedFilesBytes); }
    QVariant storedFilesNoVersionCount() const { return orZero32(_storedFilesNoVersionCount); }
    QVariant storedFilesNoVersionBytes() const { return orZero64(_storedFilesNoVersionBytes); }
    const QByteArray &password() const { return _password; }
    const TLPasswordKeyDerivation &passwordKeyDerivation() const { return _passwordKeyDerivation; }
    const QString &productVersion() const { return _productVersion; }
    quint32 productCompatibilityVersion() const { return _productCompatibilityVersion; }
    qint32 maxFileNameLength() const { return _maxFilenameLength; }
    const QString &invalidFilenameCharacters() const { return _invalidFilenameCharacters; }
    const QVariantMap &renamingMappings() const { return _renamingMappings; }
    // Whether the destination folds case; false while unknown.
    bool caseInsensitiveFilenames() const { return _caseInsensitiveFilenames.value_or(false); }
    bool caseInsensitiveFilenamesKnown() const { return _caseInsensitiveFilenames.has_value(); }
    const QVariantList &snapshots() const { return _snapshots; }
    const QVariantMap &otherInfo() const { return _otherInfo; }

    void setName(const QString &name) { _name = name; }
    // Null elements are dropped.
    void setInclusionFilters(const TLBackupFilterList &filters);
    void setExclusionFilters(const TLBackupFilterList &filters);
    // Dates are kept in UTC; an invalid date clears the field.
    void setCreationDate(const QDateTime &date) { _creationDate = utc(date); }
    void setDeviceInfo(const QVariantMap &deviceInfo) { _deviceInfo = deviceInfo; }
    void setLastUpdateTime(const QDateTime &date) { _lastUpdateTime = utc(date); }
    // The counters take a number (of any kind) or an invalid QVariant to clear the field; any
    // other value raises kTLInvalidParameterException.
    void setStoredFilesCount(const QVariant &number);
    void setStoredFilesBytes(const QVariant &number);
    void setStoredFilesNoVersionCount(const QVariant &number);
    void setStoredFilesNoVersionBytes(const QVariant &number);
    void setPassword(const QByteArray &verifier) { _password = verifier; }
    void setPasswordKeyDerivation(const TLPasswordKeyDerivation &derivation) { _passwordKeyDerivation = derivation; }
    void setProductVersion(const QString &version) { _productVersion = version; }
    void setProductCompatibilityVersion(quint32 version) { _productCompatibilityVersion = version; }
    void setMaxFilenameLength(qint32 length) { _maxFilenameLength = length; }
    void setInvalidFilenameCharacters(const QString &characters) { _invalidFilenameCharacters = characters; }
    void setRenamingMappings(const QVariantMap &mappings) { _renamingMappings = mappings; }
    void setCaseInsensitiveFilenames(bool folds) { _caseInsensitiveFilenames = folds; }
    void setSnapshots(const QVariantList &snapshots) { _snapshots = snapshots; }
    void setOtherInfo(const QVariantMap &otherInfo) { _otherInfo = otherInfo; }

private:
    enum class DeviceForm { WithoutCredentials, Masked, Stored };

    static QVariant orZero32(const QVariant &number) { return number.isValid() ? number : QVariant(0u); }
    static QVariant orZero64(const QVariant &number) { return number.isValid() ? number : QVariant(qulonglong(0)); }
    static QDateTime utc(const QDateTime &date) { return date.isValid() ? date.toUTC() : QDateTime(); }

    // Fills the fields from a dictionary form (see the class comment).
    void setupWithDictionary(const QVariantMap &dictionary);
    // The dictionary form without the identifier, with the device dictionary as `deviceForm`
    // says and "Password" masked when `mask`.
    QVariantMap dictionaryForm(bool mask, DeviceForm deviceForm) const;

    QString _name;
    TLBackupFilterList _inclusionFilters;
    TLBackupFilterList _exclusionFilters;
    QDateTime _creationDate;   // UTC
    QVariantMap _deviceInfo;
    QDateTime _lastUpdateTime; // UTC
    // Number objects; invalid when unset.
    QVariant _storedFilesCount;
    QVariant _storedFilesBytes;
    QVariant _storedFilesNoVersionCount;  // earlier versions not counted
    QVariant _storedFilesNoVersionBytes;
    QByteArray _password;                 // the verifier of the plan's key
    TLPasswordKeyDerivation _passwordKeyDerivation;
    QString _productVersion;
    quint32 _productCompatibilityVersion = 0;
    qint32 _maxFilenameLength = kMaxFilenameLengthNotDetermined;
    QString _invalidFilenameCharacters;
    QVariantMap _renamingMappings; // source path -> name used at the destination
    std::optional<bool> _caseInsensitiveFilenames; // nullopt: unknown
    QVariantList _snapshots;       // snapshot dates, at most one per calendar day
    QVariantMap _otherInfo;
};

Q_DECLARE_METATYPE(TLPersistentBackupPlanInfo)
