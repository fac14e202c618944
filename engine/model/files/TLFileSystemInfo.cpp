/*
 * Tells which file system a path lies on, whether it is reached over a network, and what sizes and
 * name lengths that file system allows. An object holds just the type number and the network flag;
 * limits and descriptive texts are looked up in a constant table by type at each call. For a path,
 * the type comes first from the statfs magic number and is then refined by the mount table's
 * entry. The coder stores the two fields, while toDictionary writes the looked-up values out as
 * text.
 */
#include "engine/model/files/TLFileSystemInfo.h"

#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "platform/core/Logger.h"
#include "platform/fs/Volumes.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/vfs.h>

TL_REGISTER_CODING_CLASS(TLFileSystemInfo)

namespace {

// One file system's fixed facts. Sizes are in MiB, and kNone or kNo in a limit means that there is
// none.
struct Row {
    QLatin1StringView shortName;
    QLatin1StringView dictionaryName; // the dictionary's "fsType" text
    quint64 maxFileSize;              // MiB
    quint64 maxVolumeSize;            // MiB
    qint32 maxFileNameLength;
    qint32 maxPathLength;
    QLatin1StringView originalOS;
    QLatin1StringView creator;
    qint32 introducedYear;
};

constexpr quint64 kNone = TLFileSystemInfo::kNoSizeLimit;
constexpr qint32 kNo = TLFileSystemInfo::kNoLengthLimit;
// Counted in MiB, so 2^43 stands for 2^63 bytes, which still fits a quint64, while 2^44 stands for
// 2^64, which does not.
constexpr quint64 k2Pow43 = quint64(1) << 43;
constexpr quint64 k2Pow44 = quint64(1) << 44;

using L = QLatin1StringView;

// Indexed by type 0 to 10.
constexpr std::array<Row, 11> kRows{{
    {L("HFS+"), L("FS_HFS_PLUS"), k2Pow43, k2Pow43, 510, kNo, kOriginalOsMacOS81, kCreatorApple, 1998},
    {L("HFS"), L("FS_HFS"), 2048, 2097152, 31, kNo, kOriginalOsMacOS, kCreatorAppleComputer, 1985},
    {L("HFSX"), L("FS_HFSX"), k2Pow43, k2Pow43, 510, kNo, kOriginalOsMacOS103, kCreatorApple, 2003},
    {L("UFS"), L("FS_UFS"), 4096, 268435456, 255, kNo, kOriginalOs42BSD, kCreatorUFSDesigner, 1983},
    {L("FAT32"), L("FS_FAT32"), 4096, 2097152, 255, kNo, kOriginalOsWindows95b, kCreatorMicrosoft, 1996},
    {L("ISO9660"), L("FS_ISO9660"), kNone, kNone, kNo, kNo, kUnknown, kUnknown, -1},
    {L("SMBFS"), L("FS_SMBFS"), kNone, kNone, kNo, kNo, kUnknown, kUnknown, -1},
    {L("WEBDAVFS"), L("FS_WEBDAVFS"), kNone, kNone, kNo, kNo, kUnknown, kUnknown, -1},
    {L("NFS"), L("FS_NFS"), kNone, kNone, kNo, kNo, kUnknown, kUnknown, -1},
    {L("MFS"), L("MFS"), 256, 256, 255, kNo, kOriginalOsMacOS, kCreatorAppleComputer, 1984},
    {L("UDF"), L("UDF"), k2Pow44, kNone, 255, 1023, kUnknown, kCreatorIsoEcmaOsta, 1995},
}};
constexpr Row kUnknownRow{L("FS_UNKNOWN"), L("FS_UNKNOWN"), kNone, kNone, kNo, kNo, kUnknown, kUnknown, -1};
// Any other value: the same limits, a different short name.
constexpr Row kOtherRow{kUnknown, L("FS_UNKNOWN"), kNone, kNone, kNo, kNo, kUnknown, kUnknown, -1};

// The type number is the index into kRows, so the order of the rows must follow the type
// constants. A number outside 0 to 10 gets one of the two fallback rows, so a caller always
// receives a valid reference to static data.
const Row &rowFor(qint32 fsType)
{
    if (fsType >= 0 && fsType < qint32(kRows.size()))
        return kRows[std::size_t(fsType)];
    return fsType == TLFSTypeUnknown ? kUnknownRow : kOtherRow;
}

quint64 mebibytesToBytes(quint64 mebibytes)
{
    // Shifting left by 20 would lose high bits for anything above kNone >> 20, so such sizes count
    // as unlimited. The 2^44 MiB of UDF ends here, whereas 256 MiB becomes 268435456 bytes.
    if (mebibytes == kNone || mebibytes > (kNone >> 20))
        return kNone;
    return mebibytes << 20;
}

bool lengthFits(qsizetype length, qint32 limit)
{
    // A negative limit means no limit. With the 31 of HFS, a length of 31 fits and 32 does not.
    return limit < 0 || length <= limit;
}

// statfs(2) magic numbers (linux/magic.h and the file systems' own headers).
constexpr quint32 kHfsPlusMagic = 0x482B;
constexpr quint32 kHfsMagic = 0x4244;
constexpr quint32 kUfsMagic = 0x00011954;
constexpr quint32 kMsdosMagic = 0x4D44;
constexpr quint32 kIsofsMagic = 0x9660;
constexpr quint32 kSmbMagic = 0x517B;
constexpr quint32 kCifsMagic = 0xFF534D42;
constexpr quint32 kSmb2Magic = 0xFE534D42;
constexpr quint32 kNfsMagic = 0x6969;
constexpr quint32 kUdfMagic = 0x15013346;
constexpr quint32 kCodaMagic = 0x73757245;
constexpr quint32 kAfsMagic = 0x5346414F;
constexpr quint32 kAfsFsMagic = 0x6B414653;
constexpr quint32 kCephMagic = 0x00C36400;
constexpr quint32 kNcpMagic = 0x564C;

bool isOneOf(QByteArrayView name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names) {
        if (name == QByteArrayView(candidate))
            return true;
    }
    return false;
}

