/*
 * Drives a backup plan through scans of real folders and checks what reaches its catalogue, its
 * pending and stored counters and its lists of follow-up scans. The tests stand in for the scan
 * thread: a forwarder passes the scanner's callbacks to the plan, and the fixture's helpers make
 * the begin, walk, flush, compare and complete calls in order. A test that needs a scan cut short
 * or left open makes those calls itself. Tests of files missing at the destination write the
 * catalogue first and then open a plan on it.
 */
#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryItemTable.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLFileItemTable.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/scanning/TLDirectoryDeepScanner.h"
#include "engine/model/scanning/TLDirectoryShallowScanner.h"
#include "engine/model/scanning/TLScannerCallbacks.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Flags = TLFSAttributesUtils;

// Hands what a real folder scanner finds to the plan as the scan thread does.
class ScanForwarder final : public TLScannerCallbacks {
public:
    ScanForwarder(TLBackupPlan &plan, bool shallow) : _plan(plan), _shallow(shallow) {}

    bool scannerShouldScanDirectory(TLDirectoryScanner &, const QString &path) override
    {
        return _plan.isValidDirectory(path, _shallow);
    }
    void scannerHasScannedFiles(TLDirectoryScanner &, std::vector<TLFileItem> &files) override
    {
        _plan.addScannedFiles(files, _shallow);
    }
    void scannerHasScannedDirectories(TLDirectoryScanner &, std::vector<TLDirectoryItem> &directories) override
    {
        _plan.addScannedDirectories(directories, _shallow);
    }
    // Collected instead of passed on, because the plan takes the unread folders later, as one
    // list, when deepScanFlushAuxTables() compares the walk with the catalogue.
    void scannerCouldNotReadDirectory(TLDirectoryScanner &, const QString &path) override { unread << path; }

    QStringList unread;

private:
    // Held by reference, so the plan must outlive the forwarder; walk() keeps the forwarder on its
    // stack for a single scan.
    TLBackupPlan &_plan;
    bool _shallow;
};

// Fixture that makes plans with the limits below and performs whole scans on them. The scan
// helpers are static and take the plan as an argument, while the readers of the tables use the
// current plan member, so a test must assign plan before it calls files(), folders() or
// expectNothingStaged().
class TLBackupPlanIntakeTest : public plantestbench::OwnMappingPlanBench {
protected:
    TLBackupPlan::Environment intakeEnvironment()
    {
        TLBackupPlan::Environment environment = ownMappingEnvironment();
        environment.scanDiffLimit = 3;
        environment.bulkStagingRows = 1; // every deep walk stages into unindexed tables
        environment.walkFilesPerWrite = 1; // each batch of 1000 is written as it comes
        return environment;
    }

    // A plan started as the registry starts it (its row in the master database), whose scan
    // thread never runs: the test is its scan thread.
    std::shared_ptr<TLBackupPlan> startIntakePlan(std::shared_ptr<TLBackupPlan> made, bool newPlan)
    {
        auto started = track(std::move(made));
        // EXPECT is used because ASSERT can only return from a void function. A plan that could
        // not be made is returned as null, so each test asserts the result before it uses the
        // plan.
        EXPECT_TRUE(started);
        if (!started)
            return started;
        started->fsScanner().pause(false);
        EXPECT_TRUE(master->storeBackupPlans({started->storedRecord()}));
        EXPECT_TRUE(started->storePersistentInfo());
        EXPECT_TRUE(started->start(newPlan));
        return started;
    }
    std::shared_ptr<TLBackupPlan> startIntakePlan(const TLBackupPlanInfo &info)
    {
        // This overload is for a plan that has no earlier state. Tests that reopen an existing
        // catalogue pass a plan from createFromStored() to the other overload, with false.
        return startIntakePlan(TLBackupPlan::create(info, intakeEnvironment()), true);
    }

    QString root(const QString &name) const { return sources + u'/' + name; }

    // Creates missing parent folders and truncates a file that exists, which the content change
    // further down relies on. An ASSERT that fails in here ends only this helper and not the
    // calling test, though the test is still marked as failed.
    static void makeFile(const QString &path, const QByteArray &contents = "data")
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile closes itself when the helper returns, which flushes its buffer, so a scan
        // started afterwards sees the full size.
        file.write(contents);
    }

    // Runs one scanner over one folder with the plan behind its callbacks. It makes neither the
    // begin nor the completion calls, so it must stand between them. Unread folders are appended
    // to the caller's list, which lets several roots share one.
    static void walk(TLBackupPlan &plan, const QString &folder, bool shallow, QStringList *unread = nullptr)
    {
        ScanForwarder forwarder(plan, shallow);
        std::unique_ptr<TLDirectoryScanner> scanner;
        if (shallow)
            scanner = TLDirectoryShallowScanner::directoryScanner();
        else
            scanner = TLDirectoryDeepScanner::directoryScanner();
        scanner->setDelegate(&forwarder);
        // The forwarder and its unread list live only in this function, so everything the scan
        // reports has to arrive before scan() returns.
        scanner->scan(folder);
        if (unread)
            *unread << forwarder.unread;
    }

    // The sequence of a whole scan. Beginning with nullopt, not a folder, makes it a full scan,
    // and each root is then walked into the same open scan. The flush comes after the last walk
    // and before the comparison, so that the comparison sees everything the walks handed over. The
    // closing calls all get true for a full scan and must agree with how it began.
    static void fullScan(TLBackupPlan &plan)
    {
        plan.deepScanWillBegin(std::nullopt);
        QStringList unread;
        for (const QString &folder : plan.rootDirectories())
            walk(plan, folder, false, &unread);
        plan.flushDBData();
        plan.backupTableUpdateWillBegin(true);
        plan.deepScanFlushAuxTables(true, unread, false);
        plan.deepScanCompleted(true);
    }

    // The same order of calls for a single folder: the begin call names the folder and the closing
    // calls get false for a full scan. Other roots are not walked, so nothing outside the folder
    // is reported to the plan.
    static void deepScan(TLBackupPlan &plan, const QString &folder)
    {
        plan.deepScanWillBegin(folder);
        QStringList unread;
        walk(plan, folder, false, &unread);
        plan.flushDBData();
        plan.backupTableUpdateWillBegin(false);
        plan.deepScanFlushAuxTables(false, unread, false);
        plan.deepScanCompleted(false);
    }

    // A shallow scan has its own begin, comparison and completion calls. The folder is named at
    // the comparison and not at the beginning, and the unread folders are left out because that
    // comparison takes no list of them.
    static void shallowScan(TLBackupPlan &plan, const QString &folder)
    {
        plan.shallowScanWillBegin();
        walk(plan, folder, true);
        plan.flushDBData();
        plan.backupTableUpdateWillBegin(false);
        plan.shallowScanFlushAuxTables(folder, false);
        plan.shallowScanCompleted();
    }

    // Every row of a table, by full path, with its flag word.
    QMap<QString, quint32> rows(const TLFSItemTable &table) const
    {
        // A row carries its parent's identifier and its own name, not a path, so the mapping is
        // needed to turn rows into full paths.
        return plantestbench::catalogueRowsByPath(*plan, *mapping, table);
    }
    QMap<QString, quint32> files() const { return rows(plan->dbManager()->filesTable()); }
    QMap<QString, quint32> folders() const { return rows(plan->dbManager()->directoriesTable()); }
    // The auxiliary tables hold what a walk has staged until the comparison takes it, so they are
    // worth reading only between those two steps; once a scan has ended they are expected to be
    // empty.
    QMap<QString, quint32> stagedFiles() const { return rows(plan->dbManager()->auxFilesTable()); }
    QMap<QString, quint32> stagedFolders() const { return rows(plan->dbManager()->auxDirectoriesTable()); }

    void expectNothingStaged(const char *when) const
    {
        EXPECT_TRUE(stagedFiles().isEmpty()) << when;
        EXPECT_TRUE(stagedFolders().isEmpty()) << when;
    }
};

