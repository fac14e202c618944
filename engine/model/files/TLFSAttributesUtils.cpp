/*
 * Converts item metadata between packed flag words and attribute bytes, CatalogInfo records, item
 * objects and display text. A path is resolved and read into a CatalogInfo, whose fields then fill
 * a file or folder item; the setCatalogInfoWith functions carry values back the other way. File
 * and folder variants run a shared step first and then add what differs, with a bitmap choosing
 * most of the field groups. The functions keep no state of their own between calls, so everything
 * passes through arguments and results.
 */
#include "engine/model/files/TLFSAttributesUtils.h"

#include "engine/model/base/TLException.h"
#include "engine/model/files/crc64.h"
#include "platform/core/Identifiers.h"
#include "platform/core/PathAlgebra.h"
#include "platform/fs/FileRef.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <grp.h>
#include <pwd.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

using platform::fs::CatalogInfo;
using platform::fs::FileRef;
using platform::fs::OSStatus;
using platform::fs::UTCDateTime;
namespace catinfo = platform::fs::catinfo;
namespace status = platform::fs::status;
using namespace Qt::StringLiterals;

namespace {

// Finder flags the attribute byte keeps.
constexpr quint16 kFinderLabelColor = 0x000E;
// These four flags are single bits that move to other positions in the attribute byte, so each
// needs its own test and set in both directions.
constexpr quint16 kFinderCustomIcon = 0x0400;
constexpr quint16 kFinderStationery = 0x0800;
constexpr quint16 kFinderInvisible = 0x4000;
constexpr quint16 kFinderAlias = 0x8000;

// Attribute byte bits.
constexpr quint8 kLocked = 0x01;
// The marks fill bits 0 to 4 and the label color bits 5 to 7, so the byte has no free bit for
// another mark.
constexpr quint8 kInvisible = 0x02;
constexpr quint8 kStationery = 0x04;
constexpr quint8 kCustomIcon = 0x08;
constexpr quint8 kAlias = 0x10;

// Sets or clears the given bit and keeps the others. The casts are needed because integer
// promotion widens 8-bit and 16-bit words to int before the operators apply.
template <class T>
void setBit(T *word, T bit, bool on)
{
    *word = on ? static_cast<T>(*word | bit) : static_cast<T>(*word & ~bit);
}

// Hashes the path text as given, without normalizing it. A child's parent id therefore equals its
// folder's directory id only if both were computed from the same spelling of the folder's path.
quint64 crcOf(const QString &path)
{
    // The temporary UTF-8 array lives until the end of the full expression, so the pointer stays
    // valid while crc_64 runs.
    return crc_64(path.toUtf8().constData());
}

// getpwuid_r and getgrgid_r with a buffer that grows until the entry fits.
template <class Entry, class Lookup>
QString lookUpName(Lookup lookup, quint32 id)
{
    std::vector<char> buffer(1024);
    for (;;) {
        Entry entry;
        Entry *found = nullptr;
        const int error = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        // Only a buffer that is too small is worth another try. Doubling from 1024 reaches the 1
        // MiB cap after ten rounds; ERANGE at that size falls through to the numeric answer, which
        // keeps the loop finite.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An id without an account gives no error but a null result, so both are tested. The id
        // itself in decimal then stands in for the name.
        if (error != 0 || !found)
            return QString::number(id);
        // The entry's strings point into the buffer, so the name must be copied into a QString
        // before the buffer goes away.
        if constexpr (std::is_same_v<Entry, struct passwd>)
            return QString::fromUtf8(found->pw_name);
        else
            return QString::fromUtf8(found->gr_name);
    }
}

} // namespace

void TLFSAttributesUtils::setBackupFlagsIsDeleted(quint32 *flags, bool isDeleted)
{
    TL_PARAMETER_ASSERT(flags != nullptr);
    setBit(flags, backupFlagsIsDeletedMask(), isDeleted);
}

