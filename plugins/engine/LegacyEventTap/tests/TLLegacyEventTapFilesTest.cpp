// The plug-in on real files: each mechanism (fanotify as root, and inotify) watching a test folder.
// fanotify hears the whole file system, so unrelated events of other processes arrive too: every
// check looks only at the test folder.
#include "plugins/engine/LegacyEventTap/TLLegacyEventTap.h"

#include "engine/model/base/TLException.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace Qt::StringLiterals;
using Mechanisms = TLFSEventReader::Mechanisms;

// The plug-in, counting the changes its readers hand it (matched by its filters or not) outside
// the markers' folder, and keeping the kinds of change handed for each path in it.
class CountingTap : public TLLegacyEventTap {
public:
    // The reader calls changeDetected until the base stops it: it is held first, so that it never
    // calls into a tap whose own part is already gone.
    ~CountingTap() override { setReaderHeld(true); }
    void changeDetected(quint32 event, const QString &path, const QString &otherPath = QString()) override
    {
        const bool marker = path.startsWith(_markers);
        if (!marker)
            ++handed;
        TLLegacyEventTap::changeDetected(event, path, otherPath);
        if (marker) {
            std::lock_guard lock(_markerMutex);
            _markerChanges[path] |= event;
        }
    }
    // The kinds of change handed so far for a path in the markers' folder.
    quint32 markerChanges(const QString &path) const
    {
        std::lock_guard lock(_markerMutex);
        return _markerChanges.value(path);
    }
    // The markers' folder, with its trailing slash; set before connect.
    void setMarkers(const QString &folder) { _markers = folder; }
    std::atomic<int> handed{0};

private:
    QString _markers;
    mutable std::mutex _markerMutex;
    QHash<QString, quint32> _markerChanges; // guarded by _markerMutex
};

