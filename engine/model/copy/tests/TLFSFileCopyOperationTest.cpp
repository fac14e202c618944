/*
 * Exercises copies on real files and links. The fixture makes src and dst folders, where it can on
 * a file system with user extended attributes, and its copy() returns the raised TLException so
 * that a test can look into it. Delegates record progress, abort, throw or change chunks to steer
 * a copy into a given path; afterwards the destination's contents and folder listing show what it
 * kept and whether a temporary stayed behind. The kernel-copy function and the unnamed-files
 * setting are set through free functions and outlive an operation, so tests that change them put
 * them back. The last test deletes a folder tree.
 */
#include "engine/model/copy/TLFSFileCopyOperation.h"

#include "engine/model/base/TLException.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "engine/model/security/TLCipherContext.h"
#include "platform/core/Identifiers.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/FileRef.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using platform::fs::FileRef;
namespace status = platform::fs::status;

namespace {

// In bytes(x).constData() the array lives until the end of the full expression, which covers the
// system call it is passed to; the pointer must not be kept longer.
QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Works on a link itself and not on its target. Flags of 0 create the attribute or replace its
// value, and the explicit size lets values hold zero bytes or be empty.
void setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    ASSERT_EQ(::lsetxattr(bytes(path).constData(), name, value.constData(), value.size(), 0), 0)
        << name << " errno " << errno;
}

// The attribute's value, or a null array when it is missing.
QByteArray attribute(const QString &path, const char *name)
{
    // A call with no buffer and size 0 only asks for the value's length, which then sizes the
    // array for the second call.
    const ssize_t size = ::lgetxattr(bytes(path).constData(), name, nullptr, 0);
    if (size < 0)
        return QByteArray();
    // An empty value gives an empty array. Since == treats that and a null array as equal, a test
    // that must tell empty from missing has to ask for the size itself.
    QByteArray value(size, Qt::Uninitialized);
    EXPECT_EQ(::lgetxattr(bytes(path).constData(), name, value.data(), value.size()), size);
    return value;
}

using testsupport::lstatOf;
using testsupport::setLocked;
using testsupport::fileContents;
using testsupport::folderEntries;

// 32 bytes of Finder info: type, creator, flags; the rest distinct so that a shift shows.
QByteArray finderInfo(const char type[4], const char creator[4], quint16 flags)
{
    QByteArray info(32, '\0');
    std::memcpy(info.data(), type, 4);
    std::memcpy(info.data() + 4, creator, 4);
    // The flags are stored high byte first: 0x4100 puts 0x41 at offset 8 and 0x00 at offset 9.
    info[8] = static_cast<char>(flags >> 8);
    info[9] = static_cast<char>(flags);
    for (int i = 10; i < 32; ++i)
        info[i] = static_cast<char>(i);
    return info;
}

// A run of random data in a sparse file.
struct DataRun {
    qint64 offset;
    qint64 length;
};

// Writes a file of `size` bytes that holds data only in the given runs (holes elsewhere) and
// answers its contents.
QByteArray writeSparse(const QString &path, qint64 size, const std::vector<DataRun> &runs)
{
    // Starts as zeros, which is what holes read as, and receives the same random data as the file,
    // so it can be compared with a copy read in full.
    QByteArray contents(size, '\0');
    const int fd = ::open(bytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << qPrintable(path);
    for (const DataRun &run : runs) {
        const QByteArray data = platform::secureRandomBytes(run.length);
        // Replaces as many bytes as it inserts, so the array keeps its size. A run must lie within
        // the file's size for that to hold.
        contents.replace(run.offset, run.length, data);
        EXPECT_EQ(::pwrite(fd, data.constData(), data.size(), run.offset), data.size());
    }
    // Stretches the file to its full size after the last run, which leaves a hole at the end. With
    // no runs the whole file is one hole.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return contents;
}

// Bytes the file system allocated to the file.
qint64 allocated(const QString &path)
{
    // st_blocks counts units of 512 bytes, whatever block size the file system uses.
    return qint64(lstatOf(path).st_blocks) * 512;
}

// A delegate that records progress, may abort or throw at a given call, and runs every chunk
// through a function (unchanged by default).
class RecordingDelegate : public TLCopyCallbacks {
public:
    // One pair for each progress call: bytes copied, then the total. Nothing clears it, so a
    // delegate used for a second copy goes on counting.
    std::vector<std::pair<quint64, quint64>> progress;
    int abortAtCall = -1; // progress call (0-based) that answers -1
    // The preWrite() call, counted from 0, that throws. The count starts at 0 and rises, so -1
    // does not match.
    int throwAtChunk = -1;
    int chunks = 0;
    bool passesChunks = false; // answers that preWrite changes nothing: the kernel may copy
    // Left unset, preWrite() hands back the buffer it was given.
    std::function<void(const void *, quint32, const void **, quint32 *)> transform;

    // Must stay true for a delegate whose transform has to see the data: once it is false the
    // kernel may copy chunks without calling preWrite().
    bool changesChunks() const override { return !passesChunks; }

    qint32 copyProgress(quint64 bytesCopied, quint64 bytesTotal) override
    {
        progress.emplace_back(bytesCopied, bytesTotal);
        // The pair was just added, so size - 1 is this call's index: with abortAtCall 1 the second
        // call finds 2 - 1 == 1 and answers -1. The cast keeps the comparison signed, as
        // abortAtCall may be -1.
        return static_cast<int>(progress.size()) - 1 == abortAtCall ? -1 : 0;
    }
    void preWrite(const void *in, quint32 size, const void **out, quint32 *outSize) override
    {
        // Compares the index before counting, so the chunk that throws is included in chunks as
        // well.
        if (chunks++ == throwAtChunk)
            TLException::raiseFormat(kTLInternalException, u"cipher failed"_s);
        if (transform) {
            transform(in, size, out, outSize);
            return;
        }
        *out = in;
        *outSize = size;
    }
};

// Runs every chunk through a cipher context, as the daemon's transfer does.
class CipherDelegate : public RecordingDelegate {
public:
    TLCipherContext context;
    CipherDelegate()
    {
        // Captures this object's address. A copied delegate would still run its chunks through the
        // first one's context, so these objects are used in place.
        transform = [this](const void *in, quint32 size, const void **out, quint32 *outSize) {
            context.preWrite(in, size, out, outSize);
        };
    }
};

// Gives each test its own folders and operation. base is the attribute folder when there is one
// and the plain temporary folder otherwise, so tests that need no attributes run in either place.
class TLFSFileCopyOperationTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        xattrs = std::make_unique<testsupport::XattrFolder>(tempDir());
        base = xattrs->isValid() ? xattrs->path() : tempDir();
        QDir().mkpath(base + u"/src"_s);
        QDir().mkpath(base + u"/dst"_s);
    }
    void TearDown() override
    {
        // Released before the base class tears down the temporary folder it was made from.
        xattrs.reset();
        TempDirTest::TearDown();
    }
    void requireAttributes()
    {
        if (!xattrs->isValid())
            GTEST_SKIP() << "no file system with user extended attributes";
    }
    QString src(const QString &name) const { return base + u"/src/"_s + name; }
    QString dst(const QString &name) const { return base + u"/dst/"_s + name; }
    // Truncates an existing file but leaves its mode and attributes alone. It answers the path, so
    // that a file can be written and named in one statement.
    QString write(const QString &path, const QByteArray &data) const
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        return path;
    }

    // Runs a copy and answers the exception it raised (nullopt when it succeeded).
    std::optional<TLException> copy(const QString &from, const QString &to, TLCopyCallbacks *delegate = nullptr)
    {
        // Only TLException is turned into a value; another exception type would escape to the test
        // framework and fail the test there.
        try {
            operation.copyFile(from, to, delegate);
        } catch (const TLException &e) {
            return e;
        }
        return std::nullopt;
    }

    std::unique_ptr<testsupport::XattrFolder> xattrs;
    QString base;
    // Shared by the copies within one test, so its chunk buffer is reused and a prefix set on it
    // stays until it is cleared.
    TLFSFileCopyOperation operation;
};

