// The source tally and the backup state display against the real daemon on a private bus: the
// window's gauges and side panels (real widgets, offscreen) through the recording host, a plan set
// backing up a generated home folder, a small tmpfs target that fills up, and the daemon calls of
// one synchronisation.
#include "app/drives/strip/GaugeRegistry.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/engine-client/tests/EngineClientFakes.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/files/NSCatFileManager.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/notifications/NSDaemonNotifications.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/CoreApplication.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/FakeClock.h"
#include "testsupport/ThreadGate.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/ScopedTmpfs.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/TreeGenerator.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <sys/statvfs.h>

using hvapp::BWCCat_Tolvane;
using hvapp::GaugeElementStore;
using hvapp::GaugeRegistry;
using hvapp::GaugeView;
using namespace Qt::StringLiterals;

namespace {

// Paths are relative to the home folder. Mail lives at Library/Mail, so code that walks the
// category names has to translate index 1 to that path.
const QStringList kCategoryFolders{u"Documents"_s, u"Library/Mail"_s, u"Movies"_s, u"Music"_s, u"Pictures"_s, u"Projects"_s};

// find's count of files and links below a folder.
qint64 findFiles(const QString &folder)
{
    QProcess find;
    // find prints one x per match instead of its name, so the length of the output is the count.
    // Three matches give "xxx" and so 3, and a file name with a line break in it cannot disturb
    // the result.
    find.start(u"find"_s, {folder, u"("_s, u"-type"_s, u"f"_s, u"-o"_s, u"-type"_s, u"l"_s, u")"_s, u"-printf"_s, u"x"_s});
    EXPECT_TRUE(find.waitForFinished(60000));
    return find.readAllStandardOutput().size();
}

// Each test builds its scene from the helpers in a fixed order: makeHome if it needs files,
// makeWindow, then startDaemon, then the plan set. SetUp only prepares the bus and the daemon
// object; no daemon process runs until startDaemon. The display is read back from the recording
// host, the two gauges and the two panels.
class EngineClientDisplayBusTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // One QApplication serves every test of the process and is left alive on purpose. It keeps
        // referring to argc and argv after its constructor returns, which is why they are static.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "engine_client_display_tests";
            static char *argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        platform::ui::MainBundle::setFolder(testsupport::buildPath(u"app"_s));
        // The store is pointed into the test's temporary folder before registerUserDefaults runs,
        // so the defaults of a test stay out of the user's own.
        platform::ui::UserDefaults::standard().setStorePath(tempPath(u"UserDefaults.plist"_s));
        BWCCat_Tolvane::registerUserDefaults();
        // The filter tables are static and outlive a test. They are emptied before they are filled
        // again, so that nothing from an earlier test in the same process remains in them.
        BWCCat_Tolvane::sharedInclusions().clear();
        BWCCat_Tolvane::sharedExclusions().clear();
        BWCCat_Tolvane::fillStartupFilterTables();
        // The shared tally and its completion flag are static too. If the flag stayed true from an
        // earlier test, createTallyThread would only fill the panels and count nothing.
        BWCCat_Tolvane::releaseSharedFileTally();
        BWCCat_Tolvane::setTallyIsComplete(false);
        home = TLFilterHomeFolder::currentUserHomeFolder();
        ASSERT_TRUE(QDir().mkpath(home));

