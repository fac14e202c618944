/*
 * Runs backup plans on a bench and checks what they do and what they tell clients, from the first
 * start to the deletion of the catalogue. A test gets its plan as a client would add it, or from a
 * stored record whose catalogue was written beforehand. The plan's scan and transfer threads
 * really run, so results that come from them are polled for with spinUntil, while results read
 * straight after a call must be there when it returns. Two gates make the order of threads
 * certain: gate holds the transfer thread, scanGate the scan thread. Notifications end up in sent,
 * which tests clear before the step they measure.
 */
#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/TLFileItem.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/NotificationCenter.h"
#include "testsupport/FileHelpers.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using plantestbench::kPropertiesSelector;

namespace {

// Counts the "Paused" and "Resumed" a plan posts.
class PauseAnnouncements {
public:
    // Registered with the plan as sender, so that two plans in one test do not mix their counts.
    // Create it before the step under test: an announcement posted earlier is not counted.
    explicit PauseAnnouncements(const TLBackupPlan *plan)
    {
        auto &center = platform::NotificationCenter::defaultCenter();
        center.addObserver(this, QString(kTLBackupPlanPausedNotification), plan,
                           [this](const platform::Notification &) { ++paused; });
        center.addObserver(this, QString(kTLBackupPlanResumedNotification), plan,
                           [this](const platform::Notification &) { ++resumed; });
    }
    // The callbacks capture this object, so they have to be gone before its counters are.
    ~PauseAnnouncements() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    // The center knows the observer by its address; a copy would have counters that no callback
    // ever raises.
    PauseAnnouncements(const PauseAnnouncements &) = delete;
    PauseAnnouncements &operator=(const PauseAnnouncements &) = delete;

    // The transfer thread may post the announcement while the test thread polls the counter, hence
    // atomics.
    std::atomic<int> paused{0};
    std::atomic<int> resumed{0};
};

// A row for the files table. Each file counts 1000 bytes, which the byte totals expected further
// down rely on; flags of 0 make it a stored file, pendingMask() one that waits for a transfer.
TLFileItem catalogueFile(const QString &name, quint32 flags)
{
    TLFileItem item;
    item.setName(name);
    item.setParentId(2);
    item.setBackupFlags(flags);
    // The file type bits belong to the mode: 0100000 for a regular file plus 0644 for the
    // permissions. The folder rows below use 040000 in the same way.
    item.setPOSIXPermissions(0100644);
    item.setSize(1000);
    return item;
}

// Folders carry an id of their own besides the parent's, so the caller has to pass a different one
// for each row it inserts.
TLDirectoryItem catalogueFolder(const QString &name, quint64 folderId, quint32 flags)
{
    TLDirectoryItem item;
    item.setName(name);
    item.setParentId(2);
    item.setDirectoryId(folderId);
    item.setBackupFlags(flags);
    item.setPOSIXPermissions(040755);
    return item;
}

// The same mask marks rows as pending when they are written and selects them when they are
// counted, so both sides of a test agree on what pending means.
quint32 pendingMask()
{
    return TLFSAttributesUtils::backupFlagsIsPendingMask();
}

// Adds stored plans to the bench, which by itself offers new ones. The catalogue has to be
// complete and closed before the plan that reads it is made, and startStoredPlan keeps that order.
class TLBackupPlanTest : public plantestbench::PlanBench {
protected:
    void SetUp() override
    {
        PlanBench::SetUp();
        // writeCatalogue opens a database in this folder before any plan has run, so the folder
        // must be there already.
        ASSERT_TRUE(QDir().mkpath(catalogues));
    }

    // A catalogue as an earlier run of the plan left it: its statistics say `stored` files are
    // on the destination, and `pending` files wait for a transfer.
    void writeCatalogue(const QString &planId, quint32 stored, int pending)
    {
        TLBackupDBManager manager;
        TLBackupPlanProperties statistics;
        // These statistics do not depend on the rows inserted below. With stored = 5 the catalogue
        // reports 5 files and 5000 bytes but holds a single stored row, so a plan that reports 5
        // took the number from the statistics and did not count rows.
        statistics.setStoredFilesCount(stored);
        statistics.setStoredFilesBytes(quint64(stored) * 1000);
        // The file is named after the plan's id, which is how the plan made later finds it.
        ASSERT_TRUE(manager.open(catalogues + u'/' + planId + u".db"_s, statistics, false).ok());
        std::vector<TLFileItem> files;
        for (int i = 0; i < pending; ++i)
            files.push_back(catalogueFile(u"pending-%1"_s.arg(i), pendingMask()));
        // One row without the pending flag is always present, so a count of pending files that
        // took in every row would be one too high.
        files.push_back(catalogueFile(u"stored"_s, 0));
        ASSERT_TRUE(manager.insertFSItems(files, manager.filesTable()).ok());
        // Closed here so that the plan opens a finished database and not one still in use by this
        // manager.
        manager.close();
    }

