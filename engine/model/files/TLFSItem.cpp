/*
 * Builds the text form of a file-system item and gives access to the single bits packed into its
 * two flag fields. Readers and setters hold no bit values themselves: they pass _macAttributes or
 * _backupFlags to TLFSAttributesUtils, which knows the layout, so a layout change is made there.
 * The setters leave _updateFlags as it was; marking the column as changed is a separate call, such
 * as setUpdateMacAttributes.
 */
#include "engine/model/files/TLFSItem.h"

#include "engine/model/files/TLFSAttributesUtils.h"

using namespace Qt::StringLiterals;

namespace {

QString yesNoText(bool value)
{
    return value ? u"yes"_s : u"no"_s;
}

} // namespace

QString TLFSItem::description() const
{
    using Utils = TLFSAttributesUtils;
    QString text = u"ParentId: "_s + Utils::directoryIdToString(_parentId) + u'\n';
    // Tests for null, not for empty: a name set to "" still gets its line, while one that was
    // never set gets none. The path follows the same rule, but an empty Spotlight comment is left
    // out.
    if (!_name.isNull())
        text += u"Name: "_s + _name + u'\n';
    if (!_path.isNull())
        text += u"Path: "_s + _path + u'\n';
    text += u"POSIXPermissions: "_s + Utils::POSIXPermissionsToString(_POSIXPermissions) + u'\n';
    // The number follows in brackets because uidToUser falls back to it when the account has no
    // entry: an unknown user 501 reads "501 [501]".
    text += u"OwnerUID: "_s + Utils::uidToUser(_ownerUID) + u" ["_s + QString::number(_ownerUID) + u"]\n"_s;
    text += u"OwnerGID: "_s + Utils::gidToGroup(_ownerGID) + u" ["_s + QString::number(_ownerGID) + u"]\n"_s;
    text += u"IsLocked: "_s + yesNoText(isLocked()) + u'\n';
    text += u"IsInvisible: "_s + yesNoText(isInvisible()) + u'\n';
    text += u"LastModifiedDate: "_s + Utils::dateToString(_lastModifiedDate) + u'\n';
    text += u"LabelColor: "_s + Utils::labelColorToString(labelColor()) + u'\n';
    if (!_spotlightComments.isEmpty())
        text += u"~~~SpotlightComments~~~\n"_s + _spotlightComments + u"\n~~~End of SpotlightComments~~~\n"_s;
    return text;
}

bool TLFSItem::isLocked() const
{
    return TLFSAttributesUtils::macAttributesIsLocked(_macAttributes);
}

void TLFSItem::setIsLocked(bool isLocked)
{
    TLFSAttributesUtils::setMacAttributesIsLocked(&_macAttributes, isLocked);
}

bool TLFSItem::isInvisible() const
{
    return TLFSAttributesUtils::macAttributesIsInvisible(_macAttributes);
}

void TLFSItem::setIsInvisible(bool isInvisible)
{
    TLFSAttributesUtils::setMacAttributesIsInvisible(&_macAttributes, isInvisible);
}

quint8 TLFSItem::labelColor() const
{
    return TLFSAttributesUtils::macAttributesLabelColor(_macAttributes);
}

// Only the three low bits of the colour are kept, so 9 is stored as 1.
void TLFSItem::setLabelColor(quint8 labelColor)
{
    TLFSAttributesUtils::setMacAttributesLabelColor(&_macAttributes, labelColor);
}

bool TLFSItem::isDeleted() const
{
    return TLFSAttributesUtils::backupFlagsIsDeleted(_backupFlags);
}

void TLFSItem::setIsDeleted(bool isDeleted)
{
    TLFSAttributesUtils::setBackupFlagsIsDeleted(&_backupFlags, isDeleted);
}

bool TLFSItem::isPending() const
{
    return TLFSAttributesUtils::backupFlagsIsPending(_backupFlags);
}

void TLFSItem::setIsPending(bool isPending)
{
    TLFSAttributesUtils::setBackupFlagsIsPending(&_backupFlags, isPending);
}

bool TLFSItem::isPresentAtDestination() const
{
    return TLFSAttributesUtils::backupFlagsIsPresentAtDestination(_backupFlags);
}

void TLFSItem::setIsPresentAtDestination(bool isPresent)
{
    TLFSAttributesUtils::setBackupFlagsIsPresentAtDestination(&_backupFlags, isPresent);
}

quint32 TLFSItem::backupOperation() const
{
    return TLFSAttributesUtils::backupFlagsBackupOperation(_backupFlags);
}

// The operation lands in bits 4-5 and the other flags stay: operation 2 on flags 0x3 gives 0x23.
void TLFSItem::setBackupOperation(quint32 operation)
{
    TLFSAttributesUtils::setBackupFlagsBackupOperation(&_backupFlags, operation);
}
