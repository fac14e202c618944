// The scan thread with the real deep and shallow directory scanners over real folder trees: what
// reaches the plan, in which order, and what becomes of walks that are stopped, fail or pause.

#include "daemon/backup/scanning/TLDestinationScanner.h"
#include "daemon/backup/scanning/TLFSScanner.h"

#include "daemon/catalogue/TLDirectoryMapping.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/ScopedTmpfs.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/ThreadGate.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::StringLiterals;
using LoopState = TLFSScanner::State;

namespace {

constexpr auto kLoopEventBound = std::chrono::seconds(20);

QString flag(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// The plan as the scan thread sees it: records every call in order (the walk's deliveries apart
// as well), answers as configured, and runs the test's hooks inside the deliveries.
class ScanRecordingOwner : public TLFSScannerOwner {
public:
    using Hook = std::function<void(const QStringList &names)>;

    QString name() const override { return u"Documents"_s; }
    QStringList rootDirectories() const override
    {
        std::lock_guard lock(_mutex);
        return roots;
    }
    void scanPaused() override { record(u"scanPaused"_s); }
    void scanResumed() override { record(u"scanResumed"_s); }
    void transferPaused() override { record(u"transferPaused"_s); }

    bool rootDirIsDeleted(const QString &root) const override
    {
        std::lock_guard lock(_mutex);
        return _deletedRoots.contains(root);
    }
    void addDeletedRootDir(const QString &root) override
    {
        {
            std::lock_guard lock(_mutex);
            _deletedRoots.insert(root);
        }
        record(u"addDeletedRootDir("_s + root + u")"_s);
    }
    void remDeletedRootDir(const QString &root) override
    {
        {
            std::lock_guard lock(_mutex);
            _deletedRoots.remove(root);
        }
        record(u"remDeletedRootDir("_s + root + u")"_s);
    }
    bool isValidDirectory(const QString &path, bool) override
    {
        std::lock_guard lock(_mutex);
        return !refused.contains(path);
    }
    bool allowDeepScan(bool) override
    {
        ++deepAsked;
        return allowDeep;
    }
    bool allowShallowScan() override
    {
        ++shallowAsked;
        return allowShallow;
    }
    bool needsDestinationScan() override { return needsDestination; }
    void deepScanWillBegin(const std::optional<QString> &folder) override
    {
        record(u"deepScanWillBegin("_s + folder.value_or(u"-"_s) + u")"_s);
    }
    void shallowScanWillBegin() override { record(u"shallowScanWillBegin"_s); }
    void addScannedFiles(std::vector<TLFileItem> &files, bool shallowScan) override
    {
        QStringList names;
        TLDirectoryMapping &mapping = TLDirectoryMapping::sharedInstance();
        for (const TLFileItem &file : files)
            names << mapping.pathForDirectoryId(file.parentId()) + u"/"_s + file.name();
        deliver(true, names, shallowScan, onFiles);
    }
    void addScannedDirectories(std::vector<TLDirectoryItem> &directories, bool shallowScan) override
    {
        QStringList names;
        for (const TLDirectoryItem &directory : directories)
            names << directory.name();
        deliver(false, names, shallowScan, onDirectories);
    }
    void flushDBData() override { record(u"flushDBData"_s); }
    void backupTableUpdateWillBegin(bool fullScan) override { record(u"backupTableUpdateWillBegin("_s + flag(fullScan) + u")"_s); }
    void deepScanFlushAuxTables(bool fullScan, const QStringList &unread, bool failed) override
    {
        record(u"deepScanFlushAuxTables(%1,[%2],%3)"_s.arg(flag(fullScan), unread.join(u","_s), flag(failed)));
    }
    void shallowScanFlushAuxTables(const QString &folder, bool unread) override
    {
        record(u"shallowScanFlushAuxTables(%1,%2)"_s.arg(folder, flag(unread)));
    }
    void deepScanCompleted(bool fullScan) override { record(u"deepScanCompleted("_s + flag(fullScan) + u")"_s); }
    void shallowScanCompleted() override { record(u"shallowScanCompleted"_s); }
    void scanInterrupted(bool deepScan, bool fullScan) override
    {
        record(u"scanInterrupted(%1,%2)"_s.arg(flag(deepScan), flag(fullScan)));
    }
    void scanFoundUnreadableNames(const QList<std::pair<QString, QString>> &names) override
    {
        QStringList texts;
        for (const auto &[folder, name] : names)
            texts << folder + u"/"_s + name;
        record(u"scanFoundUnreadableNames("_s + texts.join(u","_s) + u")"_s);
    }
    void destinationScannerFoundMissingFiles(std::vector<TLFileItem> &files) override
    {
        record(u"destinationScannerFoundMissingFiles(%1)"_s.arg(files.size()));
    }

    // The calls in order, without the deliveries.
    QStringList calls() const
    {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    // Every file delivered (path below the root of the mapping), with the scan kind.
    std::multiset<QString> files(bool shallowScan) const
    {
        std::lock_guard lock(_mutex);
        return shallowScan ? _shallowFiles : _deepFiles;
    }
    std::multiset<QString> directories() const
    {
        std::lock_guard lock(_mutex);
        return _directories;
    }
    // The position in calls() the next call will take.
    qsizetype deliveriesBefore(qsizetype callIndex) const
    {
        std::lock_guard lock(_mutex);
        return std::count_if(_deliveryPositions.begin(), _deliveryPositions.end(),
                             [callIndex](qsizetype at) { return at <= callIndex; });
    }
    bool awaitCall(const QString &call, qsizetype count = 1)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, kLoopEventBound, [&] { return _calls.count(call) >= count; });
    }
    void record(const QString &call)
    {
        {
            std::lock_guard lock(_mutex);
            _calls.append(call);
        }
        _changed.notify_all();
    }

    QStringList roots;
    QSet<QString> refused;
    std::atomic<bool> allowDeep{true};
    std::atomic<bool> allowShallow{true};
    std::atomic<bool> needsDestination{false};
    std::atomic<int> deepAsked{0};
    std::atomic<int> shallowAsked{0};
    // Set before start().
    Hook onFiles;
    Hook onDirectories;

    // Holds the scan thread in the gate at its first batch of folders, once.
    void holdFirstFoldersIn(testsupport::ThreadGate &gate)
    {
        onDirectories = [this, &gate](const QStringList &) {
            if (!_heldOnce.exchange(true))
                gate.enter();
        };
    }

private:
    std::atomic<bool> _heldOnce{false};

    void deliver(bool files, const QStringList &names, bool shallowScan, const Hook &hook)
    {
        {
            std::lock_guard lock(_mutex);
            _deliveryPositions.push_back(_calls.size());
            for (const QString &name : names)
                (files ? (shallowScan ? _shallowFiles : _deepFiles) : _directories).insert(name);
        }
        // Outside the lock: a hook may hold the scan thread or throw.
        if (hook)
            hook(names);
    }

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    QStringList _calls;
    QSet<QString> _deletedRoots;
    std::multiset<QString> _deepFiles;
    std::multiset<QString> _shallowFiles;
    std::multiset<QString> _directories;
    std::vector<qsizetype> _deliveryPositions;
};

// A destination scanner that reports one missing file per scan to its client.
class StandInDestinationScanner : public TLDestinationScanner {
public:
    explicit StandInDestinationScanner(ScanRecordingOwner &owner) : _owner(owner) {}
    void setClient(TLDestinationScannerClient *client) override { _client = client; }
    void scan() override
    {
        _owner.record(u"destinationScan"_s);
        std::vector<TLFileItem> missing(1);
        if (_client) {
            EXPECT_EQ(_client->deviceForDestinationScanner(*this), nullptr);
            _client->destinationScannerHasScannedFiles(*this, missing);
        }
    }
    bool pauseScan() override { return true; }
    bool resumeScan() override { return true; }
    bool stopScan() override { return true; }
    bool isPaused() const override { return false; }

private:
    ScanRecordingOwner &_owner;
    TLDestinationScannerClient *_client = nullptr;
};

class TLFSScannerLoopTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // r1: two levels below it; r2: one file.
        for (const char *file : {"r1/a.txt", "r1/sub/b.txt", "r1/sub/deeper/c.txt", "r1/other/d.txt", "r2/e.txt"})
            writeFile(QString::fromLatin1(file), "x");
    }

    std::multiset<QString> filesOf(std::initializer_list<const char *> relative) const
    {
        std::multiset<QString> paths;
        for (const char *path : relative)
            paths.insert(tempPath(QString::fromLatin1(path)));
        return paths;
    }

    // The calls from the one that starts with first, up to and including the one with last.
    static QStringList between(const QStringList &calls, const QString &first, const QString &last)
    {
        const qsizetype from = calls.indexOf(first);
        const qsizetype to = calls.indexOf(last, from);
        if (from < 0 || to < 0)
            return {};
        return calls.mid(from, to - from + 1);
    }

    testsupport::CaptureLogSink _quiet{platform::LogLevel::Warn};
};

} // namespace