    // A plan of the master database, its catalogue written first, started with its destination
    // connected; its transfer thread runs (and is held there while the gate holds).
    std::shared_ptr<TLBackupPlan> startStoredPlan(const TLBackupPlanInfo &info, quint32 stored = 5, int pending = 0)
    {
        // Must come first: the plan derives its starting state from the catalogue it finds.
        writeCatalogue(info.id(), stored, pending);
        auto plan = makeStoredPlan(storedRecord(info));
        // ASSERT_TRUE returns without a value and cannot be used in a function that returns one. A
        // failure is recorded here, and callers check the pointer themselves with ASSERT_TRUE.
        EXPECT_TRUE(plan);
        if (!plan)
            return plan;
        EXPECT_TRUE(plan->storePersistentInfo());
        // Stored plans are started with false, new plans in this file with true.
        EXPECT_TRUE(plan->start(false));
        // Connection and transfer thread come up independently, so both are waited for; a test
        // that went on after only one of them could meet a plan that is half started. The error
        // bits are printed because they usually tell why a wait ran out.
        EXPECT_TRUE(testsupport::spinUntil([&] {
            return plan->properties().connected() && plan->transferManager().state() == TLTransferManagerRunning;
        })) << "errors " << plan->properties().backupPlanErrors();
        return plan;
    }
};

} // namespace

// --- Pause and resume

TEST_F(TLBackupPlanTest, ADestinationThatAsksForAPauseStartsThePlanPausedByRequest)
{
    TLBackupPlanInfo info = planInfo(u"Docs"_s);
    QVariantMap device = info.deviceInfo();
    // The preference sits one level down, in the userInfo map inside the device info.
    device.insert(u"userInfo"_s, QVariantMap{{u"userPausePreference"_s, true}});
    info.setDeviceInfo(device);
    auto plan = makePlan(info);
    ASSERT_TRUE(plan);
    // The plan is made and started in separate steps so that the observer is in place before
    // start(), which itself announces the pause.
    PauseAnnouncements announced(plan.get());
    ASSERT_TRUE(plan->storePersistentInfo());
    ASSERT_TRUE(plan->start(true));

    // Read without waiting: the pause is complete when start() returns.
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Paused);
    EXPECT_TRUE(plan->pausedByRequst());
    EXPECT_TRUE(plan->properties().individuallyPaused());
    EXPECT_EQ(announced.paused, 1);
    EXPECT_TRUE(plan->transferManager().isPaused());
    // The mark is also part of the record the plan is stored as, and not only of the running
    // object.
    EXPECT_TRUE(plan->storedRecord().pausedByRequst());

    // The argument tells who asks: false for a resume of all plans, true for a request aimed at
    // this one. Only the latter may lift a pause made by request.
    plan->resume(false);
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Paused) << "a global resume leaves a plan paused by request";
    EXPECT_EQ(announced.resumed, 0);

    plan->resume(true);
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Running);
    EXPECT_FALSE(plan->pausedByRequst());
    EXPECT_FALSE(plan->transferManager().isPaused());
    EXPECT_EQ(announced.resumed, 1);
    EXPECT_EQ(announced.paused, 1);
}

// Walks one plan through both orders: a pause by request followed by global calls, and a global
// pause followed by a request. The mark, once set, is cleared only by resume(true), whichever
// pause came first.
TEST_F(TLBackupPlanTest, APauseByRequestOutlastsAGlobalResumeAndASecondPauseOnlyMarksIt)
{
    auto plan = startNewPlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    PauseAnnouncements announced(plan.get());

    // Transfers wait for the first full scan, so the pause takes at once.
    plan->pause(true);
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Paused);
    EXPECT_TRUE(plan->pausedByRequst());
    EXPECT_EQ(announced.paused, 1);

    // Neither of the next two global calls changes anything: the resume is refused because of the
    // mark, and the pause finds the plan paused already and announces nothing. The count of 2
    // awaited further down depends on that.
    plan->resume(false);
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Paused);
    plan->pause(false);
    EXPECT_TRUE(plan->pausedByRequst()) << "a global pause does not clear the mark";

    plan->resume(true);
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Running);
    EXPECT_EQ(announced.resumed, 1);

    // A global pause (the transfer thread now runs and takes it), then a pause by request of
    // the paused plan: only the mark changes.
    plan->pause(false);
    // The transfer thread sets the state, then announces it: wait for the announcement.
    ASSERT_TRUE(testsupport::spinUntil([&] { return announced.paused == 2; }));
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Paused);
    // A global pause leaves the mark unset, which is what makes the request that follows
    // observable.
    EXPECT_FALSE(plan->pausedByRequst());
    plan->pause(true);
    EXPECT_TRUE(plan->pausedByRequst());
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Paused);
    // One announcement for the first request and one for the global pause; setting the mark on a
    // paused plan adds none.
    EXPECT_EQ(announced.paused, 2);
    // A mark added after the pause protects it just as one set together with it.
    plan->resume(false);
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Paused);
}

