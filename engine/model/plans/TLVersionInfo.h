#pragma once

#include "engine/model/base/TLInfoObject.h"
#include "engine/model/plans/TLFileMetadataInfo.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QVariant>

class TLFileItem;

// Dictionary keys (also the keyed coder's keys), in key order. Note "creationDate" for the
// version's own creation date.
inline constexpr QLatin1StringView VERSIONINFO_ORIGINALPATH{"originalPath"};
inline constexpr QLatin1StringView VERSIONINFO_CHECKSUM{"checksum"};
inline constexpr QLatin1StringView VERSIONINFO_RESFORKCHECKSUM{"resForkChecksum"};
inline constexpr QLatin1StringView VERSIONINFO_VERSIONTYPE{"versionType"};
inline constexpr QLatin1StringView VERSIONINFO_ENCRYPTED{"encrypted"};
inline constexpr QLatin1StringView VERSIONINFO_ORIGINALSIZE{"originalSize"};
inline constexpr QLatin1StringView VERSIONINFO_ACTUALSIZE{"actualSize"};
inline constexpr QLatin1StringView VERSIONINFO_RESFORKACTUALSIZE{"resForkActualSize"};
inline constexpr QLatin1StringView VERSIONINFO_RESFORKORIGINALSIZE{"resForkOriginalSize"};
inline constexpr QLatin1StringView VERSIONINFO_LASTMODIFIEDDATE{"lastModifiedDate"};
inline constexpr QLatin1StringView VERSIONINFO_CREATEDATE{"createDate"};
inline constexpr QLatin1StringView VERSIONINFO_ATTRIBUTEMODDATE{"attributeModDate"};
inline constexpr QLatin1StringView VERSIONINFO_ACCESSDATE{"accessDate"};
inline constexpr QLatin1StringView VERSIONINFO_BACKUPDATE{"backupDate"};
inline constexpr QLatin1StringView VERSIONINFO_VERSIONCREATIONDATE{"creationDate"};
inline constexpr QLatin1StringView VERSIONINFO_METADATA{"versionMetadataList"};

// One stored version of a backed-up file. The daemon keeps the versions of each file, oldest
// first, in dictionary form in the file's metadata file at the destination, sends them to
// clients, and the restore service turns a version back into a file item. The identifier
// names the version inside its file's list; whoever makes a version calls generateId().
//
// Strings and dates are objects (empty when unset); versionType (0 or 1) and encrypted (a
// boolean) are number objects, invalid when unset; the four sizes are number objects whose
// accessors answer an unsigned 64-bit zero when unset. Dates are kept in UTC. An unset field
// has no key in the dictionary or keyed coder form, except the metadata list: the dictionary
// always holds "versionMetadataList" (empty when there is none), and reading always leaves a
// list (empty when the key is missing). In the coder form the metadata travel as objects.
// Nothing is masked.
//
// Number setters take a number (of any kind) or an invalid QVariant to clear the field; any
// other value raises kTLInvalidParameterException. Reading a form takes values of each
// field's kind only.
//
// A value type; copy() carries the identifier and every field, each to its own counterpart,
// and a copy of the metadata list. Not thread-safe: one record per thread, copies for the
// others.
class TLVersionInfo : public TLInfoObject {
public:
    TLVersionInfo();
    explicit TLVersionInfo(const QVariantMap &dictionary);
    explicit TLVersionInfo(TLCoder &coder);

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    QString originalPath() const { return _originalPath; }
    QString checksum() const { return _checksum; }
    QString resForkChecksum() const { return _resForkChecksum; }
    QVariant versionType() const { return _versionType; }
    QVariant encrypted() const { return _encrypted; }
    QVariant originalSize() const { return orZero64(_originalSize); }
    QVariant actualSize() const { return orZero64(_actualSize); }
    QVariant resForkActualSize() const { return orZero64(_resForkActualSize); }
    QVariant resForkOriginalSize() const { return orZero64(_resForkOriginalSize); }
    QDateTime lastModifiedDate() const { return _lastModifiedDate; }
    QDateTime createDate() const { return _createDate; }
    QDateTime attributeModDate() const { return _attributeModDate; }
    QDateTime accessDate() const { return _accessDate; }
    QDateTime backupDate() const { return _backupDate; }
    QDateTime versionCreationDate() const { return _versionCreationDate; }
    const QList<TLFileMetadataInfo> &metadata() const { return _metadata; }

