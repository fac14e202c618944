// The daemon connection and the engine client against the real daemon on a private bus, the
// target a real folder of the test.
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/engine-client/tests/EngineClientFakes.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/base/TLException.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/files/NSCatFileManager.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInPolkit.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include <atomic>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using hvapp::BWCCat_Tolvane;
using namespace Qt::StringLiterals;

namespace {

// The order counts: the passes over the plans are expected to send their commands in this
// sequence, so tests that compare whole command lists depend on it. "System" is left out, since no
// plan is made for it.
const QStringList kPlannedCategories{u"Documents"_s, u"Mail"_s, u"Movies"_s, u"Music"_s, u"Pictures"_s, u"Other"_s};

// Each test gets its own bus, daemon process, proxy, target folder and client. Commands go from
// the client through the proxy to the daemon and are recorded in sent on the way; the daemon's
// coming and going is counted in died and connected. SetUp only prepares the daemon, so a test
// that needs it running calls startDaemon first. Delayed steps of the client run only when a test
// fires the scheduler by hand.
class EngineClientBusTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        // Points the settings at a file in the test's folder before the defaults are registered,
        // so that a test neither reads nor changes the settings of the user running it.
        platform::ui::UserDefaults::standard().setStorePath(tempPath(u"UserDefaults.plist"_s));
        BWCCat_Tolvane::registerUserDefaults();
        // These tables are static and outlive a test, so they are emptied before they are filled;
        // otherwise a retrieve folder set by one test would still be there in the next.
        BWCCat_Tolvane::sharedInclusions().clear();
        BWCCat_Tolvane::sharedExclusions().clear();
        BWCCat_Tolvane::fillStartupFilterTables();

        bus = std::make_unique<testsupport::PrivateBus>();
        ASSERT_TRUE(bus->isRunning());
        connection = std::make_unique<QDBusConnection>(bus->connect(u"engine-client"_s));
        ASSERT_TRUE(connection->isConnected());
        daemon = std::make_unique<testsupport::DaemonProcess>(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)),
                                                              tempPath(u"root"_s), bus->address(), *connection);
        dispatcher = std::make_unique<TLDaemonNotificationsDispatcher>(TLDaemonNotificationsDispatcher::inlineExecutor());
        // Observers are added before the proxy exists, so no notice can be posted before the
        // counters listen.
        center.addObserver(this, QString(kTolvanedDidDieNotification), nullptr, [this](const platform::Notification &) { ++died; });
        center.addObserver(this, QString(kConnectedToTolvanedNotification), nullptr,
                           [this](const platform::Notification &) { ++connected; });
        proxy = std::make_unique<TLDaemonProxy>(*connection, center, *dispatcher);
        // The client's class reaches the daemon through this shared pointer. It does not own the
        // proxy, so TearDown sets it back to null before the proxy goes.
        BWCCat_Tolvane::useDaemonProxy(proxy.get());

        target = tempPath(u"Target"_s);
        ASSERT_TRUE(QDir().mkpath(target));
        // The mount point is that of the file system the test's folder really lies on, as the
        // client compares plans and target by mount path.
        host.targetMount = NSCatFileManager::mountPathForFolder(target);
        host.drives = std::make_shared<hvapp::DeviceDictionary>();
        host.drives->insert(u"sdx"_s, {hvapp::DriveRecord::make({{u"deviceSerialNumber"_s, host.targetSerial},
                                                                 {u"volume"_s, host.targetName},
                                                                 {u"mountpoint"_s, host.targetMount}})});
        // Tests change host after this point and expect the client to see it, so host and
        // scheduler must outlive the client; they are declared before it for that reason.
        client = std::make_unique<BWCCat_Tolvane>(host, scheduler);
        client->setFMountPath(host.targetMount);
        client->setFPathPart1(target);
    }

    void TearDown() override
    {
        // Taken down from the user inwards: the client uses the proxy, the proxy uses the
        // connection, and the connection needs the bus. The daemon is stopped while its bus is
        // still there.
        client.reset();
        BWCCat_Tolvane::useDaemonProxy(nullptr);
        proxy.reset();
        // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, so daemon may
        // still be null. A daemon that a test has already stopped or killed is not asked for its
        // exit code.
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
        daemon.reset();
        connection.reset();
        bus.reset();
        TempDirTest::TearDown();
    }

    void startDaemon()
    {
        // The daemon's file watcher, so that a changed file is uploaded at once.
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER)),
                                                                 tempPath(u"root"_s), u"FSPlugins"_s);
        // A failed assertion in a helper returns from the helper only. The test body goes on, so
        // the first message in the output is the one to read.
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
        // The first request makes the proxy's start-up wait and brings it to Connected. Before
        // that daemonProxy() is null, and daemonConnection() below could not be used.
        ASSERT_TRUE(BWCCat_Tolvane::sharedDaemonProxyConnection());
        // Every command sent: its member and the category of its plan (a change: and its flag).
        daemonConnection().setCommandObserver([this](const QString &member, const QVariantList &arguments) {
            // A command carries either a whole plan, whose identifier is under "id", or the bare
            // identifier. Pausing a Documents plan is recorded as "pause_ Documents"; a settings
            // change adds its flag, as in "modifyBackupPlan_changeSettings_ Documents false".
            const QVariant first = arguments.value(0);
            const QString planId = first.typeId() == QMetaType::QVariantMap ? first.toMap().value(u"id"_s).toString() : first.toString();
            QString line = member + u' ' + BWCCat_Tolvane::categoryNameFromBackupPlanID(planId);
            if (arguments.size() > 1)
                line += u' ' + arguments.at(1).toString();
            sent << line;
        });
    }

    // The commands sent of one member.
    QStringList sentOf(const QString &member) const
    {
        QStringList lines;
        // The space after the member keeps one member's name from matching a longer one that
        // starts the same way.
        for (const QString &line : sent)
            if (line.startsWith(member + u' '))
                lines << line;
        return lines;
    }

    // Needs a connected proxy, because the pointer it follows is null while no daemon runs. Tests
    // that take the daemon away ask the client or the proxy instead.
    TLDaemonConnection &daemonConnection() { return *proxy->daemonProxy(); }

    QList<TLBackupPlanInfo> plans() { return daemonConnection().registeredBackupPlans(); }
    QStringList planIds()
    {
        QStringList ids;
        for (const TLBackupPlanInfo &plan : plans())
            ids << plan.id();
        // Sorted so that two listings can be compared without depending on the order in which the
        // daemon returns its plans.
        ids.sort();
        return ids;
    }
    // The daemon's pause state of a plan: 0 running.
    quint32 pauseStateOf(const QString &planId)
    {
        const std::optional<TLBackupPlanProperties> properties = daemonConnection().backupPlanPropertiesForId(planId);
        // 99 stands for a plan the daemon has no properties for. It differs from 0, so such a plan
        // counts as not running.
        return properties ? properties->pauseState() : 99u;
    }
    // The own plan of a category on the target; empty when none.
    QString ownTargetPlan(const QString &category)
    {
        const std::optional<TLBackupPlanInfo> plan = client->backupPlanInfoForMountPath(host.targetMount, category);
        return plan ? plan->id() : QString();
    }
    // Waits until each plan is running where the map says true and not running where it says
    // false. It polls because the daemon acts on a pause or resume after the command has been
    // sent.
    bool waitForPauseStates(const QMap<QString, bool> &running)
    {
        return testsupport::spinUntil([&] {
            for (auto it = running.cbegin(); it != running.cend(); ++it)
                if ((pauseStateOf(it.key()) == 0) != it.value())
                    return false;
            return true;
        }, 20000);
    }

    std::unique_ptr<testsupport::PrivateBus> bus;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<testsupport::DaemonProcess> daemon;
    platform::NotificationCenter center;
    std::unique_ptr<TLDaemonNotificationsDispatcher> dispatcher;
    std::unique_ptr<TLDaemonProxy> proxy;
    int died = 0;
    int connected = 0;
    QStringList sent;
    QString target;
    enginetest::RecordingHost host;
    enginetest::HandScheduler scheduler;
    std::unique_ptr<BWCCat_Tolvane> client;
};

