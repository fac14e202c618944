/*
 * Drives a TLPlanRegistry through adding, removing, pausing and resuming plans and reporting free
 * space, then checks plan states, rows in the master database and the notifications collected in
 * `sent`. Plans run real threads, so two gates make the timing predictable: scanGate holds a new
 * plan's first scan, and heldGate holds a transfer thread inside a step, which keeps a pause
 * pending. Each test first calls initializationDone(), because a new registry starts as
 * Initializing. Results that depend on another thread are awaited with spinUntil, while those due
 * before the call returns are checked directly.
 */
#include "daemon/backup/registry/TLPlanRegistry.h"

#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/destinations/TLDevicesFactory.h"

#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;
using plantestbench::kAddSelector;
using plantestbench::kFreeSpaceSelector;
using plantestbench::kPausedSelector;
using plantestbench::kRemoveSelector;
using plantestbench::kResumedSelector;

namespace {

// Adds a registry to the bench and two ways to fill it: addPlan for a new plan that the registry
// has to store itself, and addHeldPlan for one already in the master database whose transfer
// thread is stuck in a step.
class TLPlanRegistryTest : public plantestbench::PlanBench {
protected:
    void SetUp() override
    {
        // The bench comes first because the registry is built from its proxy and master database.
        PlanBench::SetUp();
        registry = std::make_unique<TLPlanRegistry>(proxy, master.get());
    }

    void TearDown() override
    {
        // Both gates are opened before the plans are halted; otherwise haltAll() would meet
        // threads that are still held and cannot take the stop.
        scanGate.open();
        heldGate.release();
        if (registry)
            registry->haltAll();
        // The registry was given a plain pointer to the master database, so it goes before the
        // bench tears down.
        registry.reset();
        PlanBench::TearDown();
    }

    // A plan a client adds, registered and started; null when the registry refused it. Its scan
    // thread holds its first full scan until the test ends, so the plan stays a new plan whose
    // transfers wait for that scan (these tests are about the registry, not about scanning).
    std::shared_ptr<TLBackupPlan> addPlan(const TLBackupPlanInfo &info)
    {
        auto plan = makePlan(info);
        EXPECT_TRUE(plan);
        if (plan) {
            // A removed plan's thread is let go so that the plan can end.
            const TLBackupPlan *raw = plan.get();
            // Set before registration, which starts the plan, so that the first scan cannot slip
            // past the gate. The callback lives in the plan's own scanner and therefore captures a
            // raw pointer: a shared one would make the plan keep itself alive.
            plan->fsScanner().setWorkTaken(
                [this, raw](TLFSScanner::WorkKind, const QStringList &) { scanGate.enter([raw] { return raw->isStopped(); }); });
        }
        // `true` marks a plan that is new to the registry; addHeldPlan passes `false` for one
        // whose record is already stored.
        if (!plan || !registry->registerBackupPlan(plan, true))
            return nullptr;
        return plan;
    }
    std::shared_ptr<TLBackupPlan> addPlan(const QString &name) { return addPlan(planInfo(name)); }

    // A plan of the master database whose transfer thread runs and is held in heldGate.
    std::shared_ptr<TLBackupPlan> addHeldPlan(const QString &name)
    {
        // The gate is closed before the plan exists, so its transfer thread cannot get through
        // before the test is ready.
        heldGate.hold();
        const TLBackupPlanInfo info = planInfo(name);
        auto plan = makeStoredPlan(storedRecord(info), &heldGate);
        EXPECT_TRUE(plan);
        if (!plan)
            return plan;
        EXPECT_TRUE(plan->storePersistentInfo());
        EXPECT_TRUE(registry->registerBackupPlan(plan, false));
        // Waits until the thread is really inside the gate. Without this a test could pause the
        // plan before its step began, and the pause would not stay pending.
        EXPECT_TRUE(testsupport::spinUntil([&] { return heldGate.holding(); }));
        return plan;
    }

