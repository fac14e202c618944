// A plan's scans end to end, through its own scan thread: a walk paused, stopped, cut short by a
// verify or missing a folder that vanished under it never takes catalogued files as deleted, and
// the work that was cut short runs again.

#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "daemon/backup/scanning/TLFSScanner.h"
#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/backup/transfers/TLTransferOperationFactory.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/Logger.h"
#include "testsupport/CaptureLogSink.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Leaves every file pending: its operation fails without retry, so the catalogue rows the
// scenarios compare change only by scanning (and by the failure marks, which they leave aside).
class ScenarioHeldTransferOperation final : public TLTransferOperation {
public:
    explicit ScenarioHeldTransferOperation(const TLTransferRequest &request)
        : TLTransferOperation(request)
    {
    }

protected:
    TLTransferOperationState perform() override
    {
        setErrorInfo(TLErrorInfo::errorInfoWithPath(path(), QStringLiteral("Held by the scan scenario")));
        return TLTransferStateFailedNoRetry;
    }
};

class ScenarioHeldTransferFactory final : public TLTransferOperationFactory {
public:
    TLTransferOperationPtr makeOperation(const TLTransferRequest &request) override
    {
        return std::make_shared<ScenarioHeldTransferOperation>(request);
    }
};

using ScenarioFlags = TLFSAttributesUtils;

// Holds the thread that logs a record containing the armed text until released: the scan thread
// logs each name that is not valid UTF-8 while it lists the folder holding it, so a walk can be
// held in the middle of its listing.
class ScenarioWalkHold final : public platform::LogSink {
public:
    void arm(const QString &fragment)
    {
        std::lock_guard lock(_mutex);
        _fragment = fragment;
        _released = false;
    }
    void release() { _released = true; }
    bool holding() const { return _inside.load(); }

    void write(const platform::LogRecord &record) override
    {
        {
            std::lock_guard lock(_mutex);
            if (_fragment.isEmpty() || !record.text.contains(_fragment))
                return;
            _fragment.clear();
        }
        _inside = true;
        while (!_released.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        _inside = false;
    }

private:
    std::mutex _mutex;
    QString _fragment; // guarded by _mutex
    std::atomic<bool> _released{true};
    std::atomic<bool> _inside{false};
};

class TLBackupPlanScanScenarioTest : public plantestbench::PlanBench {
protected:
    void SetUp() override
    {
        PlanBench::SetUp();
        ASSERT_TRUE(QDir().mkpath(catalogues));
        mapping = ownDirectoryMapping();
        docs = sources + u"/Docs"_s;
        makeScenarioFile(docs + u"/top1.txt"_s);
        makeScenarioFile(docs + u"/top2.txt"_s);
        for (int i = 0; i < 10; ++i)
            makeScenarioFile(docs + u"/letters/letter%1.txt"_s.arg(i));
        for (int i = 0; i < 5; ++i)
            makeScenarioFile(docs + u"/letters/old/old%1.txt"_s.arg(i));
        for (int i = 0; i < 10; ++i)
            makeScenarioFile(docs + u"/pictures/picture%1.bin"_s.arg(i), QByteArray(100 + i, 'p'));
        for (int i = 0; i < 3; ++i)
            makeScenarioFile(docs + u"/notes/note%1.txt"_s.arg(i));
        ASSERT_TRUE(QDir().mkpath(docs + u"/empty"_s));
        // Its name holds the walk of the root in the middle of the root's listing.
        makeUnreadableName(docs);
        platform::Logger::instance().addSink(hold);
    }

    void TearDown() override
    {
        hold->release();
        platform::Logger::instance().removeSink(hold);
        if (plan)
            plan->halt();
        plan.reset();
        PlanBench::TearDown();
        mapping.reset();
    }

    static void makeScenarioFile(const QString &path, const QByteArray &contents = "data")
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // A file in folder whose name is not valid UTF-8: the scanners skip and log it.
    static void makeUnreadableName(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder) + QByteArray("/odd\xff\xfe.bin");
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    // The text the scanners log for the unreadable name in folder.
    static QString unreadableNameLog(const QString &folder) { return u"is not valid UTF-8 in "_s + folder + u":"_s; }

    // Every catalogued file of the plan's tree, by path, from the first full scan on.
    QStringList treeFiles() const
    {
        QStringList paths{docs + u"/top1.txt"_s, docs + u"/top2.txt"_s};
        for (int i = 0; i < 10; ++i)
            paths << docs + u"/letters/letter%1.txt"_s.arg(i);
        for (int i = 0; i < 5; ++i)
            paths << docs + u"/letters/old/old%1.txt"_s.arg(i);
        for (int i = 0; i < 10; ++i)
            paths << docs + u"/pictures/picture%1.bin"_s.arg(i);
        for (int i = 0; i < 3; ++i)
            paths << docs + u"/notes/note%1.txt"_s.arg(i);
        return paths + extraTree;
    }

