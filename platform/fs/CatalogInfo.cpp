/*
 * Moves an item's metadata between the file system and a CatalogInfo record, with a bitmap
 * choosing the fields in both directions. Reading is one statx whose result fill() turns into the
 * record, adding extended attributes where asked; a caller with its own statx result can use
 * statxMask() and fill() directly. Writing holds the item by one descriptor and applies owner,
 * mode, times and attributes between a possible unlock and a possible lock. Dates are counted from
 * 1904 in 48-bit seconds with a 16-bit fraction, and in the writing steps a zero date means there
 * is none.
 */
#include "platform/fs/CatalogInfo.h"

#include "platform/fs/Descriptor.h"
#include "platform/fs/ExtendedAttributes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::fs {

namespace {

// Seconds from 1904-01-01 to 1970-01-01 and to 2001-01-01 (24,107 and 35,430 days).
constexpr qint64 kUnixEpochIn1904 = 2082844800;
constexpr qint64 kReferenceDateIn1904 = 3061152000;
// The largest count that highSeconds (16 bits) and lowSeconds (32 bits) hold together.
constexpr qint64 kMaxSeconds1904 = (qint64(1) << 48) - 1;

// A null or empty name stands for the item that the descriptor itself refers to.
bool isEmptyName(const char *name)
{
    return !name || !*name;
}

UTCDateTime fromTimestamp(const struct statx_timestamp &t)
{
    return CatalogInfo::fromUnixTime(t.tv_sec, t.tv_nsec);
}

UTCDateTime decodeDate(const unsigned char *b)
{
    UTCDateTime d;
    d.highSeconds = static_cast<quint16>(b[0] << 8 | b[1]);
    d.lowSeconds = quint32(b[2]) << 24 | quint32(b[3]) << 16 | quint32(b[4]) << 8 | b[5];
    d.fraction = static_cast<quint16>(b[6] << 8 | b[7]);
    return d;
}

// The exact inverse of decodeDate(). Shifting byte by byte keeps the stored order the same on any
// processor.
void encodeDate(const UTCDateTime &d, unsigned char *b)
{
    b[0] = static_cast<unsigned char>(d.highSeconds >> 8);
    b[1] = static_cast<unsigned char>(d.highSeconds);
    for (int i = 0; i < 4; ++i)
        b[2 + i] = static_cast<unsigned char>(d.lowSeconds >> (24 - 8 * i));
    b[6] = static_cast<unsigned char>(d.fraction >> 8);
    b[7] = static_cast<unsigned char>(d.fraction);
}

// names holds NUL-terminated names back to back, length bytes in all. strnlen keeps the scan
// inside the listing even if the last name lacks its NUL, and comparing lengths first keeps a name
// from matching one it merely begins.
bool listed(const char *names, ssize_t length, const char *attribute)
{
    const size_t wanted = std::strlen(attribute) + 1;
    for (ssize_t at = 0; at < length;) {
        const size_t n = ::strnlen(names + at, length - at) + 1;
        if (n == wanted && std::memcmp(names + at, attribute, n - 1) == 0)
            return true;
        at += n;
    }
    return false;
}

// Reads the attributes the bitmap asks for. Most files have none, so one listing call decides
// for the common case; only attributes that are listed are read.
void readAttributes(int dirFd, const char *name, quint32 bitmap, CatalogInfo *out)
{
    const bool wantFinder = bitmap & (catinfo::kFinderInfo | catinfo::kFinderXInfo);
    const bool wantRsrc = bitmap & catinfo::kRsrcSizes;
    const bool wantBackup = bitmap & catinfo::kBackupDate;
    char names[512];
    const ssize_t length = ExtendedAttributes::list(dirFd, name, names, sizeof names);
    if (length == 0 || (length < 0 && errno != ERANGE))
        return;
    // A listing too long for the buffer: ask for each attribute directly.
    const bool all = length < 0;
    if (wantFinder && (all || listed(names, length, kFinderInfoAttribute))) {
        // Zeroed first, so a short value reads as if padded: one of 20 bytes gives the extended
        // half four bytes and twelve zeros.
        unsigned char value[32] = {};
        const ssize_t n = ExtendedAttributes::get(dirFd, name, kFinderInfoAttribute, value, sizeof value);
        // A value longer than 32 bytes is not Finder info; a shorter one fills what it has.
        if (n > 0) {
            if (bitmap & catinfo::kFinderInfo)
                std::memcpy(out->finderInfo.data(), value, 16);
            if (bitmap & catinfo::kFinderXInfo)
                std::memcpy(out->extFinderInfo.data(), value + 16, 16);
        }
    }
    // Only the length of the fork is asked for, not its content, and it serves as both the logical
    // and the physical size.
    if (wantRsrc && (all || listed(names, length, kResourceForkAttribute))) {
        const ssize_t n = ExtendedAttributes::get(dirFd, name, kResourceForkAttribute, nullptr, 0);
        if (n > 0) {
            out->rsrcLogicalSize = static_cast<quint64>(n);
            out->rsrcPhysicalSize = static_cast<quint64>(n);
        }
    }
    // Only a value of exactly eight bytes is decoded; with anything else the date stays zero.
    if (wantBackup && (all || listed(names, length, kBackupDateAttribute))) {
        unsigned char value[8];
        if (ExtendedAttributes::get(dirFd, name, kBackupDateAttribute, value, sizeof value) == sizeof value)
            out->backupDate = decodeDate(value);
    }
}

// "/proc/self/fd/N": the item a descriptor refers to, for the calls that take only a path.
struct FdPath {
    // The prefix takes 14 characters, an int at most 11 and the NUL one, so 32 bytes always
    // suffice.
    explicit FdPath(int fd) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }
    char path[32];
};

