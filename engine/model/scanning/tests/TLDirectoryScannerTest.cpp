/*
 * Runs the deep and shallow scanners over real folder trees and checks what reaches the delegate,
 * in what batches and order, and the state the scanner is left in. A typical test fills root
 * through the fixture's helpers, attaches a Recorder and calls scan(). The Recorder keeps what is
 * delivered and lets a test act on the scanner from inside a callback, on the scanning thread; one
 * test sends its commands from a second thread instead. Listing order belongs to the file system,
 * so names that may come in several orders are sorted before they are compared.
 */
#include "engine/model/scanning/TLDirectoryDeepScanner.h"
#include "engine/model/scanning/TLDirectoryShallowScanner.h"

#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/crc64.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The identifier expected for a folder: the CRC-64 of its full path in UTF-8. Tests use it to
// check parent and directory ids independently of the scanner.
quint64 crcOf(const QString &path)
{
    return crc_64(path.toUtf8().constData());
}

// Records everything a scan delivers; each hook may act on the scanner from inside.
class Recorder : public TLScannerCallbacks {
public:
    bool scannerShouldScanDirectory(TLDirectoryScanner &, const QString &path) override
    {
        // Recorded before the hook answers, so a refused folder is in asked too. Without a hook
        // every folder is entered.
        asked << path;
        return shouldScan ? shouldScan(path) : true;
    }
    void scannerHasScannedFiles(TLDirectoryScanner &scanner, std::vector<TLFileItem> &batch) override
    {
        // The size is noted and the items are moved out before the hook runs, so a hook that
        // pauses the scan, deletes files or throws finds the batch already recorded.
        batchSizes.push_back(batch.size());
        for (TLFileItem &item : batch)
            files.push_back(std::move(item));
        if (onFiles)
            onFiles(scanner);
    }
    void scannerHasScannedDirectories(TLDirectoryScanner &scanner, std::vector<TLDirectoryItem> &batch) override
    {
        EXPECT_EQ(batch.size(), 1u);
        for (TLDirectoryItem &item : batch)
            directories.push_back(std::move(item));
        if (onDirectory)
            onDirectory(scanner);
    }

    void scannerCouldNotReadDirectory(TLDirectoryScanner &, const QString &path) override { unread << path; }
    void scannerCouldNotReadName(TLDirectoryScanner &, const QString &path, const QString &name) override
    {
        unreadNames.emplace_back(path, name);
    }

    QStringList fileNames() const
    {
        QStringList names;
        for (const TLFileItem &item : files)
            names << item.name();
        return names;
    }
    QStringList directoryNames() const
    {
        QStringList names;
        for (const TLDirectoryItem &item : directories)
            names << item.name();
        return names;
    }
    // The first folder delivered under that bare name, or null. The pointer leads into
    // directories, so it holds only until another folder is recorded.
    const TLDirectoryItem *directory(const QString &name) const
    {
        for (const TLDirectoryItem &item : directories) {
            if (item.name() == name)
                return &item;
        }
        return nullptr;
    }

    // Hooks are optional: an empty one is skipped, and a test may set or clear one between two
    // runs of the same scanner.
    std::function<bool(const QString &)> shouldScan;
    std::function<void(TLDirectoryScanner &)> onFiles;
    std::function<void(TLDirectoryScanner &)> onDirectory;
    QStringList asked;
    QStringList unread;
    std::vector<std::pair<QString, QString>> unreadNames;  // folder, escaped name
    std::vector<size_t> batchSizes;
    std::vector<TLFileItem> files;
    std::vector<TLDirectoryItem> directories;
};

// True when a string occurs more than once: {a, b, a} makes a set of 2 against a list of 3. Bare
// names from different folders count as equal, so a test that passes file names here must give
// each folder names of its own, hence the prefix argument of makeFiles().
bool hasDuplicates(const QStringList &names)
{
    return QSet<QString>(names.begin(), names.end()).size() != names.size();
}

class TLDirectoryScannerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // makeFiles() and makeFolder() take paths below root, while writeFile() starts from the
        // temporary folder, which is why its paths carry the "source/" prefix.
        root = tempPath(u"source"_s);
        ASSERT_TRUE(QDir().mkpath(root));
    }

    // count empty files named <prefix><i> in folder (relative to the scan root).
    QStringList makeFiles(const QString &folder, int count, const QString &prefix = u"file"_s)
    {
        const QString path = folder.isEmpty() ? root : root + u'/' + folder;
        QDir().mkpath(path);
        // The files are created relative to this descriptor, so the folder's path is resolved once
        // and not again for each of up to 1,200 names.
        const int dirFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
        EXPECT_GE(dirFd, 0);
        QStringList names;
        for (int i = 0; i < count; ++i) {
            const QString name = prefix + QString::number(i);
            ::close(::openat(dirFd, QFile::encodeName(name).constData(), O_CREAT | O_WRONLY, 0644));
            names << name;
        }
        ::close(dirFd);
        return names;
    }
    void makeFolder(const QString &relative) { ASSERT_TRUE(QDir().mkpath(root + u'/' + relative)); }

    QString root;
};

} // namespace

