// The agent's controller against the real daemon on a private bus (the system bus of the test),
// with a stand-in notification service on a second private bus (the session's).
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "companions/agent/controller/TLAgentController.h"
#include "companions/agent/controller/TLClientLink.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/ipc/DistributedNotifications.h"
#include "companions/agent/menus/TLAlertUserDefaults.h"
#include "companions/agent/menus/TLStatusItemController.h"
#include "companions/agent/menus/TLStatusItemMenu.h"
#include "companions/agent/notices/TLDesktopNoticeCenter.h"
#include "companions/agent/tests/AgentTestApplication.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "helper-tool/HelperToolClient.h"
#include "helper-tool/tests/FakePrograms.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommands.h"
#include "engine/model/plans/TLTransferInfo.h"
#include "platform/ipc/BusCodec.h"
#include "platform/core/Identifiers.h"
#include "platform/core/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/ScopedTmpfs.h"
#include "testsupport/StandInNotifications.h"
#include "testsupport/StandInStatusWatcher.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XvfbServer.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QScopeGuard>
#include <QThread>

#include <mutex>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class AgentDaemonBusTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        agenttest::application();
        // The main bundle is pointed at a folder made for the test, whose Info.plist carries the
        // agent's identifier. This comes before the controller and the defaults are used.
        const QString bundle = tempPath(u"Agent"_s);
        ASSERT_TRUE(QDir().mkpath(bundle + u"/Resources"_s));
        ASSERT_TRUE(platform::plist::writeFile(bundle + u"/Info.plist"_s, QVariantMap{{u"CFBundleIdentifier"_s, u"com.hvn.kestrove.agent"_s}}));
        platform::ui::MainBundle::setFolder(bundle);
        // Both settings stores are moved into the test's folder. Tests switch notices off and hide
        // the status item through them, and those writes must reach neither the user's real
        // settings nor the next test.
        TLAlertUserDefaults::defaults().setStorePath(tempPath(u"agent-defaults.plist"_s));
        platform::ui::UserDefaults::domain(QString::fromLatin1(platform::ui::UserDefaults::kGlobalDomain))
            .setStorePath(tempPath(u"global.plist"_s));

        systemBus = std::make_unique<testsupport::PrivateBus>();
        sessionBus = std::make_unique<testsupport::PrivateBus>();
        ASSERT_TRUE(systemBus->isRunning() && sessionBus->isRunning());
        connection = std::make_unique<QDBusConnection>(systemBus->connect(u"agent"_s));
        session = std::make_unique<QDBusConnection>(sessionBus->connect(u"agent-session"_s));
        standInConnection = std::make_unique<QDBusConnection>(sessionBus->connect(u"notifications-stand-in"_s));
        // The object is registered before the name, so a caller that sees the service on the bus
        // already finds something answering at its path.
        ASSERT_TRUE(standInConnection->registerVirtualObject(QString::fromLatin1(testsupport::StandInNotifications::kPath), &standIn));
        ASSERT_TRUE(standInConnection->registerService(QString::fromLatin1(testsupport::StandInNotifications::kService)));

        const QString root = tempPath(u"root"_s);
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER)), root);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        // The plug-ins have to be in the root before the daemon starts from it. Only the process
        // object is made here; startDaemon runs it, so a test can also have the agent come up with
        // no daemon.
        daemon = std::make_unique<testsupport::DaemonProcess>(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)), root,
                                                              systemBus->address(), *connection);
        dispatcher = std::make_unique<TLDaemonNotificationsDispatcher>(TLDaemonNotificationsDispatcher::inlineExecutor());
        proxy = std::make_unique<TLDaemonProxy>(*connection, center, *dispatcher);
        notices = std::make_unique<TLDesktopNoticeCenter>(*session);
        // The factory gives the item away and keeps a bare pointer to it in statusItem, which is
        // good only until destroyStatusItem in TearDown. The status item controller is shared by
        // the whole process while the lambda holds this fixture, so each SetUp has to install a
        // new one.
        TLStatusItemController::sharedInstance().setFactory([this] {
            auto item = std::make_unique<platform::ui::RecordingStatusItem>();
            statusItem = item.get();
            return item;
        });
    }

    // Takes things down from the users to what they use: the client before its connection, the
    // controller before the link its callback reads, the proxy before the daemon, and the buses
    // last. Tests that made no client or controller pass through, since resetting an empty pointer
    // does nothing.
    void TearDown() override
    {
        client.reset();
        if (clientConnection)
            clientConnection->unregisterService(u"com.hvn.kestrove"_s);
        clientConnection.reset();
        controller.reset();
        link.reset();
        TLStatusItemController::sharedInstance().destroyStatusItem();
        proxy.reset();
        // A daemon still running must exit with 0, so each test that leaves one up also checks its
        // orderly end. One that was killed or stopped in the test is skipped here.
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
        daemon.reset();
        notices.reset();
        standInConnection->unregisterService(QString::fromLatin1(testsupport::StandInNotifications::kService));
        standInConnection->unregisterObject(QString::fromLatin1(testsupport::StandInNotifications::kPath));
        standInConnection.reset();
        session.reset();
        connection.reset();
        sessionBus.reset();
        systemBus.reset();
        TempDirTest::TearDown();
    }

    // Returns once the daemon has reported its start-up done, so a controller made afterwards can
    // connect straight away. A failed ASSERT leaves only this helper; the calling test goes on to
    // its next line.
    void startDaemon()
    {
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    }

    // The default poll interval is 600000 ms, ten minutes, which keeps the plan-health poll out of
    // tests that are not about it. The poll tests pass 100 or 200 ms. Call it after the daemon,
    // client and settings the test wants are in place.
    void makeController(std::chrono::milliseconds poll = std::chrono::milliseconds(600000))
    {
        TLAgentController::Setup setup;
        setup.daemon = proxy.get();
        setup.center = &center;
        setup.dispatcher = dispatcher.get();
        setup.notices = notices.get();
        setup.statusItems = &TLStatusItemController::sharedInstance();
        setup.clientBundleId = u"com.hvn.kestrove"_s;
        setup.clientAppName = u"HV Kestrove"_s;
        setup.daemonPList = u"com.Halvorn.HVKestroveD"_s;
        setup.pollInterval = poll;
        setup.uid = ::getuid();
        // The choice is made here and moved into the controller, so a test must set helperRequest
        // before calling makeController. The default records "command label", for example "load
        // com.Halvorn.HVKestroveD", and returns 0 for success.
        setup.helperRequest = helperRequest ? helperRequest : [this](const QString &command, const QString &label) {
            helperRequests << command + u' ' + label;
            return 0;
        };
        setup.launchClient = [this](const QString &bundleId, bool async) { launches << bundleId + (async ? u" async"_s : u" wait"_s); };
        // The link has to exist before the controller, whose clientIsActive callback reads it
        // through this fixture on each call.
        link = std::make_unique<TLClientLink>(*session, u"com.hvn.kestrove"_s);
        setup.clientIsActive = [this] { return link->clientIsRunning(); };
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        setup.statusImage = image;
        controller = std::make_unique<TLAgentController>(std::move(setup));
        // The controller is attached before the start check, so that the check's questions can go
        // out to a client already running. The posted list is connected last and therefore holds
        // only notices given after the start check.
        link->attach(*controller);
        controller->checkClientAtStart();
        QObject::connect(controller.get(), &TLAgentController::noticePosted, [this](const QString &kind) { posted << kind; });
    }

    QAction *item(int tag) const { return tlagent::itemWithTag(*controller->statusItemMenu(), tag); }
    // Items 1, 4 and 5 enabled, and item 0's title.
    QString menuState() const
    {
        // Each flag prints as 1 or 0, so a connected daemon gives "Stop Background Service 111"
        // and a missing one "Start Background Service 000". One comparison thus covers the title
        // and the three items that depend on the daemon.
        return item(0)->text() + u' ' + QString::number(item(1)->isEnabled()) + QString::number(item(4)->isEnabled()) +
               QString::number(item(5)->isEnabled());
    }
    QStringList bodiesOf(const QString &summary) const
    {
        QStringList bodies;
        for (const testsupport::StandInNotifications::Notice &n : standIn.notices())
            if (n.summary == summary)
                bodies << n.body;
        return bodies;
    }

    // A plan of root backing up a source folder with one file into a destination folder.
    TLBackupPlanInfo addFolderPlan(const QString &name, const QString &file)
    {
        // The source file is written before the plan is added, so the plan's first backup already
        // has something to transfer. The six random digits keep the identifiers of plans apart
        // even where names repeat.
        const QString source = tempPath(u"sources/"_s + name);
        writeFile(u"sources/"_s + name + u'/' + file, "a few words to back up\n");
        const QString destination = tempPath(u"destinations/"_s + name);
        EXPECT_TRUE(QDir().mkpath(destination));
        TLBackupPlanInfo info = daemonplans::folderPlanInfo(u"Kestrove_%1_%2"_s.arg(name, platform::randomDigits(6)), name,
                                                            ::getuid(), ::getgid(), source, destination);
        // Needs a daemon the proxy has connected to: daemonProxy() can be null otherwise, which is
        // why propertiesOf tests it.
        proxy->daemonProxy()->addBackupPlan(info);
        return info;
    }

    // A stand-in client application on the session bus: it owns its bus name and posts and hears
    // the client's notices; `heard` counts what the agent posted to it.
    void startStandInClient()
    {
        // Call this before makeController, or before starting the agent program, when the agent
        // should find a client running. Owning the bus name is what makes the link report it as
        // running.
        clientConnection = std::make_unique<QDBusConnection>(sessionBus->connect(u"client-stand-in"_s));
        ASSERT_TRUE(clientConnection->registerService(u"com.hvn.kestrove"_s));
        using namespace NSTolvaneIPC;
        // The list has to hold both the names the client posts and the names it listens for. A
        // name outside it is refused by post, as a later test shows with "somethingElse".
        const QStringList names{clientHideStatusItemChangedNotification(), clientDidBecomeFocusedNotification(),
                                clientDidResignFocusNotification(), clientWillCloseNotification(),
                                clientRestoreWindowDidBecomeFocusedNotification(), clientRestoreWindowDidResignFocusNotification(),
                                clientOpenRestoreBackupPlanWindowNotification(), clientQueryFocusedNotification(),
                                clientRestoreWindowQueryFocusedNotification()};
        client = std::make_unique<platform::ipc::DistributedNotifications>(*clientConnection, names);
        // Only the three names addressed to the client are observed, so the client's own postings
        // do not add to the count.
        for (const QString &name : {clientOpenRestoreBackupPlanWindowNotification(), clientQueryFocusedNotification(),
                                    clientRestoreWindowQueryFocusedNotification()})
            client->addObserver(name, [this, name] { heard << name; });
    }

    std::unique_ptr<QDBusConnection> clientConnection;
    std::unique_ptr<platform::ipc::DistributedNotifications> client;
    QStringList heard;
    std::unique_ptr<testsupport::PrivateBus> systemBus;
    std::unique_ptr<testsupport::PrivateBus> sessionBus;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<QDBusConnection> session;
    std::unique_ptr<QDBusConnection> standInConnection;
    testsupport::StandInNotifications standIn;
    std::unique_ptr<testsupport::DaemonProcess> daemon;
    // Shared by the proxy and the controller: what the proxy passes on from the daemon reaches the
    // controller through this one centre, so both must be given the same object.
    platform::NotificationCenter center;
    std::unique_ptr<TLDaemonNotificationsDispatcher> dispatcher;
    std::unique_ptr<TLDaemonProxy> proxy;
    std::unique_ptr<TLDesktopNoticeCenter> notices;
    std::unique_ptr<TLAgentController> controller;
    // Null until the factory runs. When the hide key is set at the start it stays null until the
    // item is shown.
    platform::ui::RecordingStatusItem *statusItem = nullptr;
    QStringList helperRequests;
    // The helper request the controller makes, when a test gives one (else helperRequests records).
    std::function<int(const QString &, const QString &)> helperRequest;
    QStringList launches;
    QStringList posted;
    // Declared after the controller, so by default it would be destroyed first while the
    // controller's callback still reads it. TearDown resets the two explicitly in the other order.
    std::unique_ptr<TLClientLink> link;
};