// Follows a full set of plans from the client to the daemon and back: what was sent, what the
// daemon stored, what lies on disk and what the status queries then say. The second pass at the
// end checks that existing plans are recognised.
TEST_F(EngineClientBusTest, ANewTargetGetsSixPausedPlansAsTheTablesSayAndASecondPassMakesNone)
{
    startDaemon();
    // The proxy had made no attempt when the daemon came up, so onReturned left it alone and
    // connectToDaemon then connected without a notice. In the start-up wait test the first attempt
    // finds no daemon, and there the count is 1.
    EXPECT_EQ(connected, 0) << "the first connection is not announced";
    client->threadedCreateBackupPlanSetForTarget();
    const QList<TLBackupPlanInfo> made = plans();
    ASSERT_EQ(made.size(), 6) << daemon->logText().right(6000).toStdString();
    QStringList categories;
    for (const TLBackupPlanInfo &plan : made) {
        const QString category = BWCCat_Tolvane::categoryNameFromBackupPlanID(plan.id());
        categories << category;
        EXPECT_TRUE(plan.id().startsWith(u"Kestrove_"_s + category + u'_')) << plan.id().toStdString();
        EXPECT_TRUE(plan.name().endsWith(u'/' + category));
        EXPECT_NE(pauseStateOf(plan.id()), 0u) << "made paused: " << plan.id().toStdString();

        // The device dictionary as the daemon keeps it.
        const std::optional<TLBackupPlanInfo> stored = daemonConnection().backupPlanInfoForId(plan.id());
        // Fatal, because the dictionary below is read through the optional.
        ASSERT_TRUE(stored);
        const QVariantMap device = stored->deviceInfo();
        EXPECT_EQ(device.value(u"classId"_s).toString(), u"B83DFF32-C663-4C3D-B81F-55072E2F4745"_s);
        EXPECT_EQ(device.value(u"mountPath"_s).toString(), host.targetMount);
        EXPECT_EQ(device.value(u"destinationDirectory"_s).toString(), target + u"/HV Arkfold"_s);
        EXPECT_EQ(device.value(u"creatorUID"_s).toUInt(), host.uid());
        EXPECT_EQ(device.value(u"creatorGID"_s).toUInt(), host.gid());
        EXPECT_EQ(device.value(u"doNotUseTolvanePathComponent"_s), QVariant(true));
        EXPECT_EQ(device.value(u"isSecure"_s), QVariant(false));
        EXPECT_EQ(device.value(u"keepUpVersions"_s), QVariant(true));
        EXPECT_EQ(device.value(u"numberOfVersions"_s).toInt(), 5);
        // The preference is stored apart from the pause state. The plan is paused but preferred
        // running, which is why the status below reads "preferred: run" beside "tolvane: paused".
        EXPECT_EQ(device.value(u"userInfo"_s).toMap(), (QVariantMap{{u"userPausePreference"_s, false}}));
        EXPECT_EQ(device.value(u"instanceId"_s).toString().size(), 36);
        // The plan's folder, made by the client; the user's level closed to others.
        const QString folder = target + u"/HV Arkfold/"_s + plan.name();
        EXPECT_TRUE(QFileInfo::exists(folder + u"/.TolvaneBackupPlanSettings.plist"_s)) << folder.toStdString();
        struct stat status {};
        // The plan's name ends in "/" and the category, so the parent of its folder is the level
        // shared by this user's plans; that one is checked, not the category folder.
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(folder).path()).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    categories.sort();
    QStringList expected = kPlannedCategories;
    expected.sort();
    EXPECT_EQ(categories, expected);
    EXPECT_TRUE(host.calls.contains(u"animate"_s));
    EXPECT_TRUE(host.calls.contains(u"deanimate"_s));
    // The Apply and Revert buttons follow once the event loop turns.
    EXPECT_FALSE(host.calls.contains(u"applyRevertDisabled 1"_s));
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.calls.contains(u"applyRevertDisabled 1"_s));

    // What the screens ask.
    const QMap<QString, QStringList> states = client->planStatesOfTargetVolume();
    // A category without a connected plan has a one-line entry, while a planned one has three: the
    // preference, the daemon's state and the path. The size check below keeps the indexes valid.
    EXPECT_EQ(states.value(u"System"_s), QStringList{u"notConnected"_s});
    for (const QString &category : kPlannedCategories) {
        const QStringList entry = states.value(category);
        ASSERT_EQ(entry.size(), 3) << category.toStdString();
        EXPECT_EQ(entry.at(0), u"preferred: run"_s);
        EXPECT_EQ(entry.at(1), u"    tolvane: paused"_s);
        EXPECT_TRUE(entry.at(2).endsWith(u'/' + category));
    }
    EXPECT_TRUE(client->aConnectedTargetPlanExists());
    EXPECT_FALSE(client->aConnectedUnpausedTargetPlanExists());
    // The six folders lie side by side, so the parent of the Documents path is the path common to
    // all of them.
    EXPECT_EQ(client->pathOfConnectedPlans(), QFileInfo(states.value(u"Documents"_s).at(2)).path());
    EXPECT_EQ(BWCCat_Tolvane::allSubmittedPlansAndPathsDict().size(), 6);

    // A second pass makes nothing.
    sent.clear();
    // The command list was emptied just before, so an addBackupPlan_ found in it could only come
    // from this second pass.
    client->threadedCreateBackupPlanSetForTarget();
    EXPECT_EQ(plans().size(), 6);
    EXPECT_TRUE(sentOf(u"addBackupPlan_"_s).isEmpty());
    // The window may go before the event loop turns.
    host.calls.clear();
    // The pass above has left work for the event loop. With the client gone, turning the loop must
    // not reach the host, so the list of calls has to stay empty.
    client.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(EngineClientBusTest, OtherUsersPlansAndPlansElsewhereAreNeverCountedChangedOrRemoved)
{
    startDaemon();
    // Another user's Documents plan on the target, made by root.
    enginetest::RecordingHost otherHost = host;
    // The copied host keeps the same target and differs only in its user and group, so a plan made
    // through it can be told from this user's only by its owner.
    otherHost.userId = 4321;
    otherHost.groupId = 4321;
    BWCCat_Tolvane other(otherHost, scheduler);
    other.setFMountPath(host.targetMount);
    other.setFPathPart1(target);
    other.createBackupPlan(u"Documents"_s);
    // This user's Music plan on another volume (the shared-memory file system), where there is one.
    const QString elsewhere = u"/dev/shm/"_s + QFileInfo(tempPath(QString())).fileName() + u"-elsewhere"_s;
    // If the shared-memory folder cannot be made or lies on the target's own file system, there is
    // no second volume. The test then runs with one foreign plan instead of two, and the counts
    // below follow from before.
    const bool haveElsewhere = QDir().mkpath(elsewhere) && NSCatFileManager::mountPathForFolder(elsewhere) != host.targetMount;
    BWCCat_Tolvane away(host, scheduler);
    if (haveElsewhere) {
        away.setFMountPath(NSCatFileManager::mountPathForFolder(elsewhere));
        away.setFPathPart1(elsewhere);
        away.createBackupPlan(u"Music"_s);
    } else {
        std::cout << "no second volume: the plan elsewhere is left out" << std::endl;
    }
    const QStringList before = planIds();
    ASSERT_EQ(before.size(), haveElsewhere ? 2 : 1) << daemon->logText().right(6000).toStdString();

    // The target has no plan of this user: six are made, Music and Documents included.
    EXPECT_FALSE(client->aConnectedTargetPlanExists());
    client->threadedCreateBackupPlanSetForTarget();
    QStringList own;
    for (const QString &category : kPlannedCategories) {
        own << ownTargetPlan(category);
        EXPECT_FALSE(own.last().isEmpty()) << category.toStdString();
        // The plan found must be a new one. An identifier already in before would mean that the
        // other user's Documents plan or the Music plan elsewhere had been taken for the target's.
        EXPECT_FALSE(before.contains(own.last()));
    }
    EXPECT_EQ(plans().size(), before.size() + 6);
    EXPECT_EQ(client->backupPlansForCategory(u"Documents"_s).size(), 1) << "another user's plan is not own";

    // The depth reaches this user's plans only.
    EXPECT_TRUE(client->setBackupDepth(3));
    // The change reaches the daemon's list with some delay, so the first own plan is polled until
    // it shows 3.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return daemonConnection().backupPlanInfoForId(own.first())->deviceInfo().value(u"numberOfVersions"_s).toInt() == 3;
    }, 10000));
    // The depth goes by owner, not by volume: the Music plan elsewhere belongs to this user and is
    // expected at 3 as well, while the plan of user 4321 keeps its 5.
    for (const TLBackupPlanInfo &plan : plans())
        EXPECT_EQ(plan.deviceInfo().value(u"numberOfVersions"_s).toInt(), plan.uid() == 4321 ? 5 : 3) << plan.id().toStdString();

    // Before an erase: this user's plans on the target's volumes only.
    QStringList doomed;
    // Unlike the depth, this selection goes by volume too. The list must equal the six plans on
    // the target, so the Music plan elsewhere is not in it.
    EXPECT_EQ(client->kestroveBackupPlanIdsForTargetDevice(&doomed), 0);
    doomed.sort();
    own.sort();
    EXPECT_EQ(doomed, own);
    EXPECT_EQ(client->deleteAllKestroveBackupPlansForTargetDevice(), 0);
    // After the removal the daemon must list exactly the plans that were there before the set was
    // made, the other user's and the one elsewhere.
    ASSERT_TRUE(testsupport::spinUntil([&] { return planIds() == before; }, 20000)) << planIds().join(u' ').toStdString();
    host.targetSerial.clear();
    // Without a serial number the target drive cannot be identified, and the call reports -1
    // instead of the 0 it gave above.
    EXPECT_EQ(client->deleteAllKestroveBackupPlansForTargetDevice(), -1);
    QDir(elsewhere).removeRecursively();
}