    // The identifiers of the master database's plan rows, read as they are stored.
    QStringList storedIds() const
    {
        // Opens the database file on a connection of its own, so the result is what was stored and
        // not what the manager holds in memory.
        catalogue::storage::Database database;
        EXPECT_TRUE(database.open(master->path()).ok());
        QStringList ids;
        const auto read = database.queryEach(u"SELECT ID FROM BackupPlans"_s, {}, [&](const catalogue::storage::ResultRow &row) {
            ids << row.value(0).toString();
            return true;
        });
        EXPECT_TRUE(read.ok());
        // Row order is not specified by the query, so both sides of a comparison are sorted.
        ids.sort();
        return ids;
    }

    // Whether the add notification of the plan said YES, for each one sent about it.
    QList<bool> addAnswers(const QString &planId) const
    {
        // An empty list means that nothing was sent about the plan; a single false means that it
        // was refused once.
        QList<bool> answers;
        for (const auto &notification : sent.withSelector(kAddSelector))
            if (notification.userInfo.value(u"param1"_s).toString() == planId)
                answers << notification.userInfo.value(u"param2"_s).toBool();
        return answers;
    }

    // Declared before the registry and so destroyed after it, which keeps the gate valid for plans
    // the registry still holds.
    plantestbench::WorkStepGate heldGate;
    std::unique_ptr<TLPlanRegistry> registry;
};

} // namespace

// --- Global pause and resume

TEST_F(TLPlanRegistryTest, AGlobalPauseDoesNotWaitForAPlanPausedByRequestAndItsResumeLeavesItPaused)
{
    registry->initializationDone();
    auto byRequest = addPlan(u"Docs"_s);
    auto other = addPlan(u"Music"_s);
    ASSERT_TRUE(byRequest && other);
    // Only this plan gets the mark of a pause by request; the other one is paused by the global
    // call alone.
    registry->pause(byRequest->id());
    ASSERT_EQ(byRequest->pauseState(), TLBackupPlan::Paused);

    registry->pause();
    // A paused plan would never answer again: the pause completes only because it is not asked.
    EXPECT_TRUE(testsupport::spinUntil([&] { return sent.count(kPausedSelector) == 1; }));
    EXPECT_EQ(registry->state(), TLPlanRegistry::Paused);
    EXPECT_EQ(other->pauseState(), TLBackupPlan::Paused);

    registry->resume();
    EXPECT_TRUE(testsupport::spinUntil([&] { return sent.count(kResumedSelector) == 1; }));
    EXPECT_EQ(registry->state(), TLPlanRegistry::Running);
    EXPECT_EQ(other->pauseState(), TLBackupPlan::Running);
    // The global resume passes over the marked plan: the registry is Running while this plan stays
    // Paused.
    EXPECT_EQ(byRequest->pauseState(), TLBackupPlan::Paused);
    EXPECT_TRUE(byRequest->pausedByRequst());
    EXPECT_TRUE(registry->isPaused(byRequest->id()));
}

TEST_F(TLPlanRegistryTest, ResumingOnePlanDuringAGlobalPauseOnlyClearsItsMark)
{
    registry->initializationDone();
    auto plan = addPlan(u"Docs"_s);
    ASSERT_TRUE(plan);
    // The plan now has two reasons to be paused, its own mark and the global pause that follows.
    // The steps below take them away one at a time.
    registry->pause(plan->id());
    registry->pause();
    ASSERT_EQ(registry->state(), TLPlanRegistry::Paused);

    registry->resume(plan->id());
    EXPECT_FALSE(plan->pausedByRequst());
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Paused) << "paused with the others until the global resume";

    registry->resume();
    EXPECT_TRUE(testsupport::spinUntil([&] { return registry->state() == TLPlanRegistry::Running; }));
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Running);
}