        // From here each object is built on the ones before it: the connection on the bus, the
        // daemon on the bus address and the connection, the proxy on the connection and the
        // dispatcher. TearDown has to respect the same dependencies.
        bus = std::make_unique<testsupport::PrivateBus>();
        ASSERT_TRUE(bus->isRunning());
        connection = std::make_unique<QDBusConnection>(bus->connect(u"engine-client"_s));
        ASSERT_TRUE(connection->isConnected());
        daemon = std::make_unique<testsupport::DaemonProcess>(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)),
                                                              tempPath(u"root"_s), bus->address(), *connection);
        dispatcher = std::make_unique<TLDaemonNotificationsDispatcher>(TLDaemonNotificationsDispatcher::inlineExecutor());
        proxy = std::make_unique<TLDaemonProxy>(*connection, center, *dispatcher);
        // The client class keeps this proxy as a plain pointer shared by all its instances, while
        // the fixture owns the object. TearDown therefore sets the pointer to null before it
        // deletes the proxy.
        BWCCat_Tolvane::useDaemonProxy(proxy.get());
        target = tempPath(u"Target"_s);
        ASSERT_TRUE(QDir().mkpath(target));
    }

    // The window: its target, gauges and panels, then the engine client, registered for notices.
    void makeWindow()
    {
        // The mount path is that of the volume holding the target folder, not the folder itself.
        // The client gets both below: the mount through setFMountPath and the folder through
        // setFPathPart1. It is set first because the drive record and the destination gauge use
        // it.
        host.targetMount = NSCatFileManager::mountPathForFolder(target);
        host.drives = std::make_shared<hvapp::DeviceDictionary>();
        host.drives->insert(u"sdx"_s, {hvapp::DriveRecord::make({{u"deviceSerialNumber"_s, host.targetSerial},
                                                                 {u"volume"_s, host.targetName},
                                                                 {u"mountpoint"_s, host.targetMount}})});
        source = GaugeRegistry::sharedDictOfSourceGaugeViews().gaugeFor(u"bootDevice"_s, u"root"_s);
        source->setVolumePath(u"/"_s);
        // The gauge is looked up with the same serial and name that the drive record carries, so
        // that the record and the gauge stand for one volume.
        destination = GaugeRegistry::sharedDictOfDestinationGaugeViews().gaugeFor(host.targetSerial, host.targetName);
        destination->setVolumePath(host.targetMount);
        // Partners are keyed by the destination gauge and lead to its source gauge. A destination
        // gauge added later needs its own entry, as the synchronisation test does for its extra
        // volumes.
        host.partners.insert(destination, source);
        host.targetSource = source;
        host.targetDestination = destination;
        sourcePanel = std::make_unique<hvapp::GaugeSideDetailController>(0);
        destinationPanel = std::make_unique<hvapp::GaugeSideDetailController>(1);
        host.sourcePanel = sourcePanel.get();
        host.destinationPanel = destinationPanel.get();
        // Tab 1 is the one on which the counting guidance appears. The waiting test switches to
        // tab 2, Retrieve, and expects that guidance to be absent.
        host.tab = 1;
        host.screen = 1;
        client = std::make_unique<BWCCat_Tolvane>(host, scheduler);
        client->setFMountPath(host.targetMount);
        client->setFPathPart1(target);
        // Registration comes last, so that the first notice finds a client whose mount path and
        // folder are already set.
        client->registerForPlanNotices(dispatcher.get());
    }

    // Takes things down from the user to the used: the client before the proxy it calls, the
    // daemon before the connection and the bus it talks over. googletest also runs this after a
    // failed SetUp, so the daemon pointer may still be null here.
    void TearDown() override
    {
        client.reset();
        BWCCat_Tolvane::releaseSharedFileTally();
        BWCCat_Tolvane::useDaemonProxy(nullptr);
        proxy.reset();
        // A test that never called startDaemon passes by this check. For the others a clean exit
        // with code 0 is part of what is tested, and the end of the daemon's log explains a
        // failure.
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
        daemon.reset();
        connection.reset();
        bus.reset();
        TempDirTest::TearDown();
    }

    void startDaemon()
    {
        // The plugin bundles go below the same root folder the daemon was constructed with, and
        // they must be there before it starts. The proxy is connected only once the daemon reports
        // its startup done.
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER)),
                                                                 tempPath(u"root"_s), u"FSPlugins"_s);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
        ASSERT_TRUE(BWCCat_Tolvane::sharedDaemonProxyConnection());
    }

    // Files in every category folder, so that every plan has something to store.
    void makeHome(int files, int bigFiles, qint64 bigBytes)
    {
        testsupport::TreeGenerator generator(69);
        testsupport::TreeShape shape;
        shape.folders = 4;
        shape.depth = 2;
        shape.specialEntries = false;
        for (const QString &folder : kCategoryFolders) {
            shape.files = files;
            // Only Documents gets big files, and equal bounds give them all exactly bigBytes.
            // makeHome(3, 6, 1 << 20) thus asks for six files of 1 MiB in Documents and for none
            // in the other folders.
            shape.bigFiles = folder == QLatin1StringView("Documents") ? bigFiles : 0;
            shape.bigFileMinBytes = shape.bigFileMaxBytes = bigBytes;
            const auto made = generator.generate(home + u'/' + folder, shape);
            ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u'\n').toStdString();
        }
    }

    // The tally run to its end and finishTally delivered.
    void runTally()
    {
        client->createTallyThread();
        // The completion flag alone is not enough, because the thread may still be running when it
        // is set. The panel is filled later still, hence the second wait. That wait proves
        // something only if the source panel was empty when the tally began.
        ASSERT_TRUE(testsupport::spinUntil([&] { return BWCCat_Tolvane::tallyIsComplete() && !client->tallyThreadIsRunning(); },
                                           120000));
        ASSERT_TRUE(testsupport::spinUntil([&] { return !sourcePanel->getDataArray().isEmpty(); }, 20000));
    }

    // Dereferences the proxy's connection, so it may be used only after startDaemon has connected
    // it.
    TLDaemonConnection &daemonConnection() { return *proxy->daemonProxy(); }
    // Nothing is cached here: each call reads the registered plans again, which lets a test wait
    // for a plan to disappear.
    QStringList ownPlanIds()
    {
        QStringList ids;
        for (const TLBackupPlanInfo &plan : daemonConnection().registeredBackupPlans())
            ids << plan.id();
        return ids;
    }
    void runAllPlans()
    {
        // Starts the run pass, then fires its timers by hand until none is left. The pauses
        // between two resumed plans therefore take no real time, and every plan has had its turn
        // when this returns.
        host.pressedSegment = 1;
        client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPreferred);
        while (scheduler.fireNext()) {
        }
    }

    QString home;
    std::unique_ptr<testsupport::PrivateBus> bus;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<testsupport::DaemonProcess> daemon;
    platform::NotificationCenter center;
    std::unique_ptr<TLDaemonNotificationsDispatcher> dispatcher;
    std::unique_ptr<TLDaemonProxy> proxy;
    QString target;
    // The client is constructed with the host and the scheduler, so both are declared before it
    // and outlive it.
    enginetest::RecordingHost host;
    enginetest::HandScheduler scheduler;
    // The gauges belong to the registry, not to the fixture, and TearDown does not delete them.
    // They stay null until makeWindow runs.
    GaugeView *source = nullptr;
    GaugeView *destination = nullptr;
    std::unique_ptr<hvapp::GaugeSideDetailController> sourcePanel;
    std::unique_ptr<hvapp::GaugeSideDetailController> destinationPanel;
    std::unique_ptr<BWCCat_Tolvane> client;
};

