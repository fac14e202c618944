#pragma once

#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFileItem.h"
#include "platform/fs/CatalogInfo.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>
#include <memory>
#include <optional>
#include <vector>

// The item attributes: attribute i is bit 1 << i of an item's changed-column flags
// (updateFlags) and column i of the catalogue's item tables, named as in the comments.
enum TLFSItemAttribute : quint32 {
    TLFSItemAttributeParentIdLo = 0,      // "ParentIdLo"
    TLFSItemAttributeParentIdHi = 1,      // "ParentIdHi"
    TLFSItemAttributeName = 2,            // "Name"
    TLFSItemAttributePath = 3,            // "Path"
    TLFSItemAttributePOSIXPermissions = 4, // "POSIXPermissions"
    TLFSItemAttributeOwnerUID = 5,        // "OwnerUID"
    TLFSItemAttributeOwnerGID = 6,        // "OwnerGID"
    TLFSItemAttributeBackupFlags = 7,     // "BackupFlags"
    TLFSItemAttributeSpotlightComments = 8, // "SpotlightComments"
    TLFSItemAttributeMacAttributes = 9,   // "MacAttributes"
    TLFSItemAttributeLastModifiedDate = 10, // "LastModifiedDate"
    TLFSItemAttributeSizeLo = 11,         // "SizeLo"
    TLFSItemAttributeSizeHi = 12,         // "SizeHi"
    TLFSItemAttributeResForkSizeLo = 13,  // "ResForkSizeLo"
    TLFSItemAttributeResForkSizeHi = 14,  // "ResForkSizeHi"
    TLFSItemAttributeFileType = 15,       // "FileType"
    TLFSItemAttributeCreatorCode = 16,    // "CreatorCode"
    TLFSItemAttributeChecksum = 17,       // "Checksum"
    TLFSItemAttributeDirectoryIdLo = 18,  // "DirectoryIdLo"
    TLFSItemAttributeDirectoryIdHi = 19,  // "DirectoryIdHi"
};

// The bit layouts every scanned item carries and every catalogue stores, and the conversions
// between the file system's catalogue information (platform::fs::CatalogInfo) and items.
//
//  - Backup flag word (32-bit): 0x1 deleted, 0x2 pending, 0x4 multiple versions, 0x8 present
//    at destination, 0x30 the pending operation (0 add, 1 remove, 2 replace, 3 update
//    metadata, in bits 4-5), 0x40 empty folder, 0x80 backup failed, 0x100 failed, no retry.
//  - Finder attribute byte: 0x01 locked, 0x02 invisible, 0x04 stationery pad, 0x08 custom
//    icon, 0x10 alias, 0xE0 label colour 0-7. From the Finder flags: invisible 0x4000,
//    stationery 0x0800, custom icon 0x0400, alias 0x8000, label colour bits 1-3 (0x000E);
//    locked comes from the node flags.
//
// Flag words passed by pointer are changed in place; a null pointer is a caller's error
// (TL_PARAMETER_ASSERT). Nothing here keeps state; every function is thread-safe. The reads
// from a path answer nullopt, false or -1 without raising.
class TLFSAttributesUtils {
public:
    using CatalogInfo = platform::fs::CatalogInfo;

    // Catalogue-information bitmap of every item the engine builds from the file system: node
    // flags, content-modification date, permissions, Finder info, data and resource sizes and
    // user access (0x8CC42).
    static constexpr quint32 catalogInfoBitmap() { return 0x8CC42; }
    // The attributes whose change alone makes a metadata-only update: permissions, owner,
    // group, Spotlight comments, Finder attributes, file type and creator code (0x18370).
    static constexpr quint32 metadataAttributes() { return 0x18370; }

    // Backup flag word masks.
    static constexpr quint32 backupFlagsIsDeletedMask() { return 0x1; }
    static constexpr quint32 backupFlagsIsPendingMask() { return 0x2; }
    static constexpr quint32 backupFlagsHasMultipleVersionsMask() { return 0x4; }
    static constexpr quint32 backupFlagsIsPresentAtDestinationMask() { return 0x8; }
    static constexpr quint32 backupFlagsOperationMask() { return 0x30; }
    static constexpr quint32 backupFlagsAddOperationMask() { return 0x00; }
    static constexpr quint32 backupFlagsRemoveOperationMask() { return 0x10; }
    static constexpr quint32 backupFlagsReplaceOperationMask() { return 0x20; }
    static constexpr quint32 backupFlagsUpdateMetadataOperationMask() { return 0x30; }
    static constexpr quint32 backupFlagsIsEmptyMask() { return 0x40; }
    static constexpr quint32 backupFlagsBackupFailedMask() { return 0x80; }
    static constexpr quint32 backupFlagsBackupFailedNoRetryMask() { return 0x100; }