bool isFuse(QByteArrayView type)
{
    // The dot matters: "fuse.sshfs" matches, but "fuseblk", used for FUSE mounts on a block
    // device, does not.
    return type == QByteArrayView("fuse") || type.startsWith("fuse.");
}

// A source that names a server: a URL, "//host/share", or "host:path" (a colon before any
// slash, as sshfs, rclone and NFS write it).
bool sourceNamesServer(QByteArrayView source)
{
    if (source.startsWith("//") || source.contains("://"))
        return true;
    const qsizetype colon = source.indexOf(':');
    const qsizetype slash = source.indexOf('/');
    // "nas:/vol" has its colon at 3 and its slash at 4 and names a server; "/dev/a:b" starts with
    // a slash and does not. A colon in first place has no host before it and is refused.
    return colon > 0 && (slash < 0 || colon < slash);
}

bool isWebDavSource(QByteArrayView source)
{
    return source.startsWith("http://") || source.startsWith("https://");
}

QLatin1StringView yesNo(bool value)
{
    return value ? QLatin1StringView("YES") : QLatin1StringView("NO");
}

} // namespace

TLFileSystemInfo::TLFileSystemInfo() = default;

TLFileSystemInfo::TLFileSystemInfo(qint32 fsType) : _fsType(fsType) {}

