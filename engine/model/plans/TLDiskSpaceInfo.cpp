/*
 * Converts a record of total, free and used space between its object, dictionary and coder forms.
 * The dictionary form goes by key, while the coder form goes by position, so the reading
 * constructor and encodeWithCoder() must keep the base part and the three numbers in the same
 * sequence.
 */
#include "engine/model/plans/TLDiskSpaceInfo.h"

#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLPropertyListValues.h"

TL_REGISTER_CODING_CLASS(TLDiskSpaceInfo)

TLDiskSpaceInfo::TLDiskSpaceInfo() = default;

TLDiskSpaceInfo::TLDiskSpaceInfo(const QVariantMap &dictionary)
    : TLInfoObject(dictionary),
      _totalDiskSpace(TLPropertyListValues::uint64Value(dictionary.value(DISKSPACEINFO_TOTAL_DISK_SPACE))),
      _freeDiskSpace(TLPropertyListValues::uint64Value(dictionary.value(DISKSPACEINFO_FREE_DISK_SPACE))),
      _usedDiskSpace(TLPropertyListValues::uint64Value(dictionary.value(DISKSPACEINFO_USED_DISK_SPACE)))
{
}

TLDiskSpaceInfo::TLDiskSpaceInfo(TLCoder &coder) : TLInfoObject(coder)
{
    // Without keys in either coder, in the order written.
    _totalDiskSpace = TLPropertyListValues::uint64Value(coder.decodeSafeObject());
    // Swapping these reads would put valid numbers in the wrong fields without any error.
    _freeDiskSpace = TLPropertyListValues::uint64Value(coder.decodeSafeObject());
    _usedDiskSpace = TLPropertyListValues::uint64Value(coder.decodeSafeObject());
}

QString TLDiskSpaceInfo::className() const
{
    return QStringLiteral("TLDiskSpaceInfo");
}

void TLDiskSpaceInfo::encodeWithCoder(TLCoder &coder) const
{
    // The base part goes first because the reading constructor hands the coder to TLInfoObject
    // before it takes the numbers.
    TLInfoObject::encodeWithCoder(coder);
    coder.encodeObject(QVariant::fromValue(_totalDiskSpace));
    coder.encodeObject(QVariant::fromValue(_freeDiskSpace));
    coder.encodeObject(QVariant::fromValue(_usedDiskSpace));
}

QVariantMap TLDiskSpaceInfo::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLInfoObject::toDictionary(mask);
    dictionary.insert(DISKSPACEINFO_TOTAL_DISK_SPACE, QVariant::fromValue(_totalDiskSpace));
    dictionary.insert(DISKSPACEINFO_FREE_DISK_SPACE, QVariant::fromValue(_freeDiskSpace));
    dictionary.insert(DISKSPACEINFO_USED_DISK_SPACE, QVariant::fromValue(_usedDiskSpace));
    return dictionary;
}

std::unique_ptr<TLInfoObject> TLDiskSpaceInfo::copy() const
{
    // Starting from a new object and copying just the numbers is what leaves the identifier out;
    // the C++ copy constructor would be a different operation here.
    auto info = std::make_unique<TLDiskSpaceInfo>();
    info->_totalDiskSpace = _totalDiskSpace;
    info->_freeDiskSpace = _freeDiskSpace;
    info->_usedDiskSpace = _usedDiskSpace;
    return info;
}
