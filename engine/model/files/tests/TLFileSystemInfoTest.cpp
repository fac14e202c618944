/*
 * Checks how a volume's file system type is found and which limits follow from it. A type number
 * picks a row of limits and descriptions; it comes directly from the caller, from a mount entry,
 * from a statfs magic number, from a path or from a decoded form. Whether the volume is on the
 * network is a separate flag, so an unknown type can still be a network one. Path lookups are
 * tried on the running machine and then against a mount table written into a temporary folder,
 * which makes the results independent of the real mounts.
 */
#include "engine/model/files/TLFileSystemInfo.h"

#include "platform/fs/MountTable.h"
#include "platform/fs/SystemRoots.h"
#include "platform/fs/Volumes.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Stands for no limit in MiB sizes and in byte sizes alike. As the largest 64-bit value it loses
// against any real limit in std::min.
constexpr quint64 kNone = TLFileSystemInfo::kNoSizeLimit;

// The whole descriptive dictionary of each row, so every value of the table is checked once.
TEST(TLFileSystemInfo, EveryTypeDescribesItsRow)
{
    // Sizes are in MiB and -1 means no limit. Type -1 is the regular unknown row, with the short
    // name FS_UNKNOWN; numbers outside the table, such as 11, 42 or -2, get the short name Unknown
    // but the same dictionary name. The type numbers are written out, so renumbering the constants
    // fails here; the sequential coder form carries the same numbers.
    const struct {
        qint32 type;
        const char *shortName, *dictionaryName, *maxFileSize, *maxVolumeSize;
        qint32 nameLength, pathLength;
        const char *originalOS, *creator;
        qint32 year;
    } table[] = {
        {0, "HFS+", "FS_HFS_PLUS", "8796093022208", "8796093022208", 510, -1, "Mac OS 8.1", "Apple", 1998},
        {1, "HFS", "FS_HFS", "2048", "2097152", 31, -1, "Mac OS", "Apple Computer", 1985},
        {2, "HFSX", "FS_HFSX", "8796093022208", "8796093022208", 510, -1, "Mac OS X 10.3", "Apple", 2003},
        {3, "UFS", "FS_UFS", "4096", "268435456", 255, -1, "4.2BSD", "Marshall Kirk McKusick", 1983},
        {4, "FAT32", "FS_FAT32", "4096", "2097152", 255, -1, "Windows 95b", "Microsoft", 1996},
        {5, "ISO9660", "FS_ISO9660", "-1", "-1", -1, -1, "Unknown", "Unknown", -1},
        {6, "SMBFS", "FS_SMBFS", "-1", "-1", -1, -1, "Unknown", "Unknown", -1},
        {7, "WEBDAVFS", "FS_WEBDAVFS", "-1", "-1", -1, -1, "Unknown", "Unknown", -1},
        {8, "NFS", "FS_NFS", "-1", "-1", -1, -1, "Unknown", "Unknown", -1},
        {9, "MFS", "MFS", "256", "256", 255, -1, "Mac OS", "Apple Computer", 1984},
        {10, "UDF", "UDF", "17592186044416", "-1", 255, 1023, "Unknown", "ISO/ECMA/OSTA", 1995},
        {-1, "FS_UNKNOWN", "FS_UNKNOWN", "-1", "-1", -1, -1, "Unknown", "Unknown", -1},
        {11, "Unknown", "FS_UNKNOWN", "-1", "-1", -1, -1, "Unknown", "Unknown", -1},
        {42, "Unknown", "FS_UNKNOWN", "-1", "-1", -1, -1, "Unknown", "Unknown", -1},
        {-2, "Unknown", "FS_UNKNOWN", "-1", "-1", -1, -1, "Unknown", "Unknown", -1},
        {std::numeric_limits<qint32>::min(), "Unknown", "FS_UNKNOWN", "-1", "-1", -1, -1, "Unknown", "Unknown", -1},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.type);
        TLFileSystemInfo info = TLFileSystemInfo::fileSystemInfoWithFSType(row.type);
        info.setId(QStringLiteral("F"));
        // A number outside the table is kept as given: 42 answers 42 and does not collapse to -1.
        EXPECT_EQ(info.type(), row.type);
        // A type alone says nothing of the mount, so even SMBFS and NFS built this way count as
        // local.
        EXPECT_FALSE(info.isNetwork());
        EXPECT_TRUE(info.isLocal());
        EXPECT_EQ(info.shortName(), QLatin1StringView(row.shortName));
        EXPECT_TRUE(info.illegalChars().isEmpty());
        const QVariantMap expected{
            {QStringLiteral("id"), QStringLiteral("F")},
            {QStringLiteral("fsType"), QString::fromLatin1(row.dictionaryName)},
            {QStringLiteral("maxFileSize"), QString::fromLatin1(row.maxFileSize)},
            {QStringLiteral("maxVolumeSize"), QString::fromLatin1(row.maxVolumeSize)},
            {QStringLiteral("maxFileNameLength"), QString::number(row.nameLength)},
            {QStringLiteral("maxPathLength"), QString::number(row.pathLength)},
            {QStringLiteral("introducedYear"), QString::number(row.year)},
            {QStringLiteral("isNetwork"), QStringLiteral("NO")},
            {QStringLiteral("isLocalPartition"), QStringLiteral("YES")},
            {QStringLiteral("originalOS"), QString::fromLatin1(row.originalOS)},
            {QStringLiteral("creator"), QString::fromLatin1(row.creator)},
        };
        // The argument makes no difference for this class: both forms hold the same entries, with
        // numbers and flags as strings.
        EXPECT_EQ(info.toDictionary(false), expected);
        EXPECT_EQ(info.toDictionary(true), expected);
    }

    // The sizes are unsigned 64-bit; no limit is the all-ones value of each width.
    EXPECT_EQ(TLFileSystemInfo(TLFSTypeHFSPlus).maxFileSize(), quint64(8796093022208));
    // 2^44 MiB still fits as a count of MiB. Only the conversion to bytes goes past 64 bits, as
    // the next test shows.
    EXPECT_EQ(TLFileSystemInfo(TLFSTypeUDF).maxFileSize(), quint64(17592186044416));
    EXPECT_EQ(TLFileSystemInfo(TLFSTypeUDF).maxVolumeSize(), kNone);
    EXPECT_EQ(TLFileSystemInfo(42).maxFileNameLength(), -1);
}