    // Backup flag word readers and setters (a setter changes its bit only).
    static constexpr bool backupFlagsIsDeleted(quint32 flags) { return flags & backupFlagsIsDeletedMask(); }
    static constexpr bool backupFlagsIsPending(quint32 flags) { return flags & backupFlagsIsPendingMask(); }
    static constexpr bool backupFlagsHasMultipleVersions(quint32 flags) { return flags & backupFlagsHasMultipleVersionsMask(); }
    static constexpr bool backupFlagsIsPresentAtDestination(quint32 flags) { return flags & backupFlagsIsPresentAtDestinationMask(); }
    static constexpr bool backupFlagsIsEmpty(quint32 flags) { return flags & backupFlagsIsEmptyMask(); }
    static constexpr bool backupFlagsBackupFailed(quint32 flags) { return flags & backupFlagsBackupFailedMask(); }
    static constexpr bool backupFlagsBackupFailedNoRetry(quint32 flags) { return flags & backupFlagsBackupFailedNoRetryMask(); }
    // The operation number 0-3.
    static constexpr quint32 backupFlagsBackupOperation(quint32 flags) { return (flags >> 4) & 3; }
    static void setBackupFlagsIsDeleted(quint32 *flags, bool isDeleted);
    static void setBackupFlagsIsPending(quint32 *flags, bool isPending);
    static void setBackupFlagsHasMultipleVersions(quint32 *flags, bool hasMultipleVersions);
    static void setBackupFlagsIsPresentAtDestination(quint32 *flags, bool isPresentAtDestination);
    static void setBackupFlagsIsEmpty(quint32 *flags, bool isEmpty);
    static void setBackupFlagsBackupFailed(quint32 *flags, bool backupFailed);
    static void setBackupFlagsBackupFailedNoRetry(quint32 *flags, bool backupFailedNoRetry);
    // Replaces bits 4-5 by the operation number (only its two low bits count).
    static void setBackupFlagsBackupOperation(quint32 *flags, quint32 backupOperation);

    // Finder attribute byte readers and setters.
    static constexpr bool macAttributesIsLocked(quint8 attributes) { return attributes & 0x01; }
    static constexpr bool macAttributesIsInvisible(quint8 attributes) { return attributes & 0x02; }
    static constexpr bool macAttributesIsStationeryPad(quint8 attributes) { return attributes & 0x04; }
    static constexpr bool macAttributesHasCustomIcon(quint8 attributes) { return attributes & 0x08; }
    static constexpr bool macAttributesIsAlias(quint8 attributes) { return attributes & 0x10; }
    static constexpr quint8 macAttributesLabelColor(quint8 attributes) { return attributes >> 5; }
    static void setMacAttributesIsLocked(quint8 *attributes, bool isLocked);
    static void setMacAttributesIsInvisible(quint8 *attributes, bool isInvisible);
    static void setMacAttributesIsStationeryPad(quint8 *attributes, bool isStationeryPad);
    static void setMacAttributesHasCustomIcon(quint8 *attributes, bool hasCustomIcon);
    static void setMacAttributesIsAlias(quint8 *attributes, bool isAlias);
    // Keeps bits 0-4 and puts the colour (its three low bits) in bits 5-7.
    static void setMacAttributesLabelColor(quint8 *attributes, quint8 labelColor);

    // Finder flags into the byte: label colour and invisible; files add stationery, custom
    // icon and alias; folders take the first set only. Other bits of the byte are kept.
    static void setFSItemMacAttributesWithFinderFlags(quint8 *attributes, quint16 finderFlags);
    static void setFileMacAttributesWithFinderFlags(quint8 *attributes, quint16 finderFlags);
    static void setDirectoryMacAttributesWithFinderFlags(quint8 *attributes, quint16 finderFlags);
    // The byte back to Finder flags; flags the byte does not hold come out clear.
    static quint16 finderFlagsFromFSItemMacAttributes(quint8 attributes);
    static quint16 finderFlagsFromFileMacAttributes(quint8 attributes);
    static quint16 finderFlagsFromDirectoryMacAttributes(quint8 attributes);
    // The byte of a record: every file bit from its Finder flags and locked from its node
    // flags; a folder's has label colour, invisible and locked only.
    static quint8 fileMacAttributesFromCatalogInfo(const CatalogInfo &info);
    static quint8 directoryMacAttributesFromCatalogInfo(const CatalogInfo &info);