bool isEmptyFolder(quint32 flags)
{
    return Flags::backupFlagsIsEmpty(flags);
}

} // namespace

// --- What a walk takes

TEST_F(TLBackupPlanIntakeTest, AFolderEntersTheCatalogueNotEmptyOnceAFileBelowItIsTakenAndEmptyOtherwise)
{
    // Only c and Docs itself hold a file directly. The folders a and a/b hold nothing but a
    // subfolder, as x does, so the difference between them and x comes from deep.txt alone.
    const QString docs = root(u"Docs"_s);
    makeFile(docs + u"/a/b/c/deep.txt"_s);
    makeFile(docs + u"/top.txt"_s);
    ASSERT_TRUE(QDir().mkpath(docs + u"/empty"_s));
    ASSERT_TRUE(QDir().mkpath(docs + u"/x/y"_s));
    plan = startIntakePlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);

    fullScan(*plan);

    const QMap<QString, quint32> stored = folders();
    // The sources folder lies above the plan's root and is expected in the catalogue too: taking a
    // file marks the whole chain of folders above it as not empty, not just its direct parent.
    for (const QString &folder : QStringList{sources, docs, docs + u"/a"_s, docs + u"/a/b"_s, docs + u"/a/b/c"_s}) {
        ASSERT_TRUE(stored.contains(folder)) << qPrintable(folder);
        EXPECT_FALSE(isEmptyFolder(stored.value(folder))) << qPrintable(folder);
    }
    // x contains y, yet both count as empty, because a subfolder without files does not make its
    // parent non-empty.
    for (const QString &folder : QStringList{docs + u"/empty"_s, docs + u"/x"_s, docs + u"/x/y"_s}) {
        ASSERT_TRUE(stored.contains(folder)) << qPrintable(folder);
        EXPECT_TRUE(isEmptyFolder(stored.value(folder))) << qPrintable(folder);
    }
    const QMap<QString, quint32> taken = files();
    // Comparing whole sets makes an extra path fail just as a missing one does.
    EXPECT_EQ(QSet<QString>(taken.keyBegin(), taken.keyEnd()),
              (QSet<QString>{docs + u"/a/b/c/deep.txt"_s, docs + u"/top.txt"_s}));
    for (quint32 flags : taken)
        EXPECT_TRUE(Flags::backupFlagsIsPending(flags));
    expectNothingStaged("after the full scan");
    EXPECT_FALSE(plan->deepScanInProgress());
    EXPECT_FALSE(plan->fullScanInProgress());
    // NoFullScan is also the state after an interrupted full scan, as a later test expects, so it
    // says that none is under way and not that one succeeded.
    EXPECT_EQ(plan->scanState(), TLBackupPlan::NoFullScan);
    EXPECT_FALSE(plan->needsFullScan());
}

TEST_F(TLBackupPlanIntakeTest, FilesTheFilterRefusesOrTheOwnerCannotReadAreNotCountedNorStaged)
{
    const QString docs = root(u"Docs"_s);
    struct Case {
        QString name;
        mode_t mode;
        bool taken;
    };
    // With the owner set to 65534 and the files belonging to root, only the last octal digit of
    // the mode decides: 0644 gives the plan's owner 4, which is read, while 0640 and 0600 give 0.
    // refused.txt is readable, so its absence can come only from the filter.
    const std::vector<Case> cases{
        {u"open.txt"_s, 0644, true},
        {u"group-only.txt"_s, 0640, false}, // owned by root, the plan's owner is nobody
        {u"private.txt"_s, 0600, false},
        {u"refused.txt"_s, 0644, false}, // the exclusion below
    };
    for (const Case &entry : cases) {
        makeFile(docs + u'/' + entry.name);
        // The mode is set after creation because the umask has a say in the mode a new file gets.
        ASSERT_EQ(::chmod(QFile::encodeName(docs + u'/' + entry.name).constData(), entry.mode), 0);
    }
    TLBackupPlanInfo info = planInfo(u"Docs"_s);
    info.setUID(65534);
    info.setGID(65534);
    auto refused = std::make_shared<TLDirectoryFilter>(docs + u"/refused.txt"_s);
    refused->setIsInclusion(false);
    info.setExclusionFilters({refused});
    plan = startIntakePlan(info);
    ASSERT_TRUE(plan);
    if (::getuid() != 0)
        GTEST_SKIP() << "the unreadable files must belong to another account than the plan's owner";

    // The scan is left open after the flush, without a comparison, so that the tables and the
    // counter can be read as the walk left them. scanInterrupted() closes it at the end of the
    // test.
    plan->deepScanWillBegin(std::nullopt);
    walk(*plan, docs, false);
    plan->flushDBData();

    // A first full scan enters a new folder's files into the catalogue at once, as pending.
    quint32 expected = 0;
    const QMap<QString, quint32> staged = stagedFiles();
    const QMap<QString, quint32> entered = files();
    for (const Case &entry : cases) {
        const QString path = docs + u'/' + entry.name;
        // A taken file may be in either table, depending on whether it has already been entered as
        // pending, so either will do. A refused file must be in neither.
        EXPECT_EQ(staged.contains(path) || entered.contains(path), entry.taken) << qPrintable(entry.name);
        expected += entry.taken ? 1 : 0;
    }
    // One of the four cases is taken, so the counter must be 1: refused files must not be in the
    // number of scanned files.
    EXPECT_EQ(plan->scannedFiles(), expected);
    plan->scanInterrupted(true, true);
}

