/*
 * Tests reading and writing catalog information on real files, links and folders, and the
 * conversions between its dates, seconds and Unix times. The fixture provides a folder whose file
 * system keeps user extended attributes and skips the test when there is none. Most tests plant
 * attributes, modes or times with system calls, go through CatalogInfo, and check the outcome
 * either in the record or with system calls again, so that reading and writing are not proved by
 * each other alone.
 */
#include "platform/fs/CatalogInfo.h"

#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileRef.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using platform::fs::CatalogInfo;
using platform::fs::FileRef;
using platform::fs::OSStatus;
using platform::fs::UTCDateTime;
namespace catinfo = platform::fs::catinfo;
namespace status = platform::fs::status;
using namespace Qt::StringLiterals;

namespace {

// The date mask takes in the backup date too: the write test reads it back with this bitmap.
constexpr quint32 kEverything = catinfo::kNodeFlags | catinfo::kAllDates | catinfo::kPermissions
                                | catinfo::kFinderInfo | catinfo::kFinderXInfo | catinfo::kDataSizes
                                | catinfo::kRsrcSizes | catinfo::kUserAccess;

// Finder info of a text file: type 'TEXT', creator 'ttxt', flags alias | invisible | label 7,
// location (3, 4), and extended info bytes 16..31 = 0xA0..0xAF.
QByteArray sampleFinderInfo()
{
    QByteArray b(32, '\0');
    // Fills bytes 0 to 13 and leaves 14 and 15 zero. Numbers are big-endian, so 0xC0 0x0E reads
    // back as flags 0xC00E. The cast on 0xC0 is needed because the value does not fit a signed
    // char and braces refuse to narrow it.
    const char head[] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't', char(0xC0), char(0x0E), 0, 3, 0, 4};
    std::memcpy(b.data(), head, sizeof head);
    for (int i = 16; i < 32; ++i)
        b[i] = char(0xA0 + i - 16);
    return b;
}

// Clears the immutable attribute on scope exit so that the folder can be removed.
struct Unlock {
    QString path;
    // A failed ASSERT returns from the test body, and the destructor still runs then, ahead of
    // TearDown.
    ~Unlock() { testsupport::setLocked(path, false); }
};

class CatalogInfoTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Needs the temporary folder, so the base class has to be set up first; TearDown goes in
        // the opposite order.
        folder = std::make_unique<testsupport::XattrFolder>(tempDir());
        // Skipping in SetUp keeps the test body from running, but TearDown is still called.
        if (!folder->isValid())
            GTEST_SKIP() << "no file system with user extended attributes";
        base = folder->path();
    }
    void TearDown() override
    {
        folder.reset();
        TempDirTest::TearDown();
    }

    QString make(const QString &name, const QByteArray &contents)
    {
        const QString path = base + u'/' + name;
        QFile f(path);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        // The file is closed as f goes out of scope, so its contents are written by the time the
        // caller has the path.
        return path;
    }
    static QByteArray bytes(const QString &path) { return QFile::encodeName(path); }
    static void setAttribute(const QString &path, const char *name, const QByteArray &value)
    {
        // A failure here leaves this helper but not the calling test. The call follows links,
        // unlike the one used for reading back.
        ASSERT_EQ(::setxattr(bytes(path).constData(), name, value.constData(), value.size(), 0), 0) << name;
    }
    // Gives a null array when the attribute cannot be read, which the tests take as its absence;
    // an attribute that is present but empty gives an empty array that is not null. A value over
    // 256 bytes does not fit the buffer and also comes back null.
    static QByteArray attribute(const QString &path, const char *name)
    {
        char buffer[256];
        const ssize_t n = ::lgetxattr(bytes(path).constData(), name, buffer, sizeof buffer);
        return n < 0 ? QByteArray() : QByteArray(buffer, n);
    }
    static OSStatus read(const QString &path, quint32 bitmap, CatalogInfo *info)
    {
        return CatalogInfo::read(AT_FDCWD, bytes(path).constData(), bitmap, info);
    }

    std::unique_ptr<testsupport::XattrFolder> folder;
    QString base;
};

} // namespace