TEST_F(TLFSScannerLoopTest, FullScanWalksEveryRootAndFinishesOnce)
{
    ScanRecordingOwner owner;
    owner.roots = {tempPath(u"r1"_s), tempPath(u"r2"_s)};
    TLFSScanner scanner(owner);
    scanner.scheduleFullScan();
    scanner.start();
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(true)"_s));

    const QStringList expected = {
        u"deepScanWillBegin(-)"_s, u"flushDBData"_s, u"backupTableUpdateWillBegin(true)"_s,
        u"deepScanFlushAuxTables(true,[],false)"_s, u"deepScanCompleted(true)"_s,
    };
    EXPECT_EQ(owner.calls(), expected);
    // Everything was delivered between the begin and the flush, by the deep scanner, once.
    EXPECT_EQ(owner.deliveriesBefore(0), 0);
    EXPECT_GT(owner.deliveriesBefore(1), 0);
    EXPECT_EQ(owner.deliveriesBefore(1), owner.deliveriesBefore(100));
    EXPECT_EQ(owner.files(false), filesOf({"r1/a.txt", "r1/sub/b.txt", "r1/sub/deeper/c.txt", "r1/other/d.txt", "r2/e.txt"}));
    EXPECT_TRUE(owner.files(true).empty());
    EXPECT_EQ(owner.directories(), (std::multiset<QString>{u"sub"_s, u"deeper"_s, u"other"_s}));
    // Every folder entered is in the directory mapping.
    TLDirectoryMapping &mapping = TLDirectoryMapping::sharedInstance();
    for (const QString &folder : {tempPath(u"r1/sub/deeper"_s), tempPath(u"r2"_s)})
        EXPECT_EQ(mapping.pathForDirectoryId(TLDirectoryMapping::directoryIdForPath(folder)), folder);
}