TEST(TLFileSystemInfo, SizeLimitsInBytesNeverOverflow)
{
    // Bytes are MiB times 2^20. For HFS, 2048 MiB gives 2^31 for a file, and 2097152 MiB gives
    // 2^41 for a volume.
    const struct {
        qint32 type;
        quint64 fileBytes, volumeBytes;
    } table[] = {
        {TLFSTypeHFSPlus, quint64(1) << 63, quint64(1) << 63}, // 2^43 MiB: the largest that fits
        {TLFSTypeHFS, quint64(1) << 31, quint64(1) << 41},
        {TLFSTypeFAT32, quint64(4) << 30, quint64(2) << 40},
        {TLFSTypeMFS, quint64(256) << 20, quint64(256) << 20},
        {TLFSTypeUDF, kNone, kNone}, // 2^44 MiB is 2^64 bytes: past any 64-bit size
        {TLFSTypeISO9660, kNone, kNone},
        {TLFSTypeUnknown, kNone, kNone},
        {77, kNone, kNone},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.type);
        const TLFileSystemInfo info(row.type);
        EXPECT_EQ(info.maxFileSizeBytes(), row.fileBytes);
        EXPECT_EQ(info.maxVolumeSizeBytes(), row.volumeBytes);
        EXPECT_TRUE(info.allowsFileSize(0));
        // A file must fit both limits, so the smaller one decides. The limit itself is still
        // allowed: HFS takes 2147483648 bytes and refuses 2147483649.
        const quint64 limit = std::min(row.fileBytes, row.volumeBytes);
        EXPECT_TRUE(info.allowsFileSize(limit));
        // Adding 1 to the no-limit value would wrap to 0, which is an allowed size, so that case
        // asks for the largest value instead.
        if (limit != kNone) {
            EXPECT_FALSE(info.allowsFileSize(limit + 1));
        } else {
            EXPECT_TRUE(info.allowsFileSize(std::numeric_limits<quint64>::max()));
        }
    }
    // A 5 GB file does not go to FAT32, does go to HFS+.
    EXPECT_FALSE(TLFileSystemInfo(TLFSTypeFAT32).allowsFileSize(5000000000ull));
    EXPECT_TRUE(TLFileSystemInfo(TLFSTypeHFSPlus).allowsFileSize(5000000000ull));
}