// The two maps are each other's inverse, plan to filter and filter to plan, so a listing that
// renewed only one of them would leave lookups that disagree.
TEST_F(EngineClientBusTest, TheRegisteredPlansReplaceBothPlanAndFilterMapsTogether)
{
    startDaemon();
    client->createBackupPlan(u"Documents"_s);
    client->createBackupPlan(u"Music"_s);
    const QList<TLBackupPlanInfo> made = plans();
    ASSERT_EQ(made.size(), 2) << daemon->logText().right(6000).toStdString();

    // What an earlier listing left is replaced whole, in both maps.
    BWCCat_Tolvane::setSharedDictOfInclusionFilterIdByPlanId({{u"Kestrove_Gone_1"_s, u"F-GONE"_s}});
    BWCCat_Tolvane::setSharedDictOfPlanIdByInclusionFilterId({{u"F-GONE"_s, u"Kestrove_Gone_1"_s}});
    // This listing rebuilds both maps from the daemon's plans. The made-up "Kestrove_Gone_1" entry
    // must vanish from each, as the comparisons below are with whole maps.
    ASSERT_TRUE(BWCCat_Tolvane::destinationPathParts());
    QMap<QString, QString> filterByPlan;
    QMap<QString, QString> planByFilter;
    for (const TLBackupPlanInfo &plan : made) {
        ASSERT_FALSE(plan.inclusionFilters().isEmpty());
        // A plan is tied to its first inclusion filter by that filter's instance identifier, and
        // the expected maps are built from it in the same way.
        const QString filterId = plan.inclusionFilters().first()->instanceId();
        EXPECT_FALSE(filterId.isEmpty());
        filterByPlan.insert(plan.id(), filterId);
        planByFilter.insert(filterId, plan.id());
    }
    EXPECT_EQ(BWCCat_Tolvane::sharedDictOfInclusionFilterIdByPlanId(), filterByPlan);
    EXPECT_EQ(BWCCat_Tolvane::sharedDictOfPlanIdByInclusionFilterId(), planByFilter);

    // A plan removed goes from both at the next listing.
    BWCCat_Tolvane::removeBackupPlans({made.first().id()});
    // The removal is carried out by the daemon later, so the test waits until one plan is left
    // before it asks for a new listing.
    ASSERT_TRUE(testsupport::spinUntil([&] { return plans().size() == 1; }, 20000));
    ASSERT_TRUE(BWCCat_Tolvane::destinationPathParts());
    filterByPlan.remove(made.first().id());
    planByFilter.remove(made.first().inclusionFilters().first()->instanceId());
    EXPECT_EQ(BWCCat_Tolvane::sharedDictOfInclusionFilterIdByPlanId(), filterByPlan);
    EXPECT_EQ(BWCCat_Tolvane::sharedDictOfPlanIdByInclusionFilterId(), planByFilter);
    // The maps are static, so they are emptied here and do not reach the next test in this
    // process.
    BWCCat_Tolvane::setSharedDictOfInclusionFilterIdByPlanId({});
    BWCCat_Tolvane::setSharedDictOfPlanIdByInclusionFilterId({});
}