// Both sources are needed: statfs gives a number that several kinds of mount may share, and the
// mount table gives the name and source that tell them apart.
TLFileSystemInfo::TLFileSystemInfo(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    struct statfs st;
    std::memset(&st, 0, sizeof st);
    if (::statfs(bytes.constData(), &st) != 0) {
        // Saved at once, because later calls, including those that build the log message, may
        // overwrite errno.
        const int error = errno;
        // A destination that is not there yet answers the zeroed object's type 0.
        if (error == ENOENT || error == ENOTDIR)
            return;
        KLOG_WARN(QStringLiteral("Cannot tell the file system of \"%1\": %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        _fsType = TLFSTypeUnknown;
        return;
    }
    // f_type is a word whose magic numbers all fit 32 bits.
    const quint32 magic = quint32(st.f_type);
    // These are first answers from the magic number alone. They stand when no mount entry is found
    // for the path.
    _fsType = fsTypeForStatfsMagic(magic);
    _isNetwork = isNetworkStatfsMagic(magic);
    if (const std::optional<platform::fs::MountEntry> mount = platform::fs::Volumes::mountForPath(path)) {
        // The table's name tells apart kinds that share a magic number (FUSE mounts); the
        // magic is kept when the name says nothing more.
        const qint32 byName = fsTypeForMount(*mount);
        if (byName != TLFSTypeUnknown)
            _fsType = byName;
        // The mount entry can only add to the network flag, never clear it, so one source that
        // recognises a network file system is enough.
        _isNetwork = _isNetwork || isNetworkMount(*mount);
    }
}

TLFileSystemInfo::TLFileSystemInfo(TLCoder &coder) : TLInfoObject(coder)
{
    const QVariant type = coder.decodeSafeField(FILESYSTEMINFO_FSTYPE);
    // A missing field becomes unknown and not 0, since 0 is a real type, HFS+.
    _fsType = type.isValid() ? TLPropertyListValues::int32Value(type) : TLFSTypeUnknown;
    _isNetwork = TLPropertyListValues::boolValue(coder.decodeSafeField(FILESYSTEMINFO_ISNETWORK));
}

QString TLFileSystemInfo::className() const
{
    return QStringLiteral("TLFileSystemInfo");
}

// The type is written as its number, so renumbering the types or reordering kRows would change
// what already encoded objects mean.
void TLFileSystemInfo::encodeWithCoder(TLCoder &coder) const
{
    TLInfoObject::encodeWithCoder(coder);
    coder.encodeField(FILESYSTEMINFO_FSTYPE, _fsType);
    coder.encodeField(FILESYSTEMINFO_ISNETWORK, _isNetwork);
}

// Unlike the coder, this writes the type as its name, such as "FS_HFS_PLUS", and every number as
// text. The sizes stay in MiB.
QVariantMap TLFileSystemInfo::toDictionary(bool mask) const
{
    QVariantMap d = TLInfoObject::toDictionary(mask);
    const Row &row = rowFor(_fsType);
    d.insert(FILESYSTEMINFO_FSTYPE, QString(row.dictionaryName));
    // Sizes as signed 64-bit text, so "no limit" reads -1.
    d.insert(FILESYSTEMINFO_MAXFILESIZE, QString::number(qint64(row.maxFileSize)));
    d.insert(FILESYSTEMINFO_MAXVOLUMESIZE, QString::number(qint64(row.maxVolumeSize)));
    d.insert(FILESYSTEMINFO_MAXPATHLENGHT, QString::number(row.maxPathLength));
    d.insert(FILESYSTEMINFO_MAXFILENAMELENGHT, QString::number(row.maxFileNameLength));
    d.insert(FILESYSTEMINFO_INTRODUCED_YEAR, QString::number(row.introducedYear));
    d.insert(FILESYSTEMINFO_ISNETWORK, QString(yesNo(_isNetwork)));
    // Merely the opposite of the network flag, so a file system that was not recognised also reads
    // "YES".
    d.insert(FILESYSTEMINFO_ISLOCALPARTITION, QString(yesNo(!_isNetwork)));
    d.insert(FILESYSTEMINFO_ORIGINAL_OS, QString(row.originalOS));
    d.insert(FILESYSTEMINFO_CREATOR, QString(row.creator));
    return d;
}

std::unique_ptr<TLInfoObject> TLFileSystemInfo::copy() const
{
    auto info = std::make_unique<TLFileSystemInfo>(_fsType);
    // The constructor used above takes the type alone, and the flag cannot be derived from it, so
    // it is carried over separately.
    info->_isNetwork = _isNetwork;
    return info;
}

quint64 TLFileSystemInfo::maxFileSize() const { return rowFor(_fsType).maxFileSize; }
quint64 TLFileSystemInfo::maxVolumeSize() const { return rowFor(_fsType).maxVolumeSize; }
qint32 TLFileSystemInfo::maxFileNameLength() const { return rowFor(_fsType).maxFileNameLength; }
qint32 TLFileSystemInfo::maxPathLength() const { return rowFor(_fsType).maxPathLength; }
QString TLFileSystemInfo::shortName() const { return rowFor(_fsType).shortName; }
QString TLFileSystemInfo::originalOS() const { return rowFor(_fsType).originalOS; }
QString TLFileSystemInfo::creator() const { return rowFor(_fsType).creator; }
qint32 TLFileSystemInfo::introducedYear() const { return rowFor(_fsType).introducedYear; }

quint64 TLFileSystemInfo::maxFileSizeBytes() const { return mebibytesToBytes(maxFileSize()); }
quint64 TLFileSystemInfo::maxVolumeSizeBytes() const { return mebibytesToBytes(maxVolumeSize()); }

bool TLFileSystemInfo::allowsFileSize(quint64 bytes) const
{
    // The volume limit is tested as well because a file cannot outgrow its volume. An absent limit
    // is the largest quint64, so the comparison then passes for any size.
    return bytes <= maxFileSizeBytes() && bytes <= maxVolumeSizeBytes();
}

bool TLFileSystemInfo::allowsFileNameLength(const QString &name) const
{
    // Two different units are checked: the table's limit counts UTF-16 units, kMaxNameBytes counts
    // encoded bytes. In UTF-8 a name of 100 "é" has 100 units but 200 bytes. The byte limit
    // applies even to types without a limit in the table.
    return lengthFits(name.size(), maxFileNameLength()) && QFile::encodeName(name).size() <= kMaxNameBytes;
}

bool TLFileSystemInfo::allowsPathLength(const QString &path) const
{
    // Only the UDF row sets a path limit, 1023 UTF-16 units; for the other types every length
    // passes.
    return lengthFits(path.size(), maxPathLength());
}

qint32 TLFileSystemInfo::fsTypeForMount(const platform::fs::MountEntry &mount)
{
    // davfs2 may register its mount as plain FUSE, with the server's URL as the source.
    if (isFuse(mount.fsType) && isWebDavSource(mount.source))
        return TLFSTypeWebDAVFS;
    return fsTypeForMountType(mount.fsType);
}

// Names are compared exactly, including case. One that is not listed, such as "ext4", answers
// unknown, which makes the path constructor keep the type it got from the magic number.
qint32 TLFileSystemInfo::fsTypeForMountType(QByteArrayView name)
{
    if (name == QByteArrayView("hfsplus"))
        return TLFSTypeHFSPlus;
    if (name == QByteArrayView("hfs"))
        return TLFSTypeHFS;
    if (name == QByteArrayView("ufs"))
        return TLFSTypeUFS;
    if (isOneOf(name, {"msdos", "vfat"}))
        return TLFSTypeFAT32;
    if (name == QByteArrayView("iso9660"))
        return TLFSTypeISO9660;
    if (isOneOf(name, {"cifs", "smb3", "smbfs"}))
        return TLFSTypeSMBFS;
    if (isOneOf(name, {"davfs", "fuse.davfs", "fuse.davfs2"}))
        return TLFSTypeWebDAVFS;
    if (isOneOf(name, {"nfs", "nfs4"}))
        return TLFSTypeNFS;
    if (name == QByteArrayView("udf"))
        return TLFSTypeUDF;
    return TLFSTypeUnknown;
}

// No number here leads to WebDAV, which is recognised only through the mount table.
qint32 TLFileSystemInfo::fsTypeForStatfsMagic(quint32 magic)
{
    switch (magic) {
    case kHfsPlusMagic: return TLFSTypeHFSPlus;
    case kHfsMagic: return TLFSTypeHFS;
    case kUfsMagic: return TLFSTypeUFS;
    case kMsdosMagic: return TLFSTypeFAT32;
    case kIsofsMagic: return TLFSTypeISO9660;
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic: return TLFSTypeSMBFS;
    case kNfsMagic: return TLFSTypeNFS;
    case kUdfMagic: return TLFSTypeUDF;
    default: return TLFSTypeUnknown;
    }
}

bool TLFileSystemInfo::isNetworkMount(const platform::fs::MountEntry &mount)
{
    const QByteArrayView type = mount.fsType;
    // These names are enough by themselves, whatever the source says. Some, such as "ceph" or
    // "fuse.sshfs", have no type of their own, so a mount can be of unknown type and still count
    // as network.
    if (isOneOf(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "coda", "ceph", "glusterfs",
                       "lustre", "davfs", "fuse.davfs", "fuse.davfs2", "fuse.sshfs", "fuse.rclone", "fuse.s3fs",
                       "fuse.curlftpfs", "fuse.glusterfs", "fuse.afpfs"}))
        return true;
    return isFuse(type) && sourceNamesServer(mount.source);
}

// Covers more than fsTypeForStatfsMagic: the Coda, AFS, Ceph and NCP numbers set the network flag
// although their type stays unknown.
bool TLFileSystemInfo::isNetworkStatfsMagic(quint32 magic)
{
    switch (magic) {
    case kNfsMagic:
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic:
    case kCodaMagic:
    case kAfsMagic:
    case kAfsFsMagic:
    case kCephMagic:
    case kNcpMagic: return true;
    default: return false;
    }
}