TEST_F(TLFSScannerLoopTest, RefusedFolderIsNotEntered)
{
    ScanRecordingOwner owner;
    owner.roots = {tempPath(u"r1"_s)};
    owner.refused = {tempPath(u"r1/sub"_s)};
    TLFSScanner scanner(owner);
    scanner.scheduleFullScan();
    scanner.start();
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(true)"_s));
    EXPECT_EQ(owner.files(false), filesOf({"r1/a.txt", "r1/other/d.txt"}));
    // Its parent's listing still names it.
    EXPECT_EQ(owner.directories(), (std::multiset<QString>{u"sub"_s, u"other"_s}));
}

// Full before deep before shallow; work the plan refuses stays listed until it is allowed.
TEST_F(TLFSScannerLoopTest, WorkRunsByPriorityAndRefusedWorkWaits)
{
    ScanRecordingOwner owner;
    owner.roots = {tempPath(u"r2"_s)};
    owner.allowDeep = false;
    owner.allowShallow = false;
    TLFSScanner scanner(owner);
    scanner.scheduleFullScan();
    scanner.scheduleShallowScan(tempPath(u"r1"_s));
    scanner.scheduleDeepScan(tempPath(u"r1/sub"_s));
    scanner.start();
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(true)"_s));
    // Asked again after the full scan, and refused: both stay listed.
    ASSERT_TRUE(testsupport::spinUntil([&] { return owner.deepAsked >= 2; }, 20000));
    EXPECT_EQ(scanner.deepList(), QStringList{tempPath(u"r1/sub"_s)});
    EXPECT_EQ(scanner.shallowList(), QStringList{tempPath(u"r1"_s)});

    owner.allowDeep = true;
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(false)"_s));
    ASSERT_TRUE(testsupport::spinUntil([&] { return owner.shallowAsked >= 2; }, 20000));
    EXPECT_EQ(scanner.shallowList(), QStringList{tempPath(u"r1"_s)});
    owner.allowShallow = true;
    ASSERT_TRUE(owner.awaitCall(u"shallowScanCompleted"_s));

    const QStringList expected = {
        u"deepScanWillBegin(-)"_s, u"flushDBData"_s, u"backupTableUpdateWillBegin(true)"_s,
        u"deepScanFlushAuxTables(true,[],false)"_s, u"deepScanCompleted(true)"_s,
        u"deepScanWillBegin("_s + tempPath(u"r1/sub"_s) + u")"_s, u"flushDBData"_s,
        u"backupTableUpdateWillBegin(false)"_s, u"deepScanFlushAuxTables(false,[],false)"_s,
        u"deepScanCompleted(false)"_s,
        u"shallowScanWillBegin"_s, u"flushDBData"_s, u"backupTableUpdateWillBegin(false)"_s,
        u"shallowScanFlushAuxTables("_s + tempPath(u"r1"_s) + u",false)"_s, u"shallowScanCompleted"_s,
    };
    EXPECT_EQ(owner.calls(), expected);
    EXPECT_EQ(owner.files(false), filesOf({"r2/e.txt", "r1/sub/b.txt", "r1/sub/deeper/c.txt"}));
    EXPECT_EQ(owner.files(true), filesOf({"r1/a.txt"}));
}