// Keeps the plan in the Pausing state for as long as the test needs by holding the transfer
// thread, then lets it go and sees the pause complete.
TEST_F(TLBackupPlanTest, APauseCompletesOnlyWhenTheTransferThreadHasPaused)
{
    // Held before the plan starts, so that the thread cannot slip past the gate.
    gate.hold();
    auto plan = startStoredPlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    // A running transfer thread is not yet a held one. Without this wait the pause could complete
    // at once and Pausing would never be seen.
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate.holding(); }));
    PauseAnnouncements announced(plan.get());

    plan->pause(false);
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Pausing);
    EXPECT_FALSE(plan->transferManager().isPaused());

    // A pause asked for again while pausing only marks the plan.
    plan->pause(true);
    EXPECT_TRUE(plan->pausedByRequst());
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Pausing);

    // The scan thread paused, the transfer thread has not: still pausing.
    plan->scanPaused();
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Pausing);
    EXPECT_EQ(announced.paused, 0);
    // The catalogue has no pending files, yet clients are told WorkPending: a plan that is pausing
    // is not reported as up to date.
    EXPECT_EQ(plan->properties().backupState(), TLBackupPlan::WorkPending);

    gate.release();
    // The transfer thread sets the state, then announces it: wait for the announcement.
    ASSERT_TRUE(testsupport::spinUntil([&] { return announced.paused == 1; }));
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Paused);
    EXPECT_TRUE(plan->transferManager().isPaused());

    // Has to be true: the second pause marked the plan as paused by request, and a global resume
    // would leave it so.
    plan->resume(true);
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Running);
    EXPECT_FALSE(plan->transferManager().isPaused());
    EXPECT_EQ(announced.resumed, 1);
}

// --- What clients are told

TEST_F(TLBackupPlanTest, TheReportedBackupStateFollowsPauseStoredFilesAndPendingWork)
{
    // Two plans are needed because the reported state depends on whether anything is stored: this
    // one has no stored files, the other has 7 according to its catalogue's statistics.
    auto fresh = startNewPlan(planInfo(u"Fresh"_s));
    auto stored = startStoredPlan(planInfo(u"Stored"_s), 7, 0);
    ASSERT_TRUE(fresh && stored);
    ASSERT_EQ(fresh->storedFilesCount(), 0u);
    ASSERT_EQ(stored->storedFilesCount(), 7u);
    // The rows below are meant for plans that have not begun a full scan, so the scan state is
    // pinned down before the table is run.
    ASSERT_EQ(stored->scanState(), TLBackupPlan::NoFullScan);

    // The states are written as plain numbers, and the row names say what they stand for. The
    // columns from pause to failedCount are put into the plan, reported is what clients must read
    // back.
    struct Row {
        const char *name;
        bool storedFiles;
        quint32 pause;
        quint32 backup;
        quint32 pendingCount;
        quint32 failedCount;
        quint32 reported;
    };
    const Row rows[] = {
        {"up to date", true, 0, 2, 0, 0, 2},
        {"nothing stored yet is never up to date", false, 0, 2, 0, 0, 0},
        {"pausing", true, 1, 2, 0, 0, 0},
        {"paused while transferring", true, 2, 1, 0, 0, 0},
        {"up to date with pending files transfers", true, 0, 2, 3, 0, 1},
        {"up to date with failed files transfers", true, 0, 2, 0, 2, 1},
        {"transferring", true, 0, 1, 4, 0, 1},
        {"transferring before anything is stored", false, 0, 1, 4, 0, 1},
        {"work pending", true, 0, 0, 3, 0, 0},
    };
    // The states are set directly instead of being brought about. For "up to date with failed
    // files transfers" the plan is set to 2 with 0 pending and 2 failed files; clients must read
    // 1, and a pending count of 0 + 2 = 2.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TLBackupPlan &plan = row.storedFiles ? *stored : *fresh;
        plan.setPauseState(row.pause);
        plan.setBackupState(row.backup);
        TLTransferManager::PendingCounts pending;
        pending.count = row.pendingCount;
        // The byte totals are not compared below; 10 for each file merely keeps them in step with
        // the counts.
        pending.bytes = row.pendingCount * 10;
        pending.failedCount = row.failedCount;
        pending.failedBytes = row.failedCount * 10;
        plan.transferManager().setPending(pending);
        // One snapshot serves all three checks, so they describe the same moment.
        const TLBackupPlanProperties properties = plan.properties();
        EXPECT_EQ(properties.backupState(), row.reported);
        EXPECT_EQ(properties.pauseState(), row.pause);
        // Clients get no separate view of failed files in this count: they are added to the
        // pending ones, since they still have to be transferred.
        EXPECT_EQ(properties.transferInfo()->pendingFilesCount().toUInt(), row.pendingCount + row.failedCount);
    }
}