    // Record fields. Dates are seconds since 2001-01-01 00:00:00 GMT; an all-zero date reads
    // 0.0, and writing 0.0 writes an all-zero date. A time the record cannot hold (before 1904,
    // beyond its range) is logged ("UCConvertCFAbsoluteTimeToUTCDateTime returned error code
    // %d") and leaves the field as it was.
    static quint64 sizeFromCatalogInfo(const CatalogInfo &info) { return info.dataLogicalSize; }
    static quint64 resForkSizeFromCatalogInfo(const CatalogInfo &info) { return info.rsrcLogicalSize; }
    static quint32 fileTypeFromCatalogInfo(const CatalogInfo &info) { return info.fileType(); }
    static quint32 creatorCodeFromCatalogInfo(const CatalogInfo &info) { return info.fileCreator(); }
    static bool isLockedFromCatalogInfo(const CatalogInfo &info) { return info.isLocked(); }
    static quint16 POSIXPermissionsFromCatalogInfo(const CatalogInfo &info) { return info.mode; }
    static quint32 ownerUIDFromCatalogInfo(const CatalogInfo &info) { return info.userID; }
    static quint32 ownerGIDFromCatalogInfo(const CatalogInfo &info) { return info.groupID; }
    static double lastModifiedDateFromCatalogInfo(const CatalogInfo &info) { return secondsFromDate(info.contentModDate); }
    static double createDateFromCatalogInfo(const CatalogInfo &info) { return secondsFromDate(info.createDate); }
    static double attributeModDateFromCatalogInfo(const CatalogInfo &info) { return secondsFromDate(info.attributeModDate); }
    static double accessDateFromCatalogInfo(const CatalogInfo &info) { return secondsFromDate(info.accessDate); }
    static double backupDateFromCatalogInfo(const CatalogInfo &info) { return secondsFromDate(info.backupDate); }
    static void setSize(quint64 size, CatalogInfo *info);
    static void setResForkSize(quint64 size, CatalogInfo *info);
    static void setFileType(quint32 fileType, CatalogInfo *info);
    static void setCreatorCode(quint32 creatorCode, CatalogInfo *info);
    static void setIsLocked(bool isLocked, CatalogInfo *info);
    static void setPOSIXPermissions(quint16 permissions, CatalogInfo *info);
    static void setOwnerUID(quint32 uid, CatalogInfo *info);
    static void setOwnerGID(quint32 gid, CatalogInfo *info);
    static void setLastModifiedDate(double date, CatalogInfo *info);
    static void setCreateDate(double date, CatalogInfo *info);
    static void setAttributeModDate(double date, CatalogInfo *info);
    static void setAccessDate(double date, CatalogInfo *info);
    static void setBackupDate(double date, CatalogInfo *info);

    // Record to item, for the fields the bitmap names: permissions (0x400) the mode word; user
    // access (0x80000) owner and group; any date (0x3E0) the content-modification date. Files
    // add the fork sizes (0x4000) and the attribute byte (0x800), and always take file type and
    // creator code; folders add the attribute byte (0x800).
    static void setFSItem(TLFSItem &item, const CatalogInfo &info, quint32 bitmap);
    static void setFileItem(TLFileItem &item, const CatalogInfo &info, quint32 bitmap);
    static void setDirectoryItem(TLDirectoryItem &item, const CatalogInfo &info, quint32 bitmap);