TEST_F(EngineClientBusTest, AVolumePlanOfAVolumeNamedMusicIsNeverTheMusicPlan)
{
    startDaemon();
    // With a source other than the boot volume the pass makes a single plan for that volume
    // instead of the six category plans.
    host.bootSource = false;
    const QString volume = tempPath(u"Music"_s);
    ASSERT_TRUE(QDir().mkpath(volume));
    host.source = hvapp::DriveRecord::make({{u"volume"_s, u"Music"_s}, {u"mountpoint"_s, volume}});
    client->threadedCreateBackupPlanSetForTarget();
    const QList<TLBackupPlanInfo> made = plans();
    ASSERT_EQ(made.size(), 1) << daemon->logText().right(6000).toStdString();
    // The volume's name is joined to "volumeBU", giving "volumeBUMusic". It ends in a real
    // category name, so the lookup must compare the whole name: "Music" finds nothing, while
    // "volumeBU" finds this plan.
    EXPECT_TRUE(made.first().id().startsWith(u"Kestrove_volumeBUMusic_"_s));
    EXPECT_TRUE(made.first().exclusionFilters().isEmpty());
    EXPECT_NE(pauseStateOf(made.first().id()), 0u);
    EXPECT_TRUE(client->backupPlansForCategory(u"Music"_s).isEmpty());
    EXPECT_EQ(client->backupPlansForCategory(u"volumeBU"_s).size(), 1);
    const QMap<QString, QStringList> states = client->planStatesOfTargetVolume();
    ASSERT_EQ(states.keys(), QStringList{u"volumeBUMusic"_s});
    EXPECT_EQ(states.first().value(1), u"    tolvane: paused"_s);
    // The common path is taken from category plans, and a volume plan alone gives none.
    EXPECT_TRUE(client->pathOfConnectedPlans().isEmpty());

    // Run resumes it without the spacing; a plan of another source volume is left alone.
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPreferred);
    EXPECT_TRUE(waitForPauseStates({{made.first().id(), true}}));
    // Nothing was scheduled: the one resume was sent within the call itself.
    EXPECT_FALSE(scheduler.hasPending());
    // Only the volume's name changes; the mount point stays the same. That is enough for the plan
    // to belong to another source, so the pause below must send nothing.
    host.source = hvapp::DriveRecord::make({{u"volume"_s, u"Data"_s}, {u"mountpoint"_s, volume}});
    sent.clear();
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPauseAll);
    EXPECT_TRUE(sent.isEmpty()) << sent.join(u", "_s).toStdString();
    // The plan resumed earlier is still running, which confirms on the daemon's side that the
    // pause did not reach it.
    EXPECT_EQ(pauseStateOf(made.first().id()), 0u);
}