void TLFSAttributesUtils::setBackupFlagsIsPending(quint32 *flags, bool isPending)
{
    TL_PARAMETER_ASSERT(flags != nullptr);
    setBit(flags, backupFlagsIsPendingMask(), isPending);
}

void TLFSAttributesUtils::setBackupFlagsHasMultipleVersions(quint32 *flags, bool hasMultipleVersions)
{
    TL_PARAMETER_ASSERT(flags != nullptr);
    setBit(flags, backupFlagsHasMultipleVersionsMask(), hasMultipleVersions);
}

void TLFSAttributesUtils::setBackupFlagsIsPresentAtDestination(quint32 *flags, bool isPresentAtDestination)
{
    TL_PARAMETER_ASSERT(flags != nullptr);
    setBit(flags, backupFlagsIsPresentAtDestinationMask(), isPresentAtDestination);
}

void TLFSAttributesUtils::setBackupFlagsIsEmpty(quint32 *flags, bool isEmpty)
{
    TL_PARAMETER_ASSERT(flags != nullptr);
    setBit(flags, backupFlagsIsEmptyMask(), isEmpty);
}

void TLFSAttributesUtils::setBackupFlagsBackupFailed(quint32 *flags, bool backupFailed)
{
    TL_PARAMETER_ASSERT(flags != nullptr);
    setBit(flags, backupFlagsBackupFailedMask(), backupFailed);
}

void TLFSAttributesUtils::setBackupFlagsBackupFailedNoRetry(quint32 *flags, bool backupFailedNoRetry)
{
    TL_PARAMETER_ASSERT(flags != nullptr);
    setBit(flags, backupFlagsBackupFailedNoRetryMask(), backupFailedNoRetry);
}

// Replaces the whole operation field, which starts at bit 4, and leaves the other flags alone.
// Operation 2 is shifted to 0x20; bits that land outside the mask are dropped, so an oversized
// value cannot spill into neighboring flags.
void TLFSAttributesUtils::setBackupFlagsBackupOperation(quint32 *flags, quint32 backupOperation)
{
    TL_PARAMETER_ASSERT(flags != nullptr);
    *flags = (*flags & ~backupFlagsOperationMask()) | ((backupOperation << 4) & backupFlagsOperationMask());
}

void TLFSAttributesUtils::setMacAttributesIsLocked(quint8 *attributes, bool isLocked)
{
    TL_PARAMETER_ASSERT(attributes != nullptr);
    setBit(attributes, kLocked, isLocked);
}

void TLFSAttributesUtils::setMacAttributesIsInvisible(quint8 *attributes, bool isInvisible)
{
    TL_PARAMETER_ASSERT(attributes != nullptr);
    setBit(attributes, kInvisible, isInvisible);
}

void TLFSAttributesUtils::setMacAttributesIsStationeryPad(quint8 *attributes, bool isStationeryPad)
{
    TL_PARAMETER_ASSERT(attributes != nullptr);
    setBit(attributes, kStationery, isStationeryPad);
}

void TLFSAttributesUtils::setMacAttributesHasCustomIcon(quint8 *attributes, bool hasCustomIcon)
{
    TL_PARAMETER_ASSERT(attributes != nullptr);
    setBit(attributes, kCustomIcon, hasCustomIcon);
}

void TLFSAttributesUtils::setMacAttributesIsAlias(quint8 *attributes, bool isAlias)
{
    TL_PARAMETER_ASSERT(attributes != nullptr);
    setBit(attributes, kAlias, isAlias);
}

// Keeps the five mark bits with 0x1F and puts the color in the top three. Color 5 becomes 0xA0; a
// value above 7 loses its higher bits, so 9 is stored as 1.
void TLFSAttributesUtils::setMacAttributesLabelColor(quint8 *attributes, quint8 labelColor)
{
    TL_PARAMETER_ASSERT(attributes != nullptr);
    *attributes = static_cast<quint8>((*attributes & 0x1F) | ((labelColor & 7) << 5));
}