TEST_F(TLDirectoryScannerTest, DeliversFilesInBatchesOf500AndTheLastOneAtTheEnd)
{
    // 1,200 files fill the 500-item batch twice; the remaining 200 come when the scan completes.
    const QStringList names = makeFiles(QString(), 1200);
    Recorder recorder;
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(root);

    EXPECT_EQ(recorder.batchSizes, (std::vector<size_t>{500, 500, 200}));
    QStringList found = recorder.fileNames();
    EXPECT_FALSE(hasDuplicates(found));
    found.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(found, expected);
    // isStopped() is true after a normal end as well. hasBeenInterrupted() is what tells a
    // completed scan from one that was stopped.
    EXPECT_TRUE(scanner->isStopped());
    EXPECT_FALSE(scanner->hasBeenInterrupted());
    for (const TLFileItem &item : recorder.files)
        ASSERT_EQ(item.parentId(), crcOf(root));
}

TEST_F(TLDirectoryScannerTest, WalksDepthFirstWithMatchingIdentifiersAndAttributes)
{
    makeFolder(u"A/A1"_s);
    makeFolder(u"B"_s);
    writeFile(u"source/top.txt"_s, "12345");
    writeFile(u"source/A/a.txt"_s, "");
    writeFile(u"source/A/A1/deep.txt"_s, "abc");
    ASSERT_EQ(::symlink("top.txt", QFile::encodeName(root + u"/link"_s).constData()), 0);
    // UTIME_OMIT leaves the access time as it is; only the modification time is set, to a known
    // value that is checked on the delivered item below.
    const struct timespec times[2] = {{UTIME_OMIT, UTIME_OMIT}, {1300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(root + u"/top.txt"_s).constData(), times, 0), 0);

    Recorder recorder;
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(root);

    // The root first, then each folder right after its parent's listing, depth first.
    ASSERT_EQ(recorder.asked.size(), 4);
    EXPECT_EQ(recorder.asked.first(), root);
    const qsizetype a = recorder.asked.indexOf(root + u"/A"_s);
    // "A1" must follow "A" at once wherever "B" falls in the root's listing: the order is either
    // root, A, A1, B or root, B, A, A1.
    EXPECT_EQ(recorder.asked.indexOf(root + u"/A/A1"_s), a + 1);
    EXPECT_TRUE(recorder.asked.contains(root + u"/B"_s));

    QStringList files = recorder.fileNames();
    files.sort();
    EXPECT_EQ(files, (QStringList{u"a.txt"_s, u"deep.txt"_s, u"link"_s, u"top.txt"_s}));
    // Maps each folder's bare name to its id. The empty name stands for the root, which is asked
    // about but not handed over as an item, so its id has to be entered by hand.
    std::map<QString, quint64> directoryIds{{QString(), crcOf(root)}};
    for (const TLDirectoryItem &item : recorder.directories)
        directoryIds[item.name()] = item.directoryId();
    EXPECT_EQ(recorder.directory(u"A1"_s)->directoryId(), crcOf(root + u"/A/A1"_s));
    EXPECT_EQ(recorder.directory(u"A1"_s)->parentId(), directoryIds[u"A"_s]);
    EXPECT_EQ(recorder.directory(u"A"_s)->parentId(), crcOf(root));
    // Two routes to the same folder must agree on its id: the scan, and TLFSAttributesUtils
    // working from the path alone.
    EXPECT_EQ(recorder.directory(u"A"_s)->directoryId(), TLFSAttributesUtils::directoryItemWithPath(root + u"/A"_s)->directoryId());
    for (const TLFileItem &item : recorder.files) {
        if (item.name() == u"deep.txt") {
            EXPECT_EQ(item.parentId(), directoryIds[u"A1"_s]);
            EXPECT_EQ(item.size(), 3u);
        } else if (item.name() == u"top.txt") {
            EXPECT_EQ(item.parentId(), crcOf(root));
            // Item dates count seconds from the start of 2001, not 1970, so the Unix time
            // 1300000000 becomes 321692800.
            EXPECT_EQ(item.lastModifiedDate(), 1300000000.0 - 978307200.0);
            EXPECT_EQ(item.POSIXPermissions() & S_IFMT, S_IFREG);
            EXPECT_EQ(item.ownerUID(), ::getuid());
            EXPECT_EQ(item.updateFlags(), 0xFFFFu);
            EXPECT_EQ(item.backupFlags(), 0u);
            // The path stays null in a scanned item; its place is given by parentId() and name().
            EXPECT_TRUE(item.path().isNull());
            EXPECT_TRUE(item.spotlightComments().isNull());
        } else if (item.name() == u"link") {
            EXPECT_EQ(item.POSIXPermissions() & S_IFMT, S_IFLNK);  // the link itself, not followed
            // A link's size is the length of its target text: "top.txt" has 7 bytes, while the
            // file it points to holds 5.
            EXPECT_EQ(item.size(), 7u);
        }
    }
}

