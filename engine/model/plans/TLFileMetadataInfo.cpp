/*
 * Keeps a file's ownership, permissions, type and comment as optional values and moves them
 * between a file item, a dictionary and a coder. Reading and writing both run through
 * forEachField() with a different visitor for each form, so a field added to that list takes part
 * in all of them. The two file item methods name their fields one by one and have to be extended
 * separately.
 */
#include "engine/model/plans/TLFileMetadataInfo.h"

#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLInfoFieldForms.h"
#include "engine/model/files/TLFileItem.h"

TL_REGISTER_CODING_CLASS(TLFileMetadataInfo)

using TLInfoFieldForms::checkedNumber;

TLFileMetadataInfo::TLFileMetadataInfo() = default;

TLFileMetadataInfo::TLFileMetadataInfo(const QVariantMap &dictionary) : TLInfoObject(dictionary)
{
    forEachField(*this, TLInfoFieldForms::DictionaryReader{dictionary});
}

TLFileMetadataInfo::TLFileMetadataInfo(TLCoder &coder) : TLInfoObject(coder)
{
    forEachField(*this, TLInfoFieldForms::CoderReader{coder});
}

QString TLFileMetadataInfo::className() const
{
    return QStringLiteral("TLFileMetadataInfo");
}

void TLFileMetadataInfo::encodeWithCoder(TLCoder &coder) const
{
    // Base part first, as the reading constructor consumes it before the fields.
    TLInfoObject::encodeWithCoder(coder);
    forEachField(*this, TLInfoFieldForms::CoderWriter{coder});
}

QVariantMap TLFileMetadataInfo::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLInfoObject::toDictionary(mask);
    forEachField(*this, TLInfoFieldForms::DictionaryWriter{dictionary});
    return dictionary;
}

std::unique_ptr<TLInfoObject> TLFileMetadataInfo::copy() const
{
    return std::make_unique<TLFileMetadataInfo>(*this);
}

// In this and the setters below, checkedNumber() runs before the assignment, so a value it refuses
// leaves the field as it was.
void TLFileMetadataInfo::setPOSIXPermissions(const QVariant &number) { _POSIXPermissions = checkedNumber(number); }
void TLFileMetadataInfo::setOwnerUID(const QVariant &number) { _ownerUID = checkedNumber(number); }
void TLFileMetadataInfo::setOwnerGID(const QVariant &number) { _ownerGID = checkedNumber(number); }
void TLFileMetadataInfo::setMacAttributes(const QVariant &number) { _macAttributes = checkedNumber(number); }
void TLFileMetadataInfo::setFileType(const QVariant &number) { _fileType = checkedNumber(number); }
void TLFileMetadataInfo::setCreatorCode(const QVariant &number) { _creatorCode = checkedNumber(number); }

void TLFileMetadataInfo::setupWithFileItem(const TLFileItem &item)
{
    // Converting to uint gives each stored QVariant the unsigned 32-bit kind, whatever integer
    // type the item's getter returns. These are always numbers, so checkedNumber() is not needed.
    _POSIXPermissions = uint(item.POSIXPermissions());
    _ownerUID = uint(item.ownerUID());
    _ownerGID = uint(item.ownerGID());
    _macAttributes = uint(item.macAttributes());
    _spotlightComments = item.spotlightComments();
    _fileType = uint(item.fileType());
    _creatorCode = uint(item.creatorCode());
}

void TLFileMetadataInfo::setInFileItem(TLFileItem &item) const
{
    using TLPropertyListValues::uint32Value;
    // The masks make the narrowing explicit: a stored 0x1A4 gives the attribute byte 0xA4, and a
    // stored 0x181A4 gives the permissions 0x81A4. Higher bits are dropped without an error.
    item.setMacAttributes(static_cast<quint8>(uint32Value(_macAttributes) & 0xFF));
    item.setPOSIXPermissions(static_cast<quint16>(uint32Value(_POSIXPermissions) & 0xFFFF));
    item.setOwnerUID(uint32Value(_ownerUID));
    item.setOwnerGID(uint32Value(_ownerGID));
    item.setFileType(uint32Value(_fileType));
    item.setCreatorCode(uint32Value(_creatorCode));
}