// Follows one backup from the count through the progress to its completion, then removes a plan to
// see the display fall back. The plan set is created before the tally because creating it writes
// pictures into the home folder. With the tally first, find would later count files the tally had
// never seen.
TEST_F(EngineClientDisplayBusTest, TheGaugesShowTheTallyThenTheBackupsProgressAndItsEnd)
{
    makeHome(40, 4, 2 << 20);
    makeWindow();
    startDaemon();
    client->threadedCreateBackupPlanSetForTarget();
    ASSERT_EQ(ownPlanIds().size(), 6) << daemon->logText().right(6000).toStdString();

    runTally();
    // Every category's count in the tally array and the source gauge; the guidance while it ran.
    // Other is the rest of the home folder (the destination pictures the plans' creation cached
    // included).
    quint64 files = 0;
    quint64 inCategoryFolders = 0;
    for (int i = 0; i < 5; ++i) {
        const QString folder = i == 1 ? u"Library/Mail"_s : BWCCat_Tolvane::defaultCatNameArray().at(i);
        inCategoryFolders += static_cast<quint64>(findFiles(home + u'/' + folder));
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(BWCCat_Tolvane::defaultCatNameArray().at(i).toStdString());
        const QString folder = i == 1 ? u"Library/Mail"_s : BWCCat_Tolvane::defaultCatNameArray().at(i);
        // Index 5 has no folder of its own, so its number is a difference: with 250 files in the
        // home folder and 200 in the first five categories, 50 are expected.
        const quint64 expected = i == 5 ? static_cast<quint64>(findFiles(home)) - inCategoryFolders
                                        : static_cast<quint64>(findFiles(home + u'/' + folder));
        EXPECT_GT(expected, 0u);
        EXPECT_EQ(client->tallyStore()[static_cast<size_t>(i)].files(), expected);
        EXPECT_EQ(source->gaugeElement()[static_cast<size_t>(i)]->elementStore()->tallyFiles(), expected);
        files += expected;
    }
    EXPECT_GT(client->tallyStore()[6].bytes(), 0u) << "the system's share of /";
    EXPECT_TRUE(host.guidances.contains(u"Finding files…"_s)) << host.guidances.join(u'|').toStdString();
    EXPECT_TRUE(host.helpTags.contains(u"BACKUP_INFO_URL_FP_BCKP1A"_s));
    EXPECT_TRUE(host.calls.contains(u"indeterminate 2"_s));
    EXPECT_TRUE(host.calls.contains(u"hideProgBar 2"_s));
    // One pass over the categories makes six updates. More than six shows that the final pass
    // after the running one happened as well.
    EXPECT_GT(host.tableTallyUpdates, 6);
    // Two entries are the file count and the size. A third entry, when present, is the state
    // marker, so its absence here means that no state is shown yet.
    ASSERT_EQ(sourcePanel->getDataArray().size(), 2);
    EXPECT_EQ(sourcePanel->getDataArray().at(0), QString::number(files));
    // Paused plans: never shown as complete.
    EXPECT_FALSE(destinationPanel->getDataArray().contains(u"accomplished"_s));

    runAllPlans();
    ASSERT_TRUE(testsupport::spinUntil([&] { return destinationPanel->getDataArray().contains(u"accomplished"_s); }, 180000))
        << destinationPanel->getDataArray().join(u'|').toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    // On the way: the progress line with what is stored of the total.
    bool sawProgress = false;
    // The host records each text it was given, so a line that was shown only briefly is still
    // found after the backup has ended.
    for (const QString &text : host.progTexts)
        sawProgress = sawProgress || (text.startsWith(u"Backed up "_s) && text.contains(u" of "_s));
    EXPECT_TRUE(sawProgress) << host.progTexts.join(u'|').toStdString();
    for (double value : host.progValues) {
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
    EXPECT_EQ(sourcePanel->getDataArray().value(2), u"accomplished"_s);
    ASSERT_EQ(destinationPanel->getDataArray().size(), 3);
    // The destination's count must equal the sum of the six categories: everything the tally
    // counted has been stored.
    EXPECT_EQ(destinationPanel->getDataArray().at(0), QString::number(files));
    EXPECT_EQ(host.guidance, u"Your files are backed up."_s);
    EXPECT_TRUE(host.helpTags.endsWith(u"BACKUP_INFO_URL_FP_BCKP4A"_s));
    EXPECT_FALSE(host.fileTransfer);
    EXPECT_TRUE(client->driveHasSpace());
    // The drive's "Versions" block holds the plans' older versions alone. The rest of the volume's
    // used space (here the disk under the test's folder) is no backup's and counts nowhere.
    {
        quint64 versions = 0;
        for (const QString &id : ownPlanIds()) {
            const auto plan = daemonConnection().backupPlanPropertiesForId(id);
            ASSERT_TRUE(plan);
            // The stored bytes include older versions, the second figure leaves them out. A plan
            // with 10 MB stored, 8 MB of it without versions, adds 2 MB.
            versions += plan->storedFilesBytes() - plan->storedFilesNoVersionBytes();
        }
        struct statvfs info {};
        ASSERT_EQ(::statvfs(QFile::encodeName(host.targetMount).constData(), &info), 0);
        // A precondition of the next check: on an empty volume, a block that wrongly took in all
        // used space could look the same as one that holds versions alone.
        ASSERT_GT(info.f_blocks, info.f_bavail) << "the volume holds other data";
        EXPECT_EQ(destination->gaugeElement()[6]->elementStore()->pendingBytes(), versions);
    }

    // A category without a plan: no plan recorded (-1, -1) and the marker goes.
    const QString music = client->backupPlanInfoForMountPath(host.targetMount, u"Music"_s)->id();
    daemonConnection().removeBackupPlan(music);
    // The synchronisation must not run before the daemon has dropped the plan, or it would still
    // find a state for Music.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ownPlanIds().contains(music); }, 20000));
    client->syncCurrentBackupState();
    EXPECT_EQ(destination->backupStateForCategory(u"Music"_s), -1);
    EXPECT_EQ(source->pauseStateForCategory(u"Music"_s), -1);
    // Without its marker each panel is back to count and size.
    EXPECT_EQ(destinationPanel->getDataArray().size(), 2);
    EXPECT_EQ(sourcePanel->getDataArray().size(), 2);
    EXPECT_TRUE(host.helpTags.endsWith(platform::ui::MainBundle::localizedString(u"BACKUP_INFO_URL_FP_BCKP3A"_s)))
        << host.helpTags.join(u'|').toStdString();
}

// A run pass resumes the plans 2 s apart. A plan it has yet to resume is paused and has backed
// nothing up: with the first plan done and the others still waiting, the backup is not complete.
TEST_F(EngineClientDisplayBusTest, TheBackupIsNotCompleteWhileTheRunPassStillHasPlansToResume)
{
    makeHome(10, 2, 1 << 20);
    makeWindow();
    startDaemon();
    client->threadedCreateBackupPlanSetForTarget();
    ASSERT_EQ(ownPlanIds().size(), 6) << daemon->logText().right(6000).toStdString();
    runTally();

    // runAllPlans is not used here because it would fire all the timers. Only the pass is started,
    // which resumes the first plan and leaves the others waiting in the scheduler.
    host.pressedSegment = 1;
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPreferred);
    ASSERT_TRUE(client->passIsRunning()) << "the first plan resumed, the others wait";
    const QString documents = client->backupPlanInfoForMountPath(host.targetMount, u"Documents"_s)->id();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto p = daemonConnection().backupPlanPropertiesForId(documents);
            // The stored count above zero makes sure that Documents really has backed something
            // up. The synchronisation below then sees one finished plan beside five paused ones.
            return p && p->pauseState() == 0 && p->backupState() == 2 && p->storedFilesNoVersionCount() > 0;
        },
        120000))
        << daemon->logText().right(4000).toStdString();
    // Called directly, so that the checks below judge a display worked out after the first plan
    // was done and not one left from an earlier notice.
    client->syncCurrentBackupState();
    EXPECT_FALSE(destinationPanel->getDataArray().contains(u"accomplished"_s))
        << destinationPanel->getDataArray().join(u'|').toStdString();
    EXPECT_FALSE(sourcePanel->getDataArray().contains(u"accomplished"_s));
    EXPECT_NE(host.guidance, u"Your files are backed up."_s);

    // The pass's end: every plan runs, and the end of their backups is complete.
    while (scheduler.fireNext()) {
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return destinationPanel->getDataArray().contains(u"accomplished"_s); }, 180000))
        << destinationPanel->getDataArray().join(u'|').toStdString();
    EXPECT_EQ(host.guidance, u"Your files are backed up."_s);
}