TEST_F(TLBackupPlanIntakeTest, NothingBelowADestinationInsideASourceIsTaken)
{
    // The volume as a whole is the source here, and the destination folder is part of it, so the
    // walk would reach this file unless the plan refuses the folder.
    makeFile(destination + u"/inside-destination.txt"_s);
    makeFile(volume + u"/beside.txt"_s);
    TLBackupPlanInfo info = planInfo(u"Volume"_s);
    auto whole = std::make_shared<TLDirectoryFilter>(volume);
    whole->setIsInclusion(true);
    info.setInclusionFilters({whole});
    plan = startIntakePlan(info);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->rootDirectories(), QStringList{volume});

    fullScan(*plan);

    const QMap<QString, quint32> taken = files();
    // This file shows that the walk took something; with an empty catalogue the two loops below
    // would pass without checking a single path.
    EXPECT_TRUE(taken.contains(volume + u"/beside.txt"_s));
    // The slash at the end of the prefix keeps a neighbour whose name merely begins like the
    // destination's from being matched.
    for (const QString &path : taken.keys())
        EXPECT_FALSE(path.startsWith(destination + u'/')) << qPrintable(path);
    // The destination folder's own row must be missing as well, hence the comparison for equality
    // beside the prefix.
    for (const QString &path : folders().keys())
        EXPECT_FALSE(path == destination || path.startsWith(destination + u'/')) << qPrintable(path);
}

// --- Follow-up scans

TEST_F(TLBackupPlanIntakeTest, AShallowScanAsksForDeepScansOfNewFoldersAndShallowScansOfEditedOnes)
{
    const QString docs = root(u"Docs"_s);
    makeFile(docs + u"/old/kept.txt"_s);
    plan = startIntakePlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    fullScan(*plan);
    ASSERT_TRUE(files().contains(docs + u"/old/kept.txt"_s));

    makeFile(docs + u"/new/fresh.txt"_s);
    // The edited folder gets a later modification date than the catalogue holds.
    const QString old = docs + u"/old"_s;
    // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
    // time. Two minutes ahead of now differs from the catalogued date even when the folder was
    // made and scanned within the same second.
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(old).constData(), times, 0), 0);
    // Created after the full scan, so that only what the shallow scan logs is captured.
    testsupport::CaptureLogSink log;
    shallowScan(*plan, docs);

    // A shallow scan sees the subfolders of Docs but not their contents. The folder missing from
    // the catalogue needs everything below it read, so it goes to the deep list; the known one
    // whose date differs only needs its own entries read again.
    EXPECT_TRUE(plan->fsScanner().deepList().contains(docs + u"/new"_s));
    EXPECT_FALSE(plan->fsScanner().shallowList().contains(docs + u"/new"_s)) << "a new folder is scanned deep only";
    EXPECT_TRUE(plan->fsScanner().shallowList().contains(old));
    // Built from the same text as the plan's message, so rewording the message there means
    // changing it here. The check that the message is present also guards the one that it is
    // absent, which would pass with any wrong text.
    const auto scheduledShallow = [](const QString &folder) {
        return u"Schedule shallow scan on folder \"%1\" because last modified date has changed"_s.arg(folder);
    };
    EXPECT_TRUE(log.contains(scheduledShallow(old)));
    EXPECT_FALSE(log.contains(scheduledShallow(docs + u"/new"_s)));
    expectNothingStaged("after the shallow scan");
    EXPECT_FALSE(plan->shallowScanInProgress());

    // The deep scan the shallow scan asked for takes the new folder's files.
    const quint32 before = plan->transferManager().pending().count;
    // No scan thread runs, so the list only records the request and the test performs the scan.
    // The count rises by exactly one, for fresh.txt; kept.txt was already counted by the full
    // scan.
    deepScan(*plan, docs + u"/new"_s);
    EXPECT_TRUE(files().contains(docs + u"/new/fresh.txt"_s));
    EXPECT_EQ(plan->transferManager().pending().count, before + 1);
}

// --- Gating

TEST_F(TLBackupPlanIntakeTest, ScansWaitWhileTheWorkTheyWouldDisturbRuns)
{
    plan = startIntakePlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    // One state the plan can be in, with the functions that enter and leave it. The three booleans
    // are the expected answers of allowShallowScan(), allowDeepScan(false) and
    // allowDeepScan(true), in that order.
    struct Case {
        const char *what;
        std::function<void(TLBackupPlan &)> enter;
        std::function<void(TLBackupPlan &)> leave;
        bool shallow;
        bool deepOfOneFolder;
        bool deepWithVerify;
    };
    // A scan holds back the other kind but not its own: while a deep scan runs, shallow is refused
    // and both deep forms are allowed, and while a shallow scan runs it is the reverse. A restore
    // or a transfer refuses all three.
    const std::vector<Case> cases{
        {"nothing runs", [](TLBackupPlan &) {}, [](TLBackupPlan &) {}, true, true, true},
        {"a restore", [](TLBackupPlan &p) { p.restoreWillBegin(); }, [](TLBackupPlan &p) { p.restoreCompleted(); }, false, false,
         false},
        {"a transfer", [](TLBackupPlan &p) { p.setBackupState(TLBackupPlan::Transferring); },
         [](TLBackupPlan &p) { p.setBackupState(TLBackupPlan::WorkPending); }, false, false, false},
        {"a deep scan", [](TLBackupPlan &p) { p.deepScanWillBegin(std::nullopt); },
         [](TLBackupPlan &p) { p.scanInterrupted(true, true); }, false, true, true},
        {"a shallow scan", [](TLBackupPlan &p) { p.shallowScanWillBegin(); },
         [](TLBackupPlan &p) { p.scanInterrupted(false, false); }, true, false, false},
    };
    // All rows share one plan, so leave has to undo enter completely; otherwise the next row would
    // be judged in the state of the one before.
    for (const Case &entry : cases) {
        entry.enter(*plan);
        EXPECT_EQ(plan->allowShallowScan(), entry.shallow) << entry.what;
        EXPECT_EQ(plan->allowDeepScan(false), entry.deepOfOneFolder) << entry.what;
        EXPECT_EQ(plan->allowDeepScan(true), entry.deepWithVerify) << entry.what;
        entry.leave(*plan);
    }

    // Checked after the table because nothing in this test ends the verify again, and it would
    // change the answers for each later row.
    plan->verify();
    ASSERT_TRUE(plan->verifyInProgress());
    EXPECT_FALSE(plan->allowShallowScan());
    EXPECT_FALSE(plan->allowDeepScan(false)) << "a deep scan of one folder waits for the verify";
    EXPECT_TRUE(plan->allowDeepScan(true)) << "the verify's own full scan is taken";
}