TEST_F(AgentDaemonBusTest, TheMenuFollowsTheDaemonAcrossAKillAndARestart)
{
    // With the daemon ready before the controller is made, the connection stands when
    // makeController returns, and the first checks need no waiting.
    startDaemon();
    makeController();
    ASSERT_NE(statusItem, nullptr);
    EXPECT_EQ(statusItem->menu(), controller->statusItemMenu());
    EXPECT_EQ(menuState(), u"Stop Background Service 111"_s);
    EXPECT_TRUE(controller->connectedToTolvaned());
    EXPECT_EQ(item(5)->text(), u"Pause All Backups"_s);
    EXPECT_TRUE(testsupport::spinUntil([&] { return standIn.serverInformationCalls() == 1; })) << "the notice kinds registered";

    // The process ends without a word to its clients, so the menu has to change because the daemon
    // is gone and not because it announced an end.
    daemon->kill9();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->connectedToTolvaned(); }));
    EXPECT_EQ(menuState(), u"Start Background Service 000"_s);
    // Having no plan table at all is different from having an empty one: the table is dropped with
    // the daemon and fetched again after the restart.
    EXPECT_FALSE(controller->registeredBackupPlans());

    // Choosing item 0 now asks the helper tool to load the daemon.
    item(0)->trigger();
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->lastHelperStatus() == 0; }));
    EXPECT_EQ(helperRequests, QStringList{u"load com.Halvorn.HVKestroveD"_s});

    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->connectedToTolvaned(); })) << daemon->logText().toStdString();
    EXPECT_EQ(menuState(), u"Stop Background Service 111"_s);
    EXPECT_TRUE(controller->registeredBackupPlans());
}