TEST_F(TLFSFileCopyOperationTest, CopiesEveryForkAndTheCatalogueInformation)
{
    requireAttributes();
    // With chunks of 262144 bytes these 716800 bytes take three, the last one partial.
    const QByteArray data = platform::secureRandomBytes(700 * 1024);
    const QByteArray resource = platform::secureRandomBytes(1500);
    const QString from = write(src(u"Report.txt"_s), data);
    setAttribute(from, platform::fs::kResourceForkAttribute, resource);
    setAttribute(from, platform::fs::kFinderInfoAttribute, finderInfo("TEXT", "ttxt", 0x4100));
    setAttribute(from, "user.xdg.origin.url", "https://example.org/report");
    setAttribute(from, platform::fs::kBackupDateAttribute, QByteArray::fromHex("0000c0ffee001234"));
    // Giving a file to another owner needs privileges, so ownership is set and checked only for
    // root.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::lchown(bytes(from).constData(), 1234, 5678), 0);
    }
    // Done after lchown(), because a change of owner clears the set-id bits of an executable file,
    // and 04751 carries the set-user-ID bit that the copy is expected to keep.
    ASSERT_EQ(::chmod(bytes(from).constData(), 04751), 0);
    // Access time first, then modification time. The uneven nanoseconds would expose a copy that
    // carries whole seconds only.
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, bytes(from).constData(), times, 0), 0);

    ASSERT_EQ(copy(from, dst(u"Report.txt"_s)), std::nullopt);

    const QString to = dst(u"Report.txt"_s);
    const struct stat st = lstatOf(to); // before reading, which moves the access time
    EXPECT_EQ(fileContents(to), data);
    EXPECT_EQ(attribute(to, platform::fs::kResourceForkAttribute), resource);
    EXPECT_EQ(attribute(to, "user.xdg.origin.url"), "https://example.org/report");
    EXPECT_EQ(attribute(to, platform::fs::kBackupDateAttribute), QByteArray::fromHex("0000c0ffee001234"));
    // Flag 0x0100 (placed by the Finder) is cleared; everything else stays.
    EXPECT_EQ(attribute(to, platform::fs::kFinderInfoAttribute), finderInfo("TEXT", "ttxt", 0x4000));
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 04751u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    // The listing includes hidden names, so a temporary left behind would show here.
    EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"Report.txt"_s});
}

// The delegate gives the copy other catalogue information than its source's (as a restore gives
// a version's): the file is named with it, set through its descriptor; what the delegate is shown
// is the source's, with the sizes as written. A delegate that throws there leaves nothing named.
TEST_F(TLFSFileCopyOperationTest, TheDelegateMayGiveTheCopyOtherCatalogueInformationBeforeItIsNamed)
{
    requireAttributes();
    const QByteArray data = platform::secureRandomBytes(5000);
    const QString from = write(src(u"Notes"_s), data);
    setAttribute(from, platform::fs::kResourceForkAttribute, "fork");
    setAttribute(from, platform::fs::kFinderInfoAttribute, finderInfo("TEXT", "ttxt", 0x4100));
    ASSERT_EQ(::chmod(bytes(from).constData(), 0640), 0);
    const struct timespec sourceTimes[2] = {{1000000000, 5}, {1100000000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, bytes(from).constData(), sourceTimes, 0), 0);

    class Changing : public RecordingDelegate {
    public:
        // A snapshot taken before the changes below, so the test can check both what the delegate
        // was offered and what it turned it into.
        std::optional<FSCopyCatalog> shown;
        bool fail = false;
        void willSetCatalog(FSCopyCatalog *catalog) override
        {
            shown = *catalog;
            // Throws before anything in the catalogue is changed, which leaves only the clean-up
            // to be tested.
            if (fail)
                TLException::raiseFormat(kTLInternalException, u"refused"_s);
            catalog->mode = 0604;
            catalog->modificationTime = {1300000000, 0};
            catalog->accessTime = {1250000000, 0};
            catalog->finderInfo = finderInfo("JPEG", "8BIM", 0x0400);
            catalog->backupDate = QByteArray::fromHex("0000c0ffee00abcd");
            // Only root can give the copy to another owner, so the ids stay as offered for other
            // users.
            if (::geteuid() == 0) {
                catalog->uid = 4321;
                catalog->gid = 8765;
            }
        }
    } delegate;
    ASSERT_EQ(copy(from, dst(u"Notes"_s), &delegate), std::nullopt);
    ASSERT_TRUE(delegate.shown);
    EXPECT_EQ(delegate.shown->mode, 0640u);
    EXPECT_EQ(delegate.shown->modificationTime.tv_sec, 1100000000);
    EXPECT_EQ(delegate.shown->modificationTime.tv_nsec, 7);
    // The Finder flag is already cleared in what the delegate sees: 0x4100 without 0x0100 is
    // 0x4000.
    EXPECT_EQ(delegate.shown->finderInfo, finderInfo("TEXT", "ttxt", 0x4000));
    // The source was given no backup date, so the one found on the copy further down can only come
    // from the delegate.
    EXPECT_TRUE(delegate.shown->backupDate.isEmpty());
    EXPECT_EQ(delegate.shown->dataSize, quint64(data.size()));
    EXPECT_EQ(delegate.shown->resourceForkSize, 4u);

    const QString to = dst(u"Notes"_s);
    const struct stat st = lstatOf(to);
    EXPECT_EQ(fileContents(to), data);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1250000000);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 8765u);
    }
    EXPECT_EQ(attribute(to, platform::fs::kFinderInfoAttribute), finderInfo("JPEG", "8BIM", 0x0400));
    EXPECT_EQ(attribute(to, platform::fs::kBackupDateAttribute), QByteArray::fromHex("0000c0ffee00abcd"));
    EXPECT_EQ(attribute(to, platform::fs::kResourceForkAttribute), "fork");

    // Refused by the delegate: no file under the name, new or in place of an old one.
    delegate.fail = true;
    // Runs the refusal twice: first for a name that is free, then for the copy made above, which
    // would be replaced.
    EXPECT_NE(copy(from, dst(u"Other"_s), &delegate), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(dst(u"Other"_s)));
    EXPECT_NE(copy(from, to, &delegate), std::nullopt);
    EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"Notes"_s});
    // The source has mode 0640 and the first copy was given 0604, so 0604 shows that the old file
    // was not exchanged.
    EXPECT_EQ(lstatOf(to).st_mode & 07777, 0604u) << "the old file stays as it was";
}

