#pragma once

#include "platform/fs/FileStatus.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>

struct statx;

namespace platform::fs {

// A date counted from 1904-01-01 00:00:00 GMT: 48 bits of whole seconds (highSeconds * 2^32 +
// lowSeconds) and a fraction in units of 1/65536 s. All three zero means "no date".
struct UTCDateTime {
    quint16 highSeconds = 0;
    quint32 lowSeconds = 0;
    quint16 fraction = 0;

    bool isZero() const { return highSeconds == 0 && lowSeconds == 0 && fraction == 0; }
    friend bool operator==(const UTCDateTime &, const UTCDateTime &) = default;
};

// Which fields of a CatalogInfo a read fills or a write applies (the bitmap values the engine
// stores and tests by number).
namespace catinfo {
inline constexpr quint32 kNodeFlags = 0x2;
inline constexpr quint32 kCreateDate = 0x20;
inline constexpr quint32 kContentModDate = 0x40;
inline constexpr quint32 kAttrModDate = 0x80;
inline constexpr quint32 kAccessDate = 0x100;
inline constexpr quint32 kBackupDate = 0x200;
inline constexpr quint32 kAllDates = 0x3E0;
inline constexpr quint32 kPermissions = 0x400;
inline constexpr quint32 kFinderInfo = 0x800;
inline constexpr quint32 kFinderXInfo = 0x1000;
inline constexpr quint32 kDataSizes = 0x4000;
inline constexpr quint32 kRsrcSizes = 0x8000;
inline constexpr quint32 kUserAccess = 0x80000;

// Node flags.
inline constexpr quint16 kNodeLocked = 0x1;
inline constexpr quint16 kNodeIsDirectory = 0x10;
} // namespace catinfo

// Names of the extended attributes that hold what Linux file systems have no field for.
inline constexpr char kFinderInfoAttribute[] = "user.com.apple.FinderInfo";
inline constexpr char kResourceForkAttribute[] = "user.com.apple.ResourceFork";
inline constexpr char kBackupDateAttribute[] = "user.com.hvkestrove.BackupDate";

// The catalogue information of one file-system item: the record the engine's file code reads
// and writes for dates, owner, permissions, Finder information, the locked flag and fork sizes.
//
// Where each field comes from on Linux:
//  - node flags: kNodeIsDirectory for a folder; kNodeLocked = the immutable attribute;
//  - dates: content-modified = mtime, attribute-modified = ctime, accessed = atime, created =
//    the birth time where the file system keeps one (else no date), backup = the value stored
//    in kBackupDateAttribute (else no date);
//  - permissions: owner, group and the 16-bit mode word (type and permission bits);
//  - Finder info and extended Finder info: the 32 bytes of kFinderInfoAttribute (big-endian
//    fields; all zero when the attribute is missing or the file system keeps no user
//    attributes); only regular files and folders carry them;
//  - sizes: the data fork is the file's content (zero for folders), the resource fork the
//    value of kResourceForkAttribute.
// device, nodeId and mountId name the item and its mount and are filled by every read.
//
// A plain value; read() and write() are stateless and thread-safe.
struct CatalogInfo {
    quint16 nodeFlags = 0;
    UTCDateTime createDate;
    UTCDateTime contentModDate;
    UTCDateTime attributeModDate;
    UTCDateTime accessDate;
    UTCDateTime backupDate;
    quint32 userID = 0;
    quint32 groupID = 0;
    quint16 mode = 0;
    std::array<quint8, 16> finderInfo{};    // file type, creator, Finder flags, location, reserved
    std::array<quint8, 16> extFinderInfo{};
    quint64 dataLogicalSize = 0;
    quint64 dataPhysicalSize = 0;
    quint64 rsrcLogicalSize = 0;
    quint64 rsrcPhysicalSize = 0;
    quint64 device = 0;   // dev_t of the file system
    quint64 nodeId = 0;   // inode number
    quint64 mountId = 0;  // the mount the item was reached through (mountinfo's first field)

    bool isDirectory() const { return nodeFlags & catinfo::kNodeIsDirectory; }
    bool isLocked() const { return nodeFlags & catinfo::kNodeLocked; }