TEST_F(CatalogInfoTest, ReadsFinderInfoResourceForkSizeAndDatesOfARealFile)
{
    const QString path = make(u"Letter.txt"_s, "hello");
    setAttribute(path, platform::fs::kFinderInfoAttribute, sampleFinderInfo());
    setAttribute(path, platform::fs::kResourceForkAttribute, QByteArray(300, 'r'));
    // The first time is the access time, the second the modification time. Quarters and halves of
    // a second are exact in units of 1/65536 s, so both can be compared for equality.
    const struct timespec times[2] = {{1000000000, 250000000}, {1234567890, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, bytes(path).constData(), times, 0), 0);
    ASSERT_EQ(::chmod(bytes(path).constData(), 0640), 0);

    CatalogInfo info;
    ASSERT_EQ(read(path, kEverything, &info), status::noErr);
    EXPECT_EQ(info.fileType(), 0x54455854u); // 'TEXT'
    EXPECT_EQ(info.fileCreator(), 0x74747874u); // 'ttxt'
    EXPECT_EQ(info.finderFlags(), 0xC00E);
    // Byte 11 is the low byte of the first location number, 3.
    EXPECT_EQ(info.finderInfo[11], 3);
    EXPECT_EQ(info.extFinderInfo[0], 0xA0);
    // Byte 31 of the attribute, the last of the extended half.
    EXPECT_EQ(info.extFinderInfo[15], 0xAF);
    EXPECT_EQ(info.rsrcLogicalSize, 300u);
    EXPECT_EQ(info.dataLogicalSize, 5u);
    EXPECT_EQ(info.mode, S_IFREG | 0640);
    EXPECT_EQ(info.userID, ::getuid());
    EXPECT_EQ(info.groupID, ::getgid());
    EXPECT_FALSE(info.isDirectory());
    EXPECT_FALSE(info.isLocked());
    EXPECT_EQ(info.contentModDate, CatalogInfo::fromUnixTime(1234567890, 500000000));
    EXPECT_EQ(info.accessDate, CatalogInfo::fromUnixTime(1000000000, 250000000));
    // The change time cannot be set by a program, so the test asks just for its presence.
    EXPECT_FALSE(info.attributeModDate.isZero());
    EXPECT_TRUE(info.backupDate.isZero());
    struct statx stx;
    ASSERT_EQ(::statx(AT_FDCWD, bytes(path).constData(), 0, STATX_BTIME, &stx), 0);
    // Not every file system records a birth time; the creation date must be zero exactly when
    // statx does not report one.
    EXPECT_EQ(info.createDate.isZero(), !(stx.stx_mask & STATX_BTIME));
    double seconds = 0;
    ASSERT_EQ(CatalogInfo::utcDateTimeToAbsoluteTime(info.contentModDate, &seconds), status::noErr);
    // 978307200 is the number of seconds from 1970 to 2001, where absolute time starts, so the
    // expected value is 256260690.5.
    EXPECT_NEAR(seconds, 1234567890.5 - 978307200, 1e-4);
}

TEST_F(CatalogInfoTest, FillsOnlyTheFieldsTheBitmapNames)
{
    const QString path = make(u"a"_s, "12345678");
    setAttribute(path, platform::fs::kFinderInfoAttribute, sampleFinderInfo());
    setAttribute(path, platform::fs::kResourceForkAttribute, "rsrc");

    CatalogInfo info;
    ASSERT_EQ(read(path, catinfo::kContentModDate, &info), status::noErr);
    EXPECT_FALSE(info.contentModDate.isZero());
    // The file does have a type, a resource fork and 8 bytes of data, so these zeros show that
    // fields outside the bitmap are left out.
    EXPECT_EQ(info.fileType(), 0u);
    EXPECT_EQ(info.rsrcLogicalSize, 0u);
    EXPECT_EQ(info.dataLogicalSize, 0u);
    EXPECT_TRUE(info.accessDate.isZero());
    EXPECT_TRUE(S_ISREG(info.mode));  // the mode word is always there
    EXPECT_NE(info.nodeId, 0u);

    // Both halves live in one attribute, yet asking for the extended half must not fill in the
    // type. Index 3 is byte 19 of the attribute, 0xA3.
    ASSERT_EQ(read(path, catinfo::kFinderXInfo, &info), status::noErr);
    EXPECT_EQ(info.fileType(), 0u);
    EXPECT_EQ(info.extFinderInfo[3], 0xA3);
}

