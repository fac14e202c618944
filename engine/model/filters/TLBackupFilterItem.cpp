/*
 * Holds the facts about one file or folder that filters are asked about, taken from a file system
 * item or from a dictionary. The full path is derived from parent and name and is never stored in
 * the dictionary form, so whatever changes either part must finish with updateFullPath. That step
 * also records whether the path is plain ASCII without doubled slashes.
 */
#include "engine/model/filters/TLBackupFilterItem.h"

#include "engine/model/base/TLException.h"
#include "platform/core/TLPropertyListDescription.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFSItem.h"
#include "engine/model/files/TLFileItem.h"
#include "platform/core/PathAlgebra.h"

TLBackupFilterItem::TLBackupFilterItem() = default;

// Shared part of the file and folder constructors; it marks the item as a folder until the file
// constructor says otherwise. Owner and group are held as signed 32-bit values, so an id of
// 4294967294 becomes -2.
TLBackupFilterItem::TLBackupFilterItem(const TLFSItem &item, const QString &parentPath)
    : _name(item.name()),
      _parent(parentPath),
      _isFile(false),
      _macAttributes(item.macAttributes()),
      _uid(static_cast<qint32>(item.ownerUID())),
      _gid(static_cast<qint32>(item.ownerGID())),
      _POSIXpermissions(item.POSIXPermissions())
{
    updateFullPath();
}

// The cast selects the shared constructor; without it the call would resolve to this same
// constructor. The path is already built by then and depends on none of the fields set below.
TLBackupFilterItem::TLBackupFilterItem(const TLFileItem &file, const QString &parentPath)
    : TLBackupFilterItem(static_cast<const TLFSItem &>(file), parentPath)
{
    _isFile = true;
    _fileType = file.fileType();
    _creatorCode = file.creatorCode();
    _fileSize = file.size();
}

// The cast is needed for the same reason as for files. Type, creator and size keep the members'
// own defaults.
TLBackupFilterItem::TLBackupFilterItem(const TLDirectoryItem &directory, const QString &parentPath)
    : TLBackupFilterItem(static_cast<const TLFSItem &>(directory), parentPath)
{
}

TLBackupFilterItem::TLBackupFilterItem(const QVariantMap &dictionary)
{
    using namespace TLPropertyListValues;
    // Going through setName makes a missing or empty name raise, so no item can be built from such
    // a dictionary.
    setName(stringValue(dictionary.value(TLBackupFilterItem_Name)));
    _parent = stringValue(dictionary.value(TLBackupFilterItem_Parent));
    _isFile = boolValue(dictionary.value(TLBackupFilterItem_IsFile));
    _macAttributes = int32Value(dictionary.value(TLBackupFilterItem_MacAttributes));
    _uid = int32Value(dictionary.value(TLBackupFilterItem_UID));
    _gid = int32Value(dictionary.value(TLBackupFilterItem_GID));
    _POSIXpermissions = int32Value(dictionary.value(TLBackupFilterItem_POSIXPermissions));
    _fileType = uint32Value(dictionary.value(TLBackupFilterItem_FileType));
    _creatorCode = uint32Value(dictionary.value(TLBackupFilterItem_CreatorCode));
    _fileSize = uint64Value(dictionary.value(TLBackupFilterItem_FileSize));
    // setName built the path before the parent was known, so it has to be built again: with parent
    // "/a" and name "b" the earlier result lacked "/a".
    updateFullPath();
}

QVariantMap TLBackupFilterItem::toDictionary(bool) const
{
    QVariantMap dictionary;
    if (!_name.isNull())
        dictionary.insert(TLBackupFilterItem_Name, _name);
    if (!_parent.isNull())
        dictionary.insert(TLBackupFilterItem_Parent, _parent);
    dictionary.insert(TLBackupFilterItem_IsFile, _isFile);
    dictionary.insert(TLBackupFilterItem_MacAttributes, int(_macAttributes));
    dictionary.insert(TLBackupFilterItem_UID, int(_uid));
    dictionary.insert(TLBackupFilterItem_GID, int(_gid));
    dictionary.insert(TLBackupFilterItem_POSIXPermissions, int(_POSIXpermissions));
    dictionary.insert(TLBackupFilterItem_FileType, uint(_fileType));
    dictionary.insert(TLBackupFilterItem_CreatorCode, uint(_creatorCode));
    // Stored as 64 bits, matching the read with uint64Value, so sizes of 4 GiB and more survive
    // the round trip.
    dictionary.insert(TLBackupFilterItem_FileSize, qulonglong(_fileSize));
    return dictionary;
}

QString TLBackupFilterItem::description() const
{
    return TLPropertyListDescription::text(toDictionary(true));
}

void TLBackupFilterItem::setName(const QString &name)
{
    // Checked before the assignment, so a rejected name leaves the old name and path in place.
    TL_PARAMETER_ASSERT_TEXT(!name.isEmpty(), "name != nil");
    _name = name;
    updateFullPath();
}

// Unlike the name, the parent may be empty; the path then comes from the path algebra.
void TLBackupFilterItem::setParent(const QString &parent)
{
    _parent = parent;
    updateFullPath();
}

// The root needs its own case: "/" and "etc" must give "/etc", where the general form would give
// "//etc". A parent such as "/a/" or a name containing "/" takes the slower branch.
void TLBackupFilterItem::updateFullPath()
{
    // The usual case, a folder path without a trailing "/" and a plain name, is a plain
    // concatenation; anything else goes through the path algebra.
    if (!_parent.isEmpty() && !_name.isEmpty() && !_name.contains(u'/') && (_parent == u"/" || !_parent.endsWith(u'/')))
        _fullPath = _parent == u"/" ? QString(u'/' + _name) : QString(_parent + u'/' + _name);
    else
        _fullPath = platform::path::stringByAppendingPathComponent(_parent, _name);
    // Assumed true until a character disproves it, so an empty path counts as plain.
    _fullPathIsPlainAscii = true;
    // Starts as the null character, so a single leading "/" is not mistaken for a doubled one.
    QChar previous;
    for (const QChar c : std::as_const(_fullPath)) {
        // The test is on UTF-16 units, so both halves of a surrogate pair fail it too. "/a//b"
        // fails at its third slash although it is pure ASCII.
        if (c.unicode() >= 0x80 || (c == u'/' && previous == u'/')) {
            _fullPathIsPlainAscii = false;
            break;
        }
        previous = c;
    }
}