TEST_F(TLFSScannerLoopTest, ChangedFoldersMarkVanishedRootsAndScheduleShallowScans)
{
    const QString source = tempPath(u"src"_s);
    const QString root = tempPath(u"src/root"_s);
    const QString elsewhere = tempPath(u"elsewhere/root"_s); // missing, but not led to
    ASSERT_TRUE(QDir().mkpath(root + u"/sub"_s));
    ScanRecordingOwner owner;
    owner.roots = {root, elsewhere};

    // The root is removed: its parent changed.
    ASSERT_TRUE(QDir(root).removeRecursively());
    TLFSScanner first(owner);
    first.detectedChangesAtPath(source + u"/./"_s);
    EXPECT_EQ(owner.calls(), QStringList{u"addDeletedRootDir("_s + root + u")"_s});
    EXPECT_EQ(first.shallowList(), (QStringList{root, source}));
    // Nothing changed about the roots since: only the folder, already listed.
    first.detectedChangesAtPath(source);
    EXPECT_EQ(owner.calls().size(), 1);
    EXPECT_EQ(first.shallowList(), (QStringList{root, source}));

    // It comes back.
    ASSERT_TRUE(QDir().mkpath(root));
    TLFSScanner second(owner);
    second.detectedChangesAtPath(source);
    EXPECT_EQ(owner.calls().last(), u"remDeletedRootDir("_s + root + u")"_s);
    EXPECT_EQ(second.shallowList(), (QStringList{root, source}));

    // Below a scheduled deep scan, or refused by the plan's filters: no shallow scan.
    TLFSScanner third(owner);
    third.scheduleDeepScan(root);
    third.detectedChangesAtPath(root + u"/sub"_s);
    owner.refused = {source};
    third.detectedChangesAtPath(source);
    EXPECT_TRUE(third.shallowList().isEmpty());
    EXPECT_EQ(owner.calls().size(), 2);
}