// --- Staging and diffs

TEST_F(TLBackupPlanIntakeTest, EveryWayAScanEndsLeavesTheStagingTablesEmpty)
{
    const QString docs = root(u"Docs"_s);
    // The remainder of i by 2 picks the folder: sub0 gets files 0, 2, 4 and 6, and sub1 gets files
    // 1, 3 and 5.
    for (int i = 0; i < 7; ++i)
        makeFile(docs + u"/sub%1/file%2.txt"_s.arg(i % 2).arg(i));
    plan = startIntakePlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    fullScan(*plan);
    // The baseline keeps the flag words beside the paths, so the later comparisons with it also
    // fail when a scan changes only a flag.
    const QMap<QString, quint32> catalogued = files();
    ASSERT_EQ(catalogued.size(), 7);
    const QMap<QString, quint32> cataloguedFolders = folders();

    // This removal is what the rest of the test watches. The file must stay undeleted through the
    // interrupted and the failed scan, and count as deleted only once a full scan has completed.
    ASSERT_TRUE(QFile::remove(docs + u"/sub0/file0.txt"_s));

    // An interrupted full scan diffs nothing: the removed file is not taken as deleted.
    plan->deepScanWillBegin(std::nullopt);
    walk(*plan, docs, false);
    plan->flushDBData();
    // Makes sure there is something to clear; with empty tables the check after the interruption
    // would prove nothing.
    ASSERT_FALSE(stagedFiles().isEmpty());
    plan->scanInterrupted(true, true);
    expectNothingStaged("after an interrupted full scan");
    EXPECT_EQ(files(), catalogued);
    EXPECT_EQ(folders(), cataloguedFolders);
    EXPECT_FALSE(plan->deepScanInProgress());
    EXPECT_FALSE(plan->fullScanInProgress());
    EXPECT_EQ(plan->scanState(), TLBackupPlan::NoFullScan);

    // A shallow diff while a deep scan stages is refused and changes nothing. (A folder found as
    // catalogued is not staged: sub1 gets a new file.)
    makeFile(docs + u"/sub1/file9.txt"_s);
    plan->deepScanWillBegin(docs + u"/sub1"_s);
    walk(*plan, docs + u"/sub1"_s, false);
    plan->flushDBData();
    const QMap<QString, quint32> staged = stagedFiles();
    ASSERT_FALSE(staged.isEmpty());
    // Called while the deep scan of the same folder is still open, which is the situation the plan
    // has to recognise: the staged rows belong to the deep scan.
    plan->shallowScanFlushAuxTables(docs + u"/sub1"_s, false);
    // The refused call must leave three things alone: the staged rows, which the deep scan still
    // has to compare, the catalogue with its flags, and the list of follow-up scans.
    EXPECT_EQ(stagedFiles(), staged);
    EXPECT_EQ(files(), catalogued);
    EXPECT_TRUE(plan->fsScanner().deepList().isEmpty());
    plan->deepScanFlushAuxTables(false, {}, false);
    plan->deepScanCompleted(false);
    expectNothingStaged("after a deep scan of one folder");

    // A walk that failed is compared as a partial one: nothing is taken as deleted.
    plan->deepScanWillBegin(std::nullopt);
    walk(*plan, docs, false);
    plan->flushDBData();
    plan->backupTableUpdateWillBegin(true);
    // The first argument still says that the scan was a full one, and the last that its walk
    // failed. With the last one false, as in fullScan(), the same tree makes the comparison take
    // file0 as deleted.
    plan->deepScanFlushAuxTables(true, {}, true);
    plan->deepScanCompleted(true);
    expectNothingStaged("after a failed full scan");
    EXPECT_FALSE(Flags::backupFlagsIsDeleted(files().value(docs + u"/sub0/file0.txt"_s)));

    // A completed full scan takes it as deleted.
    fullScan(*plan);
    expectNothingStaged("after a completed full scan");
    const QMap<QString, quint32> after = files();
    // Deletion may show in two ways, and both are accepted: the row has left the files table, or
    // it is still there with the deleted flag.
    EXPECT_TRUE(!after.contains(docs + u"/sub0/file0.txt"_s)
                || Flags::backupFlagsIsDeleted(after.value(docs + u"/sub0/file0.txt"_s)));
}

