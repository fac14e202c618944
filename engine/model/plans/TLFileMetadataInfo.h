#pragma once

#include "engine/model/base/TLInfoObject.h"

#include <QMetaType>
#include <QVariant>

class TLFileItem;

// Dictionary keys (also the keyed coder's keys), in key order.
inline constexpr QLatin1StringView FILEMETADATAINFO_POSIXPERMISSIONS{"POSIXPermissions"};
inline constexpr QLatin1StringView FILEMETADATAINFO_OWNERUID{"ownerUID"};
inline constexpr QLatin1StringView FILEMETADATAINFO_OWNERGID{"ownerGID"};
inline constexpr QLatin1StringView FILEMETADATAINFO_MACATTRIBUTES{"macAttributes"};
inline constexpr QLatin1StringView FILEMETADATAINFO_SPOTLIGHTCOMMENTS{"spotlightComments"};
inline constexpr QLatin1StringView FILEMETADATAINFO_FILETYPE{"fileType"};
inline constexpr QLatin1StringView FILEMETADATAINFO_CREATORCODE{"creatorCode"};

// The owner, permissions, Finder attribute byte, Spotlight comment, type and creator of a
// file at the time of one of its versions; a TLVersionInfo holds a list of them.
//
// Every field is an object: the comment string and number objects that keep the kind they
// were set with. Taken from a file item, the mode word is an unsigned 16-bit value held as an
// unsigned 32-bit number (property lists have one integer kind), the owner and group are
// unsigned 32-bit, the Finder attribute byte is an unsigned 32-bit number, and the type and
// creator are four-character codes as unsigned 32-bit numbers. An unset field answers an
// invalid QVariant (empty comment) and has no key in the dictionary or keyed coder form.
// Nothing is masked.
//
// Setters take a number (of any kind) or an invalid QVariant to clear the field; any other
// value raises kTLInvalidParameterException. Reading a form takes numbers only.
//
// A value type; copy() carries the identifier and every field. Not thread-safe: one record
// per thread, copies for the others.
class TLFileMetadataInfo : public TLInfoObject {
public:
    TLFileMetadataInfo();
    explicit TLFileMetadataInfo(const QVariantMap &dictionary);
    explicit TLFileMetadataInfo(TLCoder &coder);

    static TLFileMetadataInfo fileMetadataInfo() { return TLFileMetadataInfo(); }
    static TLFileMetadataInfo fileMetadataInfoWithDictionary(const QVariantMap &dictionary)
    {
        return TLFileMetadataInfo(dictionary);
    }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    QVariant POSIXPermissions() const { return _POSIXPermissions; }
    QVariant ownerUID() const { return _ownerUID; }
    QVariant ownerGID() const { return _ownerGID; }
    QVariant macAttributes() const { return _macAttributes; }
    QString spotlightComments() const { return _spotlightComments; }
    QVariant fileType() const { return _fileType; }
    QVariant creatorCode() const { return _creatorCode; }

    void setPOSIXPermissions(const QVariant &number);
    void setOwnerUID(const QVariant &number);
    void setOwnerGID(const QVariant &number);
    void setMacAttributes(const QVariant &number);
    void setSpotlightComments(const QString &comments) { _spotlightComments = comments; }
    void setFileType(const QVariant &number);
    void setCreatorCode(const QVariant &number);

    // Takes the item's permissions, owner, group, Finder attribute byte, type and creator as
    // unsigned 32-bit numbers, and its Spotlight comment.
    void setupWithFileItem(const TLFileItem &item);
    // Writes the record back into an item: the attribute byte (low 8 bits of the number), the
    // permissions (low 16 bits), owner, group, type and creator; an unset number writes 0. The
    // comment is not written back.
    void setInFileItem(TLFileItem &item) const;

private:
    // Calls visit(key, field) for each field in key order; every form follows this list.
    template <class Self, class Visit>
    static void forEachField(Self &self, Visit &&visit)
    {
        visit(FILEMETADATAINFO_POSIXPERMISSIONS, self._POSIXPermissions);
        visit(FILEMETADATAINFO_OWNERUID, self._ownerUID);
        visit(FILEMETADATAINFO_OWNERGID, self._ownerGID);
        visit(FILEMETADATAINFO_MACATTRIBUTES, self._macAttributes);
        visit(FILEMETADATAINFO_SPOTLIGHTCOMMENTS, self._spotlightComments);
        visit(FILEMETADATAINFO_FILETYPE, self._fileType);
        visit(FILEMETADATAINFO_CREATORCODE, self._creatorCode);
    }

    // Number objects; invalid when unset.
    QVariant _POSIXPermissions;
    QVariant _ownerUID;
    QVariant _ownerGID;
    QVariant _macAttributes;
    QString _spotlightComments;
    QVariant _fileType;
    QVariant _creatorCode;
};

Q_DECLARE_METATYPE(TLFileMetadataInfo)