class EventTapFilesTest : public testsupport::TempDirTest, public ::testing::WithParamInterface<Mechanisms> {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        _root = QFileInfo(tempDir()).canonicalFilePath() + u"/watched"_s;
        makeFolder(QString());
        makeFolder(u".sync"_s);
        tap.setMarkers(path(u".sync/"_s));
        tap.setMechanisms(GetParam());
    }

    // Watches the whole test folder, or only the given folders below it (and the marker folder).
    void connect(const QStringList &relativeFolders = {QString()})
    {
        for (const QString &folder : relativeFolders)
            watch(folder);
        watch(u".sync"_s);
        try {
            tap.connect();
        } catch (const TLException &e) {
            GTEST_SKIP() << qPrintable(e.reason());
        }
        if (GetParam() == Mechanisms::Automatic && tap.mechanismFor(_root + u"/.sync"_s) != u"fanotify")
            GTEST_SKIP() << "fanotify cannot watch this file system here";
        if (GetParam() == Mechanisms::InotifyOnly) {
            ASSERT_EQ(tap.mechanismFor(_root + u"/.sync"_s), u"inotify"_s);
        }
    }

    TLFSEventFilter watch(const QString &relative)
    {
        TLFSEventFilter filter;
        filter.setPath(path(relative));
        tap.monitorChange(filter);
        return filter;
    }

    QString path(const QString &relative) const { return relative.isEmpty() ? _root : _root + u'/' + relative; }
    void makeFolder(const QString &relative) const { ASSERT_TRUE(QDir().mkpath(path(relative))); }
    void write(const QString &relative, const QByteArray &bytes = "contents") const
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << qPrintable(path(relative));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    void rename(const QString &from, const QString &to) const
    {
        ASSERT_EQ(::rename(QFile::encodeName(path(from)).constData(), QFile::encodeName(path(to)).constData()), 0);
    }

    // Writes into a marker file of its own and waits until that write is read: the kernel queues
    // events in order, so everything that happened before has then been read. A write is the
    // marker because only the kernel's queue reports one: what a folder holds when it is newly
    // watched is walked and reported as made at once, possibly before changes still queued, so a
    // made marker could come too early. A write made before its folder was watched (the test
    // folder made again) is never heard: the marker then comes as made only, by that walk, and is
    // written again (and once a second in case lost events took it). Answers what was reported
    // below the test folder, relative to it ("" for the folder itself), the markers left out.
    QStringList settle()
    {
        using Clock = std::chrono::steady_clock;
        const QString marker = path(u".sync/m%1"_s.arg(++_markers));
        auto writeMarker = [&marker] {
            QFile file(marker);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << qPrintable(marker);
            file.write("written");
        };
        writeMarker();
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        auto writeAgainAt = Clock::now() + std::chrono::seconds(1);
        bool writtenSinceMade = false;
        while (!(tap.markerChanges(marker) & TLFSEvent_ContentModified) && Clock::now() < deadline) {
            const bool made = tap.markerChanges(marker) & TLFSEvent_CreateFile;
            if ((made && !writtenSinceMade) || Clock::now() >= writeAgainAt) {
                writeMarker();
                writtenSinceMade = made;
                writeAgainAt = Clock::now() + std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const QStringList folders = *tap.allChangedPaths(true);
        EXPECT_TRUE(tap.markerChanges(marker) & TLFSEvent_ContentModified) << "the marker was never reported";
        const QString markers = path(u".sync"_s);
        QStringList below;
        for (const QString &folder : folders) {
            if (folder == markers || folder.startsWith(markers + u'/'))
                continue;
            if (folder == _root)
                below.append(QString());
            else if (folder.startsWith(_root + u'/'))
                below.append(folder.mid(_root.size() + 1));
        }
        return below;
    }

    // What the operation gives, once everything before it was read.
    QStringList foldersAfter(const std::function<void()> &operation)
    {
        settle();
        operation();
        return settle();
    }

    CountingTap tap;

private:
    QString _root;
    int _markers = 0;
};

struct FilesCase {
    const char *name;
    std::function<void(EventTapFilesTest &)> prepare;
    std::function<void(EventTapFilesTest &)> operation;
    QStringList folders;  // reported, each once
    QStringList optional; // may be reported as well
};

class EventTapFilesCaseTest : public EventTapFilesTest {
public:
    static std::vector<FilesCase> cases();
    // The fixture's helpers for the cases' functions.
    using EventTapFilesTest::makeFolder;
    using EventTapFilesTest::path;
    using EventTapFilesTest::rename;
    using EventTapFilesTest::write;
};

std::vector<FilesCase> EventTapFilesCaseTest::cases()
{
    using T = EventTapFilesTest;
    auto withFile = [](T &t) {
        static_cast<EventTapFilesCaseTest &>(t).makeFolder(u"a"_s);
        static_cast<EventTapFilesCaseTest &>(t).makeFolder(u"b"_s);
        static_cast<EventTapFilesCaseTest &>(t).write(u"a/f"_s);
    };
    auto self = [](T &t) -> EventTapFilesCaseTest & { return static_cast<EventTapFilesCaseTest &>(t); };
    return {
        {"WriteIntoAFile", withFile, [self](T &t) { self(t).write(u"a/f"_s, "more"); }, {u"a"_s}, {}},
        {"CreateAFile", withFile, [self](T &t) { self(t).write(u"b/new"_s); }, {u"b"_s}, {}},
        {"DeleteAFile", withFile, [self](T &t) { ASSERT_TRUE(QFile::remove(self(t).path(u"a/f"_s))); }, {u"a"_s}, {}},
        {"RenameWithinAFolder", withFile, [self](T &t) { self(t).rename(u"a/f"_s, u"a/g"_s); }, {u"a"_s}, {}},
        {"RenameAcrossFolders", withFile, [self](T &t) { self(t).rename(u"a/f"_s, u"b/f"_s); }, {u"a"_s, u"b"_s}, {}},
        {"ChangeAFilesMode", withFile,
         [self](T &t) { ASSERT_EQ(::chmod(QFile::encodeName(self(t).path(u"a/f"_s)).constData(), 0600), 0); }, {u"a"_s}, {}},
        {"ChangeAFoldersMode", withFile,
         [self](T &t) { ASSERT_EQ(::chmod(QFile::encodeName(self(t).path(u"a"_s)).constData(), 0700), 0); }, {u""_s}, {}},
        {"NewFolderWithFiles", withFile,
         [self](T &t) {
             self(t).makeFolder(u"a/n/m"_s);
             self(t).write(u"a/n/1"_s);
             self(t).write(u"a/n/2"_s);
             self(t).write(u"a/n/m/3"_s);
         },
         {u"a"_s, u"a/n"_s, u"a/n/m"_s}, {}},
        {"FolderRenamedThenWrittenInto", withFile,
         [self](T &t) {
             self(t).rename(u"a"_s, u"c"_s);
             self(t).write(u"c/g"_s);
         },
         {u""_s, u"c"_s}, {}},
        {"FolderMovedIntoAnotherThenWrittenInto", withFile,
         [self](T &t) {
             self(t).rename(u"a"_s, u"b/a"_s);
             self(t).write(u"b/a/g"_s);
         },
         {u""_s, u"b"_s, u"b/a"_s}, {}},
        // A folder whose name starts with U+FEFF is its own, beside the folder of the name
        // without it, whether it was there before (found by the walk) or made since.
        {"WriteIntoAFolderNamedWithAnInitialMark",
         [self](T &t) {
             self(t).makeFolder(u"a"_s);
             self(t).makeFolder(u"\uFEFFa"_s);
             self(t).write(u"\uFEFFa/f"_s);
         },
         [self](T &t) { self(t).write(u"\uFEFFa/f"_s, "more"); }, {u"\uFEFFa"_s}, {}},
        {"NewFolderNamedWithAnInitialMark", withFile,
         [self](T &t) {
             self(t).makeFolder(u"b/\uFEFFn"_s);
             self(t).write(u"b/\uFEFFn/1"_s);
         },
         {u"b"_s, u"b/\uFEFFn"_s}, {}},
        // Events inside a folder already gone may or may not be resolved in time; its parent's
        // event always is.
        {"DeleteAFolderWithFiles", withFile,
         [self](T &t) { ASSERT_TRUE(QDir(self(t).path(u"a"_s)).removeRecursively()); }, {u""_s}, {u"a"_s}},
    };
}

TEST_P(EventTapFilesCaseTest, EachChangeGivesItsFoldersOnce)
{
    connect();
    if (IsSkipped())
        return;
    for (const FilesCase &c : cases()) {
        SCOPED_TRACE(c.name);
        QDir(path(QString())).removeRecursively();
        makeFolder(u".sync"_s);
        settle();
        c.prepare(*this);
        settle();
        // A loss in an earlier case or in the preparation is over: each case reads its own.
        tap.resetDroppedEvents();
        c.operation(*this);
        QStringList folders = settle();
        const QSet<QString> distinct(folders.cbegin(), folders.cend());
        EXPECT_EQ(distinct.size(), folders.size()) << qPrintable(folders.join(u", "_s));
        for (const QString &optional : c.optional)
            folders.removeAll(optional);
        folders.sort();
        QStringList expected = c.folders;
        expected.sort();
        if (tap.droppedEvents() && folders != expected) {
            // The kernel lost events of this busy machine; the daemon would scan everything.
            tap.resetDroppedEvents();
            continue;
        }
        EXPECT_EQ(folders, expected);
    }
}

// A folder is written into (so that its path is known), then it or a folder above it is moved or
// deleted, then a file is written in the folder now at `writtenIn`: only that folder is reported,
// never a path the folder had before.
struct MovedFolderCase {
    const char *name;
    QStringList folders;            // made first
    QString warmed;                 // written into before the change
    std::function<void(EventTapFilesTest &)> change;
    QString writtenIn;              // written into after the change
};

class EventTapMovedFolderTest : public EventTapFilesTest {
public:
    using EventTapFilesTest::makeFolder;
    using EventTapFilesTest::path;
    using EventTapFilesTest::rename;
};

TEST_P(EventTapMovedFolderTest, ChangesAfterAMoveOrDeletionAreReportedAtTheNewPath)
{
    connect();
    if (IsSkipped())
        return;
    auto self = [](EventTapFilesTest &t) -> EventTapMovedFolderTest & { return static_cast<EventTapMovedFolderTest &>(t); };
    const std::vector<MovedFolderCase> cases = {
        {"FolderRenamed", {u"a/b"_s}, u"a/b"_s, [self](EventTapFilesTest &t) { self(t).rename(u"a/b"_s, u"a/c"_s); }, u"a/c"_s},
        {"ParentRenamed", {u"a/b/c"_s}, u"a/b/c"_s, [self](EventTapFilesTest &t) { self(t).rename(u"a/b"_s, u"a/x"_s); },
         u"a/x/c"_s},
        {"AncestorMovedElsewhere", {u"a/b/c/d"_s, u"e"_s}, u"a/b/c/d"_s,
         [self](EventTapFilesTest &t) { self(t).rename(u"a"_s, u"e/a"_s); }, u"e/a/b/c/d"_s},
        {"FoldersSwapped", {u"a/b"_s, u"c/b"_s}, u"a/b"_s,
         [self](EventTapFilesTest &t) {
             self(t).rename(u"a"_s, u"t"_s);
             self(t).rename(u"c"_s, u"a"_s);
             self(t).rename(u"t"_s, u"c"_s);
         },
         u"c/b"_s},
        {"FolderDeletedAndMadeAgain", {u"a/b"_s}, u"a/b"_s,
         [self](EventTapFilesTest &t) {
             ASSERT_TRUE(QDir(self(t).path(u"a/b"_s)).removeRecursively());
             self(t).makeFolder(u"a/b"_s);
         },
         u"a/b"_s},
        {"FolderDeletedAndAnotherMovedInItsPlace", {u"a/b"_s, u"c/d"_s}, u"c/d"_s,
         [self](EventTapFilesTest &t) {
             ASSERT_TRUE(QDir(self(t).path(u"a/b"_s)).removeRecursively());
             self(t).rename(u"c/d"_s, u"a/b"_s);
         },
         u"a/b"_s},
    };
    for (const MovedFolderCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &top : QDir(path(QString())).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (top != u".sync") {
                ASSERT_TRUE(QDir(path(top)).removeRecursively());
            }
        }
        for (const QString &folder : c.folders)
            makeFolder(folder);
        EXPECT_EQ(foldersAfter([&] { write(c.warmed + u"/before"_s); }), QStringList{c.warmed});
        foldersAfter([&] { c.change(*this); });
        const bool droppedBefore = tap.droppedEvents();
        const QStringList folders = foldersAfter([&] { write(c.writtenIn + u"/after"_s); });
        if (!droppedBefore && tap.droppedEvents() && folders != QStringList{c.writtenIn}) {
            // The kernel lost events of this busy machine; the daemon would scan everything.
            tap.resetDroppedEvents();
            continue;
        }
        EXPECT_EQ(folders, QStringList{c.writtenIn});
    }
}