// Six files of 1 MiB in Documents cannot fit on a target of 3 MiB. The test looks at how the full
// disk is shown, at repeated notices, which must not add rows, and at Pause, which must still work
// in that state.
TEST_F(EngineClientDisplayBusTest, AFullTargetShowsOneDiskIsFullTripleAndPauseStillPauses)
{
    makeHome(3, 6, 1 << 20);
    // The plans' mount path is the disk holding the test's folder (a tmpfs is no volume); their
    // destination folder is the small tmpfs, whose space they read.
    makeWindow();
    testsupport::ScopedTmpfs tmpfs(target, 3 << 20);
    // Where the mount is not possible the test is skipped. No daemon has been started by then, so
    // TearDown has none to stop.
    if (!tmpfs.isMounted())
        GTEST_SKIP() << tmpfs.error().toStdString();
    startDaemon();
    client->threadedCreateBackupPlanSetForTarget();
    ASSERT_EQ(ownPlanIds().size(), 6) << daemon->logText().right(6000).toStdString();
    // No tally runs in this test. The flag is set by hand so that the display treats the count as
    // finished.
    BWCCat_Tolvane::setTallyIsComplete(true);
    // A filler leaves 16 KiB, below the share of free space under which the daemon says "no space".
    {
        struct statvfs info {};
        ASSERT_EQ(::statvfs(QFile::encodeName(target).constData(), &info), 0);
        // Measured after the plans exist, so whatever their creation wrote to the target is
        // already taken off. With the full 3 MiB free, the filler would be 3145728 - 16384 =
        // 3129344 bytes.
        const qint64 free = qint64(info.f_bavail) * qint64(info.f_frsize);
        ASSERT_TRUE(testsupport::TreeGenerator::writeBytes(target + u"/filler"_s, QByteArray(free - (16 << 10), 'f')));
    }

    // Count the daemon's notices of a full destination as the dispatcher hands them on.
    struct Counter : NSDaemonNotifications {
        void backupPlanPropertiesChangedNotification(const QString &planId, const TLBackupPlanProperties &properties) override
        {
            // The "no space" bit can stand in the plan's errors or in the cause of the
            // disconnection. Both are merged so that a notice counts whichever of them carries it.
            const quint32 errors = properties.backupPlanErrors() | static_cast<quint32>(properties.deviceDisconnectedCause());
            seen = QStringLiteral("connected %1 errors %2 cause %3 backup %4")
                       .arg(properties.connected())
                       .arg(properties.backupPlanErrors())
                       .arg(properties.deviceDisconnectedCause())
                       .arg(properties.backupState());
            ++notices;
            if (errors & TLBackupPlanErrorNoSpace) {
                ++full;
                // The plan and its properties are kept because the test later delivers this very
                // notice again.
                lastPlan = planId;
                last = properties;
            }
        }
        int full = 0;
        int notices = 0;
        QString seen;
        QString lastPlan;
        TLBackupPlanProperties last;
    };
    auto counter = std::make_shared<Counter>();
    // Registered before the plans run, so that the first notice of a full destination is not
    // missed.
    dispatcher->registerTarget(counter);
    runAllPlans();
    ASSERT_TRUE(testsupport::spinUntil([&] { return counter->full > 0; }, 60000))
        << counter->notices << " notices, the last: " << counter->seen.toStdString() << "\n" << [&] {
               QString states;
               for (const QString &id : ownPlanIds()) {
                   const auto p = daemonConnection().backupPlanPropertiesForId(id);
                   states += QStringLiteral("%1: connected %2 errors %3 cause %4 backup %5 pause %6\n")
                                 .arg(id)
                                 .arg(p->connected())
                                 .arg(p->backupPlanErrors())
                                 .arg(p->deviceDisconnectedCause())
                                 .arg(p->backupState())
                                 .arg(p->pauseState());
               }
               return states.toStdString();
           }();
    // Ten notices of the full destination (the daemon's own, then its last one again).
    for (int i = counter->full; i < 10; ++i)
        client->backupPlanPropertiesChangedNotification(counter->lastPlan, counter->last);
    const QStringList rows = destinationPanel->getDataArray();
    EXPECT_EQ(rows.count(u"diskisfull"_s), 1) << rows.join(u'|').toStdString();
    // The marker is the third entry, behind a count and a size. Up to two more entries may follow
    // it, which makes five the longest list allowed.
    EXPECT_EQ(rows.value(2), u"diskisfull"_s);
    EXPECT_LE(rows.size(), 5);
    EXPECT_FALSE(client->driveHasSpace());
    EXPECT_EQ(host.guidance, u"The backup drive is full: some files are not backed up."_s);
    EXPECT_FALSE(host.fileTransfer);

    // Pause pauses every plan at once, without asking.
    host.calls.clear();
    client->doSegmentAction(0);
    EXPECT_FALSE(host.calls.join(u' ').contains(u"dialog"_s));
    const auto states = [&] {
        QString text;
        for (const QString &id : ownPlanIds()) {
            const auto p = daemonConnection().backupPlanPropertiesForId(id);
            text += QStringLiteral("%1: connected %2 cause %3 pause %4\n").arg(id).arg(p->connected()).arg(p->deviceDisconnectedCause()).arg(p->pauseState());
        }
        return text.toStdString();
    };
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (const QString &id : ownPlanIds()) {
            const auto properties = daemonConnection().backupPlanPropertiesForId(id);
            // Any pause state other than 0 counts as paused. A plan whose properties cannot be
            // read counts as not paused, so the wait goes on.
            if (!properties || properties->pauseState() == 0)
                return false;
        }
        return true;
    }, 20000)) << states() << host.calls.join(u' ').toStdString();
    dispatcher->unregisterTarget(counter.get());
}