TEST_F(TLBackupPlanIntakeTest, PendingCountersFollowTheCatalogue)
{
    const QString docs = root(u"Docs"_s);
    // The sizes run from 100 to 500 bytes, and 100 + 200 + 300 + 400 + 500 gives the 1500 bytes
    // expected below.
    for (int i = 0; i < 5; ++i)
        makeFile(docs + u"/file%1.txt"_s.arg(i), QByteArray(100 * (i + 1), 'x'));
    plan = startIntakePlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);

    // Sets the counters the transfer manager keeps against a fresh query of the files table. The
    // two are updated separately, so a scan that changes rows without telling the transfer
    // manager, or the other way round, shows up here.
    const auto expectCountersMatchCatalogue = [this](const char *when) {
        TLBackupDBManager &catalogue = *plan->dbManager();
        const quint32 pending = Flags::backupFlagsIsPendingMask();
        const quint32 failed = Flags::backupFlagsBackupFailedMask();
        const TLTransferManager::PendingCounts counts = plan->transferManager().pending();
        EXPECT_EQ(counts.count, catalogue.numberOfFSItemsFromTable(catalogue.filesTable(), pending, failed).value()) << when;
        EXPECT_EQ(counts.bytes, catalogue.sizeOfFSItemsFromTable(catalogue.filesTable(), pending, failed).value()) << when;
        EXPECT_EQ(counts.failedCount, 0u) << when;
    };
    fullScan(*plan);
    expectCountersMatchCatalogue("after the full scan");
    EXPECT_EQ(plan->transferManager().pending().count, 5u);
    EXPECT_EQ(plan->transferManager().pending().bytes, 1500u);

    // A deep scan of one folder applies the diff's statistics.
    makeFile(docs + u"/later/one.txt"_s, QByteArray(70, 'y'));
    makeFile(docs + u"/later/two.txt"_s, QByteArray(30, 'y'));
    // Two files of 70 and 30 bytes are new, so the count goes from 5 to 7 and the bytes from 1500
    // to 1600; the five files outside the folder must keep their share.
    deepScan(*plan, docs + u"/later"_s);
    expectCountersMatchCatalogue("after the deep scan of one folder");
    EXPECT_EQ(plan->transferManager().pending().count, 7u);
    EXPECT_EQ(plan->transferManager().pending().bytes, 1600u);
}

// --- Verify

TEST_F(TLBackupPlanIntakeTest, AWholeWalkThatLeavesNothingPendingMendsAStaleStoredCount)
{
    // The catalogue says five files are on the destination, the statistics row says none (lost
    // or written before a crash): a whole walk that finds nothing to transfer starts no transfer
    // run, so its own end must bring the count back, or the plan never says it is up to date.
    const QString docs = root(u"Docs"_s);
    // Five small files with nothing on the destination yet, so the first full scan makes all five
    // pending and leaves the stored counters at zero.
    for (int i = 0; i < 5; ++i)
        makeFile(docs + u"/file%1.txt"_s.arg(i), QByteArray(100 * (i + 1), 'x'));
    const TLBackupPlanInfo info = planInfo(u"Docs"_s);
    plan = startIntakePlan(info);
    ASSERT_TRUE(plan);
    fullScan(*plan);
    ASSERT_EQ(plan->transferManager().pending().count, 5u);
    {
        // Marks the rows as after an upload by setting the present flag and clearing all others,
        // pending included. This goes straight to the catalogue, so the plan's counters do not
        // hear of it, which produces the mismatch the test needs.
        TLBackupDBManager &catalogue = *plan->dbManager();
        const quint32 present = Flags::backupFlagsIsPresentAtDestinationMask();
        const TLFSItemList rows =
            catalogue.getFSItemsFromTableHavingBackupFlags(catalogue.filesTable(), Flags::backupFlagsIsPendingMask(), 100);
        ASSERT_EQ(rows.size(), 5u);
        ASSERT_TRUE(catalogue.fsItems(rows, present, ~present, catalogue.filesTable()).ok());
    }
    // The first plan is stopped before a second one opens the same catalogue. Both are made from
    // the same info, and it is the plan's identifier that names the database.
    plan->halt();

    plan = startIntakePlan(TLBackupPlan::createFromStored(storedRecord(info), intakeEnvironment()), false);
    ASSERT_TRUE(plan);
    // The two zeros are the starting point: the statistics know of no stored file although five
    // rows are marked present, and nothing is pending whose transfer could correct them.
    ASSERT_EQ(plan->storedFilesCount(), 0u);
    ASSERT_EQ(plan->transferManager().pending().count, 0u);

    fullScan(*plan);
    EXPECT_EQ(plan->transferManager().pending().count, 0u);
    // The count must now equal the number of rows marked present. Both stored counts are checked,
    // as each has to be brought back.
    EXPECT_EQ(plan->storedFilesCount(), 5u);
    EXPECT_EQ(plan->storedFilesNoVersionCount(), 5u);
    EXPECT_EQ(plan->dbManager()->numberOfFSItemsFromTable(plan->dbManager()->filesTable(),
                                                          Flags::backupFlagsIsPresentAtDestinationMask(), 0)
                  .value(),
              5u)
        << "the walk found every file as catalogued";
}