// Item 0 through the real helper tool, started by a stand-in pkexec the way pkexec starts it (a
// clean environment, the caller's uid) with a recording systemctl first on its PATH. The test
// plays systemd: it stops or starts the daemon when systemctl is told to, and the menu follows.
TEST_F(AgentDaemonBusTest, StartAndStopGoThroughPkexecAndTheHelperToolsSystemctl)
{
    // The rest of the test needs root because the real helper tool refuses to run systemctl
    // otherwise; only systemctl and pkexec are replaced.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper tool runs systemctl only as root";
    const QString bin = tempPath(u"bin"_s);
    const QString fakes = tempPath(u"fakes"_s);
    helpertool::fakes::writeProgram(bin, u"systemctl"_s, helpertool::fakes::kRecordingSystemctl);
    // The script first appends its argument count and then each argument on a line of its own,
    // which the end of the test reads back. It then replaces itself with the tool under an emptied
    // environment: a PATH that finds the recording systemctl first, the caller's uid in
    // PKEXEC_UID, and the sanitizer options, which env -i would otherwise remove.
    const QByteArray pkexec = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + QFile::encodeName(fakes) + "/pkexec-args'\n"
                              "exec env -i PATH='" + QFile::encodeName(bin) + ":/usr/sbin:/usr/bin:/sbin:/bin' PKEXEC_UID=" +
                              QByteArray::number(::getuid()) +
                              " ASAN_OPTIONS=\"$ASAN_OPTIONS\" UBSAN_OPTIONS=\"$UBSAN_OPTIONS\" LSAN_OPTIONS=\"$LSAN_OPTIONS\" \"$@\"\n";
    const helpertool::HelperChannel channel{helpertool::fakes::writeProgram(fakes, u"pkexec"_s, pkexec),
                                            testsupport::buildPath(QStringLiteral(KESTROVE_HELPER_TOOL_PATH))};
    // The channel is captured by copy because the controller keeps this function until TearDown,
    // after the local variable has gone. It is set before makeController, which hands it over.
    helperRequest = [channel](const QString &command, const QString &label) { return helpertool::runHelperRequest(command, label, channel); };
    // Turns each recorded call into one line of its arguments joined by spaces, such as "stop --
    // hvkestroved.service". The list grows over the whole test, so later checks compare the full
    // history.
    const auto systemctlCalls = [&] {
        QStringList calls;
        for (const QJsonObject &call : helpertool::fakes::recordedCalls(bin)) {
            QStringList arguments;
            for (const QJsonValue &argument : call.value(u"args"_s).toArray())
                arguments << argument.toString();
            calls << arguments.join(u' ');
        }
        return calls;
    };
    startDaemon();
    makeController();
    QList<int> statuses;
    QObject::connect(controller.get(), &TLAgentController::helperRequestFinished, [&](int status) { statuses << status; });
    ASSERT_EQ(menuState(), u"Stop Background Service 111"_s);

    item(0)->trigger();
    ASSERT_TRUE(testsupport::spinUntil([&] { return statuses.size() == 1; })) << systemctlCalls().join(u'|').toStdString();
    EXPECT_EQ(statuses.first(), 0);
    EXPECT_EQ(systemctlCalls(), QStringList{u"stop -- hvkestroved.service"_s});
    EXPECT_EQ(menuState(), u"Stop Background Service 111"_s) << "the menu waits for the daemon to go";
    // The recording systemctl stops nothing, so the test stops the daemon itself. Only then may
    // the menu change: it follows the daemon's presence, not the success of the request.
    EXPECT_EQ(daemon->stop(), 0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->connectedToTolvaned(); }));
    EXPECT_EQ(menuState(), u"Start Background Service 000"_s);

    item(0)->trigger();
    ASSERT_TRUE(testsupport::spinUntil([&] { return statuses.size() == 2; })) << systemctlCalls().join(u'|').toStdString();
    EXPECT_EQ(statuses.last(), 0);
    // The first entry is left from the stop request. The start request adds two calls, a
    // daemon-reload so that systemd reads its unit files again, and then the start itself.
    EXPECT_EQ(systemctlCalls(), (QStringList{u"stop -- hvkestroved.service"_s, u"daemon-reload"_s, u"start -- hvkestroved.service"_s}));
    startDaemon();
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->connectedToTolvaned(); })) << daemon->logText().toStdString();
    EXPECT_EQ(menuState(), u"Stop Background Service 111"_s);

    // pkexec was given the installed tool's path and nothing else, once a request.
    QFile arguments(fakes + u"/pkexec-args"_s);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    // One request writes two lines, the count 1 and the tool's path. Two requests have been made
    // by now, so the file must hold exactly that text twice.
    const QByteArray once = "1\n" + QFile::encodeName(channel.toolPath) + "\n";
    EXPECT_EQ(arguments.readAll(), once + once);

    // A refused systemctl comes back as the request's status; the menu stays as the daemon is.
    helpertool::fakes::setRecordedExitStatus(bin, 5);
    item(0)->trigger();
    ASSERT_TRUE(testsupport::spinUntil([&] { return statuses.size() == 3; }));
    EXPECT_EQ(statuses.last(), 5);
    EXPECT_EQ(menuState(), u"Stop Background Service 111"_s);
}

TEST_F(AgentDaemonBusTest, ADaemonAbsentAtStartIsTakenAsSoonAsItReportsStartUpDone)
{
    // The reverse order of the other tests: the controller comes up with nobody on the system bus
    // and must take the daemon later without being asked to.
    makeController();
    EXPECT_EQ(menuState(), u"Start Background Service 000"_s);
    startDaemon();
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->connectedToTolvaned(); })) << daemon->logText().toStdString();
    EXPECT_EQ(menuState(), u"Stop Background Service 111"_s);
    item(0)->trigger();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !helperRequests.isEmpty(); }));
    // The same item asks for "unload" while the daemon is connected and for "load" while it is
    // gone. The label is the one given in Setup::daemonPList.
    EXPECT_EQ(helperRequests, QStringList{u"unload com.Halvorn.HVKestroveD"_s});
}

TEST_F(AgentDaemonBusTest, PauseAndAutoDeleteFollowTheDaemonsNotices)
{
    ASSERT_EQ(::getuid(), 0u) << "pause needs the daemon's control right";
    startDaemon();
    makeController();
    item(5)->trigger();
    // The wait is for the controller's state after the daemon's answer, not for the click. The
    // item's text is checked only then, since it names the action the next click would take.
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->paused(); })) << daemon->logText().toStdString();
    EXPECT_EQ(item(5)->text(), u"Resume All Backups"_s);
    item(5)->trigger();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->paused(); })) << daemon->logText().toStdString();
    EXPECT_EQ(item(5)->text(), u"Pause All Backups"_s);

    EXPECT_FALSE(item(4)->isChecked());
    item(4)->trigger();
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->autodelete(); })) << daemon->logText().toStdString();
    EXPECT_TRUE(item(4)->isChecked());
    // Another user's settings leave the check mark alone.
    TLGlobalSettingsInfo other;
    // The values are chosen so that a wrong reading shows: autodelete is on for this user, and the
    // foreign settings say off. If the uid were not compared, the check mark would disappear.
    other.setUid(::getuid() + 4242);
    other.setAutodelete(false);
    controller->globalSettingsUpdatedNotification(other);
    EXPECT_TRUE(item(4)->isChecked());
}