TEST(TLFileSystemInfo, NameLengthHoldsBothTheTypeLimitAndNameMax)
{
    const QString ascii255(255, u'a');
    const QString ascii256(256, u'a');
    const QString accented200(200, QChar(0x00E9));  // 200 UTF-16 units, 400 bytes
    QString emoji64;                                   // 128 UTF-16 units, 256 bytes
    for (int i = 0; i < 64; ++i)
        emoji64 += QString::fromUtf8("\xF0\x9F\x98\x80");
    // Two limits apply at once: the type's own, counted in UTF-16 units, and NAME_MAX, 255 bytes
    // of UTF-8. Cutting the emoji string to 126 units leaves 63 characters of 4 bytes, 252 in all,
    // which fits; the full 64 take 256 and do not. Likewise 127 accented letters take 254 bytes
    // and 128 take 256. HFS shows the other side, where 32 plain letters fail on the type limit of
    // 31 alone.
    const struct {
        qint32 type;
        QString name;
        bool allowed;
    } table[] = {
        {TLFSTypeHFSPlus, ascii255, true},
        {TLFSTypeHFSPlus, ascii256, false}, // under 510 UTF-16 units, over NAME_MAX
        {TLFSTypeHFSPlus, accented200, false},
        {TLFSTypeHFSPlus, emoji64, false},
        {TLFSTypeHFSPlus, emoji64.left(126), true},
        {TLFSTypeHFS, QString(31, u'x'), true},
        {TLFSTypeHFS, QString(32, u'x'), false},
        {TLFSTypeFAT32, ascii255, true},
        {TLFSTypeFAT32, ascii256, false},
        {TLFSTypeUnknown, ascii255, true}, // no limit of its own: -1 is no limit
        {TLFSTypeUnknown, ascii256, false},
        {TLFSTypeNFS, accented200.left(127), true},
        {TLFSTypeNFS, accented200.left(128), false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message() << row.type << " " << row.name.size());
        EXPECT_EQ(TLFileSystemInfo(row.type).allowsFileNameLength(row.name), row.allowed);
    }

    // Only UDF limits whole paths.
    EXPECT_TRUE(TLFileSystemInfo(TLFSTypeUDF).allowsPathLength(QString(1023, u'p')));
    EXPECT_FALSE(TLFileSystemInfo(TLFSTypeUDF).allowsPathLength(QString(1024, u'p')));
    // Unlike names, paths get no system limit on top: 100000 units pass where the type sets none.
    EXPECT_TRUE(TLFileSystemInfo(TLFSTypeHFSPlus).allowsPathLength(QString(100000, u'p')));
    EXPECT_TRUE(TLFileSystemInfo(TLFSTypeUnknown).allowsPathLength(QString(100000, u'p')));
}

// Builds a mount entry for the table below. The mount point is the same for every row, so the
// answers can differ only by type and source.
platform::fs::MountEntry mount(const char *type, const char *source)
{
    platform::fs::MountEntry entry;
    entry.fsType = type;
    entry.source = source;
    entry.mountPoint = "/mnt/x";
    return entry;
}

