// The erase's plans with the real daemon (testsupport/DaemonProcess) on the drive service's
// private bus: the engine client makes the target's category plans, two of them run; the erase
// pauses those two, and removes every plan only after the key reset, or resumes the two when the
// disk is busy.

#include "app/drives/flows/tests/xvfb/UnlockFlowScreenTest.h"

#include "app/drives/flows/EraseSender.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/engine-client/tests/EngineClientFakes.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/files/NSCatFileManager.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/StandInPolkit.h"

#include <QDir>
#include <QLabel>

using namespace flowtest;

namespace {

// Keeps only the latest text and ignores the indicator: the tests here judge the erase by its
// result and by what the daemon was told.
class QuietSender final : public hvapp::EraseSender {
public:
    QLabel *progressLabel() override { return &progress; }
    QLabel *statusLine() override { return &status; }
    void setGuidanceText(const QString &text) override { status.setText(text); }
    void setupIndeterminateDiagnosticsProgressIndicator() override {}
    void takeDownDiagnosticsProgressIndicator() override {}
    QLabel progress;
    QLabel status;
};

// Brings up a daemon on the service's private bus, has the engine client create six plans for
// HVSIM1 and sets two of them running. The window gets the engine last, once all of this has
// succeeded.
class ErasePlansTest : public FlowScreenTest {
protected:
    void SetUp() override
    {
        FlowScreenTest::SetUp();
        // A fatal failure in the base's SetUp only returns from that method. Without this check
        // the code below would go on with a service that may not be there.
        if (HasFatalFailure())
            return;
        // Set before the defaults are registered, so that the preferences live in the test's own
        // folder.
        platform::ui::UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        hvapp::BWCCat_Tolvane::registerUserDefaults();
        // These tables are shared by the whole process. They are emptied so that entries left by
        // an earlier test don't add to the ones filled in here.
        hvapp::BWCCat_Tolvane::sharedInclusions().clear();
        hvapp::BWCCat_Tolvane::sharedExclusions().clear();
        hvapp::BWCCat_Tolvane::fillStartupFilterTables();
        connection = std::make_unique<QDBusConnection>(service->bus().connect(QStringLiteral("engine-client")));
        daemon = std::make_unique<testsupport::DaemonProcess>(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)),
                                                              tempPath(QStringLiteral("daemon-root")), service->bus().address(), *connection);
        // The plug-ins must lie in the daemon's root before it starts.
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER)),
                                                                 tempPath(QStringLiteral("daemon-root")), QStringLiteral("FSPlugins"));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
        dispatcher = std::make_unique<TLDaemonNotificationsDispatcher>(TLDaemonNotificationsDispatcher::inlineExecutor());
        proxy = std::make_unique<TLDaemonProxy>(*connection, center, *dispatcher);
        // Hands over a plain pointer that the engine client keeps for the whole process, which is
        // why TearDown sets it back to null before the proxy is destroyed.
        hvapp::BWCCat_Tolvane::useDaemonProxy(proxy.get());
        ASSERT_TRUE(hvapp::BWCCat_Tolvane::sharedDaemonProxyConnection());

        // The drive's plans go to a real folder of the test, on a mount the daemon sees.
        const QString folder = tempPath(QStringLiteral("Target"));
        // The folder must exist before its mount path is asked for.
        ASSERT_TRUE(QDir().mkpath(folder));
        host.targetSerial = QStringLiteral("HVSIM1");
        host.targetMount = NSCatFileManager::mountPathForFolder(folder);
        host.drives = std::make_shared<hvapp::DeviceDictionary>();
        // Keyed by the disk's name, with the same serial and mount path as the host's target, so
        // that the engine finds the target among the drives.
        host.drives->insert(QStringLiteral("hvsimdisk1"),
                            {hvapp::DriveRecord::make({{QStringLiteral("deviceSerialNumber"), host.targetSerial},
                                                       {QStringLiteral("volume"), host.targetName},
                                                       {QStringLiteral("mountpoint"), host.targetMount}})});
        engine = std::make_unique<hvapp::BWCCat_Tolvane>(host, scheduler);
        engine->setFMountPath(host.targetMount);
        engine->setFPathPart1(folder);
        engine->threadedCreateBackupPlanSetForTarget();
        // The plans are expected as soon as the call returns; a failure prints the end of the
        // daemon's log.
        ASSERT_EQ(planIds().size(), 6) << daemon->logText().right(4000).toStdString();
        // Two of them run.
        for (const QString &id : planIds().mid(0, 2))
            daemonConnection().resume(id);
        // The daemon resumes plans in its own process, so their state is polled. A count of
        // exactly 2 also shows that the other four are not running.
        ASSERT_TRUE(testsupport::spinUntil([&] { return runningPlans().size() == 2; }, 60000));
        window->engine = engine.get();
    }
    // Takes things down in the reverse order of their use: the window lets go of the engine, the
    // engine goes before the proxy, the proxy before the daemon, and the bus, which belongs to the
    // base, last. GoogleTest calls this after a failed SetUp as well, so the window and the daemon
    // may be null here.
    void TearDown() override
    {
        if (window)
            window->engine = nullptr;
        engine.reset();
        hvapp::BWCCat_Tolvane::useDaemonProxy(nullptr);
        proxy.reset();
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
        daemon.reset();
        connection.reset();
        FlowScreenTest::TearDown();
    }

    // Usable only after SetUp has made the proxy, as the pointer is not checked.
    TLDaemonConnection &daemonConnection() { return *proxy->daemonProxy(); }
    QStringList planIds()
    {
        QStringList ids;
        for (const TLBackupPlanInfo &plan : daemonConnection().registeredBackupPlans())
            ids << plan.id();
        // Sorted, so that neither the choice of the first two plans nor the comparison of two
        // lists depends on the order of the daemon's answer.
        ids.sort();
        return ids;
    }
    // Asks for each plan's properties one by one. A plan removed between the two questions has
    // none and is left out. A pause state of 0 counts as running, and the ids keep the sorted
    // order.
    QStringList runningPlans()
    {
        QStringList running;
        for (const QString &id : planIds()) {
            const std::optional<TLBackupPlanProperties> properties = daemonConnection().backupPlanPropertiesForId(id);
            if (properties && properties->pauseState() == 0)
                running << id;
        }
        return running;
    }

    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<testsupport::DaemonProcess> daemon;
    platform::NotificationCenter center;
    std::unique_ptr<TLDaemonNotificationsDispatcher> dispatcher;
    std::unique_ptr<TLDaemonProxy> proxy;
    enginetest::RecordingHost host;
    enginetest::HandScheduler scheduler;
    // Declared after the host, the scheduler and the proxy, so it would also be destroyed before
    // them.
    std::unique_ptr<hvapp::BWCCat_Tolvane> engine;
};