TEST_F(TLPlanRegistryTest, RemovingThePlanAPauseWaitsForCompletesThePause)
{
    registry->initializationDone();
    auto quick = addPlan(u"Docs"_s);
    auto held = addHeldPlan(u"Music"_s);
    ASSERT_TRUE(quick && held);

    registry->pause();
    // The quick plan has no transfer step under way and is Paused by the time the call returns.
    // The held one stays Pausing, which keeps the whole registry at Pausing and holds back the
    // notification.
    EXPECT_EQ(quick->pauseState(), TLBackupPlan::Paused);
    EXPECT_EQ(held->pauseState(), TLBackupPlan::Pausing) << "its transfer thread has not taken the pause";
    EXPECT_EQ(registry->state(), TLPlanRegistry::Pausing);
    EXPECT_EQ(sent.count(kPausedSelector), 0);

    // Removes the last plan the pause was waiting for. The removal itself has to complete the
    // pause, since no answer will come from that plan any more; state and notification are checked
    // without waiting.
    registry->unregisterBackupPlan(held->id());
    EXPECT_EQ(registry->state(), TLPlanRegistry::Paused);
    EXPECT_EQ(sent.count(kPausedSelector), 1);

    registry->resume();
    EXPECT_EQ(registry->state(), TLPlanRegistry::Running);
    EXPECT_EQ(sent.count(kResumedSelector), 1);
}

TEST_F(TLPlanRegistryTest, APlanAddedDuringAGlobalPauseStartsPausedAndResumesWithTheOthers)
{
    registry->initializationDone();
    auto first = addPlan(u"Docs"_s);
    ASSERT_TRUE(first);
    registry->pause();
    ASSERT_EQ(registry->state(), TLPlanRegistry::Paused);

    // addPlan registers and starts the plan as usual, yet it has to come out Paused. It carries no
    // mark of its own, so the global resume below takes it along.
    auto added = addPlan(u"Music"_s);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->pauseState(), TLBackupPlan::Paused);
    EXPECT_FALSE(added->pausedByRequst());
    EXPECT_TRUE(added->transferManager().isPaused());

    registry->resume();
    EXPECT_TRUE(testsupport::spinUntil([&] { return registry->state() == TLPlanRegistry::Running; }));
    EXPECT_EQ(added->pauseState(), TLBackupPlan::Running);
    EXPECT_EQ(first->pauseState(), TLBackupPlan::Running);
}

TEST_F(TLPlanRegistryTest, APauseAndResumeWithoutPlansCompleteAtOnceAndAnEarlyPauseIsKept)
{
    registry->initializationDone();
    // With no plans there is nobody to wait for, so the state reaches Paused, and the notification
    // is sent, within the call.
    registry->pause();
    EXPECT_EQ(registry->state(), TLPlanRegistry::Paused);
    EXPECT_EQ(sent.count(kPausedSelector), 1);
    registry->resume();
    EXPECT_EQ(registry->state(), TLPlanRegistry::Running);
    EXPECT_EQ(sent.count(kResumedSelector), 1);

    // A pause that arrives during start-up.
    TLPlanRegistry starting(proxy, master.get());
    // A second registry on the same proxy and database, used because the fixture's own has already
    // left the Initializing state.
    ASSERT_EQ(starting.state(), TLPlanRegistry::Initializing);
    EXPECT_FALSE(starting.isInitializationDone());
    starting.pause();
    EXPECT_EQ(starting.state(), TLPlanRegistry::Paused);
    starting.initializationDone();
    EXPECT_EQ(starting.state(), TLPlanRegistry::Paused) << "the pause is kept";
    starting.resume();
    EXPECT_EQ(starting.state(), TLPlanRegistry::Running);
}

// --- Identity