TEST_F(CatalogInfoTest, ShortOrMissingFinderInfoLeavesTheRestZero)
{
    const QString path = make(u"short"_s, "");
    // Cut to the first half: the type is still read, and the missing extended half counts as zero.
    setAttribute(path, platform::fs::kFinderInfoAttribute, sampleFinderInfo().left(16));
    CatalogInfo info;
    ASSERT_EQ(read(path, kEverything, &info), status::noErr);
    EXPECT_EQ(info.fileType(), 0x54455854u);
    EXPECT_EQ(info.extFinderInfo, (std::array<quint8, 16>{}));

    const QString plain = make(u"plain"_s, "x");
    // The record still holds 'TEXT' from the read before, so this also shows that a read clears
    // what the new file lacks.
    ASSERT_EQ(read(plain, kEverything, &info), status::noErr);
    EXPECT_EQ(info.finderInfo, (std::array<quint8, 16>{}));
    EXPECT_EQ(info.rsrcLogicalSize, 0u);
}

TEST_F(CatalogInfoTest, ReadsALinkItselfAndAFolderThroughAReference)
{
    const QString target = make(u"target"_s, "0123456789");
    setAttribute(target, platform::fs::kFinderInfoAttribute, sampleFinderInfo());
    const QString link = base + u"/link"_s;
    ASSERT_EQ(::symlink("target", bytes(link).constData()), 0);

    CatalogInfo info;
    ASSERT_EQ(read(link, kEverything, &info), status::noErr);
    EXPECT_TRUE(S_ISLNK(info.mode));
    EXPECT_EQ(info.dataLogicalSize, 6u);  // the length of "target"
    // The target has type 'TEXT'; a read that followed the link would show it here.
    EXPECT_EQ(info.fileType(), 0u);

    const QString sub = base + u"/Folder"_s;
    ASSERT_TRUE(QDir().mkdir(sub));
    setAttribute(sub, platform::fs::kFinderInfoAttribute, sampleFinderInfo());
    FileRef ref;
    ASSERT_EQ(FileRef::resolve(bytes(sub), &ref), status::noErr);
    // A null name means the object behind the descriptor itself.
    ASSERT_EQ(CatalogInfo::read(ref.fd(), nullptr, kEverything, &info), status::noErr);
    EXPECT_TRUE(info.isDirectory());
    EXPECT_EQ(info.dataLogicalSize, 0u);
    EXPECT_EQ(info.finderFlags(), 0xC00E);

    EXPECT_EQ(read(base + u"/missing"_s, kEverything, &info), status::fnfErr);
    EXPECT_EQ(CatalogInfo::read(AT_FDCWD, "x", kEverything, nullptr), status::paramErr);
}

