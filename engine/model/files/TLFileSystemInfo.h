#pragma once

#include "engine/model/base/TLInfoObject.h"

#include <QByteArrayView>
#include <QMetaType>
#include <QStringList>

namespace platform::fs {
struct MountEntry;
}

// Keys of the descriptive dictionary (toDictionary). The spellings "LENGHT" are the names
// callers use.
inline constexpr QLatin1StringView FILESYSTEMINFO_FSTYPE{"fsType"};
inline constexpr QLatin1StringView FILESYSTEMINFO_MAXFILESIZE{"maxFileSize"};
inline constexpr QLatin1StringView FILESYSTEMINFO_MAXVOLUMESIZE{"maxVolumeSize"};
inline constexpr QLatin1StringView FILESYSTEMINFO_MAXPATHLENGHT{"maxPathLength"};
inline constexpr QLatin1StringView FILESYSTEMINFO_MAXFILENAMELENGHT{"maxFileNameLength"};
inline constexpr QLatin1StringView FILESYSTEMINFO_INTRODUCED_YEAR{"introducedYear"};
inline constexpr QLatin1StringView FILESYSTEMINFO_ISNETWORK{"isNetwork"};
inline constexpr QLatin1StringView FILESYSTEMINFO_ISLOCALPARTITION{"isLocalPartition"};
inline constexpr QLatin1StringView FILESYSTEMINFO_ORIGINAL_OS{"originalOS"};
inline constexpr QLatin1StringView FILESYSTEMINFO_CREATOR{"creator"};

// Texts of originalOS() and creator().
inline constexpr QLatin1StringView kOriginalOsMacOS81{"Mac OS 8.1"};
inline constexpr QLatin1StringView kOriginalOsMacOS{"Mac OS"};
inline constexpr QLatin1StringView kOriginalOsMacOS103{"Mac OS X 10.3"};
inline constexpr QLatin1StringView kOriginalOs42BSD{"4.2BSD"};
inline constexpr QLatin1StringView kOriginalOsWindows95b{"Windows 95b"};
inline constexpr QLatin1StringView kCreatorApple{"Apple"};
inline constexpr QLatin1StringView kCreatorAppleComputer{"Apple Computer"};
inline constexpr QLatin1StringView kCreatorMicrosoft{"Microsoft"};
inline constexpr QLatin1StringView kCreatorIsoEcmaOsta{"ISO/ECMA/OSTA"};
inline constexpr QLatin1StringView kCreatorUFSDesigner{"Marshall Kirk McKusick"};
inline constexpr QLatin1StringView kUnknown{"Unknown"};

// The rows of the limits table. A type value outside 0 to 10 is kept as it is and answers
// the limits of an unrecognised file system.
enum TLFileSystemType : qint32 {
    TLFSTypeUnknown = -1,
    TLFSTypeHFSPlus = 0,
    TLFSTypeHFS = 1,
    TLFSTypeHFSX = 2,
    TLFSTypeUFS = 3,
    TLFSTypeFAT32 = 4,
    TLFSTypeISO9660 = 5,
    TLFSTypeSMBFS = 6,
    TLFSTypeWebDAVFS = 7,
    TLFSTypeNFS = 8,
    TLFSTypeMFS = 9,
    TLFSTypeUDF = 10,
};