// With no data to copy, the resource fork must still be written and still be reported.
TEST_F(TLFSFileCopyOperationTest, AnEmptyDataForkKeepsItsResourceFork)
{
    requireAttributes();
    const QString from = write(src(u"Icon"_s), QByteArray());
    setAttribute(from, platform::fs::kResourceForkAttribute, "resource data");
    RecordingDelegate delegate;
    ASSERT_EQ(copy(from, dst(u"Icon"_s), &delegate), std::nullopt);
    EXPECT_EQ(fileContents(dst(u"Icon"_s)), QByteArray());
    EXPECT_EQ(attribute(dst(u"Icon"_s), platform::fs::kResourceForkAttribute), "resource data");
    ASSERT_FALSE(delegate.progress.empty());
    // The total is 0 bytes of data plus the 13 bytes of "resource data".
    EXPECT_EQ(delegate.progress.back(), std::make_pair(quint64(13), quint64(13)));
}

TEST_F(TLFSFileCopyOperationTest, ProgressRisesToTheTotalOfBothForks)
{
    requireAttributes();
    const QString from = write(src(u"f"_s), platform::secureRandomBytes(3 * 262144 + 1000));
    setAttribute(from, platform::fs::kResourceForkAttribute, QByteArray(3000, 'r'));
    RecordingDelegate delegate;
    ASSERT_EQ(copy(from, dst(u"f"_s), &delegate), std::nullopt);
    // 787432 bytes of data and 3000 of resource fork make 790432.
    const quint64 total = 3 * 262144 + 1000 + 3000;
    // Three full chunks, one of 1000 bytes and the resource fork make five calls at the least.
    ASSERT_GE(delegate.progress.size(), 5u);
    for (size_t i = 0; i < delegate.progress.size(); ++i) {
        EXPECT_EQ(delegate.progress[i].second, total);
        if (i > 0) {
            // Strictly greater: a call that repeats the previous count fails the test, as does one
            // that goes back.
            EXPECT_GT(delegate.progress[i].first, delegate.progress[i - 1].first);
        }
    }
    EXPECT_EQ(delegate.progress.back().first, total);
}

// copyFile() replaces by default, so no duplicate action is given here.
TEST_F(TLFSFileCopyOperationTest, ReplacesAnExistingFileAndLeavesNothingElse)
{
    const QString to = write(dst(u"doc"_s), "old contents");
    const QString from = write(src(u"doc"_s), "new contents");
    ASSERT_EQ(copy(from, to), std::nullopt);
    EXPECT_EQ(fileContents(to), "new contents");
    EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"doc"_s});

    // A link of that name is replaced itself; its target is not written through.
    const QString target = write(base + u"/target"_s, "keep me");
    ASSERT_EQ(::symlink(bytes(target).constData(), bytes(dst(u"link"_s)).constData()), 0);
    ASSERT_EQ(copy(from, dst(u"link"_s)), std::nullopt);
    // lstat does not follow links, so this looks at the item that has the name and not at what it
    // might point to.
    EXPECT_FALSE(S_ISLNK(lstatOf(dst(u"link"_s)).st_mode));
    EXPECT_EQ(fileContents(dst(u"link"_s)), "new contents");
    EXPECT_EQ(fileContents(target), "keep me");
}

TEST_F(TLFSFileCopyOperationTest, AnAbortKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const QString from = write(src(u"big"_s), platform::secureRandomBytes(4 * 262144));
    // Covers both outcomes of a failed copy: an old file that must survive and a free name that
    // must stay free.
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing" : "new");
        const QString to = dst(u"big"_s);
        QFile::remove(to);
        if (existing)
            write(to, "the previous version");
        // Made anew in each round, because abortAtCall is compared with a progress count that is
        // not reset.
        RecordingDelegate delegate;
        // The second call of four, so part of the data has been written and there is something to
        // clean up.
        delegate.abortAtCall = 1;
        const std::optional<TLException> e = copy(from, to, &delegate);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->name(), kTLCopyFailedException);
        EXPECT_EQ(e->reason(), u"FSCopyFileObject aborted by callbcack"_s);
        ASSERT_TRUE(e->errorInfo().has_value());
        EXPECT_EQ(e->errorInfo()->message(), u"Unable to copy file to destination - operation aborted"_s);
        EXPECT_EQ(e->errorInfo()->path(), from);
        EXPECT_EQ(delegate.progress.size(), 2u); // stops after the chunk that was answered -1
        if (existing) {
            EXPECT_EQ(fileContents(to), "the previous version");
            EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"big"_s});
        } else {
            EXPECT_TRUE(folderEntries(base + u"/dst"_s).isEmpty());
        }
    }
}

TEST_F(TLFSFileCopyOperationTest, AnExceptionFromTheHookPropagatesAfterTheCleanUp)
{
    const QString from = write(src(u"big"_s), platform::secureRandomBytes(3 * 262144));
    const QString to = write(dst(u"big"_s), "the previous version");
    RecordingDelegate delegate;
    // The first chunk has been written by then, so the exception leaves the copy half-way through.
    delegate.throwAtChunk = 1;
    const std::optional<TLException> e = copy(from, to, &delegate);
    ASSERT_TRUE(e.has_value());
    // The delegate's own exception name comes out; it is not turned into kTLCopyFailedException.
    EXPECT_EQ(e->name(), kTLInternalException);
    EXPECT_EQ(fileContents(to), "the previous version");
    EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"big"_s});
}

TEST_F(TLFSFileCopyOperationTest, ANameTooLongIsRefusedBeforeAnythingIsCreated)
{
    const QString from = write(src(u"f"_s), "data");
    // 256 UTF-16 units; and 128 units that are 256 bytes on the file system.
    for (const QString &name : {QString(256, u'n'), QString(128, QChar(0xE9))}) {
        const std::optional<TLException> e = copy(from, dst(name));
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->name(), kTLFileNameTooLargeException);
        EXPECT_EQ(e->errorInfo()->message(), u"Destination file name is too long"_s);
        EXPECT_EQ(e->errorInfo()->path(), from);
        EXPECT_TRUE(folderEntries(base + u"/dst"_s).isEmpty());
    }
    // 255 of each fits.
    ASSERT_EQ(copy(from, dst(QString(255, u'n'))), std::nullopt);
    // 127 two-byte characters are 254 bytes, the most of them that fit in 255.
    ASSERT_EQ(copy(from, dst(QString(127, QChar(0xE9)))), std::nullopt);
    EXPECT_EQ(folderEntries(base + u"/dst"_s).size(), 2);
}

TEST_F(TLFSFileCopyOperationTest, MissingSourceAndMissingDestinationFolderAreTold)
{
    // The destination folder exists here, so the exception can only be about the source.
    std::optional<TLException> e = copy(src(u"missing"_s), dst(u"missing"_s));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name(), kTLSourceFileDoesntExistException);
    EXPECT_EQ(e->errorInfo()->message(), u"Source file doesn't exist"_s);
    EXPECT_EQ(e->errorInfo()->path(), src(u"missing"_s));

    const QString from = write(src(u"f"_s), "data");
    e = copy(from, base + u"/nowhere/f"_s);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name(), kTLFSFileCopyOperationException);
    EXPECT_EQ(e->errorInfo()->message(), u"Destination folder doesn't exist"_s);
    // The error record names the source even though the destination is at fault; the destination's
    // path is in the reason.
    EXPECT_EQ(e->errorInfo()->path(), from);
    // -43 is fnfErr, the status that destinationFolderMessage() turns into the missing-folder
    // text.
    EXPECT_TRUE(e->reason().startsWith(u"Error -43 while getting unresolved FSRef for destination"_s));
}