TEST_F(CatalogInfoTest, LockedFlagIsTheImmutableAttribute)
{
    const QString path = make(u"locked"_s, "x");
    // Setting this attribute takes a privilege and a file system that supports it, so a refusal
    // skips the test.
    if (!testsupport::setLocked(path, true))
        GTEST_SKIP() << "setting the immutable attribute is not permitted here";
    // Created after the lock has taken. It is needed on success as well, because the test ends
    // with the file locked again.
    Unlock unlock{path};
    CatalogInfo info;
    ASSERT_EQ(read(path, kEverything, &info), status::noErr);
    EXPECT_TRUE(info.isLocked());

    // Unlocking and changing the mode in one write: the lock goes first.
    info.nodeFlags &= ~catinfo::kNodeLocked;
    // The kernel refuses chmod on an immutable file, so a write that set the mode before clearing
    // the lock would fail. The second write below needs the opposite order for the same reason.
    info.mode = 0600;
    ASSERT_EQ(CatalogInfo::write(AT_FDCWD, bytes(path).constData(), catinfo::kNodeFlags | catinfo::kPermissions, info),
              status::noErr);
    ASSERT_EQ(read(path, kEverything, &info), status::noErr);
    EXPECT_FALSE(info.isLocked());
    EXPECT_EQ(info.mode & 07777, 0600);

    // Locking with a change of mode: the lock comes last, so both take.
    info.nodeFlags |= catinfo::kNodeLocked;
    info.mode = 0444;
    ASSERT_EQ(CatalogInfo::write(AT_FDCWD, bytes(path).constData(), catinfo::kNodeFlags | catinfo::kPermissions, info),
              status::noErr);
    ASSERT_EQ(read(path, kEverything, &info), status::noErr);
    EXPECT_TRUE(info.isLocked());
    EXPECT_EQ(info.mode & 07777, 0444);
    // A locked file refuses other changes.
    info.mode = 0644;
    // The bitmap leaves out the node flags, so nothing unlocks the file first and the change of
    // mode is refused.
    EXPECT_EQ(CatalogInfo::write(AT_FDCWD, bytes(path).constData(), catinfo::kPermissions, info),
              status::afpAccessDenied);
}

TEST_F(CatalogInfoTest, WritesPermissionsDatesFinderInfoAndBackupDate)
{
    const QString path = make(u"w"_s, "data");
    CatalogInfo info;
    ASSERT_EQ(read(path, kEverything, &info), status::noErr);
    info.mode = S_IFREG | 0604;
    // 123456789 ns is about 8090.86 units of 1/65536 s, so the value is rounded when stored in the
    // record and must still give the same record after a trip through the file's time.
    info.contentModDate = CatalogInfo::fromUnixTime(1600000000, 123456789);
    info.accessDate = UTCDateTime();  // no date: atime left alone
    info.setFileType(0x41424344);
    info.setFinderFlags(0x4000);
    info.backupDate = CatalogInfo::fromUnixTime(1500000000, 0);
    const quint32 bitmap = catinfo::kPermissions | catinfo::kContentModDate | catinfo::kAccessDate
                           | catinfo::kFinderInfo | catinfo::kBackupDate;
    ASSERT_EQ(CatalogInfo::write(AT_FDCWD, bytes(path).constData(), bitmap, info), status::noErr);

    CatalogInfo back;
    ASSERT_EQ(read(path, kEverything, &back), status::noErr);
    EXPECT_EQ(back.mode, S_IFREG | 0604);
    EXPECT_EQ(back.contentModDate, info.contentModDate);  // survives the 1/65536 s rounding
    EXPECT_EQ(back.fileType(), 0x41424344u);
    EXPECT_EQ(back.finderFlags(), 0x4000);
    EXPECT_EQ(back.backupDate, info.backupDate);
    // The attribute is stored at its full 32 bytes although the bitmap named just the first half.
    EXPECT_EQ(attribute(path, platform::fs::kFinderInfoAttribute).size(), 32);

    // A zero backup date removes its attribute.
    back.backupDate = UTCDateTime();
    ASSERT_EQ(CatalogInfo::write(AT_FDCWD, bytes(path).constData(), catinfo::kBackupDate, back), status::noErr);
    EXPECT_TRUE(attribute(path, platform::fs::kBackupDateAttribute).isNull());
}