TEST_F(EngineClientBusTest, RunResumesEachPlanAsPreferredTwoSecondsApartAndPauseAlwaysPauses)
{
    startDaemon();
    client->threadedCreateBackupPlanSetForTarget();
    QMap<QString, QString> idOf;
    for (const QString &category : kPlannedCategories) {
        idOf.insert(category, ownTargetPlan(category));
        ASSERT_FALSE(idOf.value(category).isEmpty()) << category.toStdString();
    }
    // Documents preferred paused; storing it twice changes it once.
    client->updatePreferredPauseState(true, idOf.value(u"Documents"_s));
    // The preference is read back from the daemon, so the test waits for the first change to
    // arrive. Storing it again before that would compare with the old value.
    ASSERT_TRUE(testsupport::spinUntil([&] { return client->preferredPauseStateForBackupID(idOf.value(u"Documents"_s)); }, 10000));
    client->updatePreferredPauseState(true, idOf.value(u"Documents"_s));
    EXPECT_TRUE(client->preferredPauseStateForBackupID(idOf.value(u"Documents"_s)));
    EXPECT_FALSE(client->preferredPauseStateForBackupID(idOf.value(u"Mail"_s)));
    // Two requests, one command: the second found the value already stored. The preference is sent
    // with the flag false, whereas the retrieve folder test expects true for changed filters.
    EXPECT_EQ(sentOf(u"modifyBackupPlan_changeSettings_"_s), QStringList{u"modifyBackupPlan_changeSettings_ Documents false"_s});

    sent.clear();
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPreferred);
    // The pass goes through the categories in order. Documents is preferred paused and is paused
    // at once; Mail is the first resume and needs no wait; the pass then stops until the spacing
    // is over.
    QStringList expectedCommands{u"pause_ Documents"_s, u"resume_ Mail"_s};
    EXPECT_EQ(sent, expectedCommands);
    QMap<QString, bool> running;
    for (const QString &category : kPlannedCategories)
        running.insert(idOf.value(category), false);
    // Documents paused, Mail resumed; the others wait for the spacing, in category order.
    running[idOf.value(u"Mail"_s)] = true;
    EXPECT_TRUE(waitForPauseStates(running));
    for (const QString &category : {u"Movies"_s, u"Music"_s, u"Pictures"_s, u"Other"_s}) {
        ASSERT_TRUE(scheduler.hasPending()) << category.toStdString();
        EXPECT_EQ(scheduler.delays.back(), BWCCat_Tolvane::kResumeSpacing);
        // Each firing must send exactly one further resume. Comparing the whole list also shows
        // that no earlier command is repeated and no later one comes too soon.
        ASSERT_TRUE(scheduler.fireNext());
        expectedCommands << u"resume_ "_s + category;
        EXPECT_EQ(sent, expectedCommands);
        running[idOf.value(category)] = true;
        EXPECT_TRUE(waitForPauseStates(running)) << category.toStdString();
    }
    // Every resume is followed by a wait, the last one too. Mail, Movies, Music, Pictures and
    // Other make five, while the paused Documents adds none.
    EXPECT_EQ(scheduler.delays.size(), 5u);
    // Fires the step left waiting after Other, so that the pass is over before the next part
    // starts.
    while (scheduler.fireNext()) {
    }
    EXPECT_TRUE(client->aConnectedUnpausedTargetPlanExists());

    // Pause on a full drive: everything paused, no dialog; the progress line hidden.
    client->setDriveHasSpace(false);
    host.calls.clear();
    sent.clear();
    // With no room on the drive the user has no choice to make, so the call list holds only the
    // two lines that hide the progress display and no dialog.
    client->pausePlansRegardlessOfPreferredState();
    EXPECT_EQ(sentOf(u"pause_"_s).size(), 6);
    EXPECT_TRUE(sentOf(u"resume_"_s).isEmpty());
    EXPECT_EQ(host.calls, (QStringList{u"hideProgBar 0"_s, u"hideProgText 0"_s}));
    for (auto it = running.begin(); it != running.end(); ++it)
        it.value() = false;
    EXPECT_TRUE(waitForPauseStates(running));

    // A new pass ends one still waiting: Run, then Pause before the spacing is over.
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPreferred);
    // The pass has resumed Mail and waits for its next step. That pending step is what the
    // following pause has to cancel.
    ASSERT_TRUE(client->passIsRunning());
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPauseAll);
    EXPECT_FALSE(client->passIsRunning());
    // Nothing is left to fire, so the interrupted pass cannot resume Movies after everything has
    // been paused.
    EXPECT_FALSE(scheduler.fireNext());
    EXPECT_TRUE(waitForPauseStates(running));

    // With room on the drive Pause asks first; "continue backup" selects Run again.
    client->setDriveHasSpace(true);
    // Sets the button the host reports as pressed in a dialog. It stays in force for later dialogs
    // until it is changed, so the first advanced-view check below still answers with 1.
    host.dialogButton = 1;
    host.calls.clear();
    client->pausePlansRegardlessOfPreferredState();
    EXPECT_EQ(host.calls, (QStringList{u"dialog 13"_s, u"select 1"_s, u"hideProgBar 0"_s, u"hideProgText 0"_s}));

    // Run with the table out of step: the advanced view opens and the choices are stored on "apply".
    host.tableSynced = false;
    host.calls.clear();
    client->applyPreferredPauseStateToPlans();
    // With button 1 the sequence ends at the dialog. Only button 2, set next, adds the step that
    // stores the table's choices.
    EXPECT_EQ(host.calls, (QStringList{u"openAdvanced"_s, u"dialog 12"_s}));
    host.dialogButton = 2;
    host.calls.clear();
    client->applyPreferredPauseStateToPlans();
    EXPECT_EQ(host.calls, (QStringList{u"openAdvanced"_s, u"dialog 12"_s, u"syncPauseStateWithTable"_s}));
    while (scheduler.fireNext()) {
    }

    // Documents preferred paused but running: the diagnostic adds one line to the anomaly file.
    daemonConnection().resume(idOf.value(u"Documents"_s));
    running[idOf.value(u"Documents"_s)] = true;
    // The plan was resumed at the daemon directly, past the client, so its stored preference is
    // still "pause". The diagnostic needs this disagreement to have something to report.
    ASSERT_TRUE(testsupport::spinUntil([&] { return pauseStateOf(idOf.value(u"Documents"_s)) == 0; }, 20000));
    const QString anomalies = tempPath(u"Desktop/TolvanePlanAnomolies"_s);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(anomalies).path()));
    const QMap<QString, QStringList> debug = client->planStatesOfTargetVolumeDebug(anomalies);
    EXPECT_EQ(debug.value(u"Documents"_s).value(0), u"preferred: pause"_s);
    EXPECT_EQ(debug.value(u"Documents"_s).value(1), u"    tolvane: running"_s);
    // The debug text pads "run" with two spaces to the length of "pause", so the expected string
    // differs from the one in the ordinary status.
    EXPECT_EQ(debug.value(u"Mail"_s).value(0), u"preferred: run  "_s);
    QFile file(anomalies);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // One heading and one anomaly. A line break at the end of the file would make split return a
    // third, empty element.
    ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines.at(0), u"Anomalies"_s);
    EXPECT_TRUE(lines.at(1).startsWith(u"NON MATCHING PAUSE STATE "_s));
    EXPECT_TRUE(lines.at(1).endsWith(debug.value(u"Documents"_s).value(2)));
}

TEST_F(EngineClientBusTest, ANewRetrieveFolderReachesEveryOwnPlanAndAnUnchangedOneChangesNothing)
{
    startDaemon();
    client->threadedCreateBackupPlanSetForTarget();
    const QString retrieve = tempPath(u"Retrieved here"_s);
    ASSERT_TRUE(platform::ui::UserDefaults::standard().setValue(u"KestroveRestoreFolderSettingKey"_s, retrieve));
    sent.clear();
    client->updateExclusionFilters();
    // One change for each of the six plans. The flag at the end of each recorded line is true
    // here, unlike for a change of preference.
    EXPECT_EQ(sentOf(u"modifyBackupPlan_changeSettings_"_s).size(), 6);
    for (const QString &line : sentOf(u"modifyBackupPlan_changeSettings_"_s))
        EXPECT_TRUE(line.endsWith(u" true"_s)) << line.toStdString();
    // Gives the folder and name of the first directory filter as one string, or an empty one when
    // there is none. The class identifier is compared first, and that is what makes the
    // static_cast valid.
    const auto retrieveFilterOf = [](const TLBackupFilterList &filters) -> QString {
        for (const auto &filter : filters)
            if (filter->filterClassId() == QLatin1StringView(kTLDirectoryFilterClassId))
                return static_cast<const TLDirectoryFilter &>(*filter).directory() + u'|' + filter->name();
        return QString();
    };
    const QString expected = retrieve + u"|blacklisted retrieve folder"_s;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (const TLBackupPlanInfo &plan : plans())
            if (retrieveFilterOf(plan.exclusionFilters()) != expected)
                return false;
        return true;
    }, 10000));
    for (const TLBackupPlanInfo &plan : plans())
        EXPECT_EQ(plan.exclusionFilters().size(), 3) << "the two file-category exclusions kept";
    // The shared tables must carry the folder too, not only the plans that already exist.
    for (const QString &category : BWCCat_Tolvane::defaultCatNameArray())
        EXPECT_EQ(retrieveFilterOf(BWCCat_Tolvane::sharedExclusions().value(category)), expected);

    // Unchanged: the first plan already has it.
    QMap<QString, QVariantMap> before;
    // Whole dictionaries are kept, so the comparison below would show a change in any setting, not
    // only in the filters.
    for (const TLBackupPlanInfo &plan : plans())
        before.insert(plan.id(), plan.toDictionary(false));
    sent.clear();
    client->updateExclusionFilters();
    EXPECT_TRUE(sent.isEmpty()) << sent.join(u", "_s).toStdString();
    for (const TLBackupPlanInfo &plan : plans())
        EXPECT_EQ(plan.toDictionary(false), before.value(plan.id()));
}

