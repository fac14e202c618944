// The update over an installation whose real daemon has run once with a plan: the daemon started
// again after the update finds its plan in the catalogue that was parked and put back.
#include "daemon/tests/DaemonPlanForms.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "installer/common/tests/InstallerTestSupport.h"
#include "installer/common/tests/InstallerXvfb.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/PrivateBus.h"

namespace {

using installer::AppSequence;
using installertest::InstallManifest;
using installertest::Paths;

// Keeps only the outcome of a sequence. The other callbacks are empty because the test looks at
// the end result and not at the screens on the way.
class EndOnlyWindow final : public installer::AppSequenceWindow {
public:
    void sequenceStarted() override {}
    void sequenceOpenDriveStatusItem(const QString &) override {}
    void sequenceWarmUp(bool) override {}
    void sequenceEnded(const installer::SequenceEnd &e) override
    {
        // The result is stored before the flag, so whoever sees ended as true can read a complete
        // end.
        end = e;
        ended = true;
    }
    installer::SequenceEnd end;
    bool ended = false;
};

class UpdateKeepsThePlanTest : public installertest::InstalledSuiteTest {
protected:
    void SetUp() override
    {
        InstalledSuiteTest::SetUp();
        // The skip in the base class returned only from its own SetUp(), so without this check a
        // run without root would go on to start a bus.
        if (IsSkipped())
            return;
        // The application comes first because D-Bus signals and the waits in the test depend on a
        // Qt event loop.
        installertest::application();
        bus = std::make_unique<testsupport::PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty());
        connection = std::make_unique<QDBusConnection>(bus->connect(QStringLiteral("updater-test")));
        ASSERT_TRUE(connection->isConnected());
    }

    // Takes things down in reverse order of use: the daemon talks over the bus, and its files lie
    // in the temporary folder that the base class handles last. The daemon may be null after a
    // skip or already stopped by the test, hence the guard; the expectation is not fatal, so the
    // rest is still released.
    void TearDown() override
    {
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
        daemon.reset();
        connection.reset();
        bus.reset();
        InstalledSuiteTest::TearDown();
    }

    // The build's daemon under the test's root prefix, with this build's plug-in bundles in its
    // support folder (where the engine's plug-in row will put them once it is built).
    void startDaemon()
    {
        // The bundles go in before the daemon starts, and again on each call, so a second start
        // does not depend on what the update left in that folder. An empty string means success.
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER)), Paths::rootPrefix());
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        // Assigning destroys the previous process object, so a daemon started earlier should be
        // stopped before this is called again.
        daemon = std::make_unique<testsupport::DaemonProcess>(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)), Paths::rootPrefix(),
                                                              bus->address(), *connection);
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    }

    // Asks the running daemon over the bus instead of reading the catalogue file, so the answer
    // shows what the daemon itself has loaded. The check inside is an EXPECT because GoogleTest's
    // fatal assertions work only in functions that return void.
    QStringList registeredPlans() const
    {
        TLDaemonCommandsClient client(*connection);
        const TLDaemonCommandsClient::CallResult result = client.callMember(QStringLiteral("registeredBackupPlans"), {});
        EXPECT_FALSE(result.isError()) << result.errorName().toStdString();
        return daemonplans::planIdsIn(result.value());
    }

    std::unique_ptr<testsupport::PrivateBus> bus;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<testsupport::DaemonProcess> daemon;
};

// Adds a plan through the first daemon, stops it, runs the update, and asks a second daemon for
// its plans. The two share only the files under the root prefix, so the same id in both answers
// means the plan survived on disk.
TEST_F(UpdateKeepsThePlanTest, TheDaemonFindsItsPlanAfterTheUpdate)
{
    installSuite();
    // Subscribed before the daemon runs, so the notification awaited below cannot arrive unheard.
    daemonplans::DaemonNotificationLog log(*connection);
    ASSERT_TRUE(log.isSubscribed());
    startDaemon();
    writeFile(QStringLiteral("sources/Letters/notes.txt"), "a few words to back up\n");
    ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("destinations/Letters"))));
    const TLBackupPlanInfo plan = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_Letters_%1").arg(platform::randomDigits(6)), QStringLiteral("Letters"),
                                                              0, 0, tempPath(QStringLiteral("sources/Letters")), tempPath(QStringLiteral("destinations/Letters")));
    const QString refused = daemonplans::callForReply(*connection, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(plan)});
    ASSERT_TRUE(refused.isEmpty()) << refused.toStdString();
    // The empty reply says only that the request was not refused. The outcome comes later as a
    // notification for this plan's id, awaited for up to 60000 ms.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log.of(QStringLiteral("addBackupPlanNotification:succeeded:"), plan.id()).isEmpty(); }, 60000))
        << daemon->logText().toStdString();
    ASSERT_EQ(registeredPlans(), QStringList{plan.id()});
    // Stopped before the update, so that the catalogue is no longer in use when it is moved.
    ASSERT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
    ASSERT_TRUE(installertest::exists(InstallManifest::catalogueFolder().path()));

    installertest::Host host;
    installer::InstallerController controller(host, setup());
    EndOnlyWindow window;
    {
        // The context is declared before the sequence and so outlives it, as do the controller and
        // the window outside the block.
        QObject context;
        AppSequence::Options options;
        options.kind = AppSequence::Kind::Update;
        options.keepState = true;
        // Both pauses are set to zero: the daemon has already been stopped by the test, and
        // nothing here needs time to warm up.
        options.daemonStopWait = std::chrono::milliseconds(0);
        options.warmUpWait = std::chrono::milliseconds(0);
        AppSequence sequence(controller, &context, window, options);
        sequence.start();
        ASSERT_TRUE(testsupport::spinUntil([&] { return window.ended; }, 300000));
        // The window is told of the end from within the sequence, so wait() lets it finish before
        // the block destroys it.
        sequence.wait();
    }
    ASSERT_TRUE(window.end.succeeded) << qPrintable(window.end.noticeKey);
    // A parking folder still there would mean that the parked state had not been fully put back
    // and cleared away.
    EXPECT_FALSE(installertest::exists(InstallManifest::parkingFolder().path()));

    startDaemon();
    EXPECT_EQ(registeredPlans(), QStringList{plan.id()}) << daemon->logText().right(4000).toStdString();
}

} // namespace