// Runs the erase twice on the same six plans: first with a disk that refuses to unmount, then with
// one that lets go. The commands seen by the daemon show both what was sent and on which side of
// the key reset.
TEST_F(ErasePlansTest, TheDrivesPlansGoOnlyOnceItsKeyWasResetAndABusyDiskLeavesThemRunning)
{
    ASSERT_TRUE(attachUnlockedWithVolume(1));
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    service->polkit()->authority().setAnswer(
        [](const QDBusMessage &call, const testsupport::AuthorityRequest &) { return testsupport::grantOrDeny(call, true); });
    // Remembered before the first erase, to be compared with the plans that run after it.
    const QStringList running = runningPlans();
    // Every command the erase sends the daemon, with the drive's security state as it is sent.
    QStringList sent;
    // The security state is read at the moment of sending, so an entry such as "pause_ 2" proves
    // that the key had not been reset yet.
    daemonConnection().setCommandObserver([&](const QString &member, const QVariantList &) {
        sent << member + QLatin1Char(' ')
                    + QString::number(hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")));
    });

    // A busy disk: the erase stops before the key reset, and the two plans run again.
    udisks->refuse(QStringLiteral("Unmount"), QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), QStringLiteral("target is busy"));
    QuietSender sender;
    EXPECT_EQ(window->doEraseDriveApply(sender), -101);
    EXPECT_EQ(planIds().size(), 6);
    // The command to resume has been sent by now, but the daemon may take a while to act on it.
    EXPECT_TRUE(testsupport::spinUntil([&] { return runningPlans() == running; }, 20000)) << runningPlans().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(sent, (QStringList{QStringLiteral("pause_ 2"), QStringLiteral("pause_ 2"), QStringLiteral("resume_ 2"),
                                 QStringLiteral("resume_ 2")}))
        << "only the running plans were paused, and they were resumed";
    // The second erase's commands are compared from an empty list.
    sent.clear();

    // Erased: every plan of the drive is gone.
    udisks->refuse(QStringLiteral("Unmount"), {});
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    EXPECT_EQ(window->doEraseDriveApply(sender), 0);
    EXPECT_TRUE(testsupport::spinUntil([&] { return planIds().isEmpty(); }, 20000)) << planIds().join(QLatin1Char(' ')).toStdString();
    // Two pauses for the running plans, then six removals, as the four idle plans go too. There is
    // no resume between them, and the 0 shows that each removal followed the key reset.
    EXPECT_EQ(sent, (QStringList{QStringLiteral("pause_ 2"), QStringLiteral("pause_ 2")} + QStringList(6, QStringLiteral("removeBackupPlan_ 0"))))
        << "paused while the drive was unlocked, removed once its key was reset";
    // The observer refers to the local list, so it is taken away before the list goes out of
    // scope.
    daemonConnection().setCommandObserver({});
    EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")), 0);
}

} // namespace