TEST_F(EngineClientBusTest, ADaemonKilledAndRestartedIsAnnouncedOnceEachWay)
{
    startDaemon();
    client->createBackupPlan(u"Documents"_s);
    ASSERT_TRUE(client->aConnectedTargetPlanExists());

    // The process ends without a chance to say goodbye. The proxy learns of it because the bus
    // name loses its owner, and that arrives through the event loop which spinUntil turns.
    daemon->kill9();
    ASSERT_TRUE(testsupport::spinUntil([&] { return died > 0; }, 20000));
    // The start-up wait was already made in startDaemon, so this returns null at once instead of
    // waiting for the daemon to come back.
    EXPECT_EQ(BWCCat_Tolvane::sharedDaemonProxyConnection(), nullptr);
    EXPECT_FALSE(client->aConnectedTargetPlanExists());
    EXPECT_TRUE(client->backupPlansForCategory(u"Documents"_s).isEmpty());
    EXPECT_TRUE(BWCCat_Tolvane::allSubmittedPlansAndPathsDict().isEmpty());
    // Commands are dropped, nothing raised.
    sent.clear();
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPreferred);
    client->threadedCreateBackupPlanSetForTarget();
    // The tests show three results: 0 when the plans were removed, 1 when no daemon is connected,
    // and -1 when the target has no serial number or the daemon does not answer.
    EXPECT_EQ(client->deleteAllKestroveBackupPlansForTargetDevice(), 1);
    EXPECT_TRUE(sent.isEmpty()) << sent.join(u", "_s).toStdString();

    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone());
    ASSERT_TRUE(testsupport::spinUntil([&] { return connected > 0; }, 20000));
    // No plan is made again. The restarted daemon has to bring back the Documents plan from its
    // own storage, which can take a moment after the connection is announced.
    ASSERT_TRUE(testsupport::spinUntil([&] { return client->aConnectedTargetPlanExists(); }, 20000));
    // The waits above only ask for more than zero. These exact counts show that neither notice was
    // posted twice.
    EXPECT_EQ(died, 1);
    EXPECT_EQ(connected, 1);
}

TEST_F(EngineClientBusTest, TheStartupWaitFollowsAStartingDaemonAndGivesUpOnNone)
{
    // The daemon starts a moment after the first call: the wait turns the event loop until it is up.
    QTimer::singleShot(200, [&] { daemon->start(); });
    // The first attempt finds no daemon and the proxy goes to Retrying. The timer that starts the
    // daemon can fire only because the wait turns a nested event loop.
    TLDaemonConnection *connection = BWCCat_Tolvane::sharedDaemonProxyConnection();
    ASSERT_NE(connection, nullptr) << daemon->logText().toStdString();
    EXPECT_TRUE(connection->isInitializationDone());
    // The daemon was found after an attempt that had failed, so this first connection is
    // announced, unlike the one in startDaemon.
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(proxy->startupWaitMade());

    // No daemon at all: the wait ends at its bound with none, and queries are empty.
    TLDaemonProxy lonely(bus->connect(u"lonely"_s), center, *dispatcher);
    daemon->stop();
    // If the daemon's name is still on the bus at the first call, the proxy connects and drops
    // back to Retrying when the name goes. The loop therefore asks until the answer is no.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !lonely.connectToDaemon(); }, 20000));
    EXPECT_EQ(lonely.connectionAfterStartupWait(std::chrono::milliseconds(500)), nullptr);
    BWCCat_Tolvane::useDaemonProxy(&lonely);
    EXPECT_TRUE(client->planStatesOfTargetVolume().value(u"Documents"_s) == QStringList{u"notConnected"_s});
    EXPECT_FALSE(client->preferredPauseStateForBackupID(u"Kestrove_Documents_x"_s));
    // The local proxy ends with this test, so the shared pointer goes back to the fixture's one
    // before that.
    BWCCat_Tolvane::useDaemonProxy(proxy.get());
}

TEST_F(EngineClientBusTest, ANewDepthReachesTheRunningPlanWithoutARestart)
{
    startDaemon();
    const QString documents = TLFilterHomeFolder::currentUserHomeFolder() + u"/Documents"_s;
    ASSERT_TRUE(QDir().mkpath(documents));
    const QString source = documents + u"/notes.txt"_s;
    const auto write = [&](int generation) {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("generation ") + QByteArray::number(generation) + '\n');
    };
    write(1);
    client->createBackupPlan(u"Documents"_s);
    const QString planId = ownTargetPlan(u"Documents"_s);
    ASSERT_FALSE(planId.isEmpty()) << daemon->logText().right(6000).toStdString();
    EXPECT_TRUE(client->setBackupDepth(3));
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPreferred);

    const TLBackupPlanInfo plan = *daemonConnection().backupPlanInfoForId(planId);
    // The source path is absolute and is repeated in full below the plan's folder, so it is
    // appended without a separator of its own.
    const QString copy = target + u"/HV Arkfold/"_s + plan.name() + source;
    const QString folder = QFileInfo(copy).path();
    const auto stored = [&](int generation) {
        QFile file(copy);
        // The whole content is compared, so a copy that is only partly written does not count as
        // uploaded.
        return file.open(QIODevice::ReadOnly) &&
               file.readAll() == QByteArray("generation ") + QByteArray::number(generation) + '\n';
    };
    // Each generation must be stored before the next is written, or two changes could end in one
    // upload. Five generations replace the copy four times: the default depth of 5 would keep all
    // four old versions, so finding 3 shows that the new depth is in use.
    for (int generation = 1; generation <= 5; ++generation) {
        if (generation > 1) {
            // Versions are named to the second.
            QThread::msleep(1100);
            write(generation);
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return stored(generation); }, 60000))
            << "upload " << generation << "\n" << daemon->logText().right(6000).toStdString();
    }
    const auto versions = [&] {
        // Hidden entries are included in the listing, so versions count whether or not they are
        // hidden.
        return QDir(folder).entryList(QStringList{u"notes@*.txt"_s}, QDir::Files | QDir::Hidden).size();
    };
    // Surplus versions may be cleared away after the upload is complete, so the count is polled
    // until it settles at 3.
    EXPECT_TRUE(testsupport::spinUntil([&] { return versions() == 3; }, 20000))
        << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(u", "_s).toStdString();
}