// A full scan with a source root missing: the root is marked deleted, logged, not walked, and
// handed to the diff with the folders the walk could not read; once it is back it is unmarked
// and walked again. The other root is walked as ever.
TEST_F(TLFSScannerLoopTest, AFullScanKeepsAMissingRootAsUnreadUntilItIsBack)
{
    const QString missing = tempPath(u"gone/r3"_s);
    ScanRecordingOwner owner;
    owner.roots = {tempPath(u"r2"_s), missing};
    TLFSScanner scanner(owner);
    scanner.scheduleFullScan();
    scanner.start();
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(true)"_s));
    EXPECT_EQ(owner.calls(), (QStringList{u"deepScanWillBegin(-)"_s, u"addDeletedRootDir("_s + missing + u")"_s,
                                          u"flushDBData"_s, u"backupTableUpdateWillBegin(true)"_s,
                                          u"deepScanFlushAuxTables(true,["_s + missing + u"],false)"_s,
                                          u"deepScanCompleted(true)"_s}));
    EXPECT_EQ(owner.files(false), filesOf({"r2/e.txt"}));
    EXPECT_TRUE(_quiet.contains(u"Source folder \""_s + missing + u"\" of backup plan \"Documents\" is missing"_s));

    writeFile(u"gone/r3/f.txt"_s, "y");
    scanner.scheduleFullScan();
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(true)"_s, 2));
    const QStringList second = owner.calls().mid(6);
    EXPECT_EQ(second, (QStringList{u"deepScanWillBegin(-)"_s, u"remDeletedRootDir("_s + missing + u")"_s, u"flushDBData"_s,
                                   u"backupTableUpdateWillBegin(true)"_s, u"deepScanFlushAuxTables(true,[],false)"_s,
                                   u"deepScanCompleted(true)"_s}));
    EXPECT_EQ(owner.files(false), filesOf({"r2/e.txt", "r2/e.txt", "gone/r3/f.txt"}));
}

// A root on a file system of its own whose file system goes, leaving its empty mount point: a
// full scan does not take the empty folder for a root emptied of its files, nor does a shallow
// scan of it; mounted again it is walked as before.
TEST_F(TLFSScannerLoopTest, AnEmptyMountPointIsAMissingRoot)
{
    const QString root = tempPath(u"mounted"_s);
    ASSERT_TRUE(QDir().mkpath(root));
    auto mounted = std::make_unique<testsupport::ScopedTmpfs>(root, 1 << 20);
    if (!mounted->isMounted())
        GTEST_SKIP() << mounted->error().toStdString();
    writeFile(u"mounted/m.txt"_s, "z");
    ScanRecordingOwner owner;
    owner.roots = {root};
    TLFSScanner scanner(owner);
    scanner.scheduleFullScan();
    scanner.start();
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(true)"_s));
    EXPECT_EQ(owner.files(false), filesOf({"mounted/m.txt"}));
    EXPECT_FALSE(owner.calls().contains(u"addDeletedRootDir("_s + root + u")"_s));

    mounted.reset();
    scanner.scheduleFullScan();
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(true)"_s, 2));
    EXPECT_TRUE(owner.calls().contains(u"addDeletedRootDir("_s + root + u")"_s));
    EXPECT_TRUE(owner.calls().contains(u"deepScanFlushAuxTables(true,["_s + root + u"],false)"_s));
    EXPECT_TRUE(_quiet.contains(u"an empty mount point"_s));
    scanner.scheduleShallowScan(root);
    ASSERT_TRUE(owner.awaitCall(u"shallowScanCompleted"_s));
    EXPECT_TRUE(owner.calls().contains(u"shallowScanFlushAuxTables("_s + root + u",true)"_s));

    mounted = std::make_unique<testsupport::ScopedTmpfs>(root, 1 << 20);
    ASSERT_TRUE(mounted->isMounted()) << mounted->error().toStdString();
    writeFile(u"mounted/n.txt"_s, "z");
    scanner.scheduleFullScan();
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(true)"_s, 3));
    EXPECT_EQ(owner.calls().last(2), (QStringList{u"deepScanFlushAuxTables(true,[],false)"_s, u"deepScanCompleted(true)"_s}));
    EXPECT_TRUE(owner.calls().contains(u"remDeletedRootDir("_s + root + u")"_s));
    EXPECT_EQ(owner.files(false), filesOf({"mounted/m.txt", "mounted/n.txt"}));
}