    // Item to record: permissions (0x400) the mode word; user access (0x80000) owner and group;
    // Finder info (0x800) the locked node flag from the item's byte. Files add the content date
    // (any of 0x3E0), both fork sizes (0x4000), the Finder flags (0x800, replaced whole) and,
    // always, type and creator; folders add the Finder flags (0x800).
    static void setCatalogInfoWithFSItem(CatalogInfo *info, const TLFSItem &item, quint32 bitmap);
    static void setCatalogInfoWithFileItem(CatalogInfo *info, const TLFileItem &item, quint32 bitmap);
    static void setCatalogInfoWithDirectoryItem(CatalogInfo *info, const TLDirectoryItem &item, quint32 bitmap);
    // From a file-metadata record: any type with the accessors POSIXPermissions(), ownerUID(),
    // ownerGID(), macAttributes(), fileType() and creatorCode(), each answering a number or a
    // QVariant holding one (an empty one counts as 0). With 0x400 the mode word, with 0x80000
    // owner and group, with 0x800 the locked flag (bit 0 of the attribute byte) and the Finder
    // flags; always type and creator.
    template <class FileMetadata>
    static void setCatalogInfoWithFileMetadata(CatalogInfo *info, const FileMetadata &metadata, quint32 bitmap)
    {
        setCatalogInfoWithMetadataNumbers(info,
                                          MetadataNumbers{number(metadata.POSIXPermissions()), number(metadata.ownerUID()),
                                                          number(metadata.ownerGID()), number(metadata.macAttributes()),
                                                          number(metadata.fileType()), number(metadata.creatorCode())},
                                          bitmap);
    }

    // Fills *info for the path (links followed) with the fields of bitmap. Answers false,
    // without a log line, when the path cannot be resolved; logs "Expected a directory but
    // found a file" or "Expected a file but found a directory" when the kind differs from the
    // one expected, and "FSGetCatalogInfo failed. Error code: %d" when the read fails.
    static bool catalogInfo(CatalogInfo *info, const QString &path, quint32 bitmap, bool isDirectory);
    // Items from a path, read with catalogInfoBitmap(): name = the last component, parent id =
    // crc_64 of the path without it; a folder's directory id is crc_64 of the path exactly as
    // given ("/" has the empty string as its parent). nullopt when the read fails.
    static std::optional<TLFileItem> fileItemWithPath(const QString &path);
    static std::optional<TLDirectoryItem> directoryItemWithPath(const QString &path);
    // The directory items of the paths that can be read, in order.
    static std::vector<TLDirectoryItem> directoryItemsWithPaths(const QStringList &paths);
    // Data plus resource fork size of a file, or -1.
    static qint64 fileSizeFromPath(const QString &path);
    // Spotlight comments are not read from the file system: always a null string.
    static QString spotlightCommentsFromPath(const QString &path);

    // The catalogue's form of a name to the path form: every "/" becomes ":", in place; the
    // buffer is returned. The copying form leaves the input alone and answers a new buffer.
    static char16_t *fsItemName(char16_t *buffer, qsizetype length);
    static std::unique_ptr<char16_t[]> fsItemNameCopy(const char16_t *buffer, qsizetype length);

    // Account and group names from the system's databases; the number as text when there is
    // no entry.
    static QString uidToUser(quint32 uid);
    static QString gidToGroup(quint32 gid);
    // 16 lower-case hexadecimal digits, high word first.
    static QString directoryIdToString(quint64 directoryId);
    // "rwxr-xr-x" for the nine permission bits; higher bits ignored.
    static QString POSIXPermissionsToString(quint16 permissions);
    // "0A-FF": two upper-case digits per byte, "-" between; a null string for no bytes.
    static QString checksumToString(const quint8 *checksum, qsizetype length);
    // "month/day/year hh:mm:ss.sss" (GMT) of a time in seconds since 2001.
    static QString dateToString(double date);
    // "none", "gray", "green", "purple", "blue", "yellow", "red", "orange"; else empty.
    static QString labelColorToString(quint32 labelColor);
    // "Add", "Remove", "Replace", "UpdateMetadata"; else empty.
    static QString backupOperationToString(quint32 backupOperation);

private:
    struct MetadataNumbers {
        quint32 permissions, uid, gid, macAttributes, fileType, creatorCode;
    };
    static void setCatalogInfoWithMetadataNumbers(CatalogInfo *info, const MetadataNumbers &numbers, quint32 bitmap);
    static quint32 number(const QVariant &value) { return value.toUInt(); }
    template <std::integral T>
    static quint32 number(T value) { return static_cast<quint32>(value); }
    static double secondsFromDate(const platform::fs::UTCDateTime &date);
    static void setDate(double seconds, platform::fs::UTCDateTime *date);
};