TEST_F(AgentDaemonBusTest, ATransferGivesItsNoticeUnlessTheClientIsInFrontOrNoticesAreOff)
{
    startDaemon();
    makeController();
    // The angle brackets in the file name test the escaping on a real transfer: "notes <b>.txt"
    // must reach the service as "notes &lt;b&gt;.txt", or it would be read as markup.
    const TLBackupPlanInfo plan = addFolderPlan(u"Letters"_s, u"notes <b>.txt"_s);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !bodiesOf(u"HV Kestrove"_s).isEmpty(); }))
        << daemon->logText().right(6000).toStdString();
    EXPECT_EQ(bodiesOf(u"HV Kestrove"_s).first(), u"safeguarding notes &lt;b&gt;.txt to Letters"_s) << "escaped as plain text";
    EXPECT_EQ(controller->registeredBackupPlans()->value(plan.id()), u"Letters"_s);

    // A restore of the file: the daemon's four-parameter notice gives the plan and the path.
    TLDaemonCommandsClient commands(*connection);
    // The member name is the selector with its colons written as underscores, and the four
    // arguments follow in its order. The notice then names the last part of the target path, so
    // "out/Back <i>" is told as "Back <i>".
    const TLDaemonCommandsClient::CallResult restored = commands.callMember(
        u"restoreLastVersionOfFile_fromPath_toPath_forBackupPlan_"_s,
        {u"again"_s, tempPath(u"sources/Letters/notes <b>.txt"_s), tempPath(u"out/Back <i>"_s), plan.id()});
    ASSERT_FALSE(restored.isError()) << restored.errorMessage().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return bodiesOf(u"HV Kestrove"_s).contains(u"Back &lt;i&gt; restored from Letters"_s); }))
        << bodiesOf(u"HV Kestrove"_s).join(u'|').toStdString() << daemon->logText().right(4000).toStdString();

    // Each notice of the same identifier replaces the one before it, at normal urgency, not sticky.
    const QList<testsupport::StandInNotifications::Notice> shown = standIn.notices();
    // The first notice has nothing to replace and sends 0. Later ones send the id the service
    // gave, and the service keeps that id for a replacement, so the last notice still refers to
    // the first one's id although others may lie between.
    EXPECT_EQ(shown.first().replacesId, 0u);
    EXPECT_EQ(shown.last().replacesId, shown.first().id);
    EXPECT_EQ(shown.last().urgency, 1);
    // An expiry of -1 leaves the display time to the notification service; 0 would keep the notice
    // up until it is dismissed.
    EXPECT_EQ(shown.last().expiry, -1);
    EXPECT_FALSE(shown.last().hasImage);

    // In front: the transfer notices are held back; notices off: the closing notice too.
    controller->tolvanePennantDidBecomeFocused();
    // The two focus states hold back different kinds. The client's main window silences both
    // transfer notices but leaves the restore notice, which only the restore window's focus holds
    // back.
    EXPECT_FALSE(controller->canDisplayNotice(u"BackupTransferNotification"_s));
    EXPECT_FALSE(controller->canDisplayNotice(u"BackupTransferFailedNotification"_s));
    EXPECT_TRUE(controller->canDisplayNotice(u"RestoreCompletedNotification"_s));
    controller->restoreWindowDidBecomeFocused();
    EXPECT_FALSE(controller->canDisplayNotice(u"RestoreCompletedNotification"_s));
    // Both focus states are cleared before notices are switched off, so that the silence checked
    // next can come only from the switch. The posted list is emptied for the same reason.
    controller->tolvanePennantDidResignFocus();
    controller->restoreWindowDidResignFocus();

    posted.clear();
    item(3)->trigger();
    EXPECT_TRUE(controller->doNotShowNotifications());
    EXPECT_EQ(item(3)->text(), u"Enable Notifications"_s);
    EXPECT_TRUE(TLAlertUserDefaults::doNotShowNotices());
    // Three different ways to a notice are tried while notices are off: the client closing, a
    // finished restore, and the poll's own check. None may reach the posted list.
    controller->tolvanePennantWillClose();
    controller->restoreCompletedNotification(plan.id(), u"/tmp/x"_s);
    controller->postNotificationsIfNecessary();
    EXPECT_TRUE(posted.isEmpty()) << posted.join(u',').toStdString();
    item(3)->trigger();
    EXPECT_EQ(item(3)->text(), u"Disable Notifications"_s);
    controller->tolvanePennantWillClose();
    EXPECT_EQ(posted, QStringList{u"PennantWillCloseNotification"_s});
}

TEST_F(AgentDaemonBusTest, RestoreFilesLaunchesTheClientAndAsksForTheWindowOnceWhenItComesToTheFront)
{
    startDaemon();
    makeController();
    int asked = 0;
    QObject::connect(controller.get(), &TLAgentController::clientOpenRestoreBackupPlanWindow, [&] { ++asked; });
    // Choosing Restore Files launches the client and waits for it, but the window request is held
    // until the client reports that it is in front.
    item(1)->trigger();
    EXPECT_EQ(launches, QStringList{u"com.hvn.kestrove wait"_s});
    EXPECT_EQ(asked, 0);
    controller->tolvanePennantDidBecomeFocused();
    // The second report checks that the pending request was used up by the first, so later focus
    // changes do not open the window again.
    controller->tolvanePennantDidBecomeFocused();
    EXPECT_EQ(asked, 1);
    item(7)->trigger();
    // Item 7 only opens the client and has nothing to ask of it afterwards, so its launch does not
    // wait.
    EXPECT_EQ(launches.last(), u"com.hvn.kestrove async"_s);
}

