/*
 * Converts one stored file version to and from its dictionary and coder forms, and fills a file
 * item from it for a restore. The plain fields go through forEachField, while the metadata list,
 * whose elements are records with forms of their own, is handled separately after them in each
 * form.
 */
#include "engine/model/plans/TLVersionInfo.h"

#include "engine/model/base/NSCatArray.h"
#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLInfoFieldForms.h"
#include "engine/model/files/TLFileItem.h"
#include "engine/model/files/crc64.h"
#include "platform/core/Identifiers.h"
#include "platform/core/PathAlgebra.h"

TL_REGISTER_CODING_CLASS(TLVersionInfo)

using TLInfoFieldForms::checkedNumber;

TLVersionInfo::TLVersionInfo() = default;

TLVersionInfo::TLVersionInfo(const QVariantMap &dictionary) : TLInfoObject(dictionary)
{
    // The reader assigns the fields directly, so the setters, with their checkedNumber and utc
    // steps, do not run here.
    forEachField(*this, TLInfoFieldForms::DictionaryReader{dictionary});
    // Every element becomes a record, in order; one that is no dictionary reads as an empty
    // record so the positions of the others are kept.
    for (const QVariant &element : TLPropertyListValues::arrayValue(dictionary.value(VERSIONINFO_METADATA)))
        _metadata.append(TLFileMetadataInfo(TLPropertyListValues::dictionaryValue(element)));
}

TLVersionInfo::TLVersionInfo(TLCoder &coder) : TLInfoObject(coder)
{
    forEachField(*this, TLInfoFieldForms::CoderReader{coder});
    // The list is read last because encodeWithCoder writes it last; each decoded record is moved
    // out of its pointer into the list.
    for (std::unique_ptr<TLFileMetadataInfo> &info : coder.decodeCodableArrayField<TLFileMetadataInfo>(VERSIONINFO_METADATA))
        _metadata.append(std::move(*info));
}

QString TLVersionInfo::className() const
{
    return QStringLiteral("TLVersionInfo");
}

void TLVersionInfo::encodeWithCoder(TLCoder &coder) const
{
    TLInfoObject::encodeWithCoder(coder);
    forEachField(*this, TLInfoFieldForms::CoderWriter{coder});
    coder.encodeCodableArrayField(VERSIONINFO_METADATA, _metadata);
}

QVariantMap TLVersionInfo::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLInfoObject::toDictionary(mask);
    forEachField(*this, TLInfoFieldForms::DictionaryWriter{dictionary});
    dictionary.insert(VERSIONINFO_METADATA, NSCatArray::toDictionary(_metadata, mask));
    return dictionary;
}

std::unique_ptr<TLInfoObject> TLVersionInfo::copy() const
{
    return std::make_unique<TLVersionInfo>(*this);
}

void TLVersionInfo::setVersionType(const QVariant &number) { _versionType = checkedNumber(number); }
void TLVersionInfo::setEncrypted(const QVariant &number) { _encrypted = checkedNumber(number); }
void TLVersionInfo::setOriginalSize(const QVariant &number) { _originalSize = checkedNumber(number); }
void TLVersionInfo::setActualSize(const QVariant &number) { _actualSize = checkedNumber(number); }
void TLVersionInfo::setResForkActualSize(const QVariant &number) { _resForkActualSize = checkedNumber(number); }
void TLVersionInfo::setResForkOriginalSize(const QVariant &number) { _resForkOriginalSize = checkedNumber(number); }

void TLVersionInfo::setInFileItem(TLFileItem &item) const
{
    item.setName(platform::path::lastPathComponent(_originalPath));
    // The named local keeps the bytes alive for crc_64, which gets a pointer and no length. For
    // "/a/b/c.txt" the name is "c.txt" and the parent id is computed over "/a/b".
    const QByteArray folder = platform::path::stringByDeletingLastPathComponent(_originalPath).toUtf8();
    item.setParentId(crc_64(folder.constData()));
    item.setSize(TLPropertyListValues::uint64Value(_originalSize));
    item.setResForkSize(TLPropertyListValues::uint64Value(_resForkOriginalSize));
    // An unset date gives the same 0.0 as a date exactly at the reference instant, so the item
    // alone cannot tell the two apart.
    item.setLastModifiedDate(_lastModifiedDate.isValid() ? platform::secondsSinceReferenceDate(_lastModifiedDate) : 0.0);
}