TEST(TLFileSystemInfo, MountTypesMapToRowsAndNetworkFlags)
{
    // Type name and source both count. Plain fuse with an https source is WebDAV, and an unlisted
    // fuse type with a host:/path source is a network mount of unknown type. The fuseblk and
    // gvfsd-fuse rows guard the opposite case: being a fuse mount does not by itself mean network.
    const struct {
        const char *type, *source;
        qint32 row;
        bool network;
    } table[] = {
        {"hfsplus", "/dev/sdb2", TLFSTypeHFSPlus, false},
        {"hfs", "/dev/sdb2", TLFSTypeHFS, false},
        {"ufs", "/dev/sdb3", TLFSTypeUFS, false},
        {"vfat", "/dev/sdc1", TLFSTypeFAT32, false},
        {"msdos", "/dev/sdc1", TLFSTypeFAT32, false},
        {"iso9660", "/dev/sr0", TLFSTypeISO9660, false},
        {"udf", "/dev/sr0", TLFSTypeUDF, false},
        {"cifs", "//nas/backup", TLFSTypeSMBFS, true},
        {"smb3", "//nas/backup", TLFSTypeSMBFS, true},
        {"nfs", "nas:/export", TLFSTypeNFS, true},
        {"nfs4", "nas:/export/backup", TLFSTypeNFS, true},
        {"davfs", "https://dav.example.com/remote.php", TLFSTypeWebDAVFS, true},
        {"fuse", "https://dav.example.com/remote.php", TLFSTypeWebDAVFS, true},
        {"fuse.sshfs", "ann@host:/home/ann", TLFSTypeUnknown, true},
        {"fuse.rclone", "remote:bucket", TLFSTypeUnknown, true},
        {"fuse.something", "host:/path", TLFSTypeUnknown, true},
        {"ext4", "/dev/nvme0n1p2", TLFSTypeUnknown, false},
        {"xfs", "/dev/sda1", TLFSTypeUnknown, false},
        {"btrfs", "/dev/sda2", TLFSTypeUnknown, false},
        {"exfat", "/dev/sde1", TLFSTypeUnknown, false},
        {"ntfs3", "/dev/sdd1", TLFSTypeUnknown, false},
        {"fuseblk", "/dev/sdd1", TLFSTypeUnknown, false},
        {"fuse.gvfsd-fuse", "gvfsd-fuse", TLFSTypeUnknown, false},
        {"tmpfs", "tmpfs", TLFSTypeUnknown, false},
        {"proc", "proc", TLFSTypeUnknown, false},
        {"overlay", "overlay", TLFSTypeUnknown, false},
        {"", "", TLFSTypeUnknown, false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.type);
        const platform::fs::MountEntry entry = mount(row.type, row.source);
        EXPECT_EQ(TLFileSystemInfo::fsTypeForMount(entry), row.row);
        EXPECT_EQ(TLFileSystemInfo::isNetworkMount(entry), row.network);
    }
}

TEST(TLFileSystemInfo, StatfsMagicNumbersMapToRows)
{
    // The magic is unsigned because values such as 0xFF534D42 would turn negative in a signed
    // 32-bit integer. A magic carries no source, so the one for fuse can only answer unknown and
    // local, whereas a mount entry for the same mount may tell more.
    const struct {
        quint32 magic;
        qint32 row;
        bool network;
    } table[] = {
        {0x482B, TLFSTypeHFSPlus, false},
        {0x4244, TLFSTypeHFS, false},
        {0x00011954, TLFSTypeUFS, false},
        {0x4D44, TLFSTypeFAT32, false},
        {0x9660, TLFSTypeISO9660, false},
        {0x15013346, TLFSTypeUDF, false},
        {0xFF534D42, TLFSTypeSMBFS, true}, // cifs
        {0xFE534D42, TLFSTypeSMBFS, true}, // smb2
        {0x6969, TLFSTypeNFS, true},
        {0x00C36400, TLFSTypeUnknown, true}, // ceph
        {0xEF53, TLFSTypeUnknown, false},     // ext2/3/4
        {0x58465342, TLFSTypeUnknown, false}, // xfs
        {0x9123683E, TLFSTypeUnknown, false}, // btrfs
        {0x2011BAB0, TLFSTypeUnknown, false}, // exfat
        {0x65735546, TLFSTypeUnknown, false}, // fuse
        {0x01021994, TLFSTypeUnknown, false}, // tmpfs
        {0x9FA0, TLFSTypeUnknown, false},     // proc
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.magic);
        EXPECT_EQ(TLFileSystemInfo::fsTypeForStatfsMagic(row.magic), row.row);
        EXPECT_EQ(TLFileSystemInfo::isNetworkStatfsMagic(row.magic), row.network);
    }
}