TEST_F(TLBackupPlanIntakeTest, MissingFilesBecomePendingAndLowerTheStoredCountersNeverBelowZero)
{
    struct Case {
        const char *what;
        int reported; // of three catalogued files of 400 bytes each
        quint32 storedCount;
        quint64 storedBytes;
        quint32 countAfter;
        quint64 bytesAfter;
    };
    // Count and bytes are lowered separately and each stops at zero. Two files of 400 bytes turn 5
    // and 1000 into 3 and 200. Three files against a count of 2 leave 0, while 5000 - 1200 leaves
    // 3800 bytes. One file against 100 bytes leaves 0 bytes but a count of 4 - 1 = 3.
    const std::vector<Case> cases{
        {"both held", 2, 5, 1000, 3, 200},
        {"more files than stored", 3, 2, 5000, 0, 3800},
        {"more bytes than stored", 1, 4, 100, 3, 0},
    };
    // Every row's plan uses the one destination instance: its folder there holds the settings the
    // row before wrote.
    const QString instance = platform::newGuid();
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.what);
        TLBackupPlanInfo info = planInfo(u"Docs"_s);
        QVariantMap device = info.deviceInfo();
        device.insert(u"instanceId"_s, instance);
        info.setDeviceInfo(device);
        std::vector<TLFileItem> catalogued;
        {
            // The database is written under the name the plan will look for, and closed before the
            // plan opens it. The statistics given at opening are what the plan later reports as
            // its stored counters, whether or not they fit the three rows.
            TLBackupDBManager manager;
            TLBackupPlanProperties statistics;
            statistics.setStoredFilesCount(entry.storedCount);
            statistics.setStoredFilesBytes(entry.storedBytes);
            ASSERT_TRUE(manager.open(catalogues + u'/' + info.id() + u".db"_s, statistics, false).ok());
            for (int i = 0; i < 3; ++i) {
                TLFileItem item;
                item.setName(u"stored-%1"_s.arg(i));
                item.setParentId(2);
                // The full mode word in octal: the file type bits of a regular file followed by
                // the permissions 0644.
                item.setPOSIXPermissions(0100644);
                item.setSize(400);
                item.setBackupFlags(Flags::backupFlagsIsPresentAtDestinationMask());
                catalogued.push_back(item);
            }
            ASSERT_TRUE(manager.insertFSItems(catalogued, manager.filesTable()).ok());
            manager.close();
        }
        plan = startIntakePlan(TLBackupPlan::createFromStored(storedRecord(info), intakeEnvironment()), false);
        ASSERT_TRUE(plan);
        // Confirms that the prepared statistics were read, since the expected results are worked
        // out from them.
        ASSERT_EQ(plan->storedFilesCount(), entry.storedCount);
        const TLTransferManager::PendingCounts before = plan->transferManager().pending();

        std::vector<TLFileItem> missing(catalogued.begin(), catalogued.begin() + entry.reported);
        plan->destinationScannerFoundMissingFiles(missing);

        EXPECT_EQ(plan->storedFilesCount(), entry.countAfter);
        EXPECT_EQ(plan->storedFilesSize(), entry.bytesAfter);
        // Compared with the values from before the report and without any lower limit: each
        // reported file adds one and its 400 bytes, even in the rows where a stored counter stops
        // at zero.
        EXPECT_EQ(plan->transferManager().pending().count, before.count + quint32(entry.reported));
        EXPECT_EQ(plan->transferManager().pending().bytes, before.bytes + 400u * quint64(entry.reported));
        TLBackupDBManager &catalogue = *plan->dbManager();
        // The rows must have changed as well as the counters, and only those of the reported
        // files.
        EXPECT_EQ(catalogue.numberOfFSItemsFromTable(catalogue.filesTable(), Flags::backupFlagsIsPendingMask(), 0).value(),
                  quint32(entry.reported));
        plan->halt();
    }
}

// A file the destination scan finds missing leaves the stored counters once. Each case reports one
// catalogued file of 400 bytes, as its row was before the scan (its flags besides "present"), then
// reports it again as the first report left its row, as the next verify's scan finds it while its
// upload has not gone through (say into a destination folder that became a link).
TEST_F(TLBackupPlanIntakeTest, AFileFoundMissingAgainBeforeItsUploadLeavesTheStoredCountersOnce)
{
    const quint32 pending = Flags::backupFlagsIsPendingMask();
    struct Case {
        const char *what;
        quint32 flags;        // of the row before the first report, besides present
        quint32 countAfter;   // stored, of 5 files and 2000 bytes, after both reports
        quint64 bytesAfter;
        quint32 pendingAdded; // to the pending count by both reports
    };
    // What matters is whether the stored counters still include the file. A pending addition has
    // no counted copy, so 5 and 2000 stay. A file that is not pending, or is pending as a
    // replacement or a metadata update, has one, so 5 - 1 = 4 and 2000 - 400 = 1600. Only the
    // first case adds to the pending count, because the others were pending already.
    const std::vector<Case> cases{
        {"stored, not pending", 0, 4, 1600, 1},
        {"pending as an addition: found missing before", pending, 5, 2000, 0},
        {"pending as an addition that failed", pending | Flags::backupFlagsBackupFailedMask(), 5, 2000, 0},
        {"pending as a replacement: its older copy was counted", pending | Flags::backupFlagsReplaceOperationMask(), 4, 1600, 0},
        {"pending as a metadata update", pending | Flags::backupFlagsUpdateMetadataOperationMask(), 4, 1600, 0},
    };
    const QString instance = platform::newGuid();
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.what);
        TLBackupPlanInfo info = planInfo(u"Docs"_s);
        QVariantMap device = info.deviceInfo();
        device.insert(u"instanceId"_s, instance);
        info.setDeviceInfo(device);
        TLFileItem catalogued;
        catalogued.setName(u"stored.txt"_s);
        catalogued.setParentId(2);
        catalogued.setPOSIXPermissions(0100644);
        catalogued.setSize(400);
        catalogued.setBackupFlags(Flags::backupFlagsIsPresentAtDestinationMask() | entry.flags);
        {
            TLBackupDBManager manager;
            TLBackupPlanProperties statistics;
            // The statistics speak of five files although the catalogue gets a single row. That
            // keeps the counters well above zero, so subtracting twice would show as 3 and 1200
            // and not be hidden by the lower limit.
            statistics.setStoredFilesCount(5);
            statistics.setStoredFilesBytes(2000);
            ASSERT_TRUE(manager.open(catalogues + u'/' + info.id() + u".db"_s, statistics, false).ok());
            ASSERT_TRUE(manager.insertFSItems(std::vector<TLFileItem>{catalogued}, manager.filesTable()).ok());
            manager.close();
        }
        plan = startIntakePlan(TLBackupPlan::createFromStored(storedRecord(info), intakeEnvironment()), false);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->storedFilesCount(), 5u);
        const TLTransferManager::PendingCounts before = plan->transferManager().pending();
        TLBackupDBManager &catalogue = *plan->dbManager();
        // The row is read again for each report, because the first report changes its flags and
        // the second has to start from them. In the first case, report one lowers the count from 5
        // to 4 and leaves a pending addition; report two then finds an addition and subtracts
        // nothing.
        for (int report = 0; report < 2; ++report) {
            const TLBackupDBResult<TLFSItemPtr> row =
                catalogue.getFSItemFromTableHavingParentIdAndName(catalogue.filesTable(), 2, u"stored.txt"_s);
            ASSERT_TRUE(row.ok() && row.value());
            // The lookup returns the general item type, while the report takes file items. The
            // cast relies on the row coming from the files table.
            std::vector<TLFileItem> missing{*dynamic_cast<TLFileItem *>(row.value().get())};
            plan->destinationScannerFoundMissingFiles(missing);
        }
        EXPECT_EQ(plan->storedFilesCount(), entry.countAfter);
        EXPECT_EQ(plan->storedFilesSize(), entry.bytesAfter);
        EXPECT_EQ(plan->transferManager().pending().count, before.count + entry.pendingAdded);
        const TLFSItemPtr after = catalogue.getFSItemFromTableHavingParentIdAndName(catalogue.filesTable(), 2, u"stored.txt"_s).value();
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->isPending());
        // A pending row without an operation bit is an addition, so replacement and metadata
        // update must both have been turned into one: there is no longer a copy to replace or
        // update.
        EXPECT_EQ(after->backupOperation(), 0u) << "the file is to be added again";
        plan->halt();
    }
}