TEST_F(AgentDaemonBusTest, AClientInFrontAtStartIsAskedOnceAndItsFocusHoldsBackTransferNotices)
{
    using namespace NSTolvaneIPC;
    startStandInClient();
    startDaemon();
    makeController();
    // Both flags are already true because a running client is taken to be in front until it
    // answers. The two questions sent at the start let it correct that.
    EXPECT_TRUE(controller->clientIsFocused());
    EXPECT_TRUE(controller->restoreWindowIsFocused());
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (QStringList{clientQueryFocusedNotification(), clientRestoreWindowQueryFocusedNotification()}));

    // The client answers that it is not in front: a transfer gives its notice.
    ASSERT_TRUE(client->post(clientDidResignFocusNotification()));
    ASSERT_TRUE(client->post(clientRestoreWindowDidResignFocusNotification()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->clientIsFocused() && !controller->restoreWindowIsFocused(); }));
    // In front again: the next plan's transfer is held back, its restore notice not.
    ASSERT_TRUE(client->post(clientDidBecomeFocusedNotification()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->clientIsFocused(); }));
    addFolderPlan(u"Held"_s, u"held.txt"_s);
    // A notice that must not come cannot be waited for. The test waits for the daemon's own record
    // that the transfer was announced, and only then looks at what was posted.
    ASSERT_TRUE(testsupport::spinUntil([&] { return daemon->notificationsSinceStart().contains(u"fileTransferNotification:transferInfo:"_s); }))
        << daemon->logText().right(6000).toStdString();
    EXPECT_FALSE(posted.contains(u"BackupTransferNotification"_s));

    // A name the agent does not take is dropped; the closing notice comes through.
    posted.clear();
    EXPECT_FALSE(client->post(u"somethingElse"_s));
    ASSERT_TRUE(client->post(clientWillCloseNotification()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return posted.contains(u"PennantWillCloseNotification"_s); }));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return bodiesOf(u"HV Kestrove"_s).contains(
            u"Tolvane Steadfile will continue to run in the background and yield system resources to other active applications."_s);
    }));

    // The client's name leaving counts as its end.
    clientConnection->unregisterService(u"com.hvn.kestrove"_s);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->clientIsFocused(); }));
}

TEST_F(AgentDaemonBusTest, AHiddenStatusItemComesBackWhenTheClientClearsTheKey)
{
    platform::ui::UserDefaults &global = platform::ui::UserDefaults::domain(QString::fromLatin1(platform::ui::UserDefaults::kGlobalDomain));
    // The key is set before makeController because the controller decides at its start whether to
    // show the item.
    ASSERT_TRUE(global.setValue(u"TLHidePennantStatusItem"_s, true));
    startStandInClient();
    startDaemon();
    makeController();
    EXPECT_EQ(TLStatusItemController::sharedInstance().statusItem(), nullptr);
    // The client writes the key in its own process: the file changes under the agent.
    ASSERT_TRUE(platform::plist::writeFile(global.storePath(), QVariantMap{{u"TLHidePennantStatusItem"_s, false}}));
    ASSERT_TRUE(client->post(NSTolvaneIPC::clientHideStatusItemChangedNotification()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return TLStatusItemController::sharedInstance().statusItem() != nullptr; }));
    EXPECT_EQ(statusItem->menu(), controller->statusItemMenu());
    EXPECT_EQ(menuState(), u"Stop Background Service 111"_s) << "the menu in its current state";
}

// A daemon as a test stands in for it: its start-up done, not paused, its plans the ones given; any
// other question is refused as the daemon refuses while it starts. It lives on a thread of its own,
// since the agent asks from the main thread and waits.
class StandInDaemon final : public QDBusVirtualObject {
public:
    explicit StandInDaemon(QVariantList plans) : _plans(std::move(plans)) {}
    // Answers method calls only. Returning false for other messages leaves them to QtDBus. The
    // reply is sent on the connection the call came in on, and true marks the call as handled.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        // The optional keeps "no answer" apart from an answer that is false: isPaused replies with
        // false, while an unknown member leaves it empty and gets the not-ready error.
        std::optional<QVariant> answer;
        if (message.member() == u"isInitializationDone"_s)
            answer = true;
        else if (message.member() == u"isPaused"_s)
            answer = false;
        else if (message.member() == u"registeredBackupPlans"_s)
            answer = platform::ipc::encodeValue(_plans);
        connection.send(answer ? message.createReply(QVariantList{*answer})
                               : message.createErrorReply(QString(TLDaemonCommands::kNotReadyError), u"starting"_s));
        return true;
    }
    QString introspect(const QString &) const override { return QString(); }

private:
    const QVariantList _plans;
};

// A photo-sharing plan's transfer is an upload: its notice names the file and the plan and
// carries the picture's thumbnail when the file is one; another plan's is a safeguarding.
TEST_F(AgentDaemonBusTest, APhotoSharingPlansTransferIsAnUploadWithTheThumbnail)
{
    TLBackupPlanInfo album;
    album.setId(u"Kestrove_Album_%1"_s.arg(platform::randomDigits(6)));
    album.setName(u"Album"_s);
    album.setUID(::getuid());
    // The device class alone makes this a photo-sharing plan. It needs no source or destination,
    // since no real daemon will run it.
    album.setDeviceInfo({{QString(TLDeviceClassId), QString(TLPhotoSharingDeviceClassId)}});
    TLBackupPlanInfo letters = daemonplans::folderPlanInfo(u"Kestrove_Letters_%1"_s.arg(platform::randomDigits(6)), u"Letters"_s,
                                                           ::getuid(), ::getgid(), tempPath(u"sources"_s), tempPath(u"destination"_s));
    StandInDaemon standInDaemon({TLCoder::encode(album, TLCoder::Kind::Keyed), TLCoder::encode(letters, TLCoder::Kind::Keyed)});
    // The object is moved to a running thread because the main thread blocks while it waits for
    // the daemon's answers. If the object lived there too, the call would wait for itself.
    QThread daemonThread;
    daemonThread.start();
    standInDaemon.moveToThread(&daemonThread);
    const auto stopThread = qScopeGuard([&] {
        daemonThread.quit();
        daemonThread.wait();
    });
    QDBusConnection daemonConnection = systemBus->connect(u"daemon-stand-in"_s);
    const auto unregister = qScopeGuard([&] {
        daemonConnection.unregisterService(NSTolvaneIPC::daemonBusName());
        daemonConnection.unregisterObject(NSTolvaneIPC::daemonObjectPath());
    });
    ASSERT_TRUE(daemonConnection.registerVirtualObject(NSTolvaneIPC::daemonObjectPath(), &standInDaemon));
    ASSERT_TRUE(daemonConnection.registerService(NSTolvaneIPC::daemonBusName()));
    makeController();
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->connectedToTolvaned(); }));
    ASSERT_EQ(controller->registeredBackupPlans()->size(), 2);

    QImage picture(1000, 500, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(tempPath(u"beach.png"_s)));
    writeFile(u"notes.txt"_s, "not a picture\n");
    struct Row {
        QString plan;
        QString file;
        QString body;
        QSize image; // empty: no image
    };
    // The picture is 1000 by 500, so fitting its longer side to 128 gives 500 * 128 / 1000 = 64
    // for the other. The second row has the right plan but no picture, the third a picture but the
    // wrong plan: the image needs both.
    const std::vector<Row> rows{
        {album.id(), u"beach.png"_s, u"uploading beach.png to Album"_s, QSize(128, 64)},
        {album.id(), u"notes.txt"_s, u"uploading notes.txt to Album"_s, QSize()},
        {letters.id(), u"beach.png"_s, u"safeguarding beach.png to Letters"_s, QSize()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.body.toStdString());
        const qsizetype before = standIn.notices().size();
        TLTransferInfo transfer;
        transfer.setFilePath(tempPath(row.file));
        controller->fileTransferNotification(row.plan, transfer);
        ASSERT_TRUE(testsupport::spinUntil([&] { return standIn.notices().size() == before + 1; }));
        const testsupport::StandInNotifications::Notice notice = standIn.notices().last();
        EXPECT_EQ(notice.summary, u"HV Kestrove"_s);
        EXPECT_EQ(notice.body, row.body);
        EXPECT_EQ(notice.hasImage, !row.image.isEmpty());
        if (!row.image.isEmpty())
            EXPECT_EQ(QSize(notice.imageWidth, notice.imageHeight), row.image);
    }
}

