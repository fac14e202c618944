/*
 * Reads and writes a folder's empty mark in its backup flag word through TLFSAttributesUtils' mask
 * helpers.
 */
#include "engine/model/files/TLDirectoryItem.h"

#include "engine/model/files/TLFSAttributesUtils.h"

bool TLDirectoryItem::isEmpty() const
{
    return TLFSAttributesUtils::backupFlagsIsEmpty(_backupFlags);
}

void TLDirectoryItem::setIsEmpty(bool isEmpty)
{
    TLFSAttributesUtils::setBackupFlagsIsEmpty(&_backupFlags, isEmpty);
}