TEST_F(CatalogInfoTest, FinderInfoHalvesAreWrittenSeparatelyAndAllZeroRemovesTheAttribute)
{
    const QString path = make(u"halves"_s, "");
    setAttribute(path, platform::fs::kFinderInfoAttribute, sampleFinderInfo());
    CatalogInfo info;  // all zero
    // Writing one half has to keep the other as stored, so the attribute is still there with bytes
    // 16 to 31 unchanged.
    ASSERT_EQ(CatalogInfo::write(AT_FDCWD, bytes(path).constData(), catinfo::kFinderInfo, info), status::noErr);
    QByteArray stored = attribute(path, platform::fs::kFinderInfoAttribute);
    ASSERT_EQ(stored.size(), 32);
    EXPECT_EQ(stored.left(16), QByteArray(16, '\0'));
    EXPECT_EQ(stored.mid(16), sampleFinderInfo().mid(16));

    // With the second half cleared too, all 32 bytes are zero, and the attribute goes away instead
    // of being stored as zeros.
    ASSERT_EQ(CatalogInfo::write(AT_FDCWD, bytes(path).constData(), catinfo::kFinderXInfo, info), status::noErr);
    EXPECT_TRUE(attribute(path, platform::fs::kFinderInfoAttribute).isNull());
    // Writing zero Finder info where there is none is no error.
    EXPECT_EQ(CatalogInfo::write(AT_FDCWD, bytes(path).constData(), catinfo::kFinderInfo, info), status::noErr);
}