// What kind of file system a destination volume has and what that kind allows: the largest
// file and volume (in MiB), the longest name and path, and whether the volume is reached over
// the network. The mounted-volume file manager makes one for its destination and checks every
// transfer against it. The object holds only the type and the network flag; every limit comes
// from a fixed table of the type.
//
// Limits: sizes are unsigned 64-bit MiB counts, lengths signed 32-bit UTF-16 counts; the
// all-ones value of each width (kNoSizeLimit, kNoLengthLimit) means no known limit. The
// allows...() checks are the ones transfers should use: they turn MiB into bytes without
// overflow, read every negative length as no limit, and also hold names to Linux's 255-byte
// NAME_MAX, which binds on every file system whatever its own limit.
//
// Recognising a path (the path constructor): a path that does not exist answers type 0 and
// not network. Otherwise the type comes from the type name of the volume's mount table entry
// (platform::fs::Volumes, so tests can point it at a fixture table) and, when that names no
// row or the table has no entry, from the statfs(2) magic number (see fsTypeForMount() and
// fsTypeForStatfsMagic()); the volume is on the network when either says so. HFSX volumes
// answer HFS+ (Linux's driver does not tell them apart; the limits are the same), and MFS is
// never recognised. A path that cannot be examined for another reason (no permission) answers
// type -1, not network, and logs a warning.
//
// Forms: toDictionary() is a descriptive dictionary for logs and description() (all values
// text, see the keys above); nothing reads it back and nothing is masked. The coder form
// carries the identifier, "fsType" (signed number) and "isNetwork" (boolean), so a decoded
// copy answers the same limits; a form without "fsType" decodes as an unrecognised type.
//
// A value type; copy() carries the type and network flag but not the identifier. Not
// thread-safe: one object per thread, copies for the others. The static functions are pure
// and thread-safe.
class TLFileSystemInfo : public TLInfoObject {
public:
    static constexpr quint64 kNoSizeLimit = ~quint64(0);
    static constexpr qint32 kNoLengthLimit = -1;
    // Linux's longest name of a directory entry, in bytes (NAME_MAX).
    static constexpr qsizetype kMaxNameBytes = 255;

    // Type 0 (HFS+), not on the network: a zeroed object.
    TLFileSystemInfo();
    // The given type, not on the network.
    explicit TLFileSystemInfo(qint32 fsType);
    // The type and network flag of the volume that holds the path (see above).
    explicit TLFileSystemInfo(const QString &path);
    explicit TLFileSystemInfo(TLCoder &coder);

    static TLFileSystemInfo fileSystemInfoWithFSType(qint32 fsType) { return TLFileSystemInfo(fsType); }
    static TLFileSystemInfo fileSystemInfoWithPath(const QString &path) { return TLFileSystemInfo(path); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    qint32 type() const { return _fsType; }
    bool isNetwork() const { return _isNetwork; }
    bool isLocal() const { return !_isNetwork; }

    // The table row of the type.
    quint64 maxFileSize() const;   // MiB
    quint64 maxVolumeSize() const; // MiB
    qint32 maxFileNameLength() const;
    qint32 maxPathLength() const;
    QString shortName() const;
    QString originalOS() const;
    QString creator() const;
    qint32 introducedYear() const;
    // Characters the file system refuses in names: none for every type.
    QStringList illegalChars() const { return {}; }

    // The size limits in bytes: MiB times 2^20, kNoSizeLimit when there is no limit or when
    // the product does not fit in 64 bits (no 64-bit size can reach such a limit).
    quint64 maxFileSizeBytes() const;
    quint64 maxVolumeSizeBytes() const;
    // Whether a file of `bytes` fits both the file and the volume size limit.
    bool allowsFileSize(quint64 bytes) const;
    // Whether a name (one path component) fits the type's UTF-16 length limit and NAME_MAX in
    // its file-system (UTF-8) bytes.
    bool allowsFileNameLength(const QString &name) const;
    // Whether a path fits the type's UTF-16 length limit (only UDF has one).
    bool allowsPathLength(const QString &path) const;

    // The row for a mount table entry: its file-system type name ("vfat", "nfs4", ...) and, for
    // FUSE mounts, its source. Names of the table's kinds map to their rows (hfsplus 0, hfs 1,
    // ufs 3, msdos and vfat 4, iso9660 5, cifs, smb3 and smbfs 6, davfs 7, nfs and nfs4 8, udf
    // 10); everything else, ext4, xfs, btrfs, exfat and NTFS among them, is -1.
    static qint32 fsTypeForMount(const platform::fs::MountEntry &mount);
    // The same for a name alone.
    static qint32 fsTypeForMountType(QByteArrayView fsTypeName);
    // The row for the f_type magic number of statfs(2).
    static qint32 fsTypeForStatfsMagic(quint32 magic);
    // Whether a mount is a network file system: by its type name, or, for FUSE mounts, by a
    // source that names a server ("host:/path", "//host/share", a URL).
    static bool isNetworkMount(const platform::fs::MountEntry &mount);
    static bool isNetworkStatfsMagic(quint32 magic);

private:
    qint32 _fsType = TLFSTypeHFSPlus;
    bool _isNetwork = false;
};

Q_DECLARE_METATYPE(TLFileSystemInfo)