TEST_P(EventTapFilesTest, WholeDiskFilterBesideTheFolderReportsItOnce)
{
    TLFSEventFilter disk;
    disk.setPath(u"/"_s);
    tap.monitorChange(disk);
    connect();
    if (IsSkipped())
        return;
    makeFolder(u"d"_s);
    const QStringList folders = foldersAfter([&] { write(u"d/file"_s); });
    EXPECT_EQ(folders, QStringList{u"d"_s});
}

TEST_P(EventTapFilesTest, FiltersAddedAndRemovedAfterConnectAreFollowed)
{
    makeFolder(u"a"_s);
    makeFolder(u"b"_s);
    connect({u"a"_s});
    if (IsSkipped())
        return;
    EXPECT_EQ(foldersAfter([&] { write(u"b/before"_s); }), QStringList());
    const TLFSEventFilter b = watch(u"b"_s);
    EXPECT_EQ(foldersAfter([&] { write(u"b/after"_s); }), QStringList{u"b"_s});
    tap.removeMonitoredChange(b.id());
    EXPECT_EQ(foldersAfter([&] { write(u"b/removed"_s); }), QStringList());
    EXPECT_EQ(foldersAfter([&] { write(u"a/still"_s); }), QStringList{u"a"_s});
}

TEST_P(EventTapFilesTest, EventsOfAFolderNoFilterConcernsAreDroppedBeforeAChangeIsMadeOfThem)
{
    makeFolder(u"a"_s);
    makeFolder(u"elsewhere/deep"_s);
    connect({u"a"_s});
    if (IsSkipped())
        return;
    // 300 writes elsewhere (the tap counts no marker's changes): with the whole file system
    // marked, their folders are looked up once and then dropped on their handles; inotify never
    // hears of them.
    settle();
    const int before = tap.handed.load();
    const QStringList folders = foldersAfter([&] {
        for (int i = 0; i < 100; ++i) {
            write(u"elsewhere/deep/f%1"_s.arg(i));
            write(u"elsewhere/g%1"_s.arg(i));
            write(u"elsewhere/deep/f%1"_s.arg(i), "again");
        }
    });
    EXPECT_EQ(folders, QStringList());
    EXPECT_EQ(tap.handed.load() - before, 0) << "changes made of events nothing asked for";
    // A folder that is watched still hands every change on.
    EXPECT_EQ(foldersAfter([&] { write(u"a/f"_s); }), QStringList{u"a"_s});
}