TEST(TLFileSystemInfo, RealMountsOfThisMachine)
{
    // /proc is no row of the table and local, on every Linux machine.
    const TLFileSystemInfo proc = TLFileSystemInfo::fileSystemInfoWithPath(QStringLiteral("/proc/self"));
    EXPECT_EQ(proc.type(), TLFSTypeUnknown);
    EXPECT_TRUE(proc.isLocal());
    EXPECT_EQ(proc.shortName(), QStringLiteral("FS_UNKNOWN"));

    // "/" answers what its mount says.
    const std::optional<platform::fs::MountEntry> root = platform::fs::Volumes::mountForPath(QStringLiteral("/"));
    // The entry is dereferenced below, so the test has to stop here without one.
    ASSERT_TRUE(root.has_value());
    const TLFileSystemInfo info = TLFileSystemInfo::fileSystemInfoWithPath(QStringLiteral("/"));
    const qint32 byName = TLFileSystemInfo::fsTypeForMount(*root);
    // The root file system differs between machines, so the exact type is compared only when the
    // mount name is a known one. The range check that follows, from -1 to 10, holds in either
    // case.
    if (byName != TLFSTypeUnknown) {
        EXPECT_EQ(info.type(), byName);
    }
    EXPECT_GE(info.type(), TLFSTypeUnknown);
    EXPECT_LE(info.type(), TLFSTypeUDF);
    if (!TLFileSystemInfo::isNetworkMount(*root)) {
        EXPECT_TRUE(info.isLocal()) << root->fsType.constData();
    }
    if (root->fsType == "ext4" || root->fsType == "xfs" || root->fsType == "btrfs") {
        EXPECT_EQ(info.type(), TLFSTypeUnknown);
    }
}

TEST(TLFileSystemInfo, PathThatDoesNotExistAnswersTypeZero)
{
    // Three ways to have no volume: a missing folder, a path below something that is not a folder,
    // and a null string.
    for (const QString &path : {QStringLiteral("/nonexistent-kestrove-volume/Backups"),
                                QStringLiteral("/etc/hostname/below-a-file"), QString()}) {
        SCOPED_TRACE(path.toStdString());
        const TLFileSystemInfo info(path);
        // A failed lookup leaves type 0, which is the HFS+ row with its limits, and not the
        // unknown row. Code that must tell a missing path from an HFS+ volume has to check the
        // path itself.
        EXPECT_EQ(info.type(), TLFSTypeHFSPlus);
        EXPECT_EQ(info.shortName(), QStringLiteral("HFS+"));
        EXPECT_EQ(info.maxFileNameLength(), 510);
        EXPECT_TRUE(info.isLocal());
    }
}

// The test folder's own device stands for a volume in a fixture mount table, so each kind of
// mount is recognised from a real path.
class TLFileSystemInfoMountTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since tempDir() is used right after it.
        TempDirTest::SetUp();
        // The mount points in the table are built from this path, so it is resolved first; a
        // symbolic link in it could keep a looked-up path from matching.
        base = QDir(tempDir()).canonicalPath();
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(base).constData(), &st), 0);
        // The major:minor pair in the form that mountinfo uses for its third field.
        device = QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
        // The folders must really exist, because a missing path would answer HFS+ whatever the
        // table says.
        for (const char *folder : {"CAMERA/DCIM", "nas/plans", "ssh/home", "disk/data"})
            ASSERT_TRUE(QDir().mkpath(base + u'/' + QLatin1StringView(folder)));
        roots.mountInfoPath = base + QStringLiteral("/mountinfo");
        roots.sysfsRoot = base + QStringLiteral("/sys");
    }

    QString base;
    QString device;
    // Replaces the system locations during a test, so that the fixture's table is read and not the
    // machine's own.
    platform::fs::SystemRoots roots;
};