TEST_F(TLFSFileCopyOperationTest, WhatCannotBeCopiedAsAFileFailsWithItsCode)
{
    QDir().mkpath(src(u"folder"_s));
    ASSERT_EQ(::mkfifo(bytes(src(u"fifo"_s)).constData(), 0600), 0);
    QDir().mkpath(dst(u"taken"_s));
    // The folder must not be empty, so that the check at the end can show its contents were left
    // alone.
    write(dst(u"taken/inside"_s), "kept");
    const QString file = write(src(u"file"_s), "data");
    const QString notAFolder = write(base + u"/plain"_s, "x");
    struct Case {
        QString from, to;
        int code;
    } cases[] = {
        {src(u"folder"_s), dst(u"folder"_s), status::notAFileErr},
        {src(u"fifo"_s), dst(u"fifo"_s), status::notAFileErr}, // never opened: reading it would block
        {file, dst(u"taken"_s), status::dupFNErr},              // a folder is not replaced by a file
        {file, notAFolder + u"/file"_s, status::errFSNotAFolder},
        {file, dst(u".."_s), status::paramErr},
    };
    // These cases get past copyItem()'s own lookups and fail in the copy itself. For "plain/file",
    // resolving the parent succeeds on the plain file, and the copy then finds that it is not a
    // folder; hence the general exception and not the one for an unreachable destination.
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.to));
        const std::optional<TLException> e = copy(c.from, c.to);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->name(), kTLCopyFailedException);
        EXPECT_EQ(e->errorInfo()->message(), u"Unable to copy file to destination - FS error %@"_s);
        // The template is filled with the code, so this also proves that the number was passed as
        // the message's argument.
        EXPECT_EQ(e->errorInfo()->expandedMessage(), u"Unable to copy file to destination - FS error %1"_s.arg(c.code));
        EXPECT_EQ(e->reason(), u"FSCopyFileObject failed with error code %1"_s.arg(c.code));
    }
    EXPECT_EQ(fileContents(dst(u"taken/inside"_s)), "kept");
    // After five failed copies only the folder made at the start is there, so none of them left
    // anything behind.
    EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"taken"_s});
}

TEST_F(TLFSFileCopyOperationTest, ASymbolicLinkIsCopiedAsALink)
{
    // The target does not exist, so a copy that tried to follow the link would fail.
    ASSERT_EQ(::symlink("../elsewhere/missing target", bytes(src(u"link"_s)).constData()), 0);
    const struct timespec times[2] = {{1100000000, 5}, {1100000001, 7}};
    // Without AT_SYMLINK_NOFOLLOW the call would look for the missing target and fail.
    ASSERT_EQ(::utimensat(AT_FDCWD, bytes(src(u"link"_s)).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(bytes(src(u"link"_s)).constData(), 4321, 8765), 0);
    }

    ASSERT_EQ(copy(src(u"link"_s), dst(u"link"_s)), std::nullopt);
    const struct stat st = lstatOf(dst(u"link"_s));
    ASSERT_TRUE(S_ISLNK(st.st_mode));
    // Qt answers an absolute path here, so only its last component is compared; readlink() below
    // checks the stored text exactly.
    EXPECT_EQ(QFile::symLinkTarget(dst(u"link"_s)).section(u'/', -1), u"missing target"_s);
    // readlink() writes no terminating zero. The zeroed array and the byte held back from the size
    // provide it.
    char target[64] = {};
    ASSERT_GT(::readlink(bytes(dst(u"link"_s)).constData(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../elsewhere/missing target");
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000001);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 4321u);
    }

    // Replacing a file by a link goes through a temporary name too.
    write(dst(u"file"_s), "old");
    ASSERT_EQ(copy(src(u"link"_s), dst(u"file"_s)), std::nullopt);
    EXPECT_TRUE(S_ISLNK(lstatOf(dst(u"file"_s)).st_mode));
    // One entry for each of the two copies; a temporary name used for the replacement would be a
    // third.
    EXPECT_EQ(folderEntries(base + u"/dst"_s), (QStringList{u"file"_s, u"link"_s}));
}

TEST_F(TLFSFileCopyOperationTest, ALockedSourceGivesAnUnlockedCopy)
{
    const QString from = write(src(u"locked"_s), "data");
    if (!setLocked(from, true))
        GTEST_SKIP() << "the immutable flag needs CAP_LINUX_IMMUTABLE";
    // The result is kept and checked only after the source is unlocked, so that a failed check
    // does not leave an immutable file that the temporary folder cannot delete.
    const std::optional<TLException> e = copy(from, dst(u"locked"_s));
    setLocked(from, false);
    ASSERT_EQ(e, std::nullopt);
    platform::fs::CatalogInfo info;
    // Asks for the node flags only, which is where the lock is kept; nothing else in info is used.
    ASSERT_EQ(platform::fs::CatalogInfo::read(AT_FDCWD, bytes(dst(u"locked"_s)).constData(),
                                              platform::fs::catinfo::kNodeFlags, &info),
              status::noErr);
    EXPECT_FALSE(info.isLocked());
    EXPECT_EQ(fileContents(dst(u"locked"_s)), "data");
}

TEST_F(TLFSFileCopyOperationTest, EncipheredOnTheWayOutAndDecipheredOnTheWayBack)
{
    requireAttributes();
    const QByteArray key = platform::secureRandomBytes(TLCipherContext::kKeyLength);
    // 524621 bytes: two full chunks and a short one, so the cipher has to carry its state over
    // chunk boundaries.
    const QByteArray data = platform::secureRandomBytes(2 * 262144 + 333);
    const QString from = write(src(u"secret"_s), data);
    setAttribute(from, platform::fs::kResourceForkAttribute, "resource text");
    setAttribute(from, "user.note", "named fork text");

    CipherDelegate up;
    up.context.initEncryption(key);
    ASSERT_EQ(copy(from, dst(u"secret"_s), &up), std::nullopt);
    const QByteArray stored = fileContents(dst(u"secret"_s));
    // The vector goes in front of the data fork: 16 bytes longer, and no length was imposed.
    EXPECT_EQ(stored.size(), TLCipherContext::encipheredLength(data.size()));
    // The vector is stored in the clear at the front of the file; that is how the download finds
    // it, knowing only the key.
    EXPECT_EQ(stored.left(16), up.context.iv());
    // Compares behind the vector. From offset 0 the two would differ even if the data had not been
    // enciphered.
    EXPECT_NE(stored.mid(16, 64), data.left(64));
    EXPECT_NE(attribute(dst(u"secret"_s), platform::fs::kResourceForkAttribute), "resource text");
    EXPECT_NE(attribute(dst(u"secret"_s), "user.note"), "named fork text");
    // Progress counts what was read, so it ends at the total although more was written.
    EXPECT_EQ(up.progress.back().second, quint64(data.size() + 13));
    // The call before the last has already reached the total. The 13 bytes are those of "resource
    // text"; the 15 of user.note are not counted.
    EXPECT_EQ(up.progress[up.progress.size() - 2].first, quint64(data.size() + 13));

    CipherDelegate down;
    down.context.initDecryption(key);
    // The stored file is now the source, and the context that deciphers it was given nothing but
    // the key.
    ASSERT_EQ(copy(dst(u"secret"_s), base + u"/restored"_s, &down), std::nullopt);
    EXPECT_TRUE(down.context.isComplete());
    EXPECT_EQ(fileContents(base + u"/restored"_s), data);
    EXPECT_EQ(attribute(base + u"/restored"_s, platform::fs::kResourceForkAttribute), "resource text");
    EXPECT_EQ(attribute(base + u"/restored"_s, "user.note"), "named fork text");
}