// The only difference between the two plans is the pending rows, so the difference in state must
// come from them.
TEST_F(TLBackupPlanTest, AStoredPlanStartsFromWhatItsCatalogueHolds)
{
    const TLBackupPlanInfo withWork = planInfo(u"Work"_s);
    const TLBackupPlanInfo done = planInfo(u"Done"_s);
    auto pending = startStoredPlan(withWork, 5, 3);
    auto upToDate = startStoredPlan(done, 5, 0);
    ASSERT_TRUE(pending && upToDate);

    EXPECT_EQ(pending->backupState(), TLBackupPlan::WorkPending);
    EXPECT_EQ(pending->properties().backupState(), TLBackupPlan::WorkPending);
    // Pending figures come from the rows: 3 files of 1000 bytes give 3000. The stored figure of 5
    // comes from the statistics, as only one stored row exists.
    EXPECT_EQ(pending->properties().pendingFilesCount(), 3u);
    EXPECT_EQ(pending->properties().pendingFilesBytes(), 3000u);
    EXPECT_EQ(pending->storedFilesCount(), 5u);

    EXPECT_EQ(upToDate->backupState(), TLBackupPlan::UpToDate);
    EXPECT_EQ(upToDate->properties().backupState(), TLBackupPlan::UpToDate);
    EXPECT_EQ(upToDate->properties().storedFilesCount(), 5u);
}

// Tells marking apart from sending: sendProperties(false) leaves a mark for the next tick, however
// often it is called, while sendProperties(true) sends before it returns.
TEST_F(TLBackupPlanTest, SeveralChangesWithinOnePropertiesTickAreSentOnce)
{
    // The plan's first full scan waits in scanGate until the test ends: the scan thread, at the
    // lowest priority, may begin it seconds late on a busy machine, and its changes would be sent
    // among the test's own.
    auto plan = makePlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    // Set between making and starting the plan, because the scan thread may take its first work as
    // soon as it runs.
    plan->fsScanner().setWorkTaken([this](TLFSScanner::WorkKind, const QStringList &) { scanGate.enter(); });
    ASSERT_TRUE(plan->storePersistentInfo());
    ASSERT_TRUE(plan->start(true));
    ASSERT_TRUE(testsupport::spinUntil([&] { return plan->properties().connected(); }));
    // Waits until the scan thread is really parked in the gate. The limit is generous because of
    // the thread's low priority.
    ASSERT_TRUE(scanGate.awaitEntered(1, std::chrono::seconds(60)));
    // Whatever the start still had to say goes out first.
    testsupport::spinUntil([] { return false; }, 1200);
    // The condition above never holds, so that call is simply a pause long enough for a tick to
    // pass. Clearing the log before it would let leftovers of the start into the counts below.
    sent.clear();

    for (int i = 0; i < 5; ++i)
        plan->sendProperties(false);
    EXPECT_EQ(sent.count(kPropertiesSelector), 0) << "marked, not sent";
    // The next tick sends them once; the tick after it finds nothing to send.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent.count(kPropertiesSelector) >= 1; }));
    testsupport::spinUntil([] { return false; }, 1200);
    // Five marks gave one message, and the further wait shows that the mark was cleared by
    // sending.
    EXPECT_EQ(sent.count(kPropertiesSelector), 1);

    plan->sendProperties(true);
    EXPECT_EQ(sent.count(kPropertiesSelector), 2) << "sent at once when asked";
    // The message names its plan in param1 and is addressed to the plan's user only.
    const auto last = sent.withSelector(kPropertiesSelector).back();
    EXPECT_EQ(last.userInfo.value(u"param1"_s).toString(), plan->id());
    EXPECT_EQ(last.audience, TLNotificationAudience::user(plan->uid()));
}

// --- Passwords

TEST_F(TLBackupPlanTest, ASecurePlanWithoutAPasswordWaitsForIt)
{
    // The device is marked secure but no password is set on the info, so the plan can start and
    // yet has no key.
    TLBackupPlanInfo info = planInfo(u"Vault"_s);
    QVariantMap device = info.deviceInfo();
    device.insert(u"isSecure"_s, true);
    info.setDeviceInfo(device);
    auto plan = startNewPlan(info);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->device()->isSecure());

    // Tested as a bit because other errors, such as a missing source folder, may be set at the
    // same time.
    EXPECT_TRUE(plan->properties().backupPlanErrors() & TLBackupPlanErrorPasswordNotLoaded);
    EXPECT_TRUE(plan->hashedPassword().isEmpty());
    EXPECT_FALSE(plan->allowTransfers(true));
    EXPECT_FALSE(plan->allowTransfers(false));
    EXPECT_TRUE(plan->storedRecord().hashedPassword().isEmpty());
    // A password that is not there is signalled by an exception and not by an empty result.
    EXPECT_ANY_THROW(TLPasswordUtils::fetchBackupPlanPassword(plan->id()));
}

