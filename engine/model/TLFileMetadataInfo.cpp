/*
 * Holds a file's metadata and converts it to and from dictionaries and coders. The four
 * conversions run the same forEachField walk with a different reader or writer, so the list of
 * fields is kept in one place. Reading and writing both handle the base class part first.
 */
#include "engine/model/TLFileMetadataInfo.h"

#include "engine/model/TLClassRegistry.h"
#include "engine/model/TLInfoFieldForms.h"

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
    TLInfoObject::encodeWithCoder(coder);
    forEachField(*this, TLInfoFieldForms::CoderWriter{coder});
}

QVariantMap TLFileMetadataInfo::toDictionary(bool mask) const
{
    // The mask reaches the base class part only; the fields added below are written the same way
    // with or without it.
    QVariantMap dictionary = TLInfoObject::toDictionary(mask);
    forEachField(*this, TLInfoFieldForms::DictionaryWriter{dictionary});
    return dictionary;
}

std::unique_ptr<TLInfoObject> TLFileMetadataInfo::copy() const
{
    return std::make_unique<TLFileMetadataInfo>(*this);
}

// The setters take a QVariant and store what checkedNumber returns, so a new number field should
// go through it too.
void TLFileMetadataInfo::setPOSIXPermissions(const QVariant &number) { _POSIXPermissions = checkedNumber(number); }
void TLFileMetadataInfo::setOwnerUID(const QVariant &number) { _ownerUID = checkedNumber(number); }
void TLFileMetadataInfo::setOwnerGID(const QVariant &number) { _ownerGID = checkedNumber(number); }
void TLFileMetadataInfo::setMacAttributes(const QVariant &number) { _macAttributes = checkedNumber(number); }
void TLFileMetadataInfo::setFileType(const QVariant &number) { _fileType = checkedNumber(number); }
void TLFileMetadataInfo::setCreatorCode(const QVariant &number) { _creatorCode = checkedNumber(number); }