TEST_F(EngineClientBusTest, ADaemonThatStopsAnsweringRaisesInTheCallerAndEveryEntryPointCatches)
{
    startDaemon();
    client->createBackupPlan(u"Documents"_s);
    ASSERT_FALSE(ownTargetPlan(u"Documents"_s).isEmpty());
    // A stopped process keeps its bus name, so the proxy stays Connected and calls are still sent.
    // They then fail for want of an answer, which is a different case from a daemon that is gone.
    ASSERT_EQ(::kill(static_cast<pid_t>(daemon->pid()), SIGSTOP), 0);
    // The stop takes effect a moment after kill() returns: a call sent before it may still be answered.
    const QString tasks = u"/proc/"_s + QString::number(daemon->pid()) + u"/task"_s;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            // Threads stop one by one, so each has to be seen stopped. A thread whose file cannot
            // be read makes the check fail for this round, and the next round lists the threads
            // afresh.
            for (const QString &thread : threads) {
                QFile file(tasks + u'/' + thread + u"/stat"_s);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray line = file.readAll();
                // The command name stands in parentheses and may itself hold spaces or
                // parentheses, so the last one is searched for. The state letter is two places
                // after it: in "12 (a b) T 1" that is the T of a stopped thread.
                const qsizetype end = line.lastIndexOf(')');
                if (end <= 0 || line.mid(end + 2, 1) != "T")
                    return false;
            }
            // An empty listing proves nothing about the threads, so it does not count as stopped.
            return !threads.isEmpty();
        },
        10000));
    // The connection itself lets the failure through. The client's entry points below are the ones
    // that have to catch it.
    EXPECT_THROW(daemonConnection().registeredBackupPlans(), TLException);
    // The user's actions end with a log line, nothing escapes.
    EXPECT_NO_THROW(client->applyPreferredPauseStateToPlans());
    EXPECT_NO_THROW(client->updateExclusionFilters());
    EXPECT_EQ(client->deleteAllKestroveBackupPlansForTargetDevice(), -1);
    // The daemon must run again for the query that follows and for TearDown, which expects it to
    // stop with exit code 0.
    ASSERT_EQ(::kill(static_cast<pid_t>(daemon->pid()), SIGCONT), 0);
    EXPECT_FALSE(ownTargetPlan(u"Documents"_s).isEmpty());
}

TEST_F(EngineClientBusTest, ACategoryWithoutAPlanInTheMiddleDoesNotStopThePass)
{
    startDaemon();
    client->threadedCreateBackupPlanSetForTarget();
    const QString movies = ownTargetPlan(u"Movies"_s);
    ASSERT_FALSE(movies.isEmpty());
    // Removed at the daemon directly, so the client is not told and has to cope with the gap when
    // it looks for the Movies plan.
    daemonConnection().removeBackupPlan(movies);
    ASSERT_TRUE(testsupport::spinUntil([&] { return ownTargetPlan(u"Movies"_s).isEmpty(); }, 20000));
    sent.clear();
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPauseAll);
    // The gap left by Movies is passed over and the three categories after it are still reached.
    // The pauses all go out within the one call.
    EXPECT_EQ(sent, (QStringList{u"pause_ Documents"_s, u"pause_ Mail"_s, u"pause_ Music"_s, u"pause_ Pictures"_s, u"pause_ Other"_s}));
    EXPECT_FALSE(scheduler.hasPending()) << "pausing waits nowhere";
    sent.clear();
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPreferred);
    while (scheduler.fireNext()) {
    }
    EXPECT_EQ(sent, (QStringList{u"resume_ Documents"_s, u"resume_ Mail"_s, u"resume_ Music"_s, u"resume_ Pictures"_s, u"resume_ Other"_s}));
    // Modes other than 0 and 1 change nothing.
    sent.clear();
    client->setPauseStateOfPlansOnTargetVolume(2);
    EXPECT_TRUE(sent.isEmpty());
}

// The control commands the main window sends at start-up (throttling as the setting says, a
// daemon left paused resumed) act on every user's backups. polkit's stand-in owns its name on the
// bus, as on an installed system: the daemon asks it for a caller other than root, and it plays
// the person at the password dialog (never asked for root).
class EngineClientControlBusTest : public EngineClientBusTest {
protected:
    // How the person at the dialog behaves: agrees at once, closes the dialog, or agrees after a
    // query would have given up.
    enum class Person { Authenticates, Dismisses, AuthenticatesSlowly };

    void SetUp() override
    {
        EngineClientBusTest::SetUp();
        polkit = std::make_unique<testsupport::StandInPolkit>(
            *bus, [this](const QDBusMessage &call, const testsupport::AuthorityRequest &request) {
                // In polkit's interface flag 1 allows the user to be asked. A request without it
                // never reaches the person and is not granted.
                if (request.flags != 1)
                    return testsupport::grantOrDeny(call, false, true);
                switch (person.load()) {
                case Person::Dismisses:
                    // Not authorised, with the detail polkit adds when the user closes the dialog,
                    // so the daemon sees a dismissal and not a plain refusal.
                    return call.createReply(QVariant::fromValue(testsupport::authorityResult(
                        false, false, QMap<QString, QString>{{u"polkit.dismissed"_s, u"true"_s}})));
                case Person::AuthenticatesSlowly:
                    // Longer than any query waits for its answer.
                    QThread::msleep(TLDaemonConnection::kQueryTimeoutMs + 1500);
                    // The answer comes late but is still yes, so a failure in that case would come
                    // from the waiting and not from a refusal.
                    [[fallthrough]];
                case Person::Authenticates:
                    break;
                }
                return testsupport::grantOrDeny(call, true);
            });
    }
    void TearDown() override
    {
        polkit.reset();
        EngineClientBusTest::TearDown();
    }