// Follows three different values: the password itself goes to the keychain, the key derived from
// it stays with the running plan, and the stored record gets only a verifier against which the key
// can be checked.
TEST_F(TLBackupPlanTest, ASecurePlansPasswordGoesToTheKeychainAndOnlyItsVerifierIsStored)
{
    const QByteArray password = "correct horse battery";
    TLBackupPlanInfo info = planInfo(u"Vault"_s);
    QVariantMap device = info.deviceInfo();
    device.insert(u"isSecure"_s, true);
    info.setDeviceInfo(device);
    info.setPassword(password);
    auto plan = startNewPlan(info);
    ASSERT_TRUE(plan);

    EXPECT_EQ(plan->properties().backupPlanErrors() & TLBackupPlanErrorPasswordNotLoaded, 0u);
    const QByteArray key = plan->hashedPassword();
    EXPECT_EQ(key.size(), TLPasswordUtils::kKeyLength);
    EXPECT_EQ(TLPasswordUtils::fetchBackupPlanPassword(plan->id()), password);

    const QByteArray verifier = plan->storedRecord().hashedPassword();
    EXPECT_FALSE(verifier.isEmpty());
    EXPECT_NE(verifier, password);
    // Storing the key would be as bad as storing the password, so the verifier must differ from
    // both.
    EXPECT_NE(verifier, key);
    EXPECT_FALSE(verifier.contains(password));
    EXPECT_TRUE(TLPasswordUtils::verifyKey(key, verifier));

    // The settings file on the destination knows the verifier, never the password.
    ASSERT_TRUE(plan->storePersistentInfo());
    const QByteArray settingsFile = testsupport::fileContents(
        planFolder(u"Vault"_s) + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName());
    EXPECT_FALSE(settingsFile.contains(password));
    EXPECT_FALSE(settingsFile.contains(key));

    // Stopping removes the password from the keychain and also clears the key held by the plan
    // object, which still exists here.
    plan->stop();
    EXPECT_ANY_THROW(TLPasswordUtils::fetchBackupPlanPassword(plan->id())) << "the keychain item goes with the plan";
    EXPECT_TRUE(plan->hashedPassword().isEmpty());
}

// Credentials can sit in the device map as well as in the plan's password field. Both must be gone
// from what clients get, and the device ones also from the persistent settings, without losing the
// rest of the map.
TEST_F(TLBackupPlanTest, ClientsSeeTheDestinationWithoutItsCredentials)
{
    TLBackupPlanInfo info = planInfo(u"Docs"_s);
    QVariantMap device = info.deviceInfo();
    device.insert(u"password"_s, u"ftp secret"_s);
    device.insert(u"flickrToken"_s, u"token secret"_s);
    info.setDeviceInfo(device);
    info.setPassword("plan secret");
    auto plan = startNewPlan(info);
    ASSERT_TRUE(plan);

    const TLBackupPlanInfo seen = plan->info();
    EXPECT_FALSE(seen.deviceInfo().contains(u"password"_s));
    EXPECT_FALSE(seen.deviceInfo().contains(u"flickrToken"_s));
    EXPECT_TRUE(seen.password().isEmpty());
    // An ordinary entry has to survive, otherwise an emptied map would pass the checks above.
    EXPECT_EQ(seen.deviceInfo().value(u"instanceId"_s), device.value(u"instanceId"_s));
    const TLPersistentBackupPlanInfo settings = plan->persistentInfo();
    EXPECT_FALSE(settings.deviceInfo().contains(u"password"_s));
    EXPECT_FALSE(settings.deviceInfo().contains(u"flickrToken"_s));
}

// --- Changes