TEST_F(TLPlanRegistryTest, APlanOnARegisteredPlansIdentifierOrDestinationInstanceIsRefused)
{
    registry->initializationDone();
    const TLBackupPlanInfo registered = planInfo(u"Docs"_s);
    ASSERT_TRUE(addPlan(registered));
    const QStringList rowsBefore = storedIds();
    ASSERT_EQ(rowsBefore, QStringList{registered.id()});

    // Each candidate clashes in one point only: the first shares the identifier but has its own
    // destination instance, the second has its own identifier but shares the instance. So each
    // refusal rests on one rule.
    TLBackupPlanInfo sameId = planInfo(u"Music"_s);
    sameId.setId(registered.id());
    TLBackupPlanInfo sameInstance = planInfo(u"Photos"_s);
    QVariantMap device = sameInstance.deviceInfo();
    device.insert(u"instanceId"_s, registered.deviceInfo().value(u"instanceId"_s));
    sameInstance.setDeviceInfo(device);

    for (const TLBackupPlanInfo &refused : {sameId, sameInstance}) {
        SCOPED_TRACE(qPrintable(refused.name()));
        // Needed for the plan with the shared identifier: the notification about the registered
        // plan's own add would otherwise be counted among its answers.
        sent.clear();
        EXPECT_EQ(addPlan(refused), nullptr);
        EXPECT_EQ(addAnswers(refused.id()), QList<bool>{false});
        // Unchanged rows show that a refused plan leaves nothing behind in the master database.
        EXPECT_EQ(storedIds(), rowsBefore);
        EXPECT_FALSE(QFileInfo::exists(planFolder(refused.name()))) << "nothing written on its destination";
    }
    // Checked for this plan only, because the catalogue named after the shared identifier belongs
    // to the registered plan.
    EXPECT_FALSE(QFileInfo::exists(catalogues + u'/' + sameInstance.id() + u".db"_s));
    EXPECT_EQ(registry->backupPlans().size(), 1);
    // Still "Docs" and not "Music": the refused plan did not take the place of the one holding the
    // identifier.
    EXPECT_EQ(registry->backupPlanForId(registered.id())->name(), u"Docs"_s);
}

TEST_F(TLPlanRegistryTest, UnregisteringAnswersYesAndTheMasterDatabaseForgetsThePlan)
{
    registry->initializationDone();
    auto kept = addPlan(u"Docs"_s);
    auto removed = addPlan(u"Music"_s);
    ASSERT_TRUE(kept && removed);
    QStringList both{kept->id(), removed->id()};
    both.sort();
    ASSERT_EQ(storedIds(), both);
    // Path and identifier are copied while the plan is at hand, since the test gives up its
    // reference before the removal.
    const QString catalogue = removed->databasePath();
    const QString removedId = removed->id();
    // A reference kept here would keep the plan alive after the registry let go of it.
    removed.reset();

    registry->unregisterBackupPlan(removedId);
    const QString unknown = platform::newGuid();
    // An identifier the registry does not know is answered with YES as well, so removing a plan
    // twice is not an error for the client.
    registry->unregisterBackupPlan(unknown);

    const auto answers = sent.withSelector(kRemoveSelector);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].userInfo.value(u"param1"_s).toString(), removedId);
    EXPECT_EQ(answers[1].userInfo.value(u"param1"_s).toString(), unknown);
    for (const auto &answer : answers)
        EXPECT_TRUE(answer.userInfo.value(u"param2"_s).toBool());
    EXPECT_EQ(storedIds(), QStringList{kept->id()});
    EXPECT_EQ(registry->backupPlanForId(removedId), nullptr);
    // The row is gone when the call returns, but the catalogue file may go later, so its removal
    // is awaited.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !QFileInfo::exists(catalogue); }));
}

TEST_F(TLPlanRegistryTest, UnregisteringAPlanWhoseThreadIsHeldReturnsAndTheRegistryGoesOn)
{
    registry->initializationDone();
    auto other = addPlan(u"Music"_s);
    auto held = addHeldPlan(u"Docs"_s);
    ASSERT_TRUE(other && held);
    const QString heldId = held->id();
    const QString catalogue = held->databasePath();
    // Lets the test see when the plan ends without keeping it alive.
    std::weak_ptr<TLBackupPlan> watch = held;
    held.reset();

    // The transfer thread does not take the abort: the removal returns after the wait bound.
    registry->unregisterBackupPlan(heldId);
    // Shows that the removal returned while the thread was still stuck, and not because the thread
    // had finished.
    EXPECT_TRUE(heldGate.holding());
    EXPECT_EQ(registry->backupPlanForId(heldId), nullptr) << "the plan leaves the registry at once";
    EXPECT_EQ(sent.withSelector(kRemoveSelector).size(), 1u);
    // Everything else still answers.
    EXPECT_EQ(registry->backupPlans().size(), 1);
    registry->pause(other->id());
    EXPECT_TRUE(testsupport::spinUntil([&] { return registry->isPaused(other->id()); }));
    EXPECT_TRUE(registry->backupPlanPropertiesForId(other->id()).has_value());
    EXPECT_TRUE(QFileInfo::exists(catalogue)) << "the thread still uses it";

    heldGate.release();
    // Once released, the thread can end, the last reference to the plan goes, and only then may
    // the catalogue file disappear.
    EXPECT_TRUE(testsupport::spinUntil([&] { return watch.expired() && !QFileInfo::exists(catalogue); }));
}