    // The daemon's own answer, asked past the connection under test.
    bool daemonThrottles()
    {
        const TLDaemonCommandsClient probe(*connection);
        const TLDaemonCommandsClient::CallResult answer = probe.callMember(u"isThrottling"_s, {});
        // Not a fatal assertion, because those return without a value and cannot be used in a
        // function that returns bool.
        EXPECT_FALSE(answer.isError()) << answer.errorMessage().toStdString();
        return answer.value().toBool();
    }
    // The daemon's global pause, requested past the connection under test.
    void pauseEveryPlan()
    {
        const TLDaemonCommandsClient probe(*connection);
        const TLDaemonCommandsClient::CallResult answer = probe.callMember(u"pause"_s, {});
        ASSERT_FALSE(answer.isError()) << answer.errorMessage().toStdString();
    }

    // Root is never asked about: as root, the current test runs again in a child as another user
    // (setpriv), whose own run takes the test's body.
    void runAsAnotherUser()
    {
        // A user of the password database: the bus asks it for the caller's name.
        const struct passwd *nobody = ::getpwnam("nobody");
        // The skip returns from this helper. The tests call it in a return statement, so their
        // bodies end here as well.
        if (QStandardPaths::findExecutable(u"setpriv"_s).isEmpty() || !nobody)
            GTEST_SKIP() << "needs setpriv and the user nobody to run as a user polkit is asked about";
        // mkdtemp writes the final name over the X characters, so pattern holds the real path
        // afterwards.
        QByteArray pattern = QDir::tempPath().toUtf8() + "/kestrove-control-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const QString home = QString::fromUtf8(pattern);
        // Root owns the new folder and mkdtemp closes it to others, while the child runs as nobody
        // and needs to write in its home.
        ASSERT_EQ(::chmod(pattern.constData(), 0777), 0);
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same test program with a filter naming only the current test. The child is
        // not root, so it runs the body and does not come back to this helper. Root's
        // supplementary groups are dropped too.
        child.start(u"setpriv"_s, {u"--reuid=%1"_s.arg(nobody->pw_uid), u"--regid=%1"_s.arg(nobody->pw_gid), u"--clear-groups"_s,
                                   QCoreApplication::applicationFilePath(),
                                   u"--gtest_filter=%1.%2"_s.arg(QLatin1StringView(test->test_suite_name()),
                                                                 QLatin1StringView(test->name()))});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code alone is not enough: a filter that matches nothing, or a test that skips
        // itself, also ends with 0. The line demands that one test really passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        QDir(home).removeRecursively();
    }

    std::atomic<Person> person{Person::Authenticates};
    std::unique_ptr<testsupport::StandInPolkit> polkit;
};

TEST_F(EngineClientControlBusTest, ThrottlingFollowsTheCommandAndAGloballyPausedDaemonRunsAgainOnResume)
{
    startDaemon();
    client->createBackupPlan(u"Documents"_s);
    const QString documents = ownTargetPlan(u"Documents"_s);
    ASSERT_FALSE(documents.isEmpty());
    daemonConnection().resume(documents);
    // Makes sure the plan is running before the global pause, so that its running again at the end
    // is due to the global resume.
    ASSERT_TRUE(waitForPauseStates({{documents, true}}));
    EXPECT_FALSE(daemonConnection().isPaused(documents));
    EXPECT_FALSE(daemonConnection().isPaused());

    // Switching on, off and on again covers both directions whatever the daemon's starting value
    // was, and each step is checked by asking the daemon directly.
    for (const bool on : {true, false, true}) {
        EXPECT_TRUE(daemonConnection().enableThrottling(on));
        EXPECT_EQ(daemonThrottles(), on);
    }

    // A daemon left globally paused: its pause is told complete, and the running plan is paused.
    pauseEveryPlan();
    ASSERT_TRUE(testsupport::spinUntil([&] { return daemonConnection().isPaused(); }, 20000));
    EXPECT_TRUE(daemonConnection().isPaused(documents));
    // Without an identifier this lifts the daemon's global pause. The Documents plan must then run
    // again without a resume of its own.
    EXPECT_TRUE(daemonConnection().resume());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !daemonConnection().isPaused(); }, 20000));
    EXPECT_TRUE(waitForPauseStates({{documents, true}}));
    EXPECT_FALSE(daemonConnection().isPaused(documents));

    // A plan of no one answers no.
    EXPECT_FALSE(daemonConnection().isPaused(u"Kestrove_Mail_none"_s));
}

TEST_F(EngineClientControlBusTest, ARefusedControlCommandIsLoggedAndChangesNothing)
{
    // As root the daemon would not ask polkit at all, and the refusal could not be brought about.
    if (::geteuid() == 0)
        return runAsAnotherUser();
    startDaemon();
    // Sent while the person still agrees, so throttling is known to be off. The refused command
    // tries to switch it on, and a change would show.
    daemonConnection().enableThrottling(false);
    ASSERT_FALSE(daemonThrottles());
    person = Person::Dismisses;
    // Captures from here on, so the two messages looked for can only come from the refused
    // commands.
    testsupport::CaptureLogSink log;
    EXPECT_FALSE(daemonConnection().enableThrottling(true));
    EXPECT_FALSE(daemonThrottles());
    EXPECT_TRUE(log.contains(u"enableThrottling_ refused"_s));
    EXPECT_FALSE(daemonConnection().resume());
    EXPECT_TRUE(log.contains(u"resume refused"_s));
    EXPECT_TRUE(daemon->isRunning());
}

TEST_F(EngineClientControlBusTest, AControlCommandWaitsForThePersonAtThePasswordDialog)
{
    if (::geteuid() == 0)
        return runAsAnotherUser();
    startDaemon();
    daemonConnection().enableThrottling(false);
    ASSERT_FALSE(daemonThrottles());
    person = Person::AuthenticatesSlowly;
    bool done = false;
    // The answer arrives 1500 ms after a query's time limit. The command must wait past that limit
    // and return true instead of raising.
    EXPECT_NO_THROW(done = daemonConnection().enableThrottling(true));
    EXPECT_TRUE(done);
    EXPECT_TRUE(daemonThrottles());
    // One request for switching throttling off and one for switching it on. The two isThrottling
    // queries in between and after ask for no permission.
    EXPECT_EQ(polkit->authority().requests().size(), 2u);
}

} // namespace