TEST_F(AgentDaemonBusTest, AFileThatCannotBeStoredGivesTheFailedTransferNotice)
{
    startDaemon();
    makeController();
    QString folder = u"sources/Deep"_s;
    // Each pass adds a slash and 200 letters, so the finished path is between 1100 and 1300
    // characters long. Each single folder name stays under the usual limit of 255 bytes, so the
    // file can be created here although storing it must fail.
    while (tempPath(folder).size() < 1100)
        folder += u'/' + QString(200, u'f');
    // Written before the plan is added, so the plan's first backup already meets the file.
    writeFile(folder + u"/far.txt"_s, "too far to store\n");
    addFolderPlan(u"Deep"_s, u"near.txt"_s);
    ASSERT_TRUE(testsupport::spinUntil([&] { return bodiesOf(u"HV Kestrove"_s).contains(u"transfer of far.txt to Deep failed"_s); }))
        << bodiesOf(u"HV Kestrove"_s).join(u'|').toStdString() << daemon->logText().right(6000).toStdString();
}

} // namespace

namespace {

// The plan-health poll with a short interval, against plans the daemon holds disconnected.
class AgentPollTest : public AgentDaemonBusTest {
protected:
    // The controller goes first so that no poll runs during the rest. The daemon must have ended
    // before the file systems are unmounted, since it may hold files open on them. The base
    // TearDown then finds these pointers empty and passes over them.
    void TearDown() override
    {
        controller.reset();
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0);
        tmpfs.clear();
        AgentDaemonBusTest::TearDown();
    }

    // Empty in two cases the callers treat alike: the proxy has no daemon, or the daemon has no
    // properties for this plan yet. Tests therefore call it again until it gives a value.
    std::optional<TLBackupPlanProperties> propertiesOf(const QString &planId) const
    {
        return proxy->daemonProxy() ? proxy->daemonProxy()->backupPlanPropertiesForId(planId) : std::nullopt;
    }
    // The poll's notices of its next run.
    QStringList nextPoll()
    {
        bool ended = false;
        const QMetaObject::Connection watch =
            QObject::connect(controller.get(), &TLAgentController::planHealthPolled, [&] { ended = true; });
        // Cleared before the event loop runs again, so the result holds only what was posted from
        // here until a poll ended. An empty list means that the poll had nothing to tell.
        posted.clear();
        EXPECT_TRUE(testsupport::spinUntil([&] { return ended; }));
        // The lambda refers to a local variable, so the connection must be cut before this
        // function returns; the controller goes on polling.
        QObject::disconnect(watch);
        return posted;
    }

    // Text for failure messages: the values the waits below depend on, or "no properties" when the
    // daemon gave none.
    std::string describe(const QString &id) const
    {
        const std::optional<TLBackupPlanProperties> p = propertiesOf(id);
        if (!p)
            return "no properties";
        return QStringLiteral("connected %1 pending %2 errors %3 cause %4")
            .arg(p->connected())
            .arg(p->pendingFilesCount())
            .arg(p->backupPlanErrors())
            .arg(p->deviceDisconnectedCause())
            .toStdString();
    }

    std::vector<std::unique_ptr<testsupport::ScopedTmpfs>> tmpfs;
};

// Appends to the filler until the file system refuses.
void fillUp(const QString &filler)
{
    QFile file(filler);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QByteArray chunk(4096, 'f');
    // The flush is part of the test for room. QFile buffers writes, so without it a chunk would
    // count as written while it was only in memory, and the refusal would show up too late. A
    // short write or a failed flush ends the loop.
    while (file.write(chunk) == chunk.size() && file.flush()) {
    }
}

TEST_F(AgentPollTest, TwoPlansHeldForWantOfSpaceGiveOneFreeSpaceNotice)
{
    // The daemon's file watcher, so that files written while the plans are held become pending.
    const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER)),
                                                             tempPath(u"root"_s), u"FSPlugins"_s);
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    startDaemon();
    makeController(std::chrono::milliseconds(200));
    QStringList ids;
    for (const QString &name : {u"FullOne"_s, u"FullTwo"_s}) {
        const QString destination = tempPath(u"destinations/"_s + name);
        ASSERT_TRUE(QDir().mkpath(destination));
        // 4 << 20 bytes is 4 MiB, small enough for fillUp to use up in about a thousand chunks.
        // Mounting needs rights the test may not have, in which case it is skipped.
        tmpfs.push_back(std::make_unique<testsupport::ScopedTmpfs>(destination, 4 << 20));
        if (!tmpfs.back()->isMounted())
            GTEST_SKIP() << tmpfs.back()->error().toStdString();
        // The plan's volume is the disk that holds the test's folder (a tmpfs is no volume); its
        // destination folder is the tmpfs, whose space the plan reads.
        const QString sourceFolder = tempPath(u"sources/"_s + name);
        writeFile(u"sources/"_s + name + u"/notes.txt"_s, "a few words\n");
        TLBackupPlanInfo info = daemonplans::folderPlanInfo(u"Kestrove_%1_%2"_s.arg(name, platform::randomDigits(6)), name,
                                                            ::getuid(), ::getgid(), sourceFolder, destination);
        QVariantMap device = info.deviceInfo();
        device.insert(QString(TLDeviceMountPath), NSCatFileManager::mountPathForFolder(tempPath(QString())));
        info.setDeviceInfo(device);
        proxy->daemonProxy()->addBackupPlan(info);
        ids << info.id();
    }
    // Once the plans stand on their destinations, the file systems fill up: the plans let their
    // destinations go for want of space.
    ASSERT_TRUE(testsupport::spinUntil([&] { return propertiesOf(ids.value(0)) && propertiesOf(ids.value(1)); }, 30000, 200));
    for (const QString &name : {u"FullOne"_s, u"FullTwo"_s})
        fillUp(tempPath(u"destinations/"_s + name + u"/filler"_s));
    // A plan counts as held when it has properties, is not connected, and carries the 0x1 bit in
    // its disconnection cause. The pending files are asked for only in the second wait, since the
    // files meant to become pending are written after the first.
    const auto everyPlanHeld = [&](bool withPendingFiles) {
        for (const QString &id : ids) {
            const std::optional<TLBackupPlanProperties> p = propertiesOf(id);
            if (!p || p->connected() || (withPendingFiles && p->pendingFilesCount() == 0) || !(p->deviceDisconnectedCause() & 0x1))
                return false;
        }
        return true;
    };
    // Files written once the plans are held, when their folders' watch surely stands, become pending.
    ASSERT_TRUE(testsupport::spinUntil([&] { return everyPlanHeld(false); }, 120000, 200))
        << describe(ids.value(0)) << " / " << describe(ids.value(1)) << "\n" << daemon->logText().right(3000).toStdString();
    for (const QString &name : {u"FullOne"_s, u"FullTwo"_s})
        writeFile(u"sources/"_s + name + u"/later.txt"_s, "written while the destination is full\n");
    ASSERT_TRUE(testsupport::spinUntil([&] { return everyPlanHeld(true); }, 120000, 200))
        << describe(ids.value(0)) << " / " << describe(ids.value(1)) << "\n" << daemon->logText().right(3000).toStdString();
    // Both plans meet the condition in the same poll, so a second entry in the list would mean
    // that the notice is given per plan.
    EXPECT_EQ(nextPoll(), QStringList{u"NotEnoughFreeSpaceNotification"_s}) << "one notice for both plans";
    EXPECT_EQ(controller->disconnectedStatusInterval(), 0) << "a plan with an error bit does not count";
    EXPECT_TRUE(testsupport::spinUntil([&] {
        return bodiesOf(u"HV Kestrove"_s).contains(
            u"There is not enough free space in one of the destinations you are backing up to. Remove some of that items that you "
            "are backing up or delete some files from the destination to free space."_s);
    }));
}