TEST_F(TLBackupPlanTest, ChangingTheSelectionDropsPendingWorkAndScansTheNewRoots)
{
    // The hook fills the list on the scan thread while the test reads it, so each access takes
    // this mutex.
    std::mutex scannedMutex;
    QList<QStringList> fullScans;
    // The scan thread records the work it takes; from the second full scan on it then waits in
    // scanGate until the test ends, so that no walk changes the rows this test counts after the
    // first one.
    TLBackupPlanInfo info = planInfo(u"Docs"_s);
    auto plan = makePlan(info);
    ASSERT_TRUE(plan);
    plan->fsScanner().setWorkTaken([&](TLFSScanner::WorkKind kind, const QStringList &roots) {
        {
            // The lock ends with this block, before the gate is entered. A thread that waited in
            // the gate with the mutex held would block scans() for good.
            std::lock_guard lock(scannedMutex);
            if (kind == TLFSScanner::WorkKind::Full)
                fullScans << roots;
            // The first full scan passes, as the list then has one entry. Once a second one is
            // recorded, any work taken waits in the gate, whatever its kind.
            if (fullScans.size() < 2)
                return;
        }
        scanGate.enter();
    });
    ASSERT_TRUE(plan->storePersistentInfo());
    ASSERT_TRUE(plan->start(true));
    // Returns a copy made under the lock, so callers can look at it while the scan thread goes on
    // recording.
    const auto scans = [&] {
        std::lock_guard lock(scannedMutex);
        return fullScans;
    };
    // The hook is called when work is taken, so this only shows that the scan has begun; its end
    // is awaited separately below.
    ASSERT_TRUE(testsupport::spinUntil([&] { return scans().size() == 1; }));
    EXPECT_EQ(scans().constFirst(), QStringList{sources + u"/Docs"_s});
    // The first full scan ends before the test writes rows of its own.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !plan->needsFullScan(); }));

    TLBackupDBManager &catalogue = *plan->dbManager();
    // One pending and one stored row of each kind: the counts after each change show which of them
    // were dropped.
    const std::vector<TLFileItem> files = {catalogueFile(u"new"_s, pendingMask()), catalogueFile(u"kept"_s, 0)};
    const std::vector<TLDirectoryItem> folders = {catalogueFolder(u"newFolder"_s, 10, pendingMask()),
                                                  catalogueFolder(u"keptFolder"_s, 11, 0)};
    ASSERT_TRUE(catalogue.insertFSItems(files, catalogue.filesTable()).ok());
    ASSERT_TRUE(catalogue.insertFSItems(folders, catalogue.directoriesTable()).ok());
    const auto rows = [&](const TLFSItemTable &table, quint32 flags) {
        return catalogue.numberOfFSItemsFromTable(table, flags, 0).value();
    };
    // What the first full scan left pending (the folders above the source root, stored empty).
    const quint32 scannedPendingFolders = rows(catalogue.directoriesTable(), pendingMask()) - 1;

    // The destination's settings only: the work stays, and the destination's instance too.
    TLBackupPlanInfo settingsOnly = info;
    QVariantMap device = info.deviceInfo();
    // A foreign instance id is offered on purpose, together with a setting that may change. The
    // plan must take numberOfVersions and keep the id it had.
    device.insert(u"instanceId"_s, platform::newGuid());
    device.insert(u"numberOfVersions"_s, 3);
    settingsOnly.setDeviceInfo(device);
    // False goes with a change of settings, true with the new selection further down; only the
    // latter may drop pending rows.
    plan->modify(settingsOnly, false);
    EXPECT_EQ(rows(catalogue.filesTable(), pendingMask()), 1u);
    EXPECT_EQ(rows(catalogue.directoriesTable(), pendingMask()), 1u + scannedPendingFolders);
    EXPECT_EQ(plan->deviceInfo().value(u"numberOfVersions"_s), QVariant(3));
    EXPECT_EQ(plan->deviceInfo().value(u"instanceId"_s), info.deviceInfo().value(u"instanceId"_s));
    EXPECT_EQ(scans().size(), 1);

    // A new selection: pending rows go, stored ones stay, and the new roots are scanned whole.
    TLBackupPlanInfo newSelection = info;
    auto filter = std::make_shared<TLDirectoryFilter>(sources + u"/Music"_s);
    filter->setIsInclusion(true);
    newSelection.setInclusionFilters({filter});
    // Set by hand so that the WorkPending read after modify() is known to be its doing and not a
    // leftover.
    plan->setBackupState(TLBackupPlan::UpToDate);
    plan->modify(newSelection, true);
    EXPECT_EQ(rows(catalogue.filesTable(), pendingMask()), 0u);
    // The folders the first scan left pending go as well, not just the row this test added.
    EXPECT_EQ(rows(catalogue.directoriesTable(), pendingMask()), 0u);
    EXPECT_EQ(rows(catalogue.filesTable(), 0), 1u);
    EXPECT_EQ(rows(catalogue.directoriesTable(), 0), 1u);
    // Stays true for certain, because the second full scan is held in scanGate and cannot finish.
    EXPECT_TRUE(plan->needsFullScan());
    EXPECT_EQ(plan->backupState(), TLBackupPlan::WorkPending);
    EXPECT_EQ(plan->rootDirectories(), QStringList{sources + u"/Music"_s});
    ASSERT_TRUE(testsupport::spinUntil([&] { return scans().size() == 2; }));
    EXPECT_EQ(scans().constLast(), QStringList{sources + u"/Music"_s});
}

// --- The destination

TEST_F(TLBackupPlanTest, ANewPlanWhoseDestinationIsAwayConnectsWhenItsVolumeAppears)
{
    // Taken away before the plan exists, so that no connection can have happened.
    unmountVolume();
    // Its source folder is there: the errors read are the destination's.
    ASSERT_TRUE(QDir().mkpath(sources + u"/Docs"_s));
    const TLBackupPlanInfo info = planInfo(u"Docs"_s);
    // Its settings are written as a client adds it, while the volume is known to be away.
    auto plan = startNewPlan(info);
    ASSERT_TRUE(plan);
    // Lets queued events run, so that a connection made by mistake would show in the checks that
    // follow.
    runEvents();

    EXPECT_TRUE(plan->isNewPlanNeverConnected());
    EXPECT_FALSE(plan->properties().connected());
    EXPECT_FALSE(plan->allowTransfers(false));
    // Even a check asked for explicitly must not report an absent volume while the plan has never
    // been connected.
    plan->deviceConnection().checkConnection();
    EXPECT_EQ(plan->properties().backupPlanErrors(), 0u) << "nothing is checked before the first connection";

    mountVolume();
    ASSERT_TRUE(testsupport::spinUntil([&] { return plan->properties().connected(); }));
    EXPECT_FALSE(plan->isNewPlanNeverConnected());
    EXPECT_EQ(plan->properties().backupPlanErrors(), 0u);
    EXPECT_TRUE(QFileInfo::exists(planFolder(u"Docs"_s) + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName()))
        << "the first connection makes the plan's folder and settings";
}