TEST_F(TLFSFileCopyOperationTest, HolesStayHoles)
{
    // Also serves as the limit for allocated space: the fullest layout holds 4096 + 3000 + 2000 =
    // 9096 bytes of data, far below it even when rounded up to blocks.
    constexpr qint64 MiB = 1 << 20;
    constexpr qint64 size = 64 * MiB;
    const struct {
        const char *layout;
        std::vector<DataRun> runs;
    } cases[] = {
        {"data at the start, the middle and the end", {{0, 4096}, {32 * MiB + 12345, 3000}, {size - 2000, 2000}}},
        {"a hole at the start and at the end", {{8 * MiB, 8192}, {20 * MiB + 1, 100}}},
        {"nothing but a hole", {}},
    };
    for (const auto &c : cases) {
        // The three layouts use the same two names, so the second and third copies also replace a
        // file.
        SCOPED_TRACE(c.layout);
        const QString from = src(u"disk.img"_s), to = dst(u"disk.img"_s);
        const QByteArray contents = writeSparse(from, size, c.runs);
        // A file system that fills holes with real blocks would make the later checks fail for
        // reasons that have nothing to do with the copy.
        if (allocated(from) >= MiB)
            GTEST_SKIP() << "the file system keeps no holes";
        RecordingDelegate delegate;
        ASSERT_EQ(copy(from, to, &delegate), std::nullopt);

        EXPECT_LT(allocated(to), MiB);
        // The logical size has to be right even where the file ends in a hole, with no data
        // written at its end.
        EXPECT_EQ(lstatOf(to).st_size, size);
        // EXPECT_TRUE on the comparison keeps two arrays of 64 MiB out of a failure message.
        EXPECT_TRUE(fileContents(to) == contents);
        // Progress counts the holes as read, so it ends at the logical size.
        ASSERT_FALSE(delegate.progress.empty());
        EXPECT_EQ(delegate.progress.back(), std::make_pair(quint64(size), quint64(size)));
    }
}

// The kernel's copy as the tests make it answer: copy_file_range(2) until the call refuseAtCall
// (0-based), which answers -1 with `refusal`, or 0 when refusal is 0; every later call too.
namespace kernelcopy {
// These are globals because the replacement is installed as a plain function pointer and so can
// carry no state of its own.
std::atomic<int> calls{0};
std::atomic<int> refuseAtCall{-1};
std::atomic<int> refusal{0};

ssize_t copy(int in, int out, size_t size)
{
    // Refused calls are counted too: with refuseAtCall 2, calls 0 and 1 copy, call 2 refuses, and
    // the counter stands at 3.
    const int call = calls++;
    if (refuseAtCall >= 0 && call >= refuseAtCall) {
        // An answer of 0 means nothing was copied and is no error, so errno is left as it was.
        if (refusal == 0)
            return 0;
        errno = refusal;
        return -1;
    }
    // With null offsets copy_file_range(2) uses and advances the file positions of both
    // descriptors. It may copy fewer bytes than asked for.
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

// Installs the replacement for one scope. The destructor takes it out again even when a failed
// ASSERT leaves the test early. Two of these must not overlap, since they share the counters
// above.
struct Seam {
    Seam(int at, int error)
    {
        calls = 0;
        refuseAtCall = at;
        refusal = error;
        // Comes last, so that the counters are ready before a copy can call the function.
        setFSKernelCopyForTesting(&copy);
    }
    ~Seam() { setFSKernelCopyForTesting(nullptr); }
};
} // namespace kernelcopy

// A copy whose chunks pass unchanged goes through the kernel; where the kernel refuses, at once or
// part-way, the read and write loop takes the rest from where it stopped, with the same file,
// the same holes and the same progress.
TEST_F(TLFSFileCopyOperationTest, TheKernelCopiesPlainDataAndTheLoopTakesOverWhereItRefuses)
{
    constexpr qint64 MiB = 1 << 20;
    const struct {
        const char *what;
        int refuseAtCall;
        int refusal;
    } kernels[] = {
        {"the kernel copies everything", -1, 0},
        {"EXDEV at once", 0, EXDEV},
        {"EINVAL after two chunks", 2, EINVAL},
        {"ENOSYS at once", 0, ENOSYS},
        {"EOPNOTSUPP after one chunk", 1, EOPNOTSUPP},
        {"EBADF after one chunk", 1, EBADF},
        {"nothing copied after three chunks", 3, 0},
    };
    const struct {
        const char *layout;
        qint64 size;
        std::vector<DataRun> runs;
    } files[] = {
        {"3 MiB of data", 3 * MiB + 777, {{0, 3 * MiB + 777}}},
        {"a sparse file", 64 * MiB, {{0, 600000}, {32 * MiB + 12345, 300000}, {64 * MiB - 2000, 2000}}},
    };
    // Runs seven kernel behaviours on two files. With the limit of -1 nothing is refused; the
    // others refuse from the given call on.
    for (const auto &k : kernels) {
        for (const auto &f : files) {
            SCOPED_TRACE(std::string(k.what) + ", " + f.layout);
            const QString from = src(u"disk.img"_s), to = dst(u"disk.img"_s);
            // Makes the destination a free name in each round, so that nothing checked below can
            // come from the round before.
            QFile::remove(to);
            const QByteArray contents = writeSparse(from, f.size, f.runs);
            const bool sparse = f.runs.size() > 1;
            // The runs hold 600000 + 300000 + 2000 = 902000 bytes, so a file that keeps its holes
            // stays below 2 MiB.
            if (sparse && allocated(from) >= 2 * MiB)
                GTEST_SKIP() << "the file system keeps no holes";
            // Made inside the loop, so the call count starts from 0 for each copy.
            kernelcopy::Seam seam(k.refuseAtCall, k.refusal);
            RecordingDelegate delegate;
            // Without this the delegate claims to change chunks, and the kernel would not be asked
            // at all.
            delegate.passesChunks = true;
            ASSERT_EQ(copy(from, to, &delegate), std::nullopt);

            EXPECT_TRUE(fileContents(to) == contents);
            EXPECT_EQ(lstatOf(to).st_size, f.size);
            if (sparse)
                EXPECT_LT(allocated(to), 2 * MiB) << "the holes stay holes";
            ASSERT_FALSE(delegate.progress.empty());
            // The end must be the same whoever copied the data, so a change-over that counts bytes
            // twice or drops some shows here.
            EXPECT_EQ(delegate.progress.back(), std::make_pair(quint64(f.size), quint64(f.size)));
            if (k.refuseAtCall < 0) {
                if (!sparse) // a hole's zeros are still shown to the delegate, never written
                    EXPECT_EQ(delegate.chunks, 0) << "no chunk of data went through user space";
            } else {
                // For a refusal at call 2 that is three calls in all: two that copied and the one
                // refused.
                EXPECT_EQ(kernelcopy::calls.load(), k.refuseAtCall + 1) << "once refused, the kernel is not asked again";
                EXPECT_GT(delegate.chunks, 0) << "the loop copied the rest";
            }
            EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"disk.img"_s});
        }
    }
}

