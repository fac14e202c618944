/*
 * Implements the parts of an item that only files have: storing a checksum and reading or setting
 * file-only bits. Those bits share the base class's _macAttributes and _backupFlags with the bits
 * handled in TLFSItem, so setMacAttributes or setBackupFlags replaces both groups at once. As in
 * the base class, the setters do not touch the changed-column flags.
 */
#include "engine/model/files/TLFileItem.h"

#include "engine/model/files/TLFSAttributesUtils.h"

void TLFileItem::setChecksumLength(const void *bytes, qsizetype length)
{
    // A null pointer or a length of zero or less clears any earlier checksum. The length test also
    // keeps a negative length from QByteArray, which would take it to mean a zero-terminated
    // string and search for the end.
    _checksum = bytes && length > 0 ? QByteArray(static_cast<const char *>(bytes), length) : QByteArray();
}

bool TLFileItem::isStationeryPad() const
{
    return TLFSAttributesUtils::macAttributesIsStationeryPad(_macAttributes);
}

void TLFileItem::setIsStationeryPad(bool isStationeryPad)
{
    TLFSAttributesUtils::setMacAttributesIsStationeryPad(&_macAttributes, isStationeryPad);
}

bool TLFileItem::isAlias() const
{
    return TLFSAttributesUtils::macAttributesIsAlias(_macAttributes);
}

void TLFileItem::setIsAlias(bool isAlias)
{
    TLFSAttributesUtils::setMacAttributesIsAlias(&_macAttributes, isAlias);
}

bool TLFileItem::hasCustomIcon() const
{
    return TLFSAttributesUtils::macAttributesHasCustomIcon(_macAttributes);
}

void TLFileItem::setHasCustomIcon(bool hasCustomIcon)
{
    TLFSAttributesUtils::setMacAttributesHasCustomIcon(&_macAttributes, hasCustomIcon);
}

bool TLFileItem::hasMultipleVersions() const
{
    return TLFSAttributesUtils::backupFlagsHasMultipleVersions(_backupFlags);
}

void TLFileItem::setHasMultipleVersions(bool hasMultipleVersions)
{
    TLFSAttributesUtils::setBackupFlagsHasMultipleVersions(&_backupFlags, hasMultipleVersions);
}

bool TLFileItem::backupFailed() const
{
    return TLFSAttributesUtils::backupFlagsBackupFailed(_backupFlags);
}

void TLFileItem::setBackupFailed(bool backupFailed)
{
    TLFSAttributesUtils::setBackupFlagsBackupFailed(&_backupFlags, backupFailed);
}

bool TLFileItem::backupFailedNoRetry() const
{
    return TLFSAttributesUtils::backupFlagsBackupFailedNoRetry(_backupFlags);
}

void TLFileItem::setBackupFailedNoRetry(bool backupFailedNoRetry)
{
    TLFSAttributesUtils::setBackupFlagsBackupFailedNoRetry(&_backupFlags, backupFailedNoRetry);
}