TEST_F(CatalogInfoTest, ALinkIsChangedItselfNeverItsTarget)
{
    const QString target = make(u"target"_s, "t");
    ASSERT_EQ(::chmod(bytes(target).constData(), 0600), 0);
    const QString link = base + u"/link"_s;
    ASSERT_EQ(::symlink("target", bytes(link).constData()), 0);
    CatalogInfo info;
    ASSERT_EQ(read(link, kEverything, &info), status::noErr);
    // Linux does not change the mode of a link, and the write is expected to succeed all the same.
    // A chmod that followed the link would turn the target's 0600 into 0777, which the check below
    // would catch.
    info.mode = S_IFLNK | 0777;
    info.contentModDate = CatalogInfo::fromUnixTime(1400000000, 0);
    ASSERT_EQ(CatalogInfo::write(AT_FDCWD, bytes(link).constData(), catinfo::kPermissions | catinfo::kContentModDate, info),
              status::noErr);
    struct stat st;
    ASSERT_EQ(::lstat(bytes(link).constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
    ASSERT_EQ(::stat(bytes(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(st.st_mtim.tv_sec, 1400000000);

    // Links keep no user attributes: Finder info cannot be stored on one.
    info.setFileType(0x41424344);
    // The exact error is left open; what matters is that the write fails and does not land on the
    // target.
    EXPECT_NE(CatalogInfo::write(AT_FDCWD, bytes(link).constData(), catinfo::kFinderInfo, info), status::noErr);
    EXPECT_TRUE(attribute(target, platform::fs::kFinderInfoAttribute).isNull());
}

TEST_F(CatalogInfoTest, TheProcRouteOfOlderKernelsReadsAndWritesTheSame)
{
    // The switch is static and shared with the other tests, so a destructor turns it back on even
    // when an ASSERT leaves the test early.
    struct AtCallsOff {
        AtCallsOff() { platform::fs::ExtendedAttributes::setAtCallsEnabled(false); }
        ~AtCallsOff() { platform::fs::ExtendedAttributes::setAtCallsEnabled(true); }
    } off;
    const QString path = make(u"proc route"_s, "abc");
    setAttribute(path, platform::fs::kFinderInfoAttribute, sampleFinderInfo());
    setAttribute(path, platform::fs::kResourceForkAttribute, QByteArray(77, 'r'));
    const QString link = base + u"/link"_s;
    ASSERT_EQ(::symlink("proc route", bytes(link).constData()), 0);

    // Names are given relative to this descriptor, where the other tests pass full paths with
    // AT_FDCWD.
    const int folderFd = ::open(bytes(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    CatalogInfo info;
    ASSERT_EQ(CatalogInfo::read(folderFd, "proc route", kEverything, &info), status::noErr);
    EXPECT_EQ(info.fileType(), 0x54455854u);
    EXPECT_EQ(info.rsrcLogicalSize, 77u);
    ASSERT_EQ(CatalogInfo::read(folderFd, "link", kEverything, &info), status::noErr);
    EXPECT_EQ(info.fileType(), 0u);  // the link's own (none), not its target's

    // Read again because the record now describes the link; writing that back would wipe the
    // file's type.
    ASSERT_EQ(CatalogInfo::read(folderFd, "proc route", kEverything, &info), status::noErr);
    info.setFileCreator(0x31323334);
    ASSERT_EQ(CatalogInfo::write(folderFd, "proc route", catinfo::kFinderInfo, info), status::noErr);
    // The creator occupies bytes 4 to 7, and 0x31323334 is "1234" in ASCII.
    EXPECT_EQ(attribute(path, platform::fs::kFinderInfoAttribute).mid(4, 4), QByteArray("1234"));
    ::close(folderFd);
}

TEST(CatalogInfoDates, ConvertBetweenRecordsSecondsAndUnixTimes)
{
    struct Case {
        double seconds;
        UTCDateTime record;
    };
    // A record counts seconds from 1904 as a high part, a low 32-bit part and a fraction in
    // 1/65536 s. For 5e9 the sum with 3061152000 is 8061152000, which is 1 × 4294967296 +
    // 3766184704; half a second is 0x8000.
    const Case cases[] = {
        {0.0, {0, 3061152000u, 0}},               // 2001-01-01
        {1.5, {0, 3061152001u, 0x8000}},
        {-3061152000.0, {0, 0, 0}},               // 1904-01-01
        {1e9, {0, 4061152000u, 0}},
        {5e9, {1, 3766184704u, 0}},               // beyond 32 bits of seconds
    };
    for (const Case &c : cases) {
        // Starts with values no case expects, so a conversion that wrote nothing would show.
        UTCDateTime record{9, 9, 9};
        ASSERT_EQ(CatalogInfo::absoluteTimeToUTCDateTime(c.seconds, &record), status::noErr) << c.seconds;
        EXPECT_EQ(record, c.record) << c.seconds;
        double back = -1;
        ASSERT_EQ(CatalogInfo::utcDateTimeToAbsoluteTime(c.record, &back), status::noErr);
        EXPECT_DOUBLE_EQ(back, c.seconds);
    }
    UTCDateTime untouched{1, 2, 3};
    // One second before 1904 has no record, 2 to the power of 48 is one more than the 16 + 32 bits
    // of seconds can hold, and a NaN is a bad parameter. Each failure leaves the output as it was.
    EXPECT_EQ(CatalogInfo::absoluteTimeToUTCDateTime(-3061152001.0, &untouched), status::utcUnderflowErr);
    EXPECT_EQ(CatalogInfo::absoluteTimeToUTCDateTime(std::ldexp(1.0, 48), &untouched), status::utcOverflowErr);
    EXPECT_EQ(CatalogInfo::absoluteTimeToUTCDateTime(std::nan(""), &untouched), status::paramErr);
    EXPECT_EQ(untouched, (UTCDateTime{1, 2, 3}));

    // Unix times: 1970 is 2,082,844,800 s after 1904; before 1904 there is no date.
    EXPECT_EQ(CatalogInfo::fromUnixTime(0, 0), (UTCDateTime{0, 2082844800u, 0}));
    // One second before 1904; the result is the zero record, which stands for no date.
    EXPECT_EQ(CatalogInfo::fromUnixTime(-2082844801, 0), UTCDateTime());
    EXPECT_EQ(CatalogInfo::fromUnixTime(0, 500000000).fraction, 0x8000);
    // Rounding down both ways would lose a unit: fraction 1 is 15258.79 ns, and 15258 ns is just
    // under one unit on the way back. 0xFFFF checks that the nanoseconds do not round up to a
    // whole second.
    for (quint32 fraction : {0u, 1u, 0x8000u, 0xFFFFu}) {
        const UTCDateTime record{0, 3000000000u, static_cast<quint16>(fraction)};
        qint64 seconds;
        quint32 nanoseconds;
        CatalogInfo::toUnixTime(record, &seconds, &nanoseconds);
        EXPECT_LT(nanoseconds, 1000000000u);
        EXPECT_EQ(CatalogInfo::fromUnixTime(seconds, nanoseconds), record) << fraction;
    }
}