// Two levels of pausing are kept apart here: the transfer manager stops while the destination is
// away, but the plan's own pause state stays Running, so nobody has to resume it afterwards.
TEST_F(TLBackupPlanTest, UnpluggingTheDestinationPausesTransfersAndPluggingItBackResumesThem)
{
    auto plan = startStoredPlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    ASSERT_FALSE(plan->transferManager().isPaused());
    // Drops what the start sent, so that the count below shows the loss of the connection.
    sent.clear();

    unmountVolume();
    // The connection state and the pause of the transfers change at different moments, so each
    // gets its own wait, here and after mounting.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !plan->properties().connected(); }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return plan->transferManager().isPaused(); }));
    EXPECT_FALSE(plan->allowTransfers(false));
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Running) << "the plan itself is not paused";
    EXPECT_GE(sent.count(kPropertiesSelector), 1);

    mountVolume();
    ASSERT_TRUE(testsupport::spinUntil([&] { return plan->properties().connected(); }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !plan->transferManager().isPaused(); }));
    EXPECT_TRUE(plan->allowTransfers(true));
}

// A connected device is not enough for transfers: the destination counts as connected only when
// its longest path length is known as well.
TEST_F(TLBackupPlanTest, TransfersSeeTheDestinationOnlyOnceItsLongestPathIsMeasured)
{
    auto plan = startStoredPlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    ASSERT_TRUE(testsupport::spinUntil([&] { return plan->properties().connected(); }));
    EXPECT_TRUE(plan->transferDestination().isConnected);

    // As when a daemon starts again over a plan with pending work: the device is connected but
    // the plan has not handled the connection yet.
    plan->device()->setMaxFilePathLength(0);
    ASSERT_TRUE(plan->device()->isConnected());
    EXPECT_FALSE(plan->transferDestination().isConnected);
}

// A missing source folder is the plan's error, not the destination's: it is reported, the
// device stays connected and transfers go on; its coming back, or going again, is sent at once.
TEST_F(TLBackupPlanTest, AMissingSourceFolderIsReportedUntilItIsBack)
{
    auto plan = startStoredPlan(planInfo(u"Docs"_s)); // sources/Docs is not there
    ASSERT_TRUE(plan);
    // Compared as a whole value, not as a bit: no other error may be present.
    EXPECT_EQ(plan->properties().backupPlanErrors(), quint32(TLBackupPlanErrorSourceFolderMissing));
    EXPECT_EQ(plan->deviceConnection().errors(), 0u);
    EXPECT_TRUE(plan->properties().connected());
    EXPECT_TRUE(plan->allowTransfers(true));

    // Whether properties with these errors were sent since the log was cleared. The change may be
    // the scan thread's, which finds the root first and sends once its lock is let go, while the
    // watcher's call finds the change made: the notification is then the scan thread's to send.
    const auto sentWithErrors = [this](quint32 errors) {
        return testsupport::spinUntil([&] {
            // Each message carries the plan's properties as a map in param2; they are rebuilt from
            // it so that the error bits of that very message are compared.
            for (const auto &heard : sent.withSelector(kPropertiesSelector))
                if (TLBackupPlanProperties(heard.userInfo.value(u"param2"_s).toMap()).backupPlanErrors() == errors)
                    return true;
            return false;
        });
    };
    // The watcher's changed folder checks the root (the scan thread may check it first).
    sent.clear();
    ASSERT_TRUE(QDir().mkpath(sources + u"/Docs"_s));
    // The path given is the parent, whose contents changed, and not the source folder itself. The
    // errors are up to date when the call returns; only the message may come later.
    plan->detectedChangesAtPath(sources);
    EXPECT_EQ(plan->properties().backupPlanErrors(), 0u);
    EXPECT_TRUE(sentWithErrors(0));

    sent.clear();
    ASSERT_TRUE(QDir().rmdir(sources + u"/Docs"_s));
    plan->detectedChangesAtPath(sources);
    EXPECT_EQ(plan->properties().backupPlanErrors(), quint32(TLBackupPlanErrorSourceFolderMissing));
    EXPECT_TRUE(sentWithErrors(TLBackupPlanErrorSourceFolderMissing));
    EXPECT_TRUE(plan->allowTransfers(true));
}

// Unlike a missing source folder, a missing plan folder on the destination stops transfers until
// it is back under its own name.
TEST_F(TLBackupPlanTest, ARenamedPlanFolderIsReportedUntilItIsBack)
{
    // Without the source folder its own error bit would stay set, and the final check for no
    // errors at all could not hold.
    ASSERT_TRUE(QDir().mkpath(sources + u"/Docs"_s));
    auto plan = startStoredPlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    const QString folder = planFolder(u"Docs"_s);
    ASSERT_TRUE(QDir().rename(folder, folder + u"-renamed"_s));
    // Immediate brings the errors up to date before the call returns, so they are read without
    // polling.
    plan->deviceConnection().updateErrors(TLDeviceConnection::ErrorUpdate::Immediate);
    EXPECT_EQ(plan->properties().backupPlanErrors() & TLBackupPlanErrorBackupFolderMoved, TLBackupPlanErrorBackupFolderMoved);
    EXPECT_FALSE(plan->allowTransfers(false));

    ASSERT_TRUE(QDir().rename(folder + u"-renamed"_s, folder));
    plan->deviceConnection().updateErrors(TLDeviceConnection::ErrorUpdate::Immediate);
    EXPECT_EQ(plan->properties().backupPlanErrors(), 0u);
    EXPECT_TRUE(plan->allowTransfers(true));
}