// Carries over what files and folders share: the label color and the invisible mark. The locked
// bit is left as it was, because it comes from the node flags and not from the Finder flags.
void TLFSAttributesUtils::setFSItemMacAttributesWithFinderFlags(quint8 *attributes, quint16 finderFlags)
{
    TL_PARAMETER_ASSERT(attributes != nullptr);
    // The Finder label occupies bits 1 to 3, so it is shifted down to 0 to 7 first: flags 0x000A
    // give color 5.
    setMacAttributesLabelColor(attributes, static_cast<quint8>((finderFlags & kFinderLabelColor) >> 1));
    setBit(attributes, kInvisible, finderFlags & kFinderInvisible);
}

// Adds the three marks kept for files only. Each is cleared when its flag is absent, so stale
// marks in the byte do not survive.
void TLFSAttributesUtils::setFileMacAttributesWithFinderFlags(quint8 *attributes, quint16 finderFlags)
{
    setFSItemMacAttributesWithFinderFlags(attributes, finderFlags);
    setBit(attributes, kStationery, finderFlags & kFinderStationery);
    setBit(attributes, kCustomIcon, finderFlags & kFinderCustomIcon);
    setBit(attributes, kAlias, finderFlags & kFinderAlias);
}

// Stationery, custom icon and alias bits already in the byte stay untouched here; a caller wanting
// a fresh result must start from zero, as directoryMacAttributesFromCatalogInfo does.
void TLFSAttributesUtils::setDirectoryMacAttributesWithFinderFlags(quint8 *attributes, quint16 finderFlags)
{
    setFSItemMacAttributesWithFinderFlags(attributes, finderFlags);
}

// The reverse of the shared step. The locked mark has no Finder flag, so callers that write a
// catalog record must set it in the node flags separately.
quint16 TLFSAttributesUtils::finderFlagsFromFSItemMacAttributes(quint8 attributes)
{
    // The label moves back up by one bit, so color 5 becomes 0x000A again.
    quint16 flags = static_cast<quint16>(macAttributesLabelColor(attributes) << 1);
    if (macAttributesIsInvisible(attributes))
        flags |= kFinderInvisible;
    return flags;
}

quint16 TLFSAttributesUtils::finderFlagsFromFileMacAttributes(quint8 attributes)
{
    quint16 flags = finderFlagsFromFSItemMacAttributes(attributes);
    if (macAttributesIsStationeryPad(attributes))
        flags |= kFinderStationery;
    if (macAttributesHasCustomIcon(attributes))
        flags |= kFinderCustomIcon;
    if (macAttributesIsAlias(attributes))
        flags |= kFinderAlias;
    return flags;
}

quint16 TLFSAttributesUtils::finderFlagsFromDirectoryMacAttributes(quint8 attributes)
{
    return finderFlagsFromFSItemMacAttributes(attributes);
}

// Builds the byte from zero and adds the lock last, from its separate source. A locked file with
// Finder flags 0x400A gives 0xA3: label 0xA0, invisible 0x02 and locked 0x01.
quint8 TLFSAttributesUtils::fileMacAttributesFromCatalogInfo(const CatalogInfo &info)
{
    quint8 attributes = 0;
    setFileMacAttributesWithFinderFlags(&attributes, info.finderFlags());
    setBit(&attributes, kLocked, info.isLocked());
    return attributes;
}

quint8 TLFSAttributesUtils::directoryMacAttributesFromCatalogInfo(const CatalogInfo &info)
{
    quint8 attributes = 0;
    setDirectoryMacAttributesWithFinderFlags(&attributes, info.finderFlags());
    setBit(&attributes, kLocked, info.isLocked());
    return attributes;
}