    // The big-endian fields of the Finder info.
    quint32 fileType() const { return load32(0); }
    quint32 fileCreator() const { return load32(4); }
    quint16 finderFlags() const { return static_cast<quint16>(finderInfo[8] << 8 | finderInfo[9]); }
    void setFileType(quint32 type) { store32(0, type); }
    void setFileCreator(quint32 creator) { store32(4, creator); }
    void setFinderFlags(quint16 flags)
    {
        finderInfo[8] = static_cast<quint8>(flags >> 8);
        finderInfo[9] = static_cast<quint8>(flags);
    }

    // Reads the item (dirFd, name) without following a symbolic link in name; a null or empty
    // name reads dirFd itself (an O_PATH descriptor will do). bitmap says which fields to fill
    // (the node flags, the mode word and the identity fields are always filled; extended
    // attributes are read only when Finder info, resource sizes or the backup date are asked
    // for). Everything else is zero. Answers noErr, paramErr for a null out, or the status of the failing stat call;
    // a failure to read an extended attribute leaves its fields zero and is not an error.
    static OSStatus read(int dirFd, const char *name, quint32 bitmap, CatalogInfo *out);
    // Fills out from a statx record already made for (dirFd, name) (the scanner stats each
    // entry once), reading the extended attributes the bitmap asks for.
    static void fill(int dirFd, const char *name, const struct statx &stx, quint32 bitmap, CatalogInfo *out);
    // The statx mask read() asks for with this bitmap.
    static unsigned statxMask(quint32 bitmap);

    // Writes the settable fields the bitmap names to (dirFd, name), without following a link:
    //  - kNodeFlags: the locked flag (the immutable attribute; changing it needs the
    //    CAP_LINUX_IMMUTABLE capability, afpAccessDenied otherwise). Unlocking is done first
    //    and locking last, so that a locked item can be changed and locked in one write;
    //  - kPermissions (or kUserAccess): owner and group when they differ, then the permission
    //    bits (not on a symbolic link, which has none of its own);
    //  - kContentModDate and kAccessDate: mtime and atime (a zero date leaves that time);
    //    kBackupDate: stored in its attribute (removed for a zero date); the creation and
    //    attribute-modification dates cannot be set on Linux and are left as they are;
    //  - kFinderInfo, kFinderXInfo: the halves of the Finder-info attribute; bytes of the half
    //    not named are kept; all 32 bytes zero remove the attribute.
    // Sizes are not settable and are ignored. Answers noErr or the status of the first failing
    // step (later steps are not tried).
    static OSStatus write(int dirFd, const char *name, quint32 bitmap, const CatalogInfo &info);

    // The value of kBackupDateAttribute for a date: the 8 bytes write() stores.
    static QByteArray backupDateAttributeValue(const UTCDateTime &date);

    // 1904-based dates and times in seconds since 2001-01-01 00:00:00 GMT.
    // Never fails: any record is a time.
    static OSStatus utcDateTimeToAbsoluteTime(const UTCDateTime &date, double *seconds);
    // utcUnderflowErr before 1904, utcOverflowErr beyond 48 bits of seconds, paramErr for NaN
    // or a null out; *date is untouched then. The fraction is truncated.
    static OSStatus absoluteTimeToUTCDateTime(double seconds, UTCDateTime *date);
    // A Unix time (seconds and nanoseconds) as a record, the fraction rounded down; times
    // before 1904 give no date, times beyond the range the largest record.
    static UTCDateTime fromUnixTime(qint64 seconds, quint32 nanoseconds);
    // The inverse, nanoseconds rounded up so that fromUnixTime gives the record back.
    static void toUnixTime(const UTCDateTime &date, qint64 *seconds, quint32 *nanoseconds);

private:
    quint32 load32(int at) const
    {
        return quint32(finderInfo[at]) << 24 | quint32(finderInfo[at + 1]) << 16 | quint32(finderInfo[at + 2]) << 8
               | finderInfo[at + 3];
    }
    void store32(int at, quint32 v)
    {
        finderInfo[at] = static_cast<quint8>(v >> 24);
        finderInfo[at + 1] = static_cast<quint8>(v >> 16);
        finderInfo[at + 2] = static_cast<quint8>(v >> 8);
        finderInfo[at + 3] = static_cast<quint8>(v);
    }
};

// Sets or clears the immutable attribute ("locked") of the item open on fd, which must be a real
// descriptor (not O_PATH). Changing it needs CAP_LINUX_IMMUTABLE; answers afpAccessDenied without.
OSStatus setImmutableFlag(int fd, bool immutable);

} // namespace platform::fs