TEST_F(TLFileSystemInfoMountTest, PathsAnswerTheirMountsKind)
{
    QFile table(roots.mountInfoPath);
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    // Every row carries the same device number, because the folders really share one device; only
    // the mount point tells the rows apart. The root row covers the rest. Passing both values to
    // one arg() call fills them in together, so a percent sign in the path is not taken for a
    // placeholder.
    table.write(QStringLiteral("1 0 %1 / / rw - ext4 /dev/vda rw\n"
                               "2 1 %1 / %2/CAMERA rw - vfat /dev/sdc1 rw\n"
                               "3 1 %1 / %2/nas rw - nfs4 nas:/export rw\n"
                               "4 1 %1 / %2/ssh rw - fuse.sshfs ann@host:/home rw\n"
                               "5 1 %1 / %2/disk rw - hfsplus /dev/sdb2 rw\n")
                    .arg(device, base)
                    .toUtf8());
    // Closing writes out the buffered rows, which must happen before the first lookup reads the
    // file.
    table.close();
    // The replacement lasts as long as this object, so it must outlive every lookup in the test.
    const platform::fs::ScopedSystemRoots scoped(roots);

    // CAMERA is asked for both as the mount point itself and through a folder below it. The ssh
    // row has an unknown type but is still a network mount.
    const struct {
        const char *relative;
        qint32 type;
        bool network;
    } cases[] = {
        {"CAMERA/DCIM", TLFSTypeFAT32, false},
        {"CAMERA", TLFSTypeFAT32, false},
        {"nas/plans", TLFSTypeNFS, true},
        {"ssh/home", TLFSTypeUnknown, true},
        {"disk/data", TLFSTypeHFSPlus, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.relative);
        const TLFileSystemInfo info(base + u'/' + QLatin1StringView(c.relative));
        EXPECT_EQ(info.type(), c.type);
        EXPECT_EQ(info.isNetwork(), c.network);
        EXPECT_EQ(info.isLocal(), !c.network);
        const QVariantMap d = info.toDictionary(false);
        // The dictionary gives the flag as YES or NO, and isLocalPartition is its opposite.
        EXPECT_EQ(d.value(QStringLiteral("isNetwork")), QVariant(QLatin1StringView(c.network ? "YES" : "NO")));
        EXPECT_EQ(d.value(QStringLiteral("isLocalPartition")), QVariant(QLatin1StringView(c.network ? "NO" : "YES")));
    }
    // A FAT32 destination: 4096 MiB, that is 4 GiB.
    const TLFileSystemInfo camera(base + QStringLiteral("/CAMERA"));
    EXPECT_EQ(camera.maxFileSize(), 4096u);
    EXPECT_EQ(camera.maxFileSizeBytes(), quint64(4) << 30);
}

TEST(TLFileSystemInfo, CoderFormKeepsTypeAndNetworkFlag)
{
    TLFileSystemInfo info(TLFSTypeSMBFS);
    info.setId(QStringLiteral("F1"));
    // The only way to a network object is a path; a decoded form carries the flag as well.
    QVariantMap keyed = info.coderForm(TLCoder::Kind::Keyed).toMap();
    // The object was built from a type and is therefore local. Setting the flag in the keyed form
    // gives a network object without a real mount.
    keyed.insert(QStringLiteral("isNetwork"), true);
    for (const QVariant &form : {QVariant(keyed), info.coderForm(TLCoder::Kind::Sequential)}) {
        QString error;
        auto back = TLCoder::decodeAs<TLFileSystemInfo>(form, &error);
        // Decoding can fail and return nothing, so this is checked before the pointer is used,
        // with the decoder's message shown.
        ASSERT_TRUE(back) << qPrintable(error);
        EXPECT_EQ(back->id(), QStringLiteral("F1"));
        EXPECT_EQ(back->type(), TLFSTypeSMBFS);
    }
    // The loop has already shown that this form decodes, so the result is used directly. Only the
    // keyed form is asked, since the sequential one still carries false.
    EXPECT_TRUE(TLCoder::decodeAs<TLFileSystemInfo>(keyed)->isNetwork());
    // This form has no keys, so the order is the format: class name, identifier, type number,
    // network flag. Changing it would break the reading of stored lists.
    EXPECT_EQ(info.coderForm(TLCoder::Kind::Sequential).toList(),
              (QVariantList{QStringLiteral("TLFileSystemInfo"), QStringLiteral("F1"), 6, false}));

    // A form without a type says nothing of the volume: unrecognised, not HFS+.
    auto bare = TLCoder::decodeAs<TLFileSystemInfo>(
        QVariantMap{{QStringLiteral("$class"), QStringLiteral("TLFileSystemInfo")}, {QStringLiteral("id"), QStringLiteral("X")}});
    ASSERT_TRUE(bare);
    // Differs from the missing path above, which answers type 0.
    EXPECT_EQ(bare->type(), TLFSTypeUnknown);

    // copy() keeps the type and flag, not the identifier.
    auto copied = TLInfoObject::copyOf(*TLCoder::decodeAs<TLFileSystemInfo>(keyed));
    EXPECT_TRUE(copied->id().isEmpty());
    EXPECT_EQ(copied->type(), TLFSTypeSMBFS);
    EXPECT_TRUE(copied->isNetwork());
}

} // namespace