// Answers 0.0 both for an unset date and for one that cannot be converted, so callers cannot tell
// the two apart.
double TLFSAttributesUtils::secondsFromDate(const UTCDateTime &date)
{
    if (date.isZero())
        return 0.0;
    double seconds = 0.0;
    if (CatalogInfo::utcDateTimeToAbsoluteTime(date, &seconds) != status::noErr)
        return 0.0;
    return seconds;
}

void TLFSAttributesUtils::setDate(double seconds, UTCDateTime *date)
{
    // Zero seconds means no date, mirroring secondsFromDate, so an unset date survives the trip
    // through an item and back.
    if (seconds == 0.0) {
        *date = UTCDateTime();
        return;
    }
    // A failed conversion is only logged; the caller gets no sign of it.
    const OSStatus result = CatalogInfo::absoluteTimeToUTCDateTime(seconds, date);
    if (result != status::noErr)
        KLOG_ERROR(TLFormat::format(u"UCConvertCFAbsoluteTimeToUTCDateTime returned error code %d"_s, result));
}

void TLFSAttributesUtils::setSize(quint64 size, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    info->dataLogicalSize = size;
}

void TLFSAttributesUtils::setResForkSize(quint64 size, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    info->rsrcLogicalSize = size;
}

void TLFSAttributesUtils::setFileType(quint32 fileType, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    info->setFileType(fileType);
}

void TLFSAttributesUtils::setCreatorCode(quint32 creatorCode, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    info->setFileCreator(creatorCode);
}

// Changes just the lock bit, so the other node flags in the record are preserved.
void TLFSAttributesUtils::setIsLocked(bool isLocked, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    setBit(&info->nodeFlags, catinfo::kNodeLocked, isLocked);
}

// Replaces the whole mode word; bits absent from permissions are lost, not merged with the old
// ones.
void TLFSAttributesUtils::setPOSIXPermissions(quint16 permissions, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    info->mode = permissions;
}

void TLFSAttributesUtils::setOwnerUID(quint32 uid, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    info->userID = uid;
}

void TLFSAttributesUtils::setOwnerGID(quint32 gid, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    info->groupID = gid;
}

void TLFSAttributesUtils::setLastModifiedDate(double date, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    setDate(date, &info->contentModDate);
}

void TLFSAttributesUtils::setCreateDate(double date, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    setDate(date, &info->createDate);
}

void TLFSAttributesUtils::setAttributeModDate(double date, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    setDate(date, &info->attributeModDate);
}

void TLFSAttributesUtils::setAccessDate(double date, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    setDate(date, &info->accessDate);
}

void TLFSAttributesUtils::setBackupDate(double date, CatalogInfo *info)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    setDate(date, &info->backupDate);
}

// Copies only the groups the bitmap names, leaving the item's other fields as they were. Of the
// dates, an item takes just the content modification date, and any date bit in the bitmap is
// enough to copy it.
void TLFSAttributesUtils::setFSItem(TLFSItem &item, const CatalogInfo &info, quint32 bitmap)
{
    if (bitmap & catinfo::kPermissions)
        item.setPOSIXPermissions(info.mode);
    if (bitmap & catinfo::kUserAccess) {
        item.setOwnerUID(info.userID);
        item.setOwnerGID(info.groupID);
    }
    if (bitmap & catinfo::kAllDates)
        item.setLastModifiedDate(secondsFromDate(info.contentModDate));
}

void TLFSAttributesUtils::setFileItem(TLFileItem &item, const CatalogInfo &info, quint32 bitmap)
{
    setFSItem(item, info, bitmap);
    // The data size bit governs both forks here, so the resource fork size is taken without
    // testing kRsrcSizes.
    if (bitmap & catinfo::kDataSizes) {
        item.setSize(info.dataLogicalSize);
        item.setResForkSize(info.rsrcLogicalSize);
    }
    if (bitmap & catinfo::kFinderInfo)
        item.setMacAttributes(fileMacAttributesFromCatalogInfo(info));
    // Type and creator are copied whatever the bitmap says, so info must hold meaningful values
    // for them.
    item.setFileType(info.fileType());
    item.setCreatorCode(info.fileCreator());
}