TEST_F(TLDirectoryScannerTest, FinderInfoAndResourceForkOfScannedFilesAndTheBusyTypeIsSkipped)
{
    testsupport::XattrFolder folder(tempDir());
    if (!folder.isValid())
        GTEST_SKIP() << "no file system with user extended attributes";
    const QString base = folder.path() + u"/tree"_s;
    ASSERT_TRUE(QDir().mkpath(base + u"/Pictures"_s));
    auto setAttribute = [](const QString &path, const char *name, const QByteArray &value) {
        ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), name, value.constData(), value.size(), 0), 0);
    };
    QFile(base + u"/note"_s).open(QIODevice::WriteOnly);
    QFile(base + u"/copying"_s).open(QIODevice::WriteOnly);
    QByteArray finder(32, '\0');
    // Bytes 0 to 7 are the type and creator codes, bytes 8 and 9 the big-endian Finder flags
    // 0xC80C: 0x8000 alias, 0x4000 invisible, 0x0800 stationery, and the label in bits 1 to 3,
    // where 0x0C >> 1 gives 6.
    std::memcpy(finder.data(), "TEXTttxt\xC8\x0C", 10);  // alias, invisible, stationery, label 6
    setAttribute(base + u"/note"_s, "user.com.apple.FinderInfo", finder);
    setAttribute(base + u"/note"_s, "user.com.apple.ResourceFork", QByteArray(1234, 'r'));
    // The type 'brok' in the first four bytes is what makes the scanner pass this file over; the
    // padding brings the value to the 32 bytes of a FinderInfo record.
    setAttribute(base + u"/copying"_s, "user.com.apple.FinderInfo", QByteArray("brokMACS").leftJustified(32, '\0'));
    setAttribute(base + u"/Pictures"_s, "user.com.apple.FinderInfo", finder);

    Recorder recorder;
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(base);

    ASSERT_EQ(recorder.fileNames(), QStringList{u"note"_s});
    const TLFileItem &note = recorder.files.front();
    // The four characters read as one big-endian number: 'T' 'E' 'X' 'T' is 54 45 58 54 in hex.
    EXPECT_EQ(note.fileType(), 0x54455854u);
    EXPECT_EQ(note.creatorCode(), 0x74747874u);
    EXPECT_EQ(note.resForkSize(), 1234u);
    EXPECT_TRUE(note.isAlias());
    EXPECT_TRUE(note.isInvisible());
    EXPECT_TRUE(note.isStationeryPad());
    EXPECT_EQ(note.labelColor(), 6);
    const TLDirectoryItem *pictures = recorder.directory(u"Pictures"_s);
    ASSERT_NE(pictures, nullptr);
    EXPECT_TRUE(pictures->isInvisible());
    EXPECT_EQ(pictures->labelColor(), 6);
    EXPECT_EQ(pictures->macAttributes() & 0x1C, 0);  // no file-only bits on a folder
}

TEST_F(TLDirectoryScannerTest, APauseFromTheDelegateTakesEffectAfterTheBatchAndResumeLosesNothing)
{
    // 1,000 sub-folders: each is handed over as it is listed, so the pause point is visible.
    for (int i = 0; i < 1000; ++i)
        makeFolder(u"f"_s + QString::number(i));
    const QStringList files = makeFiles(u"f7"_s, 600);
    Recorder recorder;
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    // Latched by the first accepted request, so the scan pauses once. Asking again for the folders
    // listed after the resume would pause it again, and the single resumeScan() below would not
    // bring it to its end.
    bool paused = false;
    recorder.onDirectory = [&](TLDirectoryScanner &s) {
        if (!paused)
            paused = s.pauseScan();
    };
    scanner->scan(root);

    EXPECT_TRUE(scanner->isPaused());
    EXPECT_TRUE(scanner->isScanning());
    EXPECT_TRUE(scanner->hasBeenInterrupted());
    // The request is made at the first folder, but the scan looks for it after a read of 349
    // entries, so exactly one full read of the 1,000 is handed over before scan() returns.
    EXPECT_EQ(recorder.directories.size(), TLDirectoryScanner::kFSItemsToFetch);

    // A second pause while paused is accepted; the scan goes on where it stopped.
    EXPECT_TRUE(scanner->pauseScan());
    // Runs the rest on this thread: the other 651 folders of the root's listing, then the walk
    // into each of the 1,000.
    EXPECT_TRUE(scanner->resumeScan());
    EXPECT_TRUE(scanner->isStopped());
    EXPECT_EQ(recorder.directories.size(), 1000u);
    EXPECT_FALSE(hasDuplicates(recorder.directoryNames()));
    EXPECT_EQ(recorder.asked.size(), 1001);  // each folder asked once, the root too
    EXPECT_FALSE(hasDuplicates(recorder.asked));
    EXPECT_EQ(recorder.files.size(), 600u);
}

TEST_F(TLDirectoryScannerTest, APausedFileBatchIsKeptAndTheFolderIsNotAskedAgain)
{
    makeFiles(u"big"_s, 1200);
    makeFiles(u"big/inner"_s, 3, u"inner"_s);
    Recorder recorder;
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    // 1,203 files make batches of 500, 500 and 203. The first two fall inside the listing of "big"
    // and each leads to a pause; the last is handed over as the scan completes. At least two
    // resumes are therefore certain.
    recorder.onFiles = [](TLDirectoryScanner &s) { s.pauseScan(); };
    int resumes = 0;
    scanner->scan(root);
    while (scanner->isPaused()) {
        // A command still pending would make resumeScan() answer false and end the test here.
        scanner->resetPending();
        ASSERT_TRUE(scanner->resumeScan());
        ++resumes;
    }
    EXPECT_GE(resumes, 2);
    EXPECT_EQ(recorder.files.size(), 1203u);
    EXPECT_FALSE(hasDuplicates(recorder.fileNames()));
    EXPECT_EQ(recorder.asked, (QStringList{root, root + u"/big"_s, root + u"/big/inner"_s}));
}