    // The plan on sources/Docs, started new as the registry starts it; its scan thread runs and
    // its first full scan has catalogued the tree. The initial upload is taken as done, so that
    // the plan allows deep and shallow scans.
    void startScenarioPlan()
    {
        TLBackupPlan::Environment environment = PlanBench::environment();
        environment.directoryMapping = mapping.get();
        environment.globalSettings = &settings;
        environment.scanDiffLimit = 3;
        environment.bulkStagingRows = 1; // every deep walk stages into unindexed tables
        plan = track(TLBackupPlan::create(planInfo(u"Docs"_s), environment));
        ASSERT_TRUE(plan);
        static ScenarioHeldTransferFactory heldTransfers;
        plan->transferManager().setOperationFactory(heldTransfers);
        plan->fsScanner().setWorkTaken([this](TLFSScanner::WorkKind kind, const QStringList &work) {
            std::unique_lock lock(takenMutex);
            taken.push_back({kind, work});
            takenChanged.notify_all();
            takenGate.wait(lock, [this] { return !holdNextTake || takenHeld; });
            if (holdNextTake) {
                holdNextTake = false;
                takenHeld = false;
            }
        });
        plan->fsScanner().setIdleStep([this] {
            ++idleSteps;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        ASSERT_TRUE(master->storeBackupPlans({plan->storedRecord()}));
        ASSERT_TRUE(plan->storePersistentInfo());
        ASSERT_TRUE(plan->start(true));
        ASSERT_TRUE(testsupport::spinUntil([this] { return !plan->needsFullScan() && plan->scanState() == 0; }, 60000));
        plan->transferManager().setInitialUploadHasCompleted(true);
        waitUntilIdle();
        initial = files();
        for (const QString &path : treeFiles())
            ASSERT_TRUE(initial.contains(path)) << path.toStdString();
    }

    // The scan thread found nothing to do in two turns running, with every list empty.
    void waitUntilIdle()
    {
        const auto listsEmpty = [this] {
            return plan->fsScanner().fullList().isEmpty() && plan->fsScanner().deepList().isEmpty()
                && plan->fsScanner().shallowList().isEmpty();
        };
        int seen = -1;
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                if (!listsEmpty()) {
                    seen = -1;
                    return false;
                }
                if (seen < 0)
                    seen = idleSteps.load();
                return idleSteps.load() >= seen + 2 && listsEmpty();
            },
            60000));
    }

    int takesOf(TLFSScanner::WorkKind kind, const QString &folder) const
    {
        std::lock_guard lock(takenMutex);
        int count = 0;
        for (const auto &[takenKind, work] : taken)
            if (takenKind == kind && work == QStringList{folder})
                ++count;
        return count;
    }

    // Every row of a table, by full path, with its flag word.
    QMap<QString, quint32> scenarioRows(const TLFSItemTable &table) const
    {
        return plantestbench::catalogueRowsByPath(*plan, *mapping, table);
    }
    QMap<QString, quint32> files() const { return scenarioRows(plan->dbManager()->filesTable()); }

    static bool pendingRemoval(quint32 flags)
    {
        return ScenarioFlags::backupFlagsIsPending(flags)
            && ScenarioFlags::backupFlagsBackupOperation(flags) << 4 == ScenarioFlags::backupFlagsRemoveOperationMask();
    }

    // Every file of the tree is still catalogued as the first full scan left it, nothing of it is
    // deleted or pending removal, and the staging tables are empty.
    void expectTreeKept(const char *when)
    {
        waitUntilIdle();
        const QMap<QString, quint32> now = files();
        const QMap<QString, quint32> deleted = scenarioRows(plan->dbManager()->deletedFilesTable());
        for (const QString &path : treeFiles()) {
            ASSERT_TRUE(now.contains(path)) << when << ": " << path.toStdString();
            EXPECT_FALSE(deleted.contains(path)) << when << ": " << path.toStdString();
            EXPECT_FALSE(pendingRemoval(now.value(path))) << when << ": " << path.toStdString();
            EXPECT_FALSE(ScenarioFlags::backupFlagsIsDeleted(now.value(path))) << when << ": " << path.toStdString();
            constexpr quint32 failureMarks =
                ScenarioFlags::backupFlagsBackupFailedMask() | ScenarioFlags::backupFlagsBackupFailedNoRetryMask();
            if (initial.contains(path)) {
                EXPECT_EQ(now.value(path) & ~failureMarks, initial.value(path) & ~failureMarks)
                    << when << ": " << path.toStdString();
            }
        }
        TLBackupDBManager *catalogue = plan->dbManager();
        EXPECT_TRUE(scenarioRows(catalogue->auxFilesTable()).isEmpty()) << when;
        EXPECT_TRUE(scenarioRows(catalogue->auxDirectoriesTable()).isEmpty()) << when;
        // A deep walk stages into unindexed tables; whichever way it ended, they are indexed again.
        catalogue::storage::Database raw;
        ASSERT_TRUE(raw.open(QDir(catalogues).filePath(plan->id() + u".db"_s)).ok()) << when;
        for (const QString &table : {u"AuxFiles"_s, u"AuxDirectories"_s}) {
            const auto indexes = raw.indexNames(table);
            ASSERT_TRUE(indexes.ok()) << when;
            EXPECT_EQ(indexes.value().size(), 4) << when << ": " << table.toStdString();
        }
    }