TEST_F(AgentPollTest, APlanWhoseVolumeIsAbsentGivesTheDisconnectedNoticeAtTheTwentyFourthCount)
{
    startDaemon();
    makeController(std::chrono::milliseconds(100));
    // The plan's mount path is a tmpfs, which the daemon does not take for a volume (as a drive not
    // plugged in): the plan stays disconnected, without an error bit, its files pending.
    const QString volume = tempPath(u"volume"_s);
    ASSERT_TRUE(QDir().mkpath(volume));
    // The volume has 2 MiB and the source file 1 MiB, so lack of space cannot be why the plan
    // stays disconnected.
    tmpfs.push_back(std::make_unique<testsupport::ScopedTmpfs>(volume, 2 << 20));
    if (!tmpfs.back()->isMounted())
        GTEST_SKIP() << tmpfs.back()->error().toStdString();
    const QString source = tempPath(u"sources/Away"_s);
    writeFile(u"sources/Away/big.bin"_s, QByteArray(1 << 20, 'b'));
    TLBackupPlanInfo info = daemonplans::folderPlanInfo(u"Kestrove_Away_%1"_s.arg(platform::randomDigits(6)), u"Away"_s, ::getuid(),
                                                        ::getgid(), source, volume + u"/Backups"_s);
    QVariantMap device = info.deviceInfo();
    device.insert(QString(TLDeviceMountPath), volume);
    info.setDeviceInfo(device);
    // Made after the mount, so the folder lies on the tmpfs and not underneath it.
    ASSERT_TRUE(QDir().mkpath(volume + u"/Backups"_s));
    proxy->daemonProxy()->addBackupPlan(info);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const std::optional<TLBackupPlanProperties> p = propertiesOf(info.id());
            // The two words are joined with OR, so the result is 0 only when neither the errors
            // nor the disconnection cause has a bit set. A plan with such a bit is left out of the
            // count this test follows.
            return p && !p->connected() && p->pendingFilesCount() > 0 &&
                   (p->backupPlanErrors() | quint32(p->deviceDisconnectedCause())) == 0;
        },
        30000, 200))
        << describe(info.id()) << "\n" << daemon->logText().right(3000).toStdString();
    const std::optional<TLBackupPlanProperties> held = propertiesOf(info.id());
    ASSERT_EQ(held->backupPlanErrors() | quint32(held->deviceDisconnectedCause()), 0u) << describe(info.id());
    // Count polls until the notice: the counter moves by one a poll and the notice comes at 24.
    int polls = 0;
    // Polls have been running since the controller was made and may have counted already, so the
    // test starts from the present value. If it is 3, twenty quiet polls take it to 23 and the
    // next one brings the notice.
    int counterBefore = controller->disconnectedStatusInterval();
    QStringList notices;
    // The limit of 30 lies above the 24 counts needed, so it ends the loop only when the notice
    // fails to come.
    while (notices.isEmpty() && polls < 30) {
        notices = nextPoll();
        ++polls;
        // Each quiet poll must move the counter by exactly one. The poll that gives the notice is
        // left out, because it sets the counter back to 0.
        if (notices.isEmpty())
            EXPECT_EQ(controller->disconnectedStatusInterval(), ++counterBefore);
    }
    EXPECT_EQ(notices, QStringList{u"DeviceDisconnectedNotification"_s});
    EXPECT_EQ(counterBefore, 23) << "the notice comes with the 24th count";
    EXPECT_EQ(controller->disconnectedStatusInterval(), 0);
    // At most 24, not exactly, since counts made before the loop shorten it.
    EXPECT_LE(polls, 24);
}

} // namespace

namespace {

// The agent program itself, pointed at the two private buses.
TEST_F(AgentDaemonBusTest, TheProgramRegistersItsNoticesAndTellsOfTheClientsClosing)
{
    // The client is on the bus before the program starts, so the program's start check finds it
    // and sends both focus questions.
    startStandInClient();
    startDaemon();
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The two addresses take the program to the private buses in place of the machine's own. The
    // configuration folder keeps its settings in the test's folder, and the offscreen platform
    // lets it run without a display.
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus->address());
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBus->address());
    environment.insert(u"XDG_CONFIG_HOME"_s, tempPath(u"config"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    agent.setProcessEnvironment(environment);
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(testsupport::buildPath(QStringLiteral(KESTROVE_AGENT_PATH)), {});
    ASSERT_TRUE(agent.waitForStarted());
    // Its notice kinds registered; the running client asked for its focus.
    ASSERT_TRUE(testsupport::spinUntil([&] { return standIn.serverInformationCalls() == 1; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.size() == 2; }));
    ASSERT_TRUE(client->post(NSTolvaneIPC::clientWillCloseNotification()));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !bodiesOf(u"HV Kestrove"_s).isEmpty(); }));
    // Compared as a whole list: the closing notice must be the only one under this title since the
    // program started.
    EXPECT_EQ(bodiesOf(u"HV Kestrove"_s),
              QStringList{u"Tolvane Steadfile will continue to run in the background and yield system resources to other active applications."_s});
    agent.terminate();
    EXPECT_TRUE(agent.waitForFinished());
}