TEST_F(TLDirectoryScannerTest, AFolderTheDelegateRefusesIsReportedButNotEntered)
{
    makeFiles(u"keep"_s, 2, u"k"_s);
    makeFiles(u"private"_s, 2, u"p"_s);
    makeFolder(u"private/nested"_s);
    Recorder recorder;
    recorder.shouldScan = [&](const QString &path) { return !path.endsWith(u"/private"); };
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(root);

    QStringList directories = recorder.directoryNames();
    directories.sort();
    EXPECT_EQ(directories, (QStringList{u"keep"_s, u"private"_s}));
    QStringList files = recorder.fileNames();
    files.sort();
    EXPECT_EQ(files, (QStringList{u"k0"_s, u"k1"_s}));
    // Sub-folders become known only through their parent's listing, so what lies below a refused
    // folder is not even asked about.
    EXPECT_FALSE(recorder.asked.contains(root + u"/private/nested"_s));

    // A refused root gives nothing at all.
    Recorder refusing;
    refusing.shouldScan = [](const QString &) { return false; };
    // The same scanner serves a second delegate; the delegate may be changed while no scan runs.
    scanner->setDelegate(&refusing);
    scanner->scan(root);
    EXPECT_TRUE(refusing.files.empty());
    EXPECT_TRUE(refusing.directories.empty());
    EXPECT_TRUE(scanner->isStopped());
}

TEST_F(TLDirectoryScannerTest, FoldersRemovedDuringTheWalkEndItCleanly)
{
    makeFiles(u"a"_s, 1, u"a"_s);
    makeFiles(u"b"_s, 1, u"b"_s);
    makeFiles(u"listing"_s, 700);
    Recorder recorder;
    // Entering "a" removes "b" before the walk gets there; the first batch of "listing"
    // removes "listing" itself while it is being listed.
    recorder.shouldScan = [&](const QString &path) {
        if (path.endsWith(u"/a"))
            QDir(root + u"/b"_s).removeRecursively();
        return true;
    };
    recorder.onFiles = [&](TLDirectoryScanner &) { QDir(root + u"/listing"_s).removeRecursively(); };
    testsupport::CaptureLogSink log(platform::LogLevel::Warn);
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    ASSERT_NO_THROW(scanner->scan(root));

    EXPECT_TRUE(scanner->isStopped());
    EXPECT_FALSE(scanner->hasBeenInterrupted());
    // Folders and files that vanish during a walk are an ordinary event: a warning is tolerated
    // here, an error record is not.
    EXPECT_TRUE(log.texts(platform::LogLevel::Error).isEmpty());
    // An upper bound (1 + 1 + 700), because the exact number depends on listing order: "b" may be
    // scanned before "a" removes it, and part of "listing" has been read before it goes.
    EXPECT_LE(recorder.files.size(), 702u);
    EXPECT_FALSE(hasDuplicates(recorder.fileNames()));
}

// A folder that vanishes before it is listed is reported as not read, so the catalogue does not
// take its content for deleted; a folder listed to its end is not.
TEST_F(TLDirectoryScannerTest, AFolderThatCannotBeListedIsReportedToTheDelegate)
{
    makeFiles(u"a"_s, 1, u"a"_s);
    makeFiles(u"b"_s, 1, u"b"_s);
    Recorder recorder;
    // Whichever of the two the walk enters first removes the other (listing order is the file
    // system's).
    QString removed;
    recorder.shouldScan = [&](const QString &path) {
        // The test on removed lets this happen once. By then the root's listing has already found
        // both folders, so the sibling is still due to be entered and is gone when its turn comes.
        // Its own question is answered with true, so it is the listing that fails and not the
        // delegate that refuses.
        if (removed.isEmpty() && (path.endsWith(u"/a") || path.endsWith(u"/b"))) {
            removed = root + (path.endsWith(u"/a") ? u"/b"_s : u"/a"_s);
            QDir(removed).removeRecursively();
        }
        return true;
    };
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    ASSERT_NO_THROW(scanner->scan(root));
    EXPECT_EQ(recorder.unread, QStringList{removed});

    Recorder shallowRecorder;
    auto shallow = TLDirectoryShallowScanner::directoryScanner();
    shallow->setDelegate(&shallowRecorder);
    // A missing scan root is reported in the same way and raises nothing.
    ASSERT_NO_THROW(shallow->scan(root + u"/missing"_s));
    EXPECT_EQ(shallowRecorder.unread, QStringList{root + u"/missing"_s});
}

TEST_F(TLDirectoryScannerTest, ScansATreeDeeperThanTheOldStackAndLongerThanPathMax)
{
    // 1,005 levels of "level": the path ends about 6,000 bytes long.
    constexpr int kDepth = 1005;
    // Built one level at a time from descriptors, since a path of about 6,000 bytes exceeds
    // PATH_MAX (4,096 on Linux) and could not be passed to a single call. Each level is opened
    // before its parent is closed, so no more than two of them are open at once.
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "level", 0755), 0);
        const int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(::openat(fd, "bottom.txt", O_CREAT | O_WRONLY, 0644));
    ::close(fd);

    Recorder recorder;
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(root);

    EXPECT_EQ(recorder.directories.size(), static_cast<size_t>(kDepth));
    ASSERT_EQ(recorder.fileNames(), QStringList{u"bottom.txt"_s});
    QString deepest = root;
    for (int i = 0; i < kDepth; ++i)
        deepest += u"/level"_s;
    // The ids are taken from the complete path text, so a path cut at some length limit would show
    // up here as a different CRC.
    EXPECT_EQ(recorder.files.front().parentId(), crcOf(deepest));
    EXPECT_EQ(recorder.directories.back().directoryId(), crcOf(deepest));
    EXPECT_EQ(recorder.asked.last(), deepest);
    EXPECT_TRUE(scanner->isStopped());
}