// Pause reaches a plan whatever its connection: here the destination folder goes away under
// running plans, which the daemon then holds disconnected for that cause.
TEST_F(EngineClientDisplayBusTest, PauseReachesPlansWhoseDestinationFolderWentAway)
{
    makeHome(2, 0, 0);
    makeWindow();
    // Held in an optional so that the test can end the mount in the middle of its run. With 16 MiB
    // for a few small files the target does not fill up, which keeps the "no space" cause out of
    // this case.
    std::optional<testsupport::ScopedTmpfs> tmpfs(std::in_place, target, 16 << 20);
    if (!tmpfs->isMounted())
        GTEST_SKIP() << tmpfs->error().toStdString();
    startDaemon();
    client->threadedCreateBackupPlanSetForTarget();
    ASSERT_EQ(ownPlanIds().size(), 6) << daemon->logText().right(6000).toStdString();
    BWCCat_Tolvane::setTallyIsComplete(true);
    runAllPlans();
    // Asks the daemon afresh for each plan. An empty list of plans would give true, so the check
    // for six plans above has to come first.
    const auto every = [&](const std::function<bool(const TLBackupPlanProperties &)> &holds) {
        for (const QString &id : ownPlanIds()) {
            const auto properties = daemonConnection().backupPlanPropertiesForId(id);
            if (!properties || !holds(*properties))
                return false;
        }
        return true;
    };
    // All plans must be connected and running first. Otherwise the disconnection awaited below
    // could be a state left from the start.
    ASSERT_TRUE(testsupport::spinUntil([&] { return every([](const auto &p) { return p.connected() && p.pauseState() == 0; }); }, 60000));

    // Ends the mount under the running plans, which is what takes their destination folder away.
    tmpfs.reset();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return every([](const auto &p) {
                return !p.connected() && (p.deviceDisconnectedCause() & TLBackupPlanErrorBackupFolderMoved) &&
                       !(p.deviceDisconnectedCause() & TLBackupPlanErrorNoSpace);
            });
        },
        60000))
        << daemon->logText().right(4000).toStdString();
    QStringList sent;
    // The observer writes into a local list, so it is set for this one call and removed right
    // after it.
    daemonConnection().setCommandObserver([&](const QString &member, const QVariantList &) { sent << member; });
    client->setPauseStateOfPlansOnTargetVolume(BWCCat_Tolvane::kPassPauseAll);
    daemonConnection().setCommandObserver({});
    // Exactly one pause command for each of the six plans and nothing else. No timer is fired
    // before the check, so the commands must go out within the call itself.
    EXPECT_EQ(sent, QStringList(6, u"pause_"_s));
    EXPECT_TRUE(testsupport::spinUntil([&] { return every([](const auto &p) { return p.pauseState() != 0; }); }, 20000));
}