// Call it straight after the failed call, before another one can change errno.
OSStatus lastError()
{
    return statusFromErrno(errno);
}

// fd may be an O_PATH reference: the flag is changed through a real descriptor reopened from it.
OSStatus setImmutable(int fd, bool immutable)
{
    // The ioctl calls refuse an O_PATH descriptor. O_NOFOLLOW must not be added here, because the
    // /proc entry is itself a link that has to be followed. Read-only access is enough for the
    // flag calls and also opens a folder.
    const Descriptor file(::open(FdPath(fd).path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return lastError();
    return setImmutableFlag(file.get(), immutable);
}

// errno after a failed get or remove that means there is no such attribute to keep: none is
// stored, the file system keeps none, or the item (a symbolic link) takes no user attributes.
bool isNoAttribute(int error)
{
    return error == ENODATA || error == EOPNOTSUPP || error == EPERM;
}

OSStatus setAttribute(int fd, const char *attribute, const void *value, size_t size)
{
    if (ExtendedAttributes::set(fd, nullptr, attribute, value, size, 0) != 0)
        return lastError();
    return status::noErr;
}

// Removing an attribute that is not there is no error.
OSStatus removeAttribute(int fd, const char *attribute)
{
    if (ExtendedAttributes::remove(fd, nullptr, attribute) != 0 && !isNoAttribute(errno))
        return lastError();
    return status::noErr;
}

// Both halves share one 32-byte attribute, so the stored value is read first and only the halves
// in the bitmap are replaced. With kFinderInfo alone, bytes 16 to 31 are written back as they
// were; if nothing was stored they are zero.
OSStatus writeFinderInfo(int fd, quint32 bitmap, const CatalogInfo &info)
{
    unsigned char value[32] = {};
    if (ExtendedAttributes::get(fd, nullptr, kFinderInfoAttribute, value, sizeof value) < 0 && !isNoAttribute(errno))
        return lastError();
    if (bitmap & catinfo::kFinderInfo)
        std::memcpy(value, info.finderInfo.data(), 16);
    if (bitmap & catinfo::kFinderXInfo)
        std::memcpy(value + 16, info.extFinderInfo.data(), 16);
    // Nothing to keep: no attribute at all, as on a file that never had Finder info.
    if (std::all_of(std::begin(value), std::end(value), [](unsigned char b) { return b == 0; }))
        return removeAttribute(fd, kFinderInfoAttribute);
    return setAttribute(fd, kFinderInfoAttribute, value, sizeof value);
}

// A zero date removes the attribute instead of storing eight zero bytes, so reading it back gives
// a zero date again.
OSStatus writeBackupDate(int fd, const UTCDateTime &date)
{
    if (date.isZero())
        return removeAttribute(fd, kBackupDateAttribute);
    unsigned char value[8];
    encodeDate(date, value);
    return setAttribute(fd, kBackupDateAttribute, value, sizeof value);
}

OSStatus writeTimes(int fd, quint32 bitmap, const CatalogInfo &info)
{
    // UTIME_OMIT makes the kernel leave that time alone. A slot keeps it when its bit is not in
    // the bitmap or its date is zero, so a record without a date never resets the item to 1904.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    auto put = [](const UTCDateTime &date, struct timespec *t) {
        if (date.isZero())
            return;
        qint64 seconds;
        quint32 nanoseconds;
        CatalogInfo::toUnixTime(date, &seconds, &nanoseconds);
        t->tv_sec = seconds;
        t->tv_nsec = nanoseconds;
    };
    if (bitmap & catinfo::kAccessDate)
        put(info.accessDate, &times[0]);
    if (bitmap & catinfo::kContentModDate)
        put(info.contentModDate, &times[1]);
    if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT)
        return status::noErr;
    // The empty path makes this act on the item behind fd, and for a link on the link's own times.
    if (::utimensat(fd, "", times, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();
    return status::noErr;
}

} // namespace

// Type, mode and inode number are always requested because fill() uses them whatever the bitmap
// says. A new field in fill() that depends on a statx value needs its bit here too.
unsigned CatalogInfo::statxMask(quint32 bitmap)
{
    unsigned mask = STATX_TYPE | STATX_MODE | STATX_INO;
    if (bitmap & (catinfo::kPermissions | catinfo::kUserAccess))
        mask |= STATX_UID | STATX_GID;
    if (bitmap & catinfo::kDataSizes)
        mask |= STATX_SIZE | STATX_BLOCKS;
    if (bitmap & catinfo::kCreateDate)
        mask |= STATX_BTIME;
    if (bitmap & catinfo::kContentModDate)
        mask |= STATX_MTIME;
    if (bitmap & catinfo::kAttrModDate)
        mask |= STATX_CTIME;
    if (bitmap & catinfo::kAccessDate)
        mask |= STATX_ATIME;
    return mask;
}

// stx must come from a statx with statxMask(bitmap), since most fields are copied without checking
// that the kernel filled them. Fields that are not asked for keep their defaults, because the
// record is reset first. A null name makes the attribute calls address dirFd itself.
void CatalogInfo::fill(int dirFd, const char *name, const struct statx &stx, quint32 bitmap, CatalogInfo *out)
{
    *out = CatalogInfo();
    const bool isDir = S_ISDIR(stx.stx_mode);
    if (isDir)
        out->nodeFlags |= catinfo::kNodeIsDirectory;
    // The attribute counts only when the file system also reports that it supports it.
    if (stx.stx_attributes_mask & stx.stx_attributes & STATX_ATTR_IMMUTABLE)
        out->nodeFlags |= catinfo::kNodeLocked;
    out->device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out->nodeId = stx.stx_ino;
    // The mount id is not part of statxMask(), so it is taken only if the kernel supplied it
    // anyway; 0 means unknown.
    out->mountId = (stx.stx_mask & STATX_MNT_ID) ? stx.stx_mnt_id : 0;
    out->mode = static_cast<quint16>(stx.stx_mode);
    if (bitmap & (catinfo::kPermissions | catinfo::kUserAccess)) {
        out->userID = stx.stx_uid;
        out->groupID = stx.stx_gid;
    }
    // Not every file system records a creation time; without one the date stays zero.
    if ((bitmap & catinfo::kCreateDate) && (stx.stx_mask & STATX_BTIME))
        out->createDate = fromTimestamp(stx.stx_btime);
    if (bitmap & catinfo::kContentModDate)
        out->contentModDate = fromTimestamp(stx.stx_mtime);
    if (bitmap & catinfo::kAttrModDate)
        out->attributeModDate = fromTimestamp(stx.stx_ctime);
    if (bitmap & catinfo::kAccessDate)
        out->accessDate = fromTimestamp(stx.stx_atime);
    // statx counts blocks in units of 512 bytes whatever the file system's block size: 8 blocks
    // are 4096 bytes. A folder's sizes keep their defaults.
    if ((bitmap & catinfo::kDataSizes) && !isDir) {
        out->dataLogicalSize = stx.stx_size;
        out->dataPhysicalSize = stx.stx_blocks * 512;
    }
    // User attributes exist only on regular files and folders.
    constexpr quint32 attributeFields =
        catinfo::kFinderInfo | catinfo::kFinderXInfo | catinfo::kRsrcSizes | catinfo::kBackupDate;
    if ((bitmap & attributeFields) && (isDir || S_ISREG(stx.stx_mode)))
        readAttributes(dirFd, name, bitmap, out);
}

OSStatus CatalogInfo::read(int dirFd, const char *name, quint32 bitmap, CatalogInfo *out)
{
    if (!out)
        return status::paramErr;
    const bool self = isEmptyName(name);
    struct statx stx;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (self ? AT_EMPTY_PATH : 0);
    if (::statx(dirFd, self ? "" : name, flags, statxMask(bitmap), &stx) != 0)
        return lastError();
    fill(dirFd, self ? nullptr : name, stx, bitmap, out);
    return status::noErr;
}

// Steps run in a fixed order and the first failure is returned at once; what earlier steps changed
// stays changed.
OSStatus CatalogInfo::write(int dirFd, const char *name, quint32 bitmap, const CatalogInfo &info)
{
    // Every step works on one descriptor of the item, opened without following a link, so that
    // a name replaced by a link meanwhile cannot redirect a change elsewhere.
    const bool self = isEmptyName(name);
    // O_PATH needs no read permission on the item, and with O_NOFOLLOW it opens a link itself.
    // When the name is empty, dirFd is used directly and stays the caller's to close.
    const Descriptor opened(self ? -1 : ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!self && opened.get() < 0)
        return lastError();
    const int fd = self ? dirFd : opened.get();
    // One statx answers the type, the owner and the immutable attribute.
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID | STATX_GID, &stx) != 0)
        return lastError();
    const bool isLink = S_ISLNK(stx.stx_mode);
    const bool flagsApply = S_ISREG(stx.stx_mode) || S_ISDIR(stx.stx_mode);
    const bool locked = flagsApply && (stx.stx_attributes_mask & stx.stx_attributes & STATX_ATTR_IMMUTABLE);
    // The lock is touched only if the caller asked, the item's type carries flags and the state
    // really differs.
    const bool changeLock = (bitmap & catinfo::kNodeFlags) && flagsApply && locked != info.isLocked();
    OSStatus result = status::noErr;
    // An immutable item refuses changes to owner, mode, times and attributes, so unlocking comes
    // before them all, and locking comes last for the same reason.
    if (changeLock && !info.isLocked() && (result = setImmutable(fd, false)) != status::noErr)
        return result;
    // Either bit applies the owner and group, so info must hold valid ids even when only the mode
    // is meant to change. The mode itself is written for kPermissions alone.
    if (bitmap & (catinfo::kPermissions | catinfo::kUserAccess)) {
        if ((stx.stx_uid != info.userID || stx.stx_gid != info.groupID)
            && ::fchownat(fd, "", info.userID, info.groupID, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
            return lastError();
        // After a change of owner, which may clear the set-id bits.
        if ((bitmap & catinfo::kPermissions) && !isLink && ::chmod(FdPath(fd).path, info.mode & 07777) != 0)
            return lastError();
    }
    if ((result = writeTimes(fd, bitmap, info)) != status::noErr)
        return result;
    if ((bitmap & catinfo::kBackupDate) && !isLink && (result = writeBackupDate(fd, info.backupDate)) != status::noErr)
        return result;
    // Links are not left out here: all-zero info ends in a removal that tolerates a missing
    // attribute, while other info reports the failure to store it.
    if ((bitmap & (catinfo::kFinderInfo | catinfo::kFinderXInfo))
        && (result = writeFinderInfo(fd, bitmap, info)) != status::noErr)
        return result;
    if (changeLock && info.isLocked())
        return setImmutable(fd, true);
    return status::noErr;
}

// The same eight bytes that writeBackupDate() stores, except that a zero date gives eight zero
// bytes here and no removal.
QByteArray CatalogInfo::backupDateAttributeValue(const UTCDateTime &date)
{
    unsigned char value[8];
    encodeDate(date, value);
    return QByteArray(reinterpret_cast<const char *>(value), sizeof value);
}

OSStatus CatalogInfo::utcDateTimeToAbsoluteTime(const UTCDateTime &date, double *seconds)
{
    if (!seconds)
        return status::paramErr;
    // Widened before the shift, which would otherwise lose the high bits. As an example,
    // 3061152000 seconds with fraction 0x8000 comes out as 0.5.
    const qint64 whole = qint64(date.highSeconds) << 32 | date.lowSeconds;
    *seconds = double(whole - kReferenceDateIn1904) + date.fraction / 65536.0;
    return status::noErr;
}

OSStatus CatalogInfo::absoluteTimeToUTCDateTime(double seconds, UTCDateTime *date)
{
    if (!date || std::isnan(seconds))
        return status::paramErr;
    const double since1904 = seconds + double(kReferenceDateIn1904);
    // Out-of-range input leaves *date untouched. Negative infinity ends here and positive infinity
    // at the next check, so the casts below see only values that fit.
    if (since1904 < 0)
        return status::utcUnderflowErr;
    if (since1904 >= double(kMaxSeconds1904 + 1))
        return status::utcOverflowErr;
    // Rounding down after the shift to 1904 keeps the fraction positive for times before 2001:
    // -0.25 becomes 3061151999.75, so the fraction is 0.75 * 65536 = 49152.
    const double whole = std::floor(since1904);
    const auto s = static_cast<qint64>(whole);
    date->highSeconds = static_cast<quint16>(s >> 32);
    date->lowSeconds = static_cast<quint32>(s);
    date->fraction = static_cast<quint16>(std::min(65535.0, (since1904 - whole) * 65536.0));
    return status::noErr;
}

// Out-of-range times are not errors here: one before 1904 becomes the zero date, and one past 48
// bits becomes the largest date. Unix time 0 gives lowSeconds 2082844800.
UTCDateTime CatalogInfo::fromUnixTime(qint64 seconds, quint32 nanoseconds)
{
    UTCDateTime date;
    if (seconds < -kUnixEpochIn1904)
        return date;
    const qint64 since1904 = seconds + kUnixEpochIn1904;
    if (since1904 > kMaxSeconds1904) {
        date.highSeconds = 0xFFFF;
        date.lowSeconds = 0xFFFFFFFF;
        date.fraction = 0xFFFF;
        return date;
    }
    date.highSeconds = static_cast<quint16>(since1904 >> 32);
    date.lowSeconds = static_cast<quint32>(since1904);
    // Half a second gives 32768. The cap matters because 1000000000 nanoseconds would give 65536,
    // which wraps to 0 in 16 bits; 999999999 gives 65535.
    date.fraction = static_cast<quint16>((quint64(std::min(nanoseconds, 999999999u)) << 16) / 1000000000u);
    return date;
}

// Nanoseconds are rounded up so that fromUnixTime() returns the same fraction. Fraction 1 is
// 15258.8 ns: 15259 converts back to 1, while 15258 would give 0. The largest fraction gives
// 999984742, still below a full second. Dates before 1970 give negative seconds.
void CatalogInfo::toUnixTime(const UTCDateTime &date, qint64 *seconds, quint32 *nanoseconds)
{
    const qint64 whole = qint64(date.highSeconds) << 32 | date.lowSeconds;
    *seconds = whole - kUnixEpochIn1904;
    *nanoseconds = static_cast<quint32>((quint64(date.fraction) * 1000000000u + 65535u) >> 16);
}

// fd must be a real descriptor, not an O_PATH one. Setting replaces the whole flag set, so the
// current flags are read first and only the immutable bit changes; otherwise flags such as
// append-only would be lost. Changing this bit needs the CAP_LINUX_IMMUTABLE capability.
OSStatus setImmutableFlag(int fd, bool immutable)
{
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return statusFromErrno(errno);
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
        return statusFromErrno(errno);
    return status::noErr;
}

} // namespace platform::fs