TEST_F(TLDirectoryScannerTest, SkipsSpecialFilesAndNamesThatAreNotUtf8)
{
    writeFile(u"source/regular"_s, "r");
    const QByteArray base = QFile::encodeName(root);
    auto at = [&](const char *name) { return QByteArray(base + '/' + name); };
    ASSERT_EQ(::mkfifo(at("fifo").constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = at("socket");
    // sun_path is a fixed array (108 bytes on Linux), so a long temporary path would not fit. The
    // strict comparison leaves room for the terminating zero, which the zero-initialised address
    // supplies.
    ASSERT_LT(socketPath.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    // Binding is what creates the socket's entry in the folder; nothing has to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::mknod(at("device").constData(), S_IFCHR | 0600, makedev(1, 3));  // where permitted
    ::close(::open(at("bad-\xFF\xFE.txt").constData(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(::mkdir(at("bad-\xC0\xAF-folder").constData(), 0755), 0);

    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    Recorder recorder;
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(root);

    EXPECT_EQ(recorder.fileNames(), QStringList{u"regular"_s});
    EXPECT_TRUE(recorder.directories.empty());
    const QStringList warnings = log.texts(platform::LogLevel::Warn);
    // One warning for the file and one for the folder whose names are not UTF-8. The special files
    // are logged at info level and do not count here.
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings.join(u'\n').contains(u"bad-\\xFF\\xFE.txt"_s)) << qPrintable(warnings.join(u'\n'));
    EXPECT_TRUE(scanner->isStopped());

    // Each special entry is said skipped once, however many scans (by any scanner) meet it.
    auto again = TLDirectoryDeepScanner::directoryScanner();
    // Three scans by two scanners now meet the same entries in one process. The info lines are
    // counted over all three, so a record kept per scanner would give 2 for the FIFO and the
    // socket, and no record at all would give 3.
    again->setDelegate(&recorder);
    again->scan(root);
    scanner->scan(root);
    ::close(sock);
    const QStringList infos = log.texts(platform::LogLevel::Info);
    const auto lines = [&](const QString &text) { return infos.filter(text).size(); };
    EXPECT_EQ(lines(u"Skipped \""_s + root + u"/fifo\": a FIFO is not backed up"_s), 1) << qPrintable(infos.join(u'\n'));
    EXPECT_EQ(lines(u"Skipped \""_s + root + u"/socket\": a socket is not backed up"_s), 1) << qPrintable(infos.join(u'\n'));
    // mknod() needs a privilege, so there may be no device and no line for it. The total checked
    // next is then 2, otherwise 3, which shows that nothing else was logged as skipped.
    EXPECT_LE(lines(u"Skipped \""_s + root + u"/device\": a device is not backed up"_s), 1);
    EXPECT_EQ(lines(u"Skipped \""_s), 2 + lines(u"/device\": a device"_s));
}

// Names that differ only by a U+FEFF (at the start, where UTF-8 decoding would take it for a
// byte-order mark and drop it, in the middle, or alone) are each reported under their own name,
// and folders so named get identifiers of their own and their files their own parent.
TEST_F(TLDirectoryScannerTest, NamesWithAnInitialByteOrderMarkAreNamesOfTheirOwn)
{
    const QString mark(QChar(0xFEFF));
    // Dropping one leading mark would turn the second name into the first and the last into the
    // second, so the sorted lists compared below would no longer match.
    const QStringList files{u"abc"_s, mark + u"abc"_s, u"a"_s + mark + u"bc"_s, mark, mark + mark + u"abc"_s};
    for (const QString &name : files)
        writeFile(u"source/"_s + name, name.toUtf8());
    makeFolder(u"sub"_s);
    makeFolder(mark + u"sub"_s);
    writeFile(u"source/sub/x"_s, "plain");
    writeFile(u"source/"_s + mark + u"sub/x"_s, "marked");

    Recorder recorder;
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(root);

    QStringList found = recorder.fileNames();
    found.sort();
    QStringList expected = files + QStringList{u"x"_s, u"x"_s};
    expected.sort();
    EXPECT_EQ(found, expected);
    const TLDirectoryItem *plain = recorder.directory(u"sub"_s);
    const TLDirectoryItem *marked = recorder.directory(mark + u"sub"_s);
    ASSERT_TRUE(plain && marked);
    EXPECT_EQ(plain->directoryId(), crcOf(root + u"/sub"_s));
    EXPECT_EQ(marked->directoryId(), crcOf(root + u'/' + mark + u"sub"_s));
    EXPECT_NE(plain->directoryId(), marked->directoryId());
    // Both files are called "x", so only the parent id tells them apart. The ids are sorted on
    // both sides because either folder may be scanned first.
    QList<quint64> parents;
    for (const TLFileItem &item : recorder.files)
        if (item.name() == u"x"_s)
            parents << item.parentId();
    std::sort(parents.begin(), parents.end());
    QList<quint64> folders{plain->directoryId(), marked->directoryId()};
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(parents, folders);
    EXPECT_TRUE(recorder.unreadNames.empty());
}

// The bytes an escaped name stands for: "\xNN" is one byte, any other character is itself.
QByteArray unescapedName(const QString &escaped)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped.at(i) == u'\\' && escaped.mid(i + 1, 1) == u"x") {
            bytes += char(escaped.mid(i + 2, 2).toUInt(nullptr, 16));
            // Together with the loop's own ++i this passes the four characters of "\xNN": in
            // "a\xFFb" the index goes 0, 1, 5. The backslash itself is escaped as "\x5C", so one
            // found in a name produced by the scanner starts an escape.
            i += 3;
        } else {
            bytes += escaped.at(i).toLatin1();
        }
    }
    return bytes;
}

// Every file and folder whose name is not UTF-8 reaches the delegate once, with its folder and
// an escape its bytes can be recovered from; a folder so named is not entered, and the entries
// beside it are scanned as usual.
TEST_F(TLDirectoryScannerTest, NamesThatAreNotUtf8AreReportedWithTheirFolder)
{
    struct Case {
        QString folder;  // below the scan root ("" for the root itself)
        QByteArray name;
        bool isFolder;
        QString escaped;
    };
    // The names take in a lone bad byte, an overlong form, a backslash, and valid UTF-8 beside a
    // bad byte. In that last case the valid pair C3 A9 is escaped too, as the escape works byte by
    // byte once the whole name has failed. A \x in a C++ literal takes in every hex digit after
    // it, so each byte written this way must be followed by a character that is not one.
    const Case cases[] = {
        {QString(), "bad-\xFF.txt", false, u"bad-\\xFF.txt"_s},
        {QString(), "bad-\xC0\xAF-folder", true, u"bad-\\xC0\\xAF-folder"_s},
        {QString(), "back\\slash \xFE", false, u"back\\x5Cslash \\xFE"_s},
        {QString(), "caf\xC3\xA9\x01\xE9", false, u"caf\\xC3\\xA9\\x01\\xE9"_s},
        {u"/sub"_s, "nested-\xFF.dat", false, u"nested-\\xFF.dat"_s},
        {u"/sub"_s, "nested-\xFE-dir", true, u"nested-\\xFE-dir"_s},
    };
    writeFile(u"source/good.txt"_s, "g");
    writeFile(u"source/sub/kept.txt"_s, "k");
    std::vector<std::pair<QString, QString>> expected, expectedAtTop;
    for (const Case &c : cases) {
        // Joined as bytes, because a name that is not UTF-8 would not survive a passage through
        // QString.
        const QByteArray path = QFile::encodeName(root + c.folder) + '/' + c.name;
        // A folder with such a name gets a file inside. If the scan entered the folder,
        // "hidden.txt" would appear among the delivered files.
        if (c.isFolder) {
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << c.name.toHex().constData();
            ::close(::open(QByteArray(path + "/hidden.txt").constData(), O_CREAT | O_WRONLY, 0644));
        } else {
            ::close(::open(path.constData(), O_CREAT | O_WRONLY, 0644));
        }
        // A file system may refuse such a name; the test then ends here, with the name in hex, and
        // not in a puzzling mismatch further down.
        ASSERT_EQ(::access(path.constData(), F_OK), 0) << c.name.toHex().constData();
        // Checks the table itself: each expected escape must give back exactly the bytes the entry
        // was created with.
        EXPECT_EQ(unescapedName(c.escaped), c.name);
        expected.emplace_back(root + c.folder, c.escaped);
        // The shallow scan sees the root level alone, so it is held to the four entries there and
        // the deep scan to all six.
        if (c.folder.isEmpty())
            expectedAtTop.emplace_back(root, c.escaped);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(expectedAtTop.begin(), expectedAtTop.end());

    Recorder deep;
    auto deepScanner = TLDirectoryDeepScanner::directoryScanner();
    deepScanner->setDelegate(&deep);
    ASSERT_NO_THROW(deepScanner->scan(root));
    std::sort(deep.unreadNames.begin(), deep.unreadNames.end());
    EXPECT_EQ(deep.unreadNames, expected);
    QStringList files = deep.fileNames();
    files.sort();
    EXPECT_EQ(files, (QStringList{u"good.txt"_s, u"kept.txt"_s}));
    EXPECT_EQ(deep.directoryNames(), QStringList{u"sub"_s});
    EXPECT_EQ(deep.asked, (QStringList{root, root + u"/sub"_s}));
    // An entry with an unreadable name is reported on its own and does not make its folder count
    // as unread.
    EXPECT_TRUE(deep.unread.isEmpty());

    Recorder shallow;
    auto shallowScanner = TLDirectoryShallowScanner::directoryScanner();
    shallowScanner->setDelegate(&shallow);
    ASSERT_NO_THROW(shallowScanner->scan(root));
    std::sort(shallow.unreadNames.begin(), shallow.unreadNames.end());
    EXPECT_EQ(shallow.unreadNames, expectedAtTop);
    EXPECT_EQ(shallow.fileNames(), QStringList{u"good.txt"_s});
    EXPECT_EQ(shallow.directoryNames(), QStringList{u"sub"_s});
}

TEST_F(TLDirectoryScannerTest, ARootThatIsMissingAFileOrANamedForkGivesNothing)
{
    writeFile(u"source/plain"_s, "x");
    // This folder exists and holds two files, so an empty result shows that the path itself is
    // turned away and not that there was nothing to find.
    makeFiles(u"..namedfork"_s, 2);
    testsupport::CaptureLogSink log(platform::LogLevel::Warn);
    for (const QString &path : QStringList{root + u"/missing"_s, root + u"/plain"_s, root + u"/..namedfork"_s}) {
        Recorder recorder;
        auto deep = TLDirectoryDeepScanner::directoryScanner();
        deep->setDelegate(&recorder);
        ASSERT_NO_THROW(deep->scan(path)) << qPrintable(path);
        auto shallow = TLDirectoryShallowScanner::directoryScanner();
        shallow->setDelegate(&recorder);
        ASSERT_NO_THROW(shallow->scan(path)) << qPrintable(path);
        EXPECT_TRUE(recorder.files.empty()) << qPrintable(path);
        EXPECT_TRUE(deep->isStopped() && shallow->isStopped());
    }
    // The sink takes warnings and errors, so none of the three roots may cause either: each is an
    // empty scan and not a failure.
    EXPECT_TRUE(log.records().empty());
}

TEST_F(TLDirectoryScannerTest, TheShallowScannerListsOneLevelWithoutAskingTheDelegate)
{
    makeFiles(QString(), 3);
    makeFiles(u"sub"_s, 2, u"inside"_s);
    Recorder recorder;
    auto scanner = TLDirectoryShallowScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(root);
    // Not even the scan root is asked about, unlike in a deep scan. "sub" is delivered as an item
    // while its two files stay unseen.
    EXPECT_TRUE(recorder.asked.isEmpty());
    EXPECT_EQ(recorder.directoryNames(), QStringList{u"sub"_s});
    EXPECT_EQ(recorder.files.size(), 3u);
    EXPECT_EQ(recorder.batchSizes, std::vector<size_t>{3});
    EXPECT_TRUE(scanner->isStopped());
}

TEST_F(TLDirectoryScannerTest, CommandsOnAnIdleScannerLeaveNothingPending)
{
    makeFiles(QString(), 5);
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    // With no scan to act on, a stop is declined, while a pause or a resume is answered with true.
    // None of them may leave a flag behind that would pause or stop the scan started below.
    EXPECT_FALSE(scanner->stopScan());
    EXPECT_TRUE(scanner->pauseScan());
    EXPECT_TRUE(scanner->resumeScan());
    EXPECT_TRUE(scanner->enableThrottleScan());
    EXPECT_TRUE(scanner->disableThrottleScan());
    Recorder recorder;
    scanner->setDelegate(&recorder);
    scanner->scan(root);
    EXPECT_FALSE(scanner->isPaused());
    EXPECT_TRUE(scanner->isStopped());
    EXPECT_EQ(recorder.files.size(), 5u);
    EXPECT_FALSE(scanner->hasBeenInterrupted());
}

TEST_F(TLDirectoryScannerTest, AStopWhilePausedTakesEffectWhenTheScanNextRuns)
{
    makeFiles(u"a"_s, 10);
    makeFiles(u"b"_s, 10);
    Recorder recorder;
    // The root holds just these two folders, so the pause is found before either is entered and no
    // file has been collected when scan() returns.
    recorder.onDirectory = [](TLDirectoryScanner &s) { s.pauseScan(); };
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(root);
    ASSERT_TRUE(scanner->isPaused());
    recorder.onDirectory = nullptr;

    EXPECT_TRUE(scanner->stopScan());
    EXPECT_FALSE(scanner->stopScan());    // a command is pending
    EXPECT_FALSE(scanner->resumeScan());  // likewise
    scanner->scan(root);                  // ignored while paused
    // This forgets that a command is pending, which lets resumeScan() run, but it does not
    // withdraw the stop: the resumed scan still meets it and ends as interrupted.
    scanner->resetPending();
    EXPECT_TRUE(scanner->resumeScan());
    EXPECT_TRUE(scanner->isStopped());
    EXPECT_TRUE(scanner->hasBeenInterrupted());
    EXPECT_TRUE(recorder.files.empty());  // collected files are dropped by a stop
    scanner->resetHasBeenInterrupted();
    EXPECT_FALSE(scanner->hasBeenInterrupted());

    // The scanner is ready for a new scan.
    Recorder again;
    scanner->setDelegate(&again);
    scanner->scan(root);
    // Both folders are scanned from the start, 10 files each: neither the stop nor the old
    // position carries over into the new scan.
    EXPECT_EQ(again.files.size(), 20u);
}

TEST_F(TLDirectoryScannerTest, ADelegateFailureEndsTheScanWithItsException)
{
    makeFiles(u"a"_s, 3);
    testsupport::CaptureLogSink log(platform::LogLevel::Error);
    Recorder recorder;
    recorder.onDirectory = [](TLDirectoryScanner &) { throw TLException(u"CatalogException"_s, u"disk full"_s); };
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    try {
        scanner->scan(root);
        FAIL() << "no exception";
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), kTLDirectoryDeepScannerException);
        EXPECT_EQ(e.reason(), u"Deep scan failed"_s);
    }
    EXPECT_TRUE(scanner->isStopped());
    EXPECT_TRUE(scanner->hasBeenInterrupted());
    // The original cause is found in the log alone, since the exception that reaches the caller
    // carries the scanner's own name and reason.
    EXPECT_TRUE(log.contains(u"Exception caught. Exception name:CatalogException reason:disk full"_s));

    // Other exceptions pass through as they are, and the scanner is not left busy.
    recorder.onDirectory = [](TLDirectoryScanner &) { throw std::runtime_error("boom"); };
    EXPECT_THROW(scanner->scan(root), std::runtime_error);
    EXPECT_TRUE(scanner->isStopped());

    auto shallow = TLDirectoryShallowScanner::directoryScanner();
    recorder.onDirectory = [](TLDirectoryScanner &) { throw TLException(u"X"_s, u"y"_s); };
    shallow->setDelegate(&recorder);
    try {
        shallow->scan(root);
        FAIL() << "no exception";
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), kTLDirectoryShallowScannerException);
        EXPECT_EQ(e.reason(), u"Shallow scan failed"_s);
    }
    EXPECT_TRUE(shallow->isStopped());
}