// A walk cut short by a stop is not flushed: the plan hears it was interrupted, the work goes
// back to the head of its list and runs again, to its end.
TEST_F(TLFSScannerLoopTest, StoppedWalkIsNotFlushedAndRunsAgain)
{
    struct StopCase {
        const char *name;
        TLFSScanner::WorkKind kind;
        QString interrupted;
        QString completed;
        QString begun; // the call that names the walk's folder, then the later one's
        bool shallowScan;
    };
    const QString folder = tempPath(u"r1"_s);
    const QString later = tempPath(u"r2"_s);
    const std::vector<StopCase> cases = {
        {"deep folder", TLFSScanner::WorkKind::Deep, u"scanInterrupted(true,false)"_s, u"deepScanCompleted(false)"_s,
         u"deepScanWillBegin(%1)"_s, false},
        {"shallow folder", TLFSScanner::WorkKind::Shallow, u"scanInterrupted(false,false)"_s, u"shallowScanCompleted"_s,
         u"shallowScanFlushAuxTables(%1,false)"_s, true},
        {"full scan", TLFSScanner::WorkKind::Full, u"scanInterrupted(true,true)"_s, u"deepScanCompleted(true)"_s,
         QString(), false},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScanRecordingOwner owner;
        owner.roots = {folder};
        testsupport::ThreadGate gate;
        owner.holdFirstFoldersIn(gate);
        TLFSScanner scanner(owner);
        switch (c.kind) {
        case TLFSScanner::WorkKind::Full:
            scanner.scheduleFullScan();
            break;
        case TLFSScanner::WorkKind::Deep:
            scanner.scheduleDeepScan(folder);
            break;
        case TLFSScanner::WorkKind::Shallow:
            scanner.scheduleShallowScan(folder);
            break;
        }
        scanner.start();
        ASSERT_TRUE(gate.awaitEntered());
        // Held inside the walk: later work is listed behind it, and nothing more is allowed.
        owner.allowDeep = false;
        owner.allowShallow = false;
        if (c.kind == TLFSScanner::WorkKind::Deep)
            scanner.scheduleDeepScan(later);
        if (c.kind == TLFSScanner::WorkKind::Shallow)
            scanner.scheduleShallowScan(later);
        scanner.abortScan();
        gate.open();
        ASSERT_TRUE(owner.awaitCall(c.interrupted));
        if (c.kind == TLFSScanner::WorkKind::Deep) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return scanner.deepList() == QStringList{folder, later}; }, 20000));
        } else if (c.kind == TLFSScanner::WorkKind::Shallow) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return scanner.shallowList() == QStringList{folder, later}; }, 20000));
        }
        owner.allowDeep = true;
        owner.allowShallow = true;
        const qsizetype runs = c.begun.isEmpty() ? 1 : 2;
        ASSERT_TRUE(owner.awaitCall(c.completed, runs));

        // Nothing of the first walk was flushed; it ran again, before the later work, to its end.
        const QStringList calls = owner.calls();
        const qsizetype interruptedAt = calls.indexOf(c.interrupted);
        EXPECT_EQ(calls.count(c.interrupted), 1);
        EXPECT_FALSE(calls.mid(0, interruptedAt).contains(u"flushDBData"_s));
        EXPECT_EQ(calls.count(u"flushDBData"_s), runs);
        EXPECT_EQ(calls.count(c.completed), runs);
        if (!c.begun.isEmpty()) {
            const qsizetype again = calls.indexOf(c.begun.arg(folder), interruptedAt);
            EXPECT_GT(again, interruptedAt);
            EXPECT_GT(calls.indexOf(c.begun.arg(later)), again);
        }
        // The cut walk may have delivered some (the plan drops them on scanInterrupted).
        EXPECT_GE(owner.files(c.shallowScan).count(tempPath(u"r1/a.txt"_s)), 1u);
    }
}