// A delegate that may change its chunks (a cipher) never has the kernel copy them; an abort in
// the middle of a kernel copy keeps the old file and leaves nothing else named.
TEST_F(TLFSFileCopyOperationTest, TheKernelCopiesOnlyUnchangedChunksAndAnAbortInItKeepsTheOldFile)
{
    const QString from = write(src(u"big.bin"_s), platform::secureRandomBytes(4 << 20));
    // A limit of -1 refuses nothing: here the function only counts calls while the kernel copies.
    kernelcopy::Seam seam(-1, 0);
    {
        CipherDelegate cipher;
        cipher.context.initEncryption(platform::secureRandomBytes(TLCipherContext::kKeyLength));
        ASSERT_EQ(copy(from, dst(u"sealed.bin"_s), &cipher), std::nullopt);
        // The counter starts at 0 and must stay there through the whole enciphered copy; the
        // second half of the test then counts from the same zero.
        EXPECT_EQ(kernelcopy::calls.load(), 0);
        EXPECT_GT(cipher.chunks, 0);
    }
    const QString to = write(dst(u"big.bin"_s), "the previous version");
    RecordingDelegate delegate;
    delegate.passesChunks = true;
    // Calls 0 to 3 report four chunks of 262144 bytes, which is 1 MiB of the 4 MiB.
    delegate.abortAtCall = 3; // a megabyte into the kernel's copy
    const std::optional<TLException> e = copy(from, to, &delegate);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->errorInfo()->message(), u"Unable to copy file to destination - operation aborted"_s);
    EXPECT_EQ(delegate.progress.size(), 4u);
    // Shows that the abort really met a kernel copy and not the read and write loop.
    EXPECT_GT(kernelcopy::calls.load(), 0);
    EXPECT_EQ(fileContents(to), "the previous version");
    EXPECT_EQ(folderEntries(base + u"/dst"_s), (QStringList{u"big.bin"_s, u"sealed.bin"_s}));
}

TEST_F(TLFSFileCopyOperationTest, AnAbortInAHoleKeepsTheOldFile)
{
    const QString from = src(u"disk.img"_s);
    // Data only in the first and the last 4096 bytes of 16 MiB; everything between is a hole.
    writeSparse(from, 16 << 20, {{0, 4096}, {(16 << 20) - 4096, 4096}});
    const QString to = write(dst(u"disk.img"_s), "the previous version");
    RecordingDelegate delegate;
    // The sixth call. Holes are reported piece by piece and not in one jump to the next data,
    // which is what gives the delegate a chance to stop there.
    delegate.abortAtCall = 5; // well inside the hole
    const std::optional<TLException> e = copy(from, to, &delegate);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->errorInfo()->message(), u"Unable to copy file to destination - operation aborted"_s);
    EXPECT_EQ(delegate.progress.size(), 6u);
    EXPECT_EQ(fileContents(to), "the previous version");
    EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"disk.img"_s});
}

TEST_F(TLFSFileCopyOperationTest, AnEncipheredCopyOfASparseFileIsWholeAndDecipheredBack)
{
    constexpr qint64 size = 8 << 20;
    const QString from = src(u"disk.img"_s);
    // The second run starts at an odd offset, so it does not line up with blocks or chunks.
    const QByteArray contents = writeSparse(from, size, {{0, 4096}, {size / 2 + 7, 5000}}); // ends in a hole
    const QByteArray key = platform::secureRandomBytes(TLCipherContext::kKeyLength);

    CipherDelegate up;
    up.context.initEncryption(key);
    ASSERT_EQ(copy(from, dst(u"disk.img"_s), &up), std::nullopt);
    // The cipher saw every byte, the holes' zeros included, and all of it was written.
    EXPECT_EQ(lstatOf(dst(u"disk.img"_s)).st_size, TLCipherContext::encipheredLength(size));
    // Enciphered zeros are no longer zeros, so the copy takes up real space for its full length.
    EXPECT_GE(allocated(dst(u"disk.img"_s)), size);
    // The progress count is of bytes read, so the 16 bytes of the vector do not appear in it.
    EXPECT_EQ(up.progress.back().first, quint64(size));

    CipherDelegate down;
    down.context.initDecryption(key);
    ASSERT_EQ(copy(dst(u"disk.img"_s), base + u"/restored"_s, &down), std::nullopt);
    EXPECT_TRUE(down.context.isComplete());
    EXPECT_TRUE(fileContents(base + u"/restored"_s) == contents);
}

TEST_F(TLFSFileCopyOperationTest, FinderInfoOfAnotherLengthIsCopiedByteForByte)
{
    requireAttributes();
    // Carries flag 0x0100, so a case in which the flag is cleared differs from one copied as it
    // stands.
    const QByteArray usual = finderInfo("TEXT", "ttxt", 0x4100);
    const struct {
        const char *what;
        QByteArray value, copied;
    } cases[] = {
        {"32 bytes: flag 0x0100 cleared", usual, finderInfo("TEXT", "ttxt", 0x4000)},
        {"40 bytes", usual + "8 extra!", usual + "8 extra!"},
        {"31 bytes", usual.left(31), usual.left(31)},
        {"empty", QByteArray(), QByteArray()},
    };
    // From the second case on the copy replaces the one before it, so its attribute must come from
    // the new source and not from the old file.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString from = write(src(u"note"_s), "text");
        setAttribute(from, platform::fs::kFinderInfoAttribute, c.value);
        ASSERT_EQ(copy(from, dst(u"note"_s)), std::nullopt);
        // Asks for the size directly: an empty attribute answers 0 and a missing one -1, which the
        // comparison of values below cannot tell apart.
        EXPECT_EQ(::lgetxattr(bytes(dst(u"note"_s)).constData(), platform::fs::kFinderInfoAttribute, nullptr, 0),
                  c.copied.size());
        EXPECT_EQ(attribute(dst(u"note"_s), platform::fs::kFinderInfoAttribute), c.copied);
    }
}

// The largest value the file system keeps in the attribute, up to 64 KiB.
qsizetype largestAttribute(const QString &file, const char *name)
{
    // Binary search: low is a size known to fit (or 0) and nothing above high is expected to.
    // 65536 is also the most that Linux allows in one attribute.
    qsizetype low = 0, high = 65536;
    while (low < high) {
        // Rounds up so that the loop ends: with low 4 and high 5, rounding down would try 4 again
        // and again, while 5 either raises low or lowers high.
        const qsizetype mid = (low + high + 1) / 2;
        const QByteArray value(mid, 'x');
        if (::lsetxattr(bytes(file).constData(), name, value.constData(), value.size(), 0) == 0)
            low = mid;
        else
            high = mid - 1;
    }
    ::lremovexattr(bytes(file).constData(), name);
    return low;
}

TEST_F(TLFSFileCopyOperationTest, AResourceForkTheDestinationCannotHoldFailsTheFile)
{
    requireAttributes();
    const QString from = write(src(u"f"_s), QByteArray()); // the cipher's vector then goes to the fork
    const qsizetype largest = largestAttribute(from, platform::fs::kResourceForkAttribute);
    // Keeps the fork made next well above zero length, so there is something to encipher.
    ASSERT_GT(largest, 16);
    // For a largest value of L the source holds L - 8 bytes, which fits. With the vector the copy
    // needs L - 8 + 16 = L + 8, which does not.
    setAttribute(from, platform::fs::kResourceForkAttribute, QByteArray(largest - 8, 'r'));
    // Enciphered, the fork grows by the 16-byte vector beyond what one attribute holds.
    CipherDelegate up;
    up.context.initEncryption(platform::secureRandomBytes(TLCipherContext::kKeyLength));
    // An old file under the name, to show that the failure comes before the replacement.
    write(dst(u"f"_s), "previous");
    const std::optional<TLException> e = copy(from, dst(u"f"_s), &up);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name(), kTLCopyFailedException);
    EXPECT_EQ(e->errorInfo()->message(), u"Unable to copy file to destination - resource fork too large"_s);
    // The code appears only in the reason; the user's message has a text of its own for this case.
    EXPECT_TRUE(e->reason().contains(u"-15001"_s));
    EXPECT_EQ(fileContents(dst(u"f"_s)), "previous");
    EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"f"_s});
}