TEST_F(TLDirectoryScannerTest, PauseStopAndThrottleFromAnotherThread)
{
    makeFiles(u"a"_s, 50);
    makeFiles(u"b"_s, 50);
    std::mutex mutex;
    std::condition_variable changed;
    bool inDelegate = false;
    bool released = false;
    Recorder recorder;
    // The delegate holds the scan when asked about a folder, until the other thread has sent
    // its command.
    recorder.shouldScan = [&](const QString &) {
        std::unique_lock<std::mutex> lock(mutex);
        // Once released, later questions pass straight through, so the delegate holds the scan at
        // one question for each run.
        if (released)
            return true;
        inDelegate = true;
        changed.notify_all();
        // Waiting lets go of the mutex, which is how the other thread gets in to send its
        // commands. The predicate keeps the scan held through a spurious wake-up.
        changed.wait(lock, [&] { return released; });
        return true;
    };
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);

    std::thread scanning([&] { scanner->scan(root); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inDelegate; });
        // The commands are sent with the test's mutex held while the scan waits inside the
        // delegate. That works because delegate calls are made with no scanner lock held;
        // otherwise both threads would wait for each other. The throttle commands are taken even
        // while the pause is pending.
        EXPECT_TRUE(scanner->pauseScan());
        EXPECT_FALSE(scanner->pauseScan());  // pending until the scan takes it
        EXPECT_TRUE(scanner->enableThrottleScan());
        EXPECT_TRUE(scanner->disableThrottleScan());
        released = true;
        changed.notify_all();
    }
    scanning.join();
    ASSERT_TRUE(scanner->isPaused());
    EXPECT_TRUE(recorder.directories.empty());  // paused before the root's first entry

    // Resumed on yet another thread, and stopped from this one while it runs.
    released = false;
    inDelegate = false;
    std::thread resuming([&] { EXPECT_TRUE(scanner->resumeScan()); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inDelegate; });
        EXPECT_TRUE(scanner->stopScan());
        released = true;
        changed.notify_all();
    }
    resuming.join();
    EXPECT_TRUE(scanner->isStopped());
    EXPECT_TRUE(scanner->hasBeenInterrupted());
    // The root was asked about before the pause and is not asked again, so the resumed scan is
    // held at "a" or "b", and by then the root's listing has delivered both. The stop arrives
    // during that question, so no file is handed over.
    EXPECT_EQ(recorder.directories.size(), 2u);
    EXPECT_TRUE(recorder.files.empty());
}