TEST_P(EventTapFilesTest, RootThatAppearsLaterOrComesBackIsWatched)
{
    connect({u"later/deep"_s});
    if (IsSkipped())
        return;
    const QStringList made = foldersAfter([&] {
        makeFolder(u"later/deep/sub"_s);
        write(u"later/deep/sub/f"_s);
    });
    EXPECT_TRUE(made.contains(u"later"_s)) << qPrintable(made.join(u", "_s));
    EXPECT_TRUE(made.contains(u"later/deep/sub"_s)) << qPrintable(made.join(u", "_s));
    EXPECT_EQ(foldersAfter([&] { write(u"later/deep/g"_s); }), QStringList{u"later/deep"_s});

    // Removed with everything in it, then made again: still watched.
    foldersAfter([&] { ASSERT_TRUE(QDir(path(u"later"_s)).removeRecursively()); });
    foldersAfter([&] { makeFolder(u"later/deep"_s); });
    EXPECT_EQ(foldersAfter([&] { write(u"later/deep/h"_s); }), QStringList{u"later/deep"_s});
}

TEST_P(EventTapFilesTest, PathThatIsNotUtf8IsSkippedWithADebugLine)
{
    connect();
    if (IsSkipped())
        return;
    makeFolder(u"a"_s);
    makeFolder(u"b"_s);
    testsupport::CaptureLogSink log;
    const QStringList folders = foldersAfter([&] {
        const QByteArray bad = QFile::encodeName(path(u"a"_s)) + "/bad\xff\xfe";
        const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        write(u"b/good"_s);
    });
    EXPECT_EQ(folders, QStringList{u"b"_s});
    bool logged = false;
    for (const QString &line : log.texts(platform::LogLevel::Debug))
        logged |= line.contains(u"not valid UTF-8"_s) && line.contains(u"bad\\xff\\xfe"_s);
    EXPECT_TRUE(logged);
}