TEST_F(TLFSFileCopyOperationTest, ALocationBelowAFolderIsNeverReachedThroughALink)
{
    QDir().mkpath(base + u"/elsewhere"_s);
    QDir().mkpath(dst(u"real"_s));
    // A link inside the destination that leads out of it. Anything written through it would turn
    // up in "elsewhere".
    ASSERT_EQ(::symlink(bytes(base + u"/elsewhere"_s).constData(), bytes(dst(u"planted"_s)).constData()), 0);
    const QString from = write(src(u"f"_s), "data");
    FileRef folder;
    // The folder itself is trusted as the caller resolved it; only what lies below it is opened
    // without following links.
    ASSERT_EQ(FileRef::resolve(bytes(base + u"/dst"_s), &folder), status::noErr);

    using Location = TLFSFileCopyOperation::Location;
    // The full path would reach "elsewhere" through the link. With a folder given it serves for
    // messages, and "planted/f" is what gets opened.
    EXPECT_THROW(operation.copyItem(Location{from, nullptr, {}}, Location{dst(u"planted/f"_s), &folder, u"planted/f"_s},
                                    nullptr),
                 TLException);
    EXPECT_TRUE(folderEntries(base + u"/elsewhere"_s).isEmpty());
    // Going up with ".." is refused as well, so a relative path cannot leave the folder.
    EXPECT_THROW(operation.copyItem(Location{from, nullptr, {}}, Location{dst(u"../f"_s), &folder, u"../f"_s}, nullptr),
                 TLException);

    // A real folder on the way is fine, and a given owner replaces the source's.
    const FSCopyOwner owner{2468, 1357};
    // The leading slash does not make the path absolute: "/real/f" is still looked up below the
    // folder. The owner is given only for root, as others may not set it.
    operation.copyItem(Location{from, nullptr, {}}, Location{dst(u"real/f"_s), &folder, u"/real/f"_s}, nullptr,
                       ::geteuid() == 0 ? &owner : nullptr);
    EXPECT_EQ(fileContents(dst(u"real/f"_s)), "data");
    if (::geteuid() == 0) {
        EXPECT_EQ(lstatOf(dst(u"real/f"_s)).st_uid, 2468u);
    }
}

TEST_F(TLFSFileCopyOperationTest, AFileGetsItsNameOnlyOnceWhole)
{
    // What the destination folder shows while the copy runs, and holds after it, with files
    // written unnamed (where the file system makes them) and with named files from the start.
    const bool unnamedAvailable = testsupport::makesUnnamedFiles(base + u"/dst"_s);
    // Three chunks, so the folder is listed when the first arrives and the copy is still far from
    // whole.
    const QByteArray contents = platform::secureRandomBytes(3 * 262144);
    const QString from = write(src(u"doc"_s), contents);
    ASSERT_EQ(::chmod(bytes(from).constData(), 0640), 0);
    const QString to = dst(u"doc"_s);
    for (const bool unnamed : {true, false}) {
        if (unnamed && !unnamedAvailable)
            continue;
        // Applies to the copies made from here on, not to one operation, which is why it is set
        // back to true after the loop.
        FSCopySetUnnamedFiles(unnamed);
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + (replacing ? ", replacing" : ", new"));
            QFile::remove(to);
            if (replacing)
                write(to, "the previous version");
            QStringList whileCopying;
            RecordingDelegate delegate;
            // Called before the first chunk is written, when the copy's file has been made but is
            // not finished.
            delegate.transform = [&](const void *in, quint32 size, const void **out, quint32 *outSize) {
                // The added marker makes the list non-empty even when the folder is, so that later
                // chunks do not list it again. It is taken off after the copy.
                if (whileCopying.isEmpty())
                    whileCopying = folderEntries(base + u"/dst"_s) << u"(listed)"_s;
                *out = in;
                *outSize = size;
            };
            ASSERT_EQ(copy(from, to, &delegate), std::nullopt);
            whileCopying.removeLast();
            // An unnamed copy adds nothing to the listing: only the old file shows, if there is
            // one. A named copy adds one entry, which makes 2 when replacing and 1 when new.
            if (unnamed)
                EXPECT_EQ(whileCopying, replacing ? QStringList{u"doc"_s} : QStringList());
            else
                EXPECT_EQ(whileCopying.size(), replacing ? 2 : 1);
            EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"doc"_s});
            EXPECT_EQ(fileContents(to), contents);
            EXPECT_EQ(lstatOf(to).st_mode & 07777, 0640u);
        }
    }
    // Restored before the possible skip, which ends the test here.
    FSCopySetUnnamedFiles(true);
    if (!unnamedAvailable)
        GTEST_SKIP() << "the test folder's file system makes no files without a name";

    // A name someone else takes while an unnamed copy runs is theirs, unless the copy may
    // replace what has its name.
    for (const bool mayReplace : {false, true}) {
        SCOPED_TRACE(mayReplace ? "may replace" : "may not replace");
        QFile::remove(to);
        RecordingDelegate delegate;
        // Takes the name while the copy is under way, after a check at its start would have found
        // it free. Once the file exists, later chunks leave it alone.
        delegate.transform = [&](const void *in, quint32 size, const void **out, quint32 *outSize) {
            if (!QFile::exists(to))
                write(to, "made meanwhile");
            *out = in;
            *outSize = size;
        };
        FileRef source, folder;
        ASSERT_EQ(FileRef::resolveNoFollow(bytes(from), &source), status::noErr);
        ASSERT_EQ(FileRef::resolveNoFollow(bytes(base + u"/dst"_s), &folder), status::noErr);
        const QString name = u"doc"_s;
        // Calls the copy directly and not through the operation, so the plain status can be
        // compared. The delegate answers that it may change chunks, so preWrite() is sure to be
        // called.
        EXPECT_EQ(FSCopyFileObject(source, folder, mayReplace ? kDupeActionReplace : kDupeActionStandard, &name,
                                   nullptr, &delegate, false),
                  mayReplace ? status::noErr : status::dupFNErr);
        // Without leave to replace, the other file must survive with its own contents; with it,
        // the finished copy takes its place.
        EXPECT_EQ(fileContents(to), mayReplace ? contents : QByteArray("made meanwhile"));
        EXPECT_EQ(folderEntries(base + u"/dst"_s), QStringList{u"doc"_s});
    }
}