// A full scan of a tree whose folders are found as catalogued (and so not staged) still finds each
// kind of change to one file in one of them, and nothing else: content, mode, owner, a Finder
// information attribute alone (no new modification date), removal, a new file, a rename.
TEST_F(TLBackupPlanIntakeTest, AFullScanFindsEachChangeOfOneFileAmongFoldersFoundAsCatalogued)
{
    // One kind of change, made between two full scans. The gone and added lists say how the set of
    // paths changes, and the operation what file3.txt is marked with if it is still there.
    struct Case {
        const char *what;
        std::function<void(const QString &docs)> change;
        QStringList gone, added;      // relative paths
        quint32 operation;            // of sub2/file3.txt afterwards, when it stays
    };
    // The expected flag words: a change of content asks for the file to be replaced, while a
    // change of mode, owner or attribute only updates its metadata. Each includes the pending
    // flag.
    const quint32 pending = Flags::backupFlagsIsPendingMask();
    const quint32 replace = pending | Flags::backupFlagsReplaceOperationMask();
    const quint32 metadata = pending | Flags::backupFlagsUpdateMetadataOperationMask();
    // Returns the encoded name by value. The temporary lives until the end of the full expression,
    // so its constData() may be passed straight to a system call.
    const auto path = [](const QString &docs) { return QFile::encodeName(docs + u"/sub2/file3.txt"_s); };
    const std::vector<Case> cases{
        {"unchanged", [](const QString &) {}, {}, {}, 0},
        {"content",
         [&](const QString &docs) {
             makeFile(docs + u"/sub2/file3.txt"_s, "other data");
             // The date is moved 100 seconds ahead, so that it differs from the catalogued one
             // even if everything happens within one second. The size changes too, from 4 to 10
             // bytes.
             const struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path(docs).constData(), later, 0), 0);
         },
         {}, {}, replace},
        {"mode", [&](const QString &docs) { ASSERT_EQ(::chmod(path(docs).constData(), 0600), 0); }, {}, {}, metadata},
        {"owner", [&](const QString &docs) { ASSERT_EQ(::chown(path(docs).constData(), 4242, 4243), 0); }, {}, {}, metadata},
        {"Finder information only",
         [&](const QString &docs) {
             // Exactly eight bytes are stored, without the terminating zero of the literal.
             // Setting an extended attribute leaves the file's modification time as it was.
             ASSERT_EQ(::setxattr(path(docs).constData(), "user.com.apple.FinderInfo", "TEXTttxt", 8, 0), 0);
         },
         {}, {}, metadata},
        {"removed", [&](const QString &docs) { ASSERT_TRUE(QFile::remove(docs + u"/sub2/file3.txt"_s)); }, {u"sub2/file3.txt"_s}, {},
         0},
        {"added", [&](const QString &docs) { makeFile(docs + u"/sub4/new.txt"_s); }, {}, {u"sub4/new.txt"_s}, 0},
        {"renamed",
         [&](const QString &docs) {
             // A rename is expected as two changes, with the old path gone and the new one added,
             // and not as an operation on the existing row.
             ASSERT_TRUE(QFile::rename(docs + u"/sub2/file3.txt"_s, docs + u"/sub2/file3 renamed.txt"_s));
         },
         {u"sub2/file3.txt"_s}, {u"sub2/file3 renamed.txt"_s}, 0},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const Case &entry = cases[c];
        SCOPED_TRACE(entry.what);
        // Each case gets its own tree and its own plan, so the change made by one cannot show in
        // the scan of the next.
        const QString name = u"Tree%1"_s.arg(c);
        const QString docs = root(name);
        QStringList relative;
        // Six folders of eight files give 48 paths; one change among them leaves 47 others that
        // must come through unmarked.
        for (int folder = 0; folder < 6; ++folder)
            for (int file = 0; file < 8; ++file)
                relative << u"sub%1/file%2.txt"_s.arg(folder).arg(file);
        for (const QString &each : relative)
            makeFile(docs + u'/' + each);
        // Changing the owner to another account needs root. Only this case is passed over, and the
        // others still run.
        if (std::string(entry.what) == "owner" && ::geteuid() != 0)
            continue;
        // The probe is given the folder itself, so it comes after the tree has been made: support
        // for user attributes depends on the file system the folder is on.
        if (std::string(entry.what) == "Finder information only" && !testsupport::XattrFolder::supportsUserAttributes(docs))
            continue;
        plan = startIntakePlan(planInfo(name));
        ASSERT_TRUE(plan);
        fullScan(*plan);
        // As after a backup: nothing pending.
        TLBackupDBManager &catalogue = *plan->dbManager();
        QStringList paths;
        for (const QString &each : relative)
            paths << docs + u'/' + each;
        const TLBackupDBResult<TLFSItemList> rowsOfFiles = catalogue.getFSItemsFromTableHavingPaths(catalogue.filesTable(), paths);
        ASSERT_TRUE(rowsOfFiles.ok());
        // Clears the pending flag on all 48 rows. Without this they would still be pending from
        // the first scan, and the second could not show which file it had marked.
        ASSERT_TRUE(catalogue.fsItems(rowsOfFiles.value(), 0, pending, catalogue.filesTable()).ok());

        entry.change(docs);
        fullScan(*plan);
        expectNothingStaged("after the second full scan");
        const QMap<QString, quint32> after = files();
        QStringList expected = relative;
        for (const QString &gone : entry.gone)
            expected.removeAll(gone);
        expected << entry.added;
        QStringList found;
        for (auto row = after.cbegin(); row != after.cend(); ++row) {
            // Cuts off the root and the slash after it, which gives the relative form used in the
            // case table.
            const QString each = row.key().mid(docs.size() + 1);
            found << each;
            quint32 flags = 0;
            // A new path must be pending with no operation bit, file3.txt must carry the case's
            // operation, and each other file must have neither.
            if (entry.added.contains(each))
                flags = pending;
            else if (each == u"sub2/file3.txt")
                flags = entry.operation;
            // Only the pending and operation bits are compared, so the row's other flags have no
            // influence on the result.
            EXPECT_EQ(row.value() & (pending | Flags::backupFlagsOperationMask()), flags) << qPrintable(each);
        }
        // Both lists are sorted because added paths were appended at the end. As found holds every
        // row of the table, a gone path must have left the files table altogether and not merely
        // be flagged.
        found.sort();
        expected.sort();
        EXPECT_EQ(found, expected);
        plan->halt();
    }
}