    // Arms the hold on the unreadable name in folder and waits until the scan thread sits in it.
    void holdWalkIn(const QString &folder, const std::function<void()> &schedule)
    {
        hold->arm(unreadableNameLog(folder));
        schedule();
        ASSERT_TRUE(testsupport::spinUntil([this] { return hold->holding(); }, 60000));
    }

    std::unique_ptr<TLDirectoryMapping> mapping;
    std::shared_ptr<TLBackupPlan> plan;
    std::shared_ptr<ScenarioWalkHold> hold = std::make_shared<ScenarioWalkHold>();
    QString docs;
    QStringList extraTree;
    QMap<QString, quint32> initial;
    std::atomic<int> idleSteps{0};

    mutable std::mutex takenMutex;
    std::condition_variable takenChanged;
    std::condition_variable takenGate;
    bool holdNextTake = false; // guarded by takenMutex
    bool takenHeld = false;    // guarded by takenMutex; set to let the held take go
    std::vector<std::pair<TLFSScanner::WorkKind, QStringList>> taken; // guarded by takenMutex
};

} // namespace

TEST_F(TLBackupPlanScanScenarioTest, ADeepScanPausedMidWalkTakesTheFilesAddedMeanwhileAndDeletesNothing)
{
    ASSERT_NO_FATAL_FAILURE(startScenarioPlan());
    // The resume is checked to be answered by the scan thread, which runs at the lowest priority:
    // on a busy machine it takes longer than the bench's 300 ms to get there.
    plan->fsScanner().setWaitLimit(std::chrono::minutes(1));

    ASSERT_NO_FATAL_FAILURE(holdWalkIn(docs, [&] { EXPECT_TRUE(plan->fsScanner().scheduleDeepScan(docs)); }));
    // The walk has listed part of the root and none of its folders yet.
    EXPECT_TRUE(plan->fsScanner().pause(false));
    hold->release();
    ASSERT_TRUE(testsupport::spinUntil([&] { return plan->fsScanner().state() == TLFSScanner::State::Paused; }, 30000));

    const QStringList added{docs + u"/notes/added0.txt"_s, docs + u"/notes/added1.txt"_s, docs + u"/letters/old/added2.txt"_s};
    for (const QString &path : added)
        makeScenarioFile(path, "new");
    plan->fsScanner().detectedChangesAtPath(docs + u"/notes"_s);
    plan->fsScanner().detectedChangesAtPath(docs + u"/letters/old"_s);
    EXPECT_TRUE(plan->fsScanner().resume());

    extraTree = added;
    ASSERT_NO_FATAL_FAILURE(expectTreeKept("after the paused deep scan"));
    const QMap<QString, quint32> now = files();
    for (const QString &path : added) {
        EXPECT_TRUE(ScenarioFlags::backupFlagsIsPending(now.value(path))) << path.toStdString();
        EXPECT_EQ(ScenarioFlags::backupFlagsBackupOperation(now.value(path)), ScenarioFlags::backupFlagsAddOperationMask() >> 4)
            << path.toStdString();
    }
    EXPECT_EQ(takesOf(TLFSScanner::WorkKind::Deep, docs), 1);
}