void TLFSAttributesUtils::setDirectoryItem(TLDirectoryItem &item, const CatalogInfo &info, quint32 bitmap)
{
    setFSItem(item, info, bitmap);
    if (bitmap & catinfo::kFinderInfo)
        item.setMacAttributes(directoryMacAttributesFromCatalogInfo(info));
}

// Writes the fields files and folders share. Dates are not among them: the file variant adds its
// modification date, and the folder variant writes none.
void TLFSAttributesUtils::setCatalogInfoWithFSItem(CatalogInfo *info, const TLFSItem &item, quint32 bitmap)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    if (bitmap & catinfo::kPermissions)
        info->mode = item.POSIXPermissions();
    if (bitmap & catinfo::kUserAccess) {
        info->userID = item.ownerUID();
        info->groupID = item.ownerGID();
    }
    // The lock lives in the node flags but travels with the Finder information group, since the
    // item keeps it in the same attribute byte.
    if (bitmap & catinfo::kFinderInfo)
        setBit(&info->nodeFlags, catinfo::kNodeLocked, item.isLocked());
}

// The shared step goes first and also checks info for null, which the lines after it rely on.
void TLFSAttributesUtils::setCatalogInfoWithFileItem(CatalogInfo *info, const TLFileItem &item, quint32 bitmap)
{
    setCatalogInfoWithFSItem(info, item, bitmap);
    if (bitmap & catinfo::kAllDates)
        setDate(item.lastModifiedDate(), &info->contentModDate);
    if (bitmap & catinfo::kDataSizes) {
        info->dataLogicalSize = item.size();
        info->rsrcLogicalSize = item.resForkSize();
    }
    if (bitmap & catinfo::kFinderInfo)
        info->setFinderFlags(finderFlagsFromFileMacAttributes(item.macAttributes()));
    info->setFileType(item.fileType());
    info->setFileCreator(item.creatorCode());
}

void TLFSAttributesUtils::setCatalogInfoWithDirectoryItem(CatalogInfo *info, const TLDirectoryItem &item, quint32 bitmap)
{
    setCatalogInfoWithFSItem(info, item, bitmap);
    if (bitmap & catinfo::kFinderInfo)
        info->setFinderFlags(finderFlagsFromDirectoryMacAttributes(item.macAttributes()));
}

// Does the file variant's work from plain numbers instead of an item, but leaves dates and sizes
// alone. The mode is narrowed to 16 bits and the attributes to 8, so higher bits are discarded.
void TLFSAttributesUtils::setCatalogInfoWithMetadataNumbers(CatalogInfo *info, const MetadataNumbers &numbers, quint32 bitmap)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    if (bitmap & catinfo::kPermissions)
        info->mode = static_cast<quint16>(numbers.permissions);
    if (bitmap & catinfo::kUserAccess) {
        info->userID = numbers.uid;
        info->groupID = numbers.gid;
    }
    if (bitmap & catinfo::kFinderInfo) {
        const auto attributes = static_cast<quint8>(numbers.macAttributes);
        setBit(&info->nodeFlags, catinfo::kNodeLocked, macAttributesIsLocked(attributes));
        // The file conversion is used for every record, so stationery, custom icon and alias marks
        // are carried over if present.
        info->setFinderFlags(finderFlagsFromFileMacAttributes(attributes));
    }
    info->setFileType(numbers.fileType);
    info->setFileCreator(numbers.creatorCode);
}