// An exception inside a walk ends it as a failed walk: flushed without deletion detection and
// completed; the thread goes on with its next work.
TEST_F(TLFSScannerLoopTest, FailedWalkIsFlushedAsFailedAndTheThreadGoesOn)
{
    const QString folder = tempPath(u"r1"_s);
    const QString next = tempPath(u"r2"_s);
    struct FailCase {
        const char *name;
        bool deep;
        QStringList expected;
    };
    const std::vector<FailCase> cases = {
        {"deep folder", true,
         {u"deepScanWillBegin("_s + folder + u")"_s, u"flushDBData"_s, u"backupTableUpdateWillBegin(false)"_s,
          u"deepScanFlushAuxTables(false,[],true)"_s, u"deepScanCompleted(false)"_s}},
        {"shallow folder", false,
         {u"shallowScanWillBegin"_s, u"flushDBData"_s, u"backupTableUpdateWillBegin(false)"_s,
          u"shallowScanFlushAuxTables("_s + folder + u",true)"_s, u"shallowScanCompleted"_s}},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CaptureLogSink log(platform::LogLevel::Error);
        ScanRecordingOwner owner;
        std::atomic<bool> thrown{false};
        owner.onDirectories = [&](const QStringList &) {
            if (!thrown.exchange(true))
                throw std::runtime_error("catalogue full");
        };
        TLFSScanner scanner(owner);
        if (c.deep)
            scanner.scheduleDeepScan(folder);
        else
            scanner.scheduleShallowScan(folder);
        scanner.scheduleShallowScan(next);
        scanner.start();
        ASSERT_TRUE(owner.awaitCall(u"shallowScanFlushAuxTables("_s + next + u",false)"_s));
        ASSERT_TRUE(owner.awaitCall(u"shallowScanCompleted"_s, c.deep ? 1 : 2));
        EXPECT_EQ(owner.calls().mid(0, c.expected.size()), c.expected);
        EXPECT_TRUE(log.contains(u"Exception caught."_s));
        EXPECT_TRUE(log.contains(u"catalogue full"_s));
        // A shallow scan enters no folder: the mapping may not know r2, so only the name is checked.
        const std::multiset<QString> shallowFiles = owner.files(true);
        EXPECT_EQ(std::count_if(shallowFiles.begin(), shallowFiles.end(), [](const QString &path) { return path.endsWith(u"/e.txt"_s); }), 1);
    }
}

// A folder that vanishes before the walk enters it is handed to the flush as unread; so is a
// shallow folder that cannot be listed. Names that are not UTF-8 are reported after the walk.
TEST_F(TLFSScannerLoopTest, UnreadFoldersAndNamesReachThePlan)
{
    const QString folder = tempPath(u"r1"_s);
    const QString gone = tempPath(u"r1/sub"_s);
    const QByteArray badName = QFile::encodeName(tempPath(u"r2"_s)) + "/bad\xff";
    const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    ScanRecordingOwner owner;
    // Listed by its parent, removed before the walk enters it.
    owner.onDirectories = [&](const QStringList &names) {
        if (names.contains(u"sub"_s))
            QDir(gone).removeRecursively();
    };
    TLFSScanner scanner(owner);
    scanner.scheduleDeepScan(folder);
    scanner.scheduleShallowScan(tempPath(u"missing"_s));
    scanner.scheduleShallowScan(tempPath(u"r2"_s));
    scanner.start();
    ASSERT_TRUE(owner.awaitCall(u"shallowScanCompleted"_s, 2));

    const QStringList calls = owner.calls();
    EXPECT_TRUE(calls.contains(u"deepScanFlushAuxTables(false,[%1],false)"_s.arg(gone)));
    EXPECT_TRUE(calls.contains(u"shallowScanFlushAuxTables("_s + tempPath(u"missing"_s) + u",true)"_s));
    EXPECT_TRUE(calls.contains(u"shallowScanFlushAuxTables("_s + tempPath(u"r2"_s) + u",false)"_s));
    const QStringList expectedNames = {u"scanFoundUnreadableNames("_s + tempPath(u"r2"_s) + u"/bad\\xFF)"_s};
    EXPECT_EQ(calls.filter(u"scanFoundUnreadableNames"_s), expectedNames);
    // Reported before the walk's flush.
    EXPECT_EQ(calls.indexOf(expectedNames.first()) + 1, calls.lastIndexOf(u"flushDBData"_s));
}