TEST_F(TLDirectoryScannerTest, ThrottlingSlowsEachEntryAndCanBeLiftedWhileScanning)
{
    makeFiles(QString(), 3);
    Recorder recorder;
    auto scanner = TLDirectoryShallowScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->enableThrottleScan();
    // Lifted after about 50 ms, normally during the 0.1 s sleep before the first entry, so the
    // setting changes in mid-scan. The test checks that every file still arrives and leaves the
    // time taken unchecked, as that depends on the load of the machine.
    std::thread lifting([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        scanner->disableThrottleScan();
    });
    scanner->scan(root);
    lifting.join();
    EXPECT_EQ(recorder.files.size(), 3u);
}

TEST_F(TLDirectoryScannerTest, AScanOfTheRootDoesNotEnterVirtualFileSystems)
{
    Recorder recorder;
    // Enter the root only; every other folder it lists is merely asked about.
    recorder.shouldScan = [](const QString &path) { return path == u"/"; };
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&recorder);
    scanner->scan(u"/"_s);

    EXPECT_EQ(recorder.asked.first(), u"/"_s);
    for (const char *name : {"/proc", "/sys", "/dev"}) {
        struct statx stx;
        struct statx rootStx;
        ASSERT_EQ(::statx(AT_FDCWD, "/", 0, STATX_TYPE, &rootStx), 0);
        // A folder that is absent, or shares the mount id of "/", is no separate mount on this
        // machine and gives nothing to check.
        if (::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0 || stx.stx_mnt_id == rootStx.stx_mnt_id)
            continue;  // not a mount point here
        EXPECT_FALSE(recorder.asked.contains(QString::fromLatin1(name))) << name;
        // name + 1 drops the leading slash, as "/proc" is delivered under its bare name "proc".
        EXPECT_NE(recorder.directory(QString::fromLatin1(name + 1)), nullptr) << name;  // still reported
    }
    // The counterpart: an ordinary folder must be asked about, so a scanner that asked about
    // nothing below the root would not pass. Where "/usr" is a symbolic link it is delivered as a
    // file item and the check does not apply.
    if (QFileInfo(u"/usr"_s).isDir() && !QFileInfo(u"/usr"_s).isSymLink()) {
        EXPECT_TRUE(recorder.asked.contains(u"/usr"_s));
    }
}