// Reads the record for path and insists on the expected kind. An empty or unresolvable path gives
// false without a log entry here; a failed read or the wrong kind is logged.
bool TLFSAttributesUtils::catalogInfo(CatalogInfo *info, const QString &path, quint32 bitmap, bool isDirectory)
{
    TL_PARAMETER_ASSERT(info != nullptr);
    FileRef ref;
    if (path.isEmpty() || FileRef::resolve(QFile::encodeName(path), &ref) != status::noErr)
        return false;
    // Reading into a local record means *info changes only on full success.
    CatalogInfo read;
    const OSStatus result = CatalogInfo::read(ref.fd(), nullptr, bitmap, &read);
    if (result != status::noErr) {
        KLOG_ERROR(TLFormat::format(u"FSGetCatalogInfo failed. Error code: %d"_s, result));
        return false;
    }
    if (read.isDirectory() != isDirectory) {
        KLOG_ERROR(isDirectory ? u"Expected a directory but found a file"_s : u"Expected a file but found a directory"_s);
        return false;
    }
    *info = read;
    return true;
}

// The record supplies the metadata, while name and parent id come from the path text. A folder or
// an unreadable path gives nullopt.
std::optional<TLFileItem> TLFSAttributesUtils::fileItemWithPath(const QString &path)
{
    CatalogInfo info;
    if (!catalogInfo(&info, path, catalogInfoBitmap(), false))
        return std::nullopt;
    TLFileItem item;
    setFileItem(item, info, catalogInfoBitmap());
    item.setSpotlightComments(spotlightCommentsFromPath(path));
    item.setName(platform::path::lastPathComponent(path));
    item.setParentId(crcOf(platform::path::stringByDeletingLastPathComponent(path)));
    return item;
}

// Differs from the file variant in giving the item an id of its own, the CRC of the full path,
// which matches the parent id of children built from the same spelling.
std::optional<TLDirectoryItem> TLFSAttributesUtils::directoryItemWithPath(const QString &path)
{
    CatalogInfo info;
    if (!catalogInfo(&info, path, catalogInfoBitmap(), true))
        return std::nullopt;
    TLDirectoryItem item;
    setDirectoryItem(item, info, catalogInfoBitmap());
    item.setSpotlightComments(spotlightCommentsFromPath(path));
    item.setName(platform::path::lastPathComponent(path));
    item.setDirectoryId(crcOf(path));
    // The root's parent is the empty path, whose identifier is the CRC's starting register.
    item.setParentId(crcOf(path == u"/" ? QString() : platform::path::stringByDeletingLastPathComponent(path)));
    return item;
}

// Paths that cannot be read as folders are skipped, so the result may be shorter than the input
// and indexes need not correspond. Order and duplicates are kept.
std::vector<TLDirectoryItem> TLFSAttributesUtils::directoryItemsWithPaths(const QStringList &paths)
{
    std::vector<TLDirectoryItem> items;
    items.reserve(paths.size());
    for (const QString &path : paths) {
        if (std::optional<TLDirectoryItem> item = directoryItemWithPath(path))
            items.push_back(std::move(*item));
    }
    return items;
}

// Adds the data and resource forks. The answer -1 marks a failure, including a path that names a
// folder, and so differs from 0 for an empty file.
qint64 TLFSAttributesUtils::fileSizeFromPath(const QString &path)
{
    CatalogInfo info;
    if (!catalogInfo(&info, path, catinfo::kDataSizes | catinfo::kRsrcSizes, false))
        return -1;
    return static_cast<qint64>(info.dataLogicalSize + info.rsrcLogicalSize);
}

QString TLFSAttributesUtils::spotlightCommentsFromPath(const QString &)
{
    return QString();
}

// Turns each slash into a colon in place, since a slash separates components in a POSIX path:
// "a/b" becomes "a:b". The length alone bounds the work, so no terminator is needed, and a null
// buffer is accepted with length 0.
char16_t *TLFSAttributesUtils::fsItemName(char16_t *buffer, qsizetype length)
{
    TL_PARAMETER_ASSERT(buffer != nullptr || length == 0);
    std::replace(buffer, buffer + length, u'/', u':');
    return buffer;
}