TEST_F(TLFSFileCopyOperationTest, ACopyThatReplacesGoesUnderARandomNameWithTheAskedPrefix)
{
    // Named files from the start, so that the temporary shows in the folder while the copy
    // runs. A file that is named exactly like the prefix is someone's own and stays.
    FSCopySetUnnamedFiles(false);
    // Two chunks: the folder is listed at the first, while the copy still has its temporary name.
    const QByteArray contents = platform::secureRandomBytes(2 * 262144);
    const QString from = write(src(u"doc"_s), contents);
    const QString to = dst(u"doc"_s);
    write(dst(u".com.hvn.tmp"_s), "the user's own");
    struct Case {
        QByteArray setPrefix; // empty: none set on the operation
        QByteArray delegatePrefix; // empty: the delegate's default
        QString expected;
    };
    // In turn: the engine's default, a prefix set on the operation, and one answered by the
    // delegate.
    for (const Case &c : {Case{{}, {}, u".tlcopy-"_s}, Case{".com.hvn.tmp", {}, u".com.hvn.tmp"_s},
                          Case{{}, ".delegates-", u".delegates-"_s}}) {
        SCOPED_TRACE(c.expected.toStdString());
        write(to, "the previous version");
        struct PrefixDelegate : RecordingDelegate {
            QByteArray prefix;
            QByteArray temporaryNamePrefix() const override
            {
                // Calls the inherited version for an empty prefix, so that the interface's default
                // is what is tested.
                return prefix.isEmpty() ? RecordingDelegate::temporaryNamePrefix() : prefix;
            }
        } delegate;
        delegate.prefix = c.delegatePrefix;
        QStringList whileCopying;
        delegate.transform = [&](const void *in, quint32 size, const void **out, quint32 *outSize) {
            // Needs no marker here, as the old file and the user's file are always in the listing.
            if (whileCopying.isEmpty())
                whileCopying = folderEntries(base + u"/dst"_s);
            *out = in;
            *outSize = size;
        };
        // Set in each round, also when empty; otherwise the second round's prefix would still win
        // over the delegate's in the third.
        operation.setTemporaryNamePrefix(c.setPrefix);
        ASSERT_EQ(copy(from, to, &delegate), std::nullopt);
        whileCopying.removeAll(u"doc"_s);
        // Removes only an exact match, the user's own file. A temporary starts with the same text
        // but is longer, so it stays in the list.
        whileCopying.removeAll(u".com.hvn.tmp"_s);
        ASSERT_EQ(whileCopying.size(), 1) << whileCopying.join(u' ').toStdString();
        EXPECT_TRUE(whileCopying.first().startsWith(c.expected)) << whileCopying.first().toStdString();
        // At least nine characters after the prefix.
        EXPECT_GT(whileCopying.first().size(), c.expected.size() + 8) << "a random part follows the prefix";
        EXPECT_EQ(fileContents(to), contents);
        EXPECT_EQ(fileContents(dst(u".com.hvn.tmp"_s)), QByteArray("the user's own"));
        EXPECT_EQ(folderEntries(base + u"/dst"_s), (QStringList{u".com.hvn.tmp"_s, u"doc"_s}));
    }
    operation.setTemporaryNamePrefix({});
    // This setting is not part of the operation, so unlike the prefix it would carry over into the
    // tests that follow.
    FSCopySetUnnamedFiles(true);
}

// A copy's permissions are its source's whatever way it was made: an unnamed copy is created
// with its final bits where the creation mask and the folder let it have exactly those, and
// changed afterwards where they do not (bits the mask takes, set-id and sticky bits, a file its
// owner may not write, a folder whose default access list gives others less). The table runs in
// a plain folder and, where the file system keeps access lists, in one whose default list gives
// the group and others nothing.
TEST_F(TLFSFileCopyOperationTest, TheCopyHasItsSourcesPermissionsHoweverItWasCreated)
{
    const QString listed = base + u"/dst/listed"_s;
    ASSERT_TRUE(QDir().mkpath(listed));
    // False where access lists are not supported; the second folder is then left out below.
    const bool aclKept = testsupport::setDefaultAclForOwnerOnly(listed);
    // Covers plain modes, files the owner may not write or read, and in the last three the
    // set-user-ID, set-group-ID and sticky bits.
    const mode_t modes[] = {0644, 0640, 0755, 0600, 0604, 0666, 0777, 0444, 0200, 0000, 04755, 02750, 01644};
    for (const bool unnamed : {true, false}) {
        FSCopySetUnnamedFiles(unnamed);
        for (const QString &folder : {QString(base + u"/dst"_s), listed}) {
            if (folder == listed && !aclKept)
                continue;
            for (const mode_t mode : modes) {
                SCOPED_TRACE(QStringLiteral("%1, %2, mode %3")
                                 .arg(unnamed ? u"unnamed"_s : u"named"_s, folder)
                                 .arg(mode, 4, 8, QLatin1Char('0'))
                                 .toStdString());
                // The way of copying and the octal mode make up the name, as in "u644" or "n4755",
                // so no copy replaces an earlier one in the same folder.
                const QString name = QStringLiteral("%1%2").arg(unnamed ? u"u"_s : u"n"_s).arg(mode, 0, 8);
                const QString from = write(src(name), "permissions");
                ASSERT_EQ(::chmod(bytes(from).constData(), mode), 0);
                ASSERT_EQ(copy(from, folder + u'/' + name), std::nullopt);
                // Equality in both directions: bits lost to the mask or the access list fail the
                // test, and so do bits that were added.
                EXPECT_EQ(lstatOf(folder + u'/' + name).st_mode & 07777, mode);
                EXPECT_EQ(fileContents(folder + u'/' + name), "permissions");
            }
        }
    }
    FSCopySetUnnamedFiles(true);
}

// Uses the plain temporary folder, since deleting needs neither attributes nor the src and dst
// folders.
class FSDeleteObjectsTest : public testsupport::TempDirTest {};

TEST_F(FSDeleteObjectsTest, DeletesATreeWithoutFollowingLinks)
{
    writeFile(u"victim/keep"_s, "outside");
    writeFile(u"tree/a/b/file"_s, "x");
    writeFile(u"tree/a/other"_s, "y");
    QDir().mkpath(tempPath(u"tree/empty"_s));
    // Leads from inside the tree to a folder beside it. Deleting must remove the link and leave
    // "keep" alone.
    ASSERT_EQ(::symlink(bytes(tempPath(u"victim"_s)).constData(), bytes(tempPath(u"tree/a/link"_s)).constData()), 0);
    // Locks the file and then its folder, as an immutable folder lets no entry be removed from it
    // even if the file itself is free. Where locking is not permitted, the part about refusal is
    // skipped.
    const bool canLock = setLocked(tempPath(u"tree/a/b/file"_s), true) && setLocked(tempPath(u"tree/a/b"_s), true);

    FileRef folder;
    ASSERT_EQ(FileRef::resolve(bytes(tempDir()), &folder), status::noErr);
    if (canLock) {
        // Refusing locked items stops at the first one and leaves it.
        EXPECT_EQ(FSDeleteObjects(folder, "tree", FSLockedItems::Refuse), status::afpAccessDenied);
        EXPECT_TRUE(QFile::exists(tempPath(u"tree/a/b/file"_s)));
    }
    // By default locked items are deleted too, so the tree goes even though the file and its
    // folder are still locked.
    EXPECT_EQ(FSDeleteObjects(folder, "tree"), status::noErr);
    EXPECT_FALSE(QFile::exists(tempPath(u"tree"_s)));
    // The file behind the link is untouched, which shows that the link was not entered.
    EXPECT_EQ(fileContents(tempPath(u"victim/keep"_s)), "outside");

    // The tree is gone by now, so a second deletion reports a missing item and does not count as
    // done.
    EXPECT_EQ(FSDeleteObjects(folder, "tree"), status::fnfErr);
    // A name that leads out of the folder and a reference to no folder are both refused as bad
    // parameters, before anything is deleted.
    EXPECT_EQ(FSDeleteObjects(folder, ".."), status::paramErr);
    EXPECT_EQ(FSDeleteObjects(FileRef(), "victim"), status::paramErr);
}

} // namespace