    void setOriginalPath(const QString &path) { _originalPath = path; }
    void setChecksum(const QString &checksum) { _checksum = checksum; }
    void setResForkChecksum(const QString &checksum) { _resForkChecksum = checksum; }
    void setVersionType(const QVariant &number);
    void setEncrypted(const QVariant &number);
    void setOriginalSize(const QVariant &number);
    void setActualSize(const QVariant &number);
    void setResForkActualSize(const QVariant &number);
    void setResForkOriginalSize(const QVariant &number);
    void setLastModifiedDate(const QDateTime &date) { _lastModifiedDate = utc(date); }
    void setCreateDate(const QDateTime &date) { _createDate = utc(date); }
    void setAttributeModDate(const QDateTime &date) { _attributeModDate = utc(date); }
    void setAccessDate(const QDateTime &date) { _accessDate = utc(date); }
    void setBackupDate(const QDateTime &date) { _backupDate = utc(date); }
    void setVersionCreationDate(const QDateTime &date) { _versionCreationDate = utc(date); }
    void setMetadata(const QList<TLFileMetadataInfo> &metadata) { _metadata = metadata; }

    // Fills a file item from the version, for a restore: the name is the last component of
    // originalPath and the parent id the crc_64 of the UTF-8 bytes of the rest of the path
    // (all 64 bits, as the scanner gives that folder); size and resource-fork size from
    // originalSize and resForkOriginalSize (0 when unset); the modification date as seconds
    // since 1 January 2001 (0.0 when unset). Other fields of the item are left as they are.
    void setInFileItem(TLFileItem &item) const;

private:
    static QVariant orZero64(const QVariant &number) { return number.isValid() ? number : QVariant(qulonglong(0)); }
    static QDateTime utc(const QDateTime &date) { return date.isValid() ? date.toUTC() : QDateTime(); }

    // Calls visit(key, field) for each field before the metadata list, in key order; every
    // form follows this list and then writes or reads the list.
    template <class Self, class Visit>
    static void forEachField(Self &self, Visit &&visit)
    {
        visit(VERSIONINFO_ORIGINALPATH, self._originalPath);
        visit(VERSIONINFO_CHECKSUM, self._checksum);
        visit(VERSIONINFO_RESFORKCHECKSUM, self._resForkChecksum);
        visit(VERSIONINFO_VERSIONTYPE, self._versionType);
        visit(VERSIONINFO_ENCRYPTED, self._encrypted);
        visit(VERSIONINFO_ORIGINALSIZE, self._originalSize);
        visit(VERSIONINFO_ACTUALSIZE, self._actualSize);
        visit(VERSIONINFO_RESFORKACTUALSIZE, self._resForkActualSize);
        visit(VERSIONINFO_RESFORKORIGINALSIZE, self._resForkOriginalSize);
        visit(VERSIONINFO_LASTMODIFIEDDATE, self._lastModifiedDate);
        visit(VERSIONINFO_CREATEDATE, self._createDate);
        visit(VERSIONINFO_ATTRIBUTEMODDATE, self._attributeModDate);
        visit(VERSIONINFO_ACCESSDATE, self._accessDate);
        visit(VERSIONINFO_BACKUPDATE, self._backupDate);
        visit(VERSIONINFO_VERSIONCREATIONDATE, self._versionCreationDate);
    }

    QString _originalPath;
    QString _checksum;
    QString _resForkChecksum;
    QVariant _versionType;        // number object; invalid when unset
    QVariant _encrypted;          // number object (boolean); invalid when unset
    QVariant _originalSize;       // number objects; invalid when unset
    QVariant _actualSize;
    QVariant _resForkActualSize;
    QVariant _resForkOriginalSize;
    QDateTime _lastModifiedDate;  // UTC
    QDateTime _createDate;
    QDateTime _attributeModDate;
    QDateTime _accessDate;
    QDateTime _backupDate;
    QDateTime _versionCreationDate;
    QList<TLFileMetadataInfo> _metadata; // oldest first
};

Q_DECLARE_METATYPE(TLVersionInfo)