// Covers three cases of starting a tally: while the shared one is busy, after the wait has reached
// its bound, and when the count is already complete. A gate holds the real scan and a fake clock
// drives the pauses, so no step depends on how fast the machine is.
TEST_F(EngineClientDisplayBusTest, ANewTallyWaitsOnATimerWhileTheSharedOneScansAndShowsEveryCategoryOnce)
{
    makeHome(2, 0, 0);
    makeWindow();
    startDaemon();
    // Before any tally: nothing to put back.
    source->gaugeElement()[0]->elementStore()->setPendingFiles(77);
    client->resetSourceGaugesToTallyValues();
    EXPECT_EQ(source->gaugeElement()[0]->elementStore()->pendingFiles(), 77u);

    // An earlier tally still scanning, held in its first batch.
    testsupport::ThreadGate gate;
    const std::shared_ptr<hvapp::TLFileTally> shared = BWCCat_Tolvane::sharedFileTally();
    // The observer has to be in place before the inclusions are set, since that starts the scan.
    // It blocks the scanning thread in its first batch, which keeps the shared tally busy for as
    // long as the test needs.
    shared->setJobObserver([&](hvapp::TLFileTallyJob &job) { job.setBatchObserver([&](const QString &, int) { gate.enter(); }); });
    auto earlier = std::make_shared<TLDirectoryFilter>(home + u"/Documents"_s);
    shared->setInclusionsAndExclusions({earlier}, {});
    ASSERT_TRUE(gate.awaitEntered());
    // Jobs created from now on get no observer, so the new tally does not stop at the gate. The
    // job already waiting there keeps its own.
    shared->setJobObserver({});

    // createTallyThread returns at once and looks again every second, up to its bound.
    testsupport::CaptureLogSink log;
    client->createTallyThread();
    EXPECT_FALSE(client->tallyThreadIsRunning());
    ASSERT_EQ(scheduler.delays.size(), 1u);
    EXPECT_EQ(scheduler.delays.front(), BWCCat_Tolvane::kTallyWaitStep);
    // Ten minutes in steps of one second make 600 looks. The loop fires 599 of them without
    // starting anything, and the 600th is fired separately below.
    const int bound = static_cast<int>(BWCCat_Tolvane::kTallyWaitBound / BWCCat_Tolvane::kTallyWaitStep);
    for (int i = 0; i < bound - 1; ++i)
        ASSERT_TRUE(scheduler.fireNext());
    EXPECT_FALSE(client->tallyThreadIsRunning());
    EXPECT_FALSE(log.contains(u"still counts"_s));

    // The last look starts it anyway, with the clock of the test; the tab is Retrieve.
    testsupport::FakeClock clock;
    client->setTallyClock(clock);
    host.tab = 2;
    // The waits begun so far serve as the zero point for the loop below, which counts only those
    // of the new tally.
    const quint64 waits = clock.waitsBegun();
    ASSERT_TRUE(scheduler.fireNext());
    EXPECT_TRUE(log.contains(u"still counts after 10 minutes"_s));
    EXPECT_TRUE(client->tallyThreadIsRunning());
    gate.open();
    // The new tally's job ends quickly; every category still shows once, a second apart.
    for (int second = 0; second < 6; ++second) {
        // Each round waits until the tally has shown a category and begun its pause. In the first
        // round that is one wait and one update, in the sixth six of each. Only then is the clock
        // moved on, so no category can be passed over unnoticed.
        ASSERT_TRUE(testsupport::spinUntil([&] { return clock.waitsBegun() > waits + quint64(second); }, 60000)) << second;
        EXPECT_TRUE(testsupport::spinUntil([&] { return host.tableTallyUpdates == second + 1; }, 10000)) << host.tableTallyUpdates;
        // The scan is over before the clock moves, so the later rounds prove that a finished job
        // does not cut the remaining categories short.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !shared->isScanning(); }, 60000));
        clock.advance(BWCCat_Tolvane::kTallyPause);
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return !client->tallyThreadIsRunning() && !sourcePanel->getDataArray().isEmpty(); }, 60000));
    EXPECT_EQ(host.tableTallyUpdates, 12) << "one running pass and the final one";
    EXPECT_FALSE(host.guidances.contains(u"Finding files…"_s));
    EXPECT_TRUE(host.helpTags.filter(u"BCKP1A"_s).isEmpty());
    EXPECT_EQ(client->tallyStore()[0].files(), static_cast<quint64>(findFiles(home + u"/Documents"_s)));

    // A second window while the tally is complete only fills its panels.
    host.calls.clear();
    // Emptied so that the wait below can end only when the second window has filled the panel
    // itself.
    sourcePanel->setDataArray(QStringList{});
    BWCCat_Tolvane second(host, scheduler);
    second.createTallyThread();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !second.tallyThreadIsRunning() && !sourcePanel->getDataArray().isEmpty(); }, 60000));
    EXPECT_FALSE(host.calls.contains(u"indeterminate 2"_s));
}