TEST_P(EventTapFilesTest, EventsLostWhileTheReaderIsHeldSetTheFlag)
{
    connect();
    if (IsSkipped())
        return;
    makeFolder(u"bulk"_s);
    settle();
    tap.resetDroppedEvents();
    tap.setReaderHeld(true);
    for (int i = 0; i < 20000; ++i) {
        const int fd = ::open(QFile::encodeName(path(u"bulk/file%1"_s.arg(i))).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_FALSE(tap.droppedEvents());
    tap.setReaderHeld(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!tap.droppedEvents() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(tap.droppedEvents());
    // Reading goes on afterwards, new folders included.
    tap.allChangedPaths(true);
    settle();
    EXPECT_EQ(foldersAfter([&] {
                  makeFolder(u"bulk/new"_s);
                  write(u"bulk/new/f"_s);
              }),
              (QStringList{u"bulk"_s, u"bulk/new"_s}));
}

TEST_P(EventTapFilesTest, FolderMovedAmongLostEventsIsReportedAtItsNewPath)
{
    connect();
    if (IsSkipped())
        return;
    makeFolder(u"bulk"_s);
    makeFolder(u"w/sub"_s);
    EXPECT_EQ(foldersAfter([&] { write(u"w/sub/before"_s); }), QStringList{u"w/sub"_s});
    tap.resetDroppedEvents();
    tap.setReaderHeld(true);
    // The kernel's queue fills first, so that the move after it is among the events lost.
    for (int i = 0; i < 20000; ++i) {
        const int fd = ::open(QFile::encodeName(path(u"bulk/file%1"_s.arg(i))).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    rename(u"w/sub"_s, u"w/moved"_s);
    tap.setReaderHeld(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!tap.droppedEvents() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(tap.droppedEvents());
    tap.allChangedPaths(true);
    settle();
    EXPECT_EQ(foldersAfter([&] { write(u"w/moved/after"_s); }), QStringList{u"w/moved"_s});
}

// The descriptors of the process's kernel objects of a kind ("anon_inode:[fanotify]" or
// "anon_inode:inotify").
QList<int> kernelDescriptors(const QByteArray &kind)
{
    QList<int> found;
    for (const QString &entry : QDir(u"/proc/self/fd"_s).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        QByteArray target(256, '\0');
        const ssize_t length = ::readlink(QFile::encodeName(u"/proc/self/fd/"_s + entry).constData(), target.data(),
                                          std::size_t(target.size()));
        if (length > 0 && target.left(int(length)) == "anon_inode:" + kind)
            found.append(entry.toInt());
    }
    return found;
}

TEST_P(EventTapFilesTest, FailingReadIsLoggedAndTheReaderSetsItselfUpAgain)
{
    makeFolder(u"a"_s);
    connect();
    if (IsSkipped())
        return;
    settle();
    testsupport::CaptureLogSink log;
    // A folder in place of the kernel's event descriptor: reading it fails (EISDIR).
    const QList<int> kernels = kernelDescriptors(GetParam() == Mechanisms::Automatic ? QByteArrayLiteral("[fanotify]")
                                                                                      : QByteArrayLiteral("inotify"));
    ASSERT_EQ(kernels.size(), 1) << "the process holds " << kernels.size() << " such descriptors";
    const int kernel = kernels.first();
    const int folder = ::open(QFile::encodeName(path(u"a"_s)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    tap.resetDroppedEvents();
    ASSERT_EQ(::dup3(folder, kernel, O_CLOEXEC), kernel);
    ::close(folder);
    write(u"a/during"_s);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto loggedFailure = [&log] {
        for (const QString &line : log.texts(platform::LogLevel::Error)) {
            if (line.startsWith(u"Reading file-system events failed: read failed with error EISDIR"_s))
                return true;
        }
        return false;
    };
    while (!loggedFailure() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(loggedFailure());
    EXPECT_TRUE(tap.droppedEvents());

    // Five seconds later it reads again, and what went unheard meanwhile counts as lost.
    tap.resetDroppedEvents();
    while (!tap.droppedEvents() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(tap.droppedEvents());
    EXPECT_EQ(foldersAfter([&] { write(u"a/after"_s); }), QStringList{u"a"_s});
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, EventTapFilesTest, ::testing::Values(Mechanisms::Automatic, Mechanisms::InotifyOnly),
                         [](const ::testing::TestParamInfo<Mechanisms> &info) {
                             return info.param == Mechanisms::Automatic ? std::string("Fanotify") : std::string("Inotify");
                         });
INSTANTIATE_TEST_SUITE_P(Mechanisms, EventTapMovedFolderTest, ::testing::Values(Mechanisms::Automatic, Mechanisms::InotifyOnly),
                         [](const ::testing::TestParamInfo<Mechanisms> &info) {
                             return info.param == Mechanisms::Automatic ? std::string("Fanotify") : std::string("Inotify");
                         });
INSTANTIATE_TEST_SUITE_P(Mechanisms, EventTapFilesCaseTest, ::testing::Values(Mechanisms::Automatic, Mechanisms::InotifyOnly),
                         [](const ::testing::TestParamInfo<Mechanisms> &info) {
                             return info.param == Mechanisms::Automatic ? std::string("Fanotify") : std::string("Inotify");
                         });

} // namespace