// The copy holds exactly length units with no terminator added, so callers must carry the length
// along. The source buffer stays unchanged.
std::unique_ptr<char16_t[]> TLFSAttributesUtils::fsItemNameCopy(const char16_t *buffer, qsizetype length)
{
    TL_PARAMETER_ASSERT(buffer != nullptr || length == 0);
    auto copy = std::make_unique<char16_t[]>(static_cast<size_t>(length));
    std::copy(buffer, buffer + length, copy.get());
    fsItemName(copy.get(), length);
    return copy;
}

QString TLFSAttributesUtils::uidToUser(quint32 uid)
{
    return lookUpName<struct passwd>(::getpwuid_r, uid);
}

QString TLFSAttributesUtils::gidToGroup(quint32 gid)
{
    return lookUpName<struct group>(::getgrgid_r, gid);
}

// Prints 16 hex digits with the high half first; zero padding keeps the width fixed, so id 1 ends
// in a single 1 after fifteen zeros.
QString TLFSAttributesUtils::directoryIdToString(quint64 directoryId)
{
    return QString::asprintf("%08x%08x", static_cast<unsigned>(directoryId >> 32), static_cast<unsigned>(directoryId));
}

QString TLFSAttributesUtils::POSIXPermissionsToString(quint16 permissions)
{
    QString text(9, u'-');
    static constexpr char16_t kLetters[] = u"rwx";
    // Walks from owner read (0x100) down to others' execute (0x001), with i % 3 choosing the
    // letter. Octal 0644 gives "rw-r--r--"; bits above these nine are not shown.
    for (int i = 0; i < 9; ++i) {
        if (permissions & (0x100 >> i))
            text[i] = kLetters[i % 3];
    }
    return text;
}

// Bytes become uppercase hex pairs joined by dashes, so 0A and FF give "0A-FF". A null pointer or
// a length of zero or less gives a null string.
QString TLFSAttributesUtils::checksumToString(const quint8 *checksum, qsizetype length)
{
    if (length <= 0 || !checksum)
        return QString();
    QString text;
    text.reserve(length * 3);
    for (qsizetype i = 0; i < length; ++i) {
        if (i)
            text += u'-';
        text += QString::asprintf("%02X", checksum[i]);
    }
    return text;
}

QString TLFSAttributesUtils::dateToString(double date)
{
    // Infinity and NaN must be turned away before the cast to an integer, which is undefined for
    // them.
    if (!std::isfinite(date))
        return QString();
    // Rounding down, not toward zero, keeps the fraction from going negative before the reference
    // date: -0.5 splits into -1 and 0.5.
    const double whole = std::floor(date);
    const QDateTime time = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(whole) + platform::kReferenceDateUnixSeconds, Qt::UTC);
    if (!time.isValid())
        return QString();
    const QDate day = time.date();
    const QTime clock = time.time();
    // The date parts are in UTC, month first. Seconds carry three decimals without zero padding,
    // so 5.25 prints as 5.250.
    return QString::asprintf("%d/%d/%d %02d:%02d:%2.3lf", day.month(), day.day(), day.year(), clock.hour(),
                             clock.minute(), clock.second() + (date - whole));
}

QString TLFSAttributesUtils::labelColorToString(quint32 labelColor)
{
    // The position in the table is the color value, 0 to 7, so the order must not change; the
    // range check below prevents reading past its end.
    static const char *const kNames[] = {"none", "gray", "green", "purple", "blue", "yellow", "red", "orange"};
    return labelColor < 8 ? QString::fromLatin1(kNames[labelColor]) : QString(u""_s);
}

QString TLFSAttributesUtils::backupOperationToString(quint32 backupOperation)
{
    // Indexed by the operation number, so entries must stay in numeric order, and the limit of 4
    // must grow with the table.
    static const char *const kNames[] = {"Add", "Remove", "Replace", "UpdateMetadata"};
    return backupOperation < 4 ? QString::fromLatin1(kNames[backupOperation]) : QString(u""_s);
}