TEST_F(TLPlanRegistryTest, APlanPausedByRequestIsStoredSo)
{
    registry->initializationDone();
    // A destination class the master database can make again on reading.
    TLBackupPlanInfo info = planInfo(u"Docs"_s);
    QVariantMap device = info.deviceInfo();
    device.insert(u"classId"_s, QString(kTLExternalHardDiskDeviceClassId));
    info.setDeviceInfo(device);
    auto plan = addPlan(info);
    ASSERT_TRUE(plan);

    // Reads the flag through a new manager on the same file, so it can come only from what was
    // stored. The expected sequence is false, true after the pause, and false after the resume.
    const auto storedFlag = [&] {
        TLMasterDBManager reopened(master->path(), settings);
        const TLMasterDBManager::PlanMap plans = reopened.loadBackupPlans();
        EXPECT_TRUE(plans.contains(info.id()));
        return plans.value(info.id()).pausedByRequst();
    };
    EXPECT_FALSE(storedFlag());
    registry->pause(info.id());
    EXPECT_TRUE(storedFlag());
    registry->resume(info.id());
    EXPECT_FALSE(storedFlag());
}

// --- Free space

TEST_F(TLPlanRegistryTest, EachOwnerHearsTheFreeSpaceOfAllTheirPlans)
{
    registry->initializationDone();
    const quint32 me = quint32(::getuid());
    // Any value other than the running user's would do; with uid 1000 the second owner is 5242.
    const quint32 other = me + 4242;
    auto docs = addPlan(u"Docs"_s);
    auto music = addPlan(u"Music"_s);
    TLBackupPlanInfo theirs = planInfo(u"Theirs"_s);
    theirs.setUID(other);
    // Its volume goes away after the plan was added: no space can be read there.
    const QString away = tempDir() + u"/Away"_s;
    ASSERT_TRUE(QDir().mkpath(away + u"/Backups"_s));
    QVariantMap device = theirs.deviceInfo();
    device.insert(u"destinationDirectory"_s, QString(away + u"/Backups"_s));
    device.insert(u"mountPath"_s, away);
    theirs.setDeviceInfo(device);
    auto theirPlan = addPlan(theirs);
    ASSERT_TRUE(docs && music && theirPlan);
    ASSERT_TRUE(QDir(away).removeRecursively());
    // Drops what was sent while the plans were being added, so only the update below is looked at.
    sent.clear();

    registry->updateFreeSpace();
    const auto notifications = sent.withSelector(kFreeSpaceSelector);
    // One notification per owner, not per plan: three plans of two owners give two.
    ASSERT_EQ(notifications.size(), 2u);
    QMap<quint32, QVariantMap> byOwner;
    for (const auto &notification : notifications) {
        // Checked before uid() is read, since a notification addressed to everyone names no single
        // owner.
        ASSERT_FALSE(notification.audience.isEveryone());
        byOwner.insert(quint32(notification.audience.uid()), notification.userInfo.value(u"param1"_s).toMap());
    }
    // QMap returns its keys in ascending order, so the smaller uid comes first; the plan
    // identifiers are sorted below for the same reason.
    ASSERT_EQ(byOwner.keys(), (QList<quint32>{me, other}));
    QStringList mine{docs->id(), music->id()};
    mine.sort();
    EXPECT_EQ(byOwner.value(me).keys(), mine);
    // All bits set, 18446744073709551615, stands for space that could not be read. Plans on the
    // existing volume must not report it, while the plan whose volume was removed must still be
    // listed, with exactly this value.
    for (const QVariant &space : byOwner.value(me))
        EXPECT_NE(space.toULongLong(), ~quint64(0));
    EXPECT_EQ(byOwner.value(other).keys(), QStringList{theirPlan->id()});
    EXPECT_EQ(byOwner.value(other).value(theirPlan->id()).toULongLong(), ~quint64(0));
}