TEST_F(TLBackupPlanScanScenarioTest, ADeepScanStoppedMidWalkDeletesNothingAndRunsAgainToItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(startScenarioPlan());

    ASSERT_NO_FATAL_FAILURE(holdWalkIn(docs, [&] { EXPECT_TRUE(plan->fsScanner().scheduleDeepScan(docs)); }));
    {
        std::lock_guard lock(takenMutex);
        holdNextTake = true;
    }
    plan->fsScanner().abortScan();
    hold->release();
    // The stopped walk goes back to its list and is taken again.
    {
        std::unique_lock lock(takenMutex);
        ASSERT_TRUE(takenChanged.wait_for(lock, std::chrono::seconds(60), [&] {
            int count = 0;
            for (const auto &[kind, work] : taken)
                count += kind == TLFSScanner::WorkKind::Deep && work == QStringList{docs};
            return count == 2;
        }));
    }
    // Nothing of the stopped walk was compared or left staged.
    {
        const QMap<QString, quint32> now = files();
        for (const QString &path : treeFiles())
            EXPECT_EQ(now.value(path), initial.value(path)) << path.toStdString();
        EXPECT_TRUE(scenarioRows(plan->dbManager()->auxFilesTable()).isEmpty());
        EXPECT_TRUE(scenarioRows(plan->dbManager()->deletedFilesTable()).isEmpty());
    }
    // A shallow scan of the root waits behind the deep scan run again.
    plan->fsScanner().detectedChangesAtPath(docs);
    {
        std::lock_guard lock(takenMutex);
        takenHeld = true;
    }
    takenGate.notify_all();

    ASSERT_NO_FATAL_FAILURE(expectTreeKept("after the stopped deep scan and a shallow scan"));
    EXPECT_EQ(takesOf(TLFSScanner::WorkKind::Deep, docs), 2);
    EXPECT_EQ(takesOf(TLFSScanner::WorkKind::Shallow, docs), 1);
    EXPECT_TRUE(scenarioRows(plan->dbManager()->deletedFilesTable()).isEmpty());
}

TEST_F(TLBackupPlanScanScenarioTest, AVerifyStoppingAShallowScanMidFolderDeletesNothingAndCompletes)
{
    const QString bulk = docs + u"/bulk"_s;
    for (int i = 0; i < 3000; ++i) {
        const QString path = bulk + u"/item%1.txt"_s.arg(i, 4, 10, QChar(u'0'));
        makeScenarioFile(path, "b");
        extraTree << path;
    }
    makeUnreadableName(bulk);
    ASSERT_NO_FATAL_FAILURE(startScenarioPlan());

    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    ASSERT_NO_FATAL_FAILURE(holdWalkIn(bulk, [&] { plan->fsScanner().detectedChangesAtPath(bulk); }));
    // The verify logs as it schedules its full scan: it runs beside the held scan thread, which
    // holds the log, and the walk is let go once the verify has stopped it and scheduled its scan.
    std::thread verifying([&] { plan->verify(); });
    EXPECT_TRUE(testsupport::spinUntil([&] { return !plan->fsScanner().fullList().isEmpty(); }, 30000));
    EXPECT_TRUE(plan->verifyInProgress());
    hold->release();
    verifying.join();

    ASSERT_TRUE(testsupport::spinUntil([&] { return !plan->verifyInProgress(); }, 60000));
    ASSERT_NO_FATAL_FAILURE(expectTreeKept("after the verify"));
    EXPECT_TRUE(log.contains(u"Verify for backup plan \"Docs\" is complete. All changes had been detected by the file watcher"_s));
    EXPECT_FALSE(log.contains(u"Found changes not detected by the file watcher"_s));
    // The stopped shallow scan is not run again: the verify's full scan covered it.
    EXPECT_EQ(takesOf(TLFSScanner::WorkKind::Shallow, bulk), 1);
    EXPECT_EQ(takesOf(TLFSScanner::WorkKind::Full, docs), 2);
}

TEST_F(TLBackupPlanScanScenarioTest, AFolderVanishingMidWalkKeepsItsCatalogueAndIsSeenUnchangedOnceBack)
{
    ASSERT_NO_FATAL_FAILURE(startScenarioPlan());
    const QString letters = docs + u"/letters"_s;
    const QString away = sources + u"/letters-away"_s;

    ASSERT_NO_FATAL_FAILURE(holdWalkIn(docs, [&] { EXPECT_TRUE(plan->fsScanner().scheduleDeepScan(docs)); }));
    // Listed by the root, gone before the walk enters it.
    EXPECT_TRUE(QDir().rename(letters, away));
    hold->release();
    ASSERT_NO_FATAL_FAILURE(expectTreeKept("after the walk that missed a folder"));
    EXPECT_EQ(takesOf(TLFSScanner::WorkKind::Deep, docs), 1);

    ASSERT_TRUE(QDir().rename(away, letters));
    EXPECT_TRUE(plan->fsScanner().scheduleDeepScan(docs));
    ASSERT_NO_FATAL_FAILURE(expectTreeKept("after the folder came back"));
    EXPECT_EQ(takesOf(TLFSScanner::WorkKind::Deep, docs), 2);
}