// --- Stopping

TEST_F(TLBackupPlanTest, AStoppedPlanWhoseTransferThreadIsHeldDeletesItsCatalogueWhenTheThreadEnds)
{
    gate.hold();
    auto plan = startStoredPlan(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate.holding(); }));
    // Read now, because the plan object is let go before the file is looked at for the last time.
    const QString catalogue = plan->databasePath();
    ASSERT_TRUE(QFile::exists(catalogue));

    plan->stop(); // returns once the wait bound passed
    EXPECT_TRUE(plan->isStopped());
    // Observes the plan without keeping it alive: after the reset, only owners other than this
    // test can do that.
    const std::weak_ptr<TLBackupPlan> weak = plan;
    plan.reset();
    EXPECT_FALSE(weak.expired()) << "the held thread keeps the plan";
    EXPECT_TRUE(QFile::exists(catalogue)) << "not deleted under a running thread";

    gate.release();
    // Released, the thread ends and gives up its hold on the plan, and the catalogue is deleted.
    // Both happen on the other thread's time, so they are awaited together.
    EXPECT_TRUE(testsupport::spinUntil([&] { return weak.expired() && !QFile::exists(catalogue); }));
    // SQLite keeps these side files next to a database in write-ahead mode; they must go with it.
    EXPECT_FALSE(QFile::exists(catalogue + u"-wal"_s));
    EXPECT_FALSE(QFile::exists(catalogue + u"-shm"_s));
}

// --- Identity

TEST_F(TLBackupPlanTest, BadIdentifiersAndNamesMakeNoPlan)
{
    // The first three rows have a bad id, the others a bad name. An id becomes a file name: "../x"
    // would put its database one level above the catalogue folder. A name becomes a path on the
    // destination, so absolute paths, empty parts and ".." are refused.
    struct Row {
        QString id;
        QString name;
    };
    const Row rows[] = {
        {u"../x"_s, u"Docs"_s}, {QString(), u"Docs"_s},     {u"a/b"_s, u"Docs"_s},
        {platform::newGuid(), u"/abs"_s}, {platform::newGuid(), u"a//b"_s}, {platform::newGuid(), u"a/../b"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.id + u" / "_s + row.name));
        TLBackupPlanInfo info = planInfo(u"Docs"_s);
        info.setId(row.id);
        info.setName(row.name);
        QString reason;
        EXPECT_EQ(TLBackupPlan::create(info, environment(), &reason), nullptr);
        EXPECT_FALSE(reason.isEmpty());
        // A stored record goes through the same checks as a new plan. The reason is cleared first,
        // so that the text left by create() cannot pass for this call's own.
        TLStoredBackupPlan record = storedRecord(info);
        reason.clear();
        EXPECT_EQ(TLBackupPlan::createFromStored(record, environment(), &reason), nullptr);
        EXPECT_FALSE(reason.isEmpty());
    }
    // A refused plan must leave nothing behind, neither a catalogue nor a folder on the
    // destination.
    EXPECT_TRUE(testsupport::folderEntries(catalogues).isEmpty());
    EXPECT_TRUE(testsupport::folderEntries(destination).isEmpty());
    EXPECT_TRUE(testsupport::folderEntries(tempDir()).contains(u"Internal"_s));
    EXPECT_FALSE(QFileInfo::exists(tempDir() + u"/x"_s));
}

// Links stand where the plan will make its database. Opening or deleting the database through them
// would change the file they point to, so the plan has to replace the links themselves.
TEST_F(TLBackupPlanTest, ALinkPlantedAtTheCatalogueIsRemovedAndItsTargetKept)
{
    const QString target = writeFile(u"precious"_s, "not a catalogue");
    // The id is fixed in the info before a plan exists, which lets the test work out the
    // catalogue's path in advance.
    const TLBackupPlanInfo info = planInfo(u"Docs"_s);
    const QString catalogue = catalogues + u'/' + info.id() + u".db"_s;
    ASSERT_TRUE(QFile::link(target, catalogue));
    ASSERT_TRUE(QFile::link(target, catalogue + u"-wal"_s));

    auto plan = startNewPlan(info);
    ASSERT_TRUE(plan);
    // lstat looks at the entry itself. A stat that followed the link would find a regular file too
    // and prove nothing.
    EXPECT_TRUE(S_ISREG(testsupport::lstatOf(catalogue).st_mode));
    EXPECT_EQ(testsupport::fileContents(target), QByteArray("not a catalogue"));

    plan->stop();
    plan.reset();
    // Stopping deletes the catalogue, possibly a little later, so it is awaited; the target must
    // be intact after that step as well.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !QFileInfo::exists(catalogue); }));
    EXPECT_EQ(testsupport::fileContents(target), QByteArray("not a catalogue"));
}