// Works on the panels alone and starts no daemon. Three entries ending in the marker shrink to
// count and size, while the five entries of a full disk must come back unchanged.
TEST_F(EngineClientDisplayBusTest, TheAccomplishedMarkerGoesOnlyFromAThreeEntryPanel)
{
    makeWindow();
    sourcePanel->setDataArray(QStringList{u"3"_s, u"1 KB"_s, u"accomplished"_s});
    const QStringList full{u"1"_s, u"1 KB"_s, u"diskisfull"_s, u"3"_s, u"2 KB"_s};
    destinationPanel->setDataArray(full);
    client->removeAccomplishedFromSideDetails();
    EXPECT_EQ(sourcePanel->getDataArray(), (QStringList{u"3"_s, u"1 KB"_s}));
    EXPECT_EQ(destinationPanel->getDataArray(), full);
}

// The number of daemon calls must not grow with the number of gauges. The home folder gets no
// files because only the plans' states matter here.
TEST_F(EngineClientDisplayBusTest, ASynchronisationOverThreeDrivesOfTwoVolumesMakesTwoDaemonCalls)
{
    makeWindow();
    startDaemon();
    client->threadedCreateBackupPlanSetForTarget();
    ASSERT_EQ(ownPlanIds().size(), 6);
    // Two more drives and a second volume each: six destination gauges with their partners.
    QList<GaugeView *> destinations{destination};
    for (const QString &drive : {u"SERIAL-2"_s, u"SERIAL-3"_s, host.targetSerial}) {
        for (const QString &volume : {u"First"_s, u"Second"_s}) {
            // The target's first volume already has its gauge from makeWindow. Skipping it leaves
            // five new gauges, which make six with the existing one.
            if (drive == host.targetSerial && volume == u"First"_s)
                continue;
            GaugeView *gauge = GaugeRegistry::sharedDictOfDestinationGaugeViews().gaugeFor(drive, volume);
            gauge->setVolumePath(tempPath(volume));
            host.partners.insert(gauge, GaugeRegistry::sharedDictOfSourceGaugeViews().gaugeFor(drive, volume));
            destinations << gauge;
        }
    }
    // The registry is shared by the whole process, so this also makes sure that no other
    // destination gauges are mixed into the measurement.
    ASSERT_EQ(GaugeRegistry::sharedDictOfDestinationGaugeViews().count(), 6);
    const quint64 before = daemonConnection().queryCount();
    client->syncCurrentBackupState();
    // The difference covers this one synchronisation only. Asking once per gauge would already
    // make six calls.
    EXPECT_EQ(daemonConnection().queryCount() - before, 2u);
    // The target's gauge has its six plans' states; the others have no plan.
    for (const QString &category : BWCCat_Tolvane::defaultCatNameArray().mid(0, 6)) {
        EXPECT_NE(destination->backupStateForCategory(category), -1) << category.toStdString();
        // The last gauge is the second volume of the target's own drive. Its -1 shows that plans
        // are matched to the volume and not merely to the drive's serial.
        EXPECT_EQ(destinations.last()->backupStateForCategory(category), -1);
    }
}

} // namespace