// A first full scan enters the files of the folders it has staged into the catalogue as pending
// while the rest is still to be compared, with the transfer counters following. Cut short then,
// it leaves them pending; one of them is uploaded meanwhile. The next full scan finds those
// folders catalogued and ends as one whole scan would: every file and folder catalogued, every
// file pending but the uploaded one, nothing deleted, the counters those of the catalogue.
TEST_F(TLBackupPlanIntakeTest, AFirstFullScanMakesFilesPendingBeforeItsComparisonAndACutShortOneLeavesThemForTheNext)
{
    const QString docs = root(u"Docs"_s);
    QStringList paths;
    // Four folders of 300 files, 1200 in all: more than one batch of 1000, and with the batch
    // boundary inside a folder.
    for (int folder = 0; folder < 4; ++folder)
        for (int file = 0; file < 300; ++file)
            paths << docs + u"/sub%1/file%2.txt"_s.arg(folder).arg(file);
    // The size depends on the length of the path, so the files differ in size: file7.txt gets two
    // bytes less than file123.txt. A byte counter that followed the wrong files could then show.
    for (const QString &path : paths)
        makeFile(path, QByteArray(10 + path.size(), 'x'));
    // No transfer runs: the one file uploaded below is marked so by the test, and the counters
    // are compared with the catalogue once the next full scan has resumed the transfers.
    gate.hold();
    plan = startIntakePlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    TLBackupDBManager &catalogue = *plan->dbManager();
    const quint32 pending = Flags::backupFlagsIsPendingMask();
    const quint32 failed = Flags::backupFlagsBackupFailedMask();
    const auto expectCountersMatchCatalogue = [&](const char *when) {
        const TLTransferManager::PendingCounts counts = plan->transferManager().pending();
        EXPECT_EQ(counts.count, catalogue.numberOfFSItemsFromTable(catalogue.filesTable(), pending, failed).value()) << when;
        EXPECT_EQ(counts.bytes, catalogue.sizeOfFSItemsFromTable(catalogue.filesTable(), pending, failed).value()) << when;
    };

    // The walk hands its files over 1000 at a time: the first three folders and part of the last,
    // which is held until the walk's end. The three become pending.
    plan->deepScanWillBegin(std::nullopt);
    // The first 1000 files fill three folders of 300 and leave 100 in the fourth, so 900 can be
    // entered. Unlike the helpers, this makes no flush afterwards, and the test waits for the 900
    // to appear both in the table and in the counter.
    walk(*plan, docs, false);
    // The counters follow each write once it is committed.
    ASSERT_TRUE(testsupport::spinUntil(
        [this] { return files().size() == 900 && plan->transferManager().pending().count == 900; }, 60000, 50));
    const QMap<QString, quint32> entered = files();
    // The files must be plain additions: pending, with no operation bit and no failed flag.
    for (auto each = entered.cbegin(); each != entered.cend(); ++each)
        EXPECT_EQ(each.value() & (pending | Flags::backupFlagsOperationMask() | failed), pending) << qPrintable(each.key());
    expectCountersMatchCatalogue("while the scan stages");
    EXPECT_EQ(plan->transferManager().pending().count, 900u);

    plan->scanInterrupted(true, true);
    expectNothingStaged("after the cut");
    EXPECT_EQ(files().size(), 900);
    // Taken from the catalogue's own rows, so it is certain to be one of the 900 files already
    // entered.
    const QString uploaded = files().firstKey();
    const TLBackupDBResult<TLFSItemList> row = catalogue.getFSItemsFromTableHavingPaths(catalogue.filesTable(), {uploaded});
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE(catalogue.fsItems(row.value(), 0, pending, catalogue.filesTable()).ok());
    // Clearing the flag in the catalogue does not reach the transfer manager, so its counters are
    // lowered by hand by the same file and its size. Otherwise they would stay one file too high
    // and no longer match the table.
    plan->transferManager().decPendingNotFailed(1, quint64(QFileInfo(uploaded).size()));

    fullScan(*plan);
    expectNothingStaged("after the next full scan");
    // A map hands out its keys in ascending order, so the list of all 1200 paths is sorted before
    // the two are compared.
    const QMap<QString, quint32> after = files();
    EXPECT_EQ(after.keys(), [&] {
        QStringList sorted = paths;
        sorted.sort();
        return sorted;
    }());
    // The uploaded file must come out with none of these flags: the second scan finds it unchanged
    // and must not make it pending again. The other 1199 are pending additions, whether the first
    // scan or the second entered them.
    for (auto each = after.cbegin(); each != after.cend(); ++each)
        EXPECT_EQ(each.value() & (pending | Flags::backupFlagsOperationMask() | failed), each.key() == uploaded ? 0u : pending)
            << qPrintable(each.key());
    const QMap<QString, quint32> cataloguedFolders = folders();
    for (int folder = 0; folder < 4; ++folder) {
        const QString path = docs + u"/sub%1"_s.arg(folder);
        ASSERT_TRUE(cataloguedFolders.contains(path)) << qPrintable(path);
        // The fourth folder was only partly handed over when the first scan was cut, and must be
        // catalogued as not empty like the other three.
        EXPECT_FALSE(isEmptyFolder(cataloguedFolders.value(path)));
    }
    EXPECT_TRUE(rows(catalogue.deletedFilesTable()).isEmpty());
    expectCountersMatchCatalogue("after the next full scan");
    // 1200 files less the uploaded one. The 899 still pending from the first scan must not be
    // counted twice when the second one adds the remaining 300.
    EXPECT_EQ(plan->transferManager().pending().count, 1199u);
}
