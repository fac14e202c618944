/*
 * Converts a transfer progress record between its fields and its dictionary and coder forms. Each
 * conversion hands a different reader or writer to forEachField, so one key list decides what is
 * carried and in which order. The base class handles its own part before the fields, in reading
 * and in writing.
 */
#include "engine/model/plans/TLTransferInfo.h"

#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLInfoFieldForms.h"

TL_REGISTER_CODING_CLASS(TLTransferInfo)

using TLInfoFieldForms::checkedNumber;

TLTransferInfo::TLTransferInfo() = default;

TLTransferInfo::TLTransferInfo(const QVariantMap &dictionary) : TLInfoObject(dictionary)
{
    forEachField(*this, TLInfoFieldForms::DictionaryReader{dictionary});
}

TLTransferInfo::TLTransferInfo(TLCoder &coder) : TLInfoObject(coder)
{
    // A sequential coder matches values by position, so this read order must stay the same as the
    // write order in encodeWithCoder.
    forEachField(*this, TLInfoFieldForms::CoderReader{coder});
}

QString TLTransferInfo::className() const
{
    return QStringLiteral("TLTransferInfo");
}

void TLTransferInfo::encodeWithCoder(TLCoder &coder) const
{
    TLInfoObject::encodeWithCoder(coder);
    forEachField(*this, TLInfoFieldForms::CoderWriter{coder});
}

QVariantMap TLTransferInfo::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLInfoObject::toDictionary(mask);
    // The writer gets the stored fields and not the accessors, which would turn an unset number
    // into a zero entry; mask reaches only the base class.
    forEachField(*this, TLInfoFieldForms::DictionaryWriter{dictionary});
    return dictionary;
}

std::unique_ptr<TLInfoObject> TLTransferInfo::copy() const
{
    return std::make_unique<TLTransferInfo>(*this);
}

// The assignment runs only after checkedNumber returns, so a rejected value leaves the field as it
// was; the setters below work the same way.
void TLTransferInfo::setTransferSpeedBps(const QVariant &number) { _transferSpeedBps = checkedNumber(number); }
void TLTransferInfo::setTotalBytes(const QVariant &number) { _totalBytes = checkedNumber(number); }
void TLTransferInfo::setTransferredBytes(const QVariant &number) { _transferredBytes = checkedNumber(number); }
void TLTransferInfo::setStoredFilesCount(const QVariant &number) { _storedFilesCount = checkedNumber(number); }
void TLTransferInfo::setStoredFilesBytes(const QVariant &number) { _storedFilesBytes = checkedNumber(number); }
void TLTransferInfo::setPendingFilesCount(const QVariant &number) { _pendingFilesCount = checkedNumber(number); }
void TLTransferInfo::setPendingFilesBytes(const QVariant &number) { _pendingFilesBytes = checkedNumber(number); }
void TLTransferInfo::setTransferredFilesCount(const QVariant &number) { _transferredFilesCount = checkedNumber(number); }
void TLTransferInfo::setTransferredFilesBytes(const QVariant &number) { _transferredFilesBytes = checkedNumber(number); }
void TLTransferInfo::setTransferFilesCount(const QVariant &number) { _transferFilesCount = checkedNumber(number); }
void TLTransferInfo::setTransferFilesBytes(const QVariant &number) { _transferFilesBytes = checkedNumber(number); }