// The program with a daemon that holds its name but does not answer (stopped with SIGSTOP), and
// the poll at the interval its environment gives: the start-up's question and each poll's call
// fail as transport errors, which are logged; the program keeps running and, the daemon let go,
// goes on serving its client.
TEST_F(AgentDaemonBusTest, TheProgramLogsADaemonThatDoesNotAnswerAtStartAndInItsPoll)
{
    startStandInClient();
    startDaemon();
    // A stopped process keeps its bus connection and so its name. Calls to it are delivered but
    // not answered, unlike a missing daemon, where the bus itself refuses them at once.
    ASSERT_EQ(::kill(static_cast<pid_t>(daemon->pid()), SIGSTOP), 0);
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus->address());
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBus->address());
    environment.insert(u"XDG_CONFIG_HOME"_s, tempPath(u"config"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"TOLVANE_AGENT_POLL_SECONDS"_s, u"1"_s);
    agent.setProcessEnvironment(environment);
    agent.start(testsupport::buildPath(QStringLiteral(KESTROVE_AGENT_PATH)), {});
    ASSERT_TRUE(agent.waitForStarted());
    QByteArray log;
    // Reading takes the output away from the process, so it is gathered in log and searched as a
    // whole. A line that arrives in two pieces is then still found, and failure messages can show
    // all of it.
    const auto logged = [&](const QByteArray &line) {
        log += agent.readAllStandardError();
        return log.contains(line);
    };
    // The wait also ends when the program exits, so a crash does not cost the full minute. The
    // check of its state below tells the two cases apart.
    const bool reported = testsupport::spinUntil(
        [&] { return logged("An error occured while communicating with the daemon !!!") || agent.state() != QProcess::Running; }, 60000, 50);
    // The daemon is let go before the result is checked. A failing check would otherwise leave the
    // test with the daemon still stopped, and TearDown could not end it properly.
    ASSERT_EQ(::kill(static_cast<pid_t>(daemon->pid()), SIGCONT), 0);
    ASSERT_TRUE(reported);
    ASSERT_EQ(agent.state(), QProcess::Running) << log.toStdString();
    EXPECT_TRUE(logged("HVKestroveD did not answer: ")) << log.toStdString();

    // Still serving: its client asked at start, and the client's closing notice shown.
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.size() == 2; })) << log.toStdString();
    ASSERT_TRUE(client->post(NSTolvaneIPC::clientWillCloseNotification()));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !bodiesOf(u"HV Kestrove"_s).isEmpty(); })) << log.toStdString();
    agent.terminate();
    EXPECT_TRUE(agent.waitForFinished());
}

} // namespace

namespace {

// The labels of a dbusmenu layout's children, "-" for a separator, with their enabled flags.
QStringList menuLines(const QDBusArgument &layout)
{
    QStringList lines;
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProperties;
        // Only the child's id and properties are read. Its own children are left, and since each
        // child has its own argument object, this does not disturb the outer array.
        item.beginStructure();
        item >> childId >> childProperties;
        // The dbusmenu protocol leaves out properties that have their default value, so a missing
        // "type" is an ordinary item and a missing "enabled" means true. A disabled "Restore
        // Files" becomes "Restore Files (off)".
        const bool separator = childProperties.value(u"type"_s).toString() == u"separator"_s;
        const bool enabled = childProperties.value(u"enabled"_s, true).toBool();
        lines << (separator ? u"-"_s : childProperties.value(u"label"_s).toString() + (enabled ? QString() : u" (off)"_s));
    }
    layout.endArray();
    layout.endStructure();
    return lines;
}

// The agent program under Xvfb: its tray item registers with the session's watcher and its menu
// is read over dbusmenu as a panel reads it.
TEST_F(AgentDaemonBusTest, TheProgramsTrayItemRegistersAndItsMenuFollowsTheDaemon)
{
    testsupport::XvfbServer xvfb;
    QDBusConnection watcherConnection = sessionBus->connect(u"watcher-stand-in"_s);
    testsupport::StandInStatusWatcher watcher;
    // The watcher must be on the bus before the program starts, as a tray item needs one to
    // register with.
    ASSERT_TRUE(watcherConnection.registerVirtualObject(u"/StatusNotifierWatcher"_s, &watcher));
    ASSERT_TRUE(watcherConnection.registerService(u"org.kde.StatusNotifierWatcher"_s));
    startDaemon();
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus->address());
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBus->address());
    environment.insert(u"XDG_CONFIG_HOME"_s, tempPath(u"config"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"DISPLAY"_s, QString::fromStdString(xvfb.display()));
    // libxkbcommon's keymap reading hands strndup a name that is not terminated within its bound,
    // which the strict string check takes for an overflow.
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=1:abort_on_error=0:strict_string_checks=0"_s);
    agent.setProcessEnvironment(environment);
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(testsupport::buildPath(QStringLiteral(KESTROVE_AGENT_PATH)), {});
    ASSERT_TRUE(agent.waitForStarted());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !watcher.items().isEmpty(); }, 30000));
    // An entry of the watcher starts with the bus name of the item's owner, followed by a space.
    // The menu is then asked for under that name.
    const QStringList item = watcher.items().first().split(u' ');
    const QString owner = item.value(0);
    QDBusConnection panel = sessionBus->connect(u"panel"_s);
    const auto layout = [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(owner, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
        // Asks for the layout from the root (0), to full depth (-1), with all properties (an empty
        // list of names).
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = panel.call(call, QDBus::Block, 5000);
        // The reply holds a revision number and then the layout, hence the index 1. On failure the
        // error text is returned as a single line, which matches neither expected menu and appears
        // in the test's message.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return QStringList{reply.errorMessage()};
        return menuLines(reply.arguments().at(1).value<QDBusArgument>());
    };
    const QStringList started{u"Stop Background Service"_s, u"Restore Files"_s, u"-"_s, u"Disable Notifications"_s,
                              u"Auto Delete"_s, u"Pause All Backups"_s, u"-"_s, u"Open Tolvane Backup"_s};
    ASSERT_TRUE(testsupport::spinUntil([&] { return layout() == started; }, 30000)) << layout().join(u", ").toStdString();

    daemon->kill9();
    // Only the three items that need the daemon are off. Switching notices off and opening the
    // client work without it, and the first item now offers the start.
    const QStringList stopped{u"Start Background Service"_s, u"Restore Files (off)"_s, u"-"_s, u"Disable Notifications"_s,
                              u"Auto Delete (off)"_s, u"Pause All Backups (off)"_s, u"-"_s, u"Open Tolvane Backup"_s};
    EXPECT_TRUE(testsupport::spinUntil([&] { return layout() == stopped; }, 30000, 100)) << layout().join(u", ").toStdString();
    startDaemon();
    EXPECT_TRUE(testsupport::spinUntil([&] { return layout() == started; }, 30000, 100)) << layout().join(u", ").toStdString();
    agent.terminate();
    EXPECT_TRUE(agent.waitForFinished());
    // The name and the object are taken off the bus while the watcher still exists; as the later
    // declared local it is destroyed before the connection that serves it.
    watcherConnection.unregisterService(u"org.kde.StatusNotifierWatcher"_s);
    watcherConnection.unregisterObject(u"/StatusNotifierWatcher"_s);
}

} // namespace