// pause(true) inside a walk returns once the thread sits at a pause point; resume lets the walk
// go on to its normal end.
TEST_F(TLFSScannerLoopTest, PauseInsideAWalkHoldsItAndResumeFinishesIt)
{
    const QString folder = tempPath(u"r1"_s);
    ScanRecordingOwner owner;
    testsupport::ThreadGate gate;
    owner.holdFirstFoldersIn(gate);
    TLFSScanner scanner(owner);
    scanner.scheduleDeepScan(folder);
    scanner.start();
    ASSERT_TRUE(gate.awaitEntered());

    auto pausing = std::async(std::launch::async, [&] { return scanner.pause(true); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return scanner.isPauseRequested(); }, 20000));
    gate.open();
    ASSERT_TRUE(pausing.get());
    EXPECT_EQ(scanner.state(), LoopState::Paused);
    EXPECT_EQ(owner.calls(), (QStringList{u"deepScanWillBegin("_s + folder + u")"_s, u"scanPaused"_s}));

    ASSERT_TRUE(scanner.resume());
    ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(false)"_s));
    // The resumed walk races with resume()'s report.
    QStringList calls = owner.calls();
    EXPECT_EQ(calls.removeAll(u"scanResumed"_s), 1);
    const QStringList expected = {
        u"deepScanWillBegin("_s + folder + u")"_s, u"scanPaused"_s, u"flushDBData"_s,
        u"backupTableUpdateWillBegin(false)"_s, u"deepScanFlushAuxTables(false,[],false)"_s,
        u"deepScanCompleted(false)"_s,
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(owner.files(false), filesOf({"r1/a.txt", "r1/sub/b.txt", "r1/sub/deeper/c.txt", "r1/other/d.txt"}));
}

// The destination scan runs once after a full scan's walk and before its flush, when the plan
// asks for it.
TEST_F(TLFSScannerLoopTest, DestinationScanFollowsTheFullWalkWhenAsked)
{
    for (const bool needed : {true, false}) {
        SCOPED_TRACE(needed ? "asked for" : "not asked for");
        ScanRecordingOwner owner;
        owner.roots = {tempPath(u"r2"_s)};
        owner.needsDestination = needed;
        TLFSScanner scanner(owner);
        scanner.setDestinationScanner(std::make_unique<StandInDestinationScanner>(owner));
        scanner.scheduleFullScan();
        scanner.start();
        ASSERT_TRUE(owner.awaitCall(u"deepScanCompleted(true)"_s));
        QStringList expected = {
            u"deepScanWillBegin(-)"_s, u"flushDBData"_s, u"backupTableUpdateWillBegin(true)"_s,
            u"deepScanFlushAuxTables(true,[],false)"_s, u"deepScanCompleted(true)"_s,
        };
        if (needed)
        {
            expected.insert(1, u"destinationScannerFoundMissingFiles(1)"_s);
            expected.insert(1, u"destinationScan"_s);
        }
        EXPECT_EQ(owner.calls(), expected);
        EXPECT_EQ(owner.files(false), filesOf({"r2/e.txt"}));
    }
}
