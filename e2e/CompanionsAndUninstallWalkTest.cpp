// The companions and the uninstaller as a person meets them: the agent's notices on the desktop's
// notification service, the drive-status item's menu as a tray reads it, and the installed
// uninstaller's window driven by real X input.

#include "e2e/AccessibleTree.h"
#include "e2e/ApplicationMachine.h"
#include "e2e/SuiteRun.h"
#include "e2e/XScreen.h"
#include "companions/traybeacon/tests/DbusMenuLines.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "platform/core/Identifiers.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/Paths.h"
#include "testsupport/StandInNotifications.h"
#include "testsupport/StandInStatusWatcher.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace e2e {
namespace {

class CompanionsAndUninstallWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(suite.start());
        screen = &suite.screen();
    }

    std::optional<AccessibleTree::Element> waitFor(AccessibleTree &tree, const std::function<bool(const AccessibleTree::Element &)> &matches,
                                                   int timeoutMs = 60000)
    {
        std::optional<AccessibleTree::Element> found;
        testsupport::spinUntil([&] { return (found = tree.first(matches)).has_value(); }, timeoutMs, 200);
        return found;
    }
    std::optional<AccessibleTree::Element> waitFor(AccessibleTree &tree, const QString &name, int timeoutMs = 60000)
    {
        return waitFor(tree, [&](const AccessibleTree::Element &e) { return e.name == name; }, timeoutMs);
    }

    // Every file and link under the root prefix.
    QStringList filesUnderRoot() const
    {
        QStringList files;
        QDirIterator it(suite.root(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    SuiteRun suite;
    XScreen *screen = nullptr;
};

// The installed uninstaller through its window: the question, "Uninstall", the end screen, "Exit".
// Every row of the layout is gone, its own at its quit; the catalogue and the keychains are kept.
// A later uninstaller (the build's: the installed one is gone) finds only them and removes them
// once its box is ticked.
TEST_F(CompanionsAndUninstallWalkTest, TheUninstallerRemovesTheLayoutAndKeepsTheCatalogueUnlessAsked)
{
    std::optional<ApplicationMachine> machine;
    machine.emplace(suite.folder() + QStringLiteral("/machine-view"), suite.root());
    if (!machine->error().isEmpty())
        GTEST_SKIP() << machine->error().toStdString();
    // The layout's rows: what the installation added under the root prefix.
    const QStringList before = filesUnderRoot();
    ASSERT_NO_FATAL_FAILURE(suite.installLayout());
    QStringList rows;
    for (const QString &file : filesUnderRoot())
        if (!before.contains(file))
            rows << file;
    ASSERT_TRUE(rows.contains(suite.root() + QStringLiteral("/opt/hvkestrove/HV Kestrove.app/Contents/MacOS/HV Kestrove")))
        << rows.join(u'\n').toStdString();
    // The catalogue and the keychains as the daemon keeps them.
    const QString state = suite.root() + QStringLiteral("/var/opt/hvkestrove/HVKestrove/Backup");
    const QStringList kept{state + QStringLiteral("/DB"), state + QStringLiteral("/Keychains")};
    for (const QString &folder : kept) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/kept"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("catalogue\n");
    }

    const QString program = QStringLiteral("/opt/hvkestrove/HV Kestrove Uninstaller.app/Contents/MacOS/HVKestroveUninstaller");
    for (const bool removeState : {false, true}) {
        SCOPED_TRACE(removeState ? "box ticked" : "box left");
        const QString path = removeState ? testsupport::buildPath(QStringLiteral(KESTROVE_UNINSTALLER_PROGRAM)) : suite.root() + program;
        std::unique_ptr<ProgramRun> uninstaller = suite.runProgram(path, &*machine);
        std::optional<XScreen::Window> window;
        ASSERT_TRUE(testsupport::spinUntil([&] {
            const QList<XScreen::Window> windows = screen->windowsOf(uninstaller->pid());
            if (!windows.isEmpty())
                window = windows.first();
            return window.has_value() || !uninstaller->isRunning();
        }, 120000, 20));
        ASSERT_TRUE(window) << uninstaller->output().toStdString();
        AccessibleTree tree(suite.session().connection(), uninstaller->pid());
        ASSERT_TRUE(testsupport::spinUntil([&] { return tree.find(); }, 30000, 100)) << "no accessibility tree on the bus";
        const QString shot = removeState ? QStringLiteral("uninstaller-kept-catalogue") : QStringLiteral("uninstaller-question");
        const QString question = removeState ? QStringLiteral("catalogue and settings kept by an earlier removal") : QStringLiteral("Would you like to remove HV Kestrove");
        ASSERT_TRUE(waitFor(tree, [&](const AccessibleTree::Element &e) { return e.name.contains(question) || e.text.contains(question); }))
            << tree.describe().toStdString();
        const std::optional<AccessibleTree::Element> box = waitFor(tree, QStringLiteral("Also remove the backup catalogue and settings"));
        ASSERT_TRUE(box) << tree.describe().toStdString();
        EXPECT_TRUE(screen->save(shot));
        // The box ticked where its mark is; the window takes the events in order, before the click below.
        if (removeState)
            screen->click(QPoint(box->extents.left() + 8, box->extents.center().y()));
        const std::optional<AccessibleTree::Element> uninstall = waitFor(tree, QStringLiteral("Uninstall"));
        ASSERT_TRUE(uninstall) << tree.describe().toStdString();
        screen->click(uninstall->extents.center());
        ASSERT_TRUE(waitFor(tree, [](const AccessibleTree::Element &e) {
            return e.name == QLatin1String("HV Kestrove was removed from this computer.") ||
                   e.text == QLatin1String("HV Kestrove was removed from this computer.");
        }, 120000)) << tree.describe().toStdString() << machine->pkexecErrors().toStdString() << uninstaller->output().toStdString();
        EXPECT_TRUE(screen->save(removeState ? QStringLiteral("uninstaller-removed-all") : QStringLiteral("uninstaller-removed")));
        const std::optional<AccessibleTree::Element> exit = waitFor(tree, QStringLiteral("Exit"));
        ASSERT_TRUE(exit) << tree.describe().toStdString();
        screen->click(exit->extents.center());
        ASSERT_TRUE(uninstaller->waitForExit()) << uninstaller->output().toStdString();
        EXPECT_EQ(uninstaller->exitCode(), 0) << uninstaller->output().toStdString();

        // Every row of the layout gone, the uninstaller's own at its quit; the state as asked.
        QStringList left;
        for (const QString &row : rows)
            if (QFileInfo::exists(row) || QFileInfo(row).isSymLink())
                left << row;
        EXPECT_TRUE(left.isEmpty()) << left.join(u'\n').toStdString();
        for (const QString &folder : kept)
            EXPECT_EQ(QFileInfo::exists(folder + QStringLiteral("/kept")), !removeState) << folder.toStdString();
    }
}

// The companions beside the installed suite: the agent's transfer notice for a plan's backup
// reaches the desktop's notification service with its text, and the drive-status item's menu,
// read over dbusmenu as a tray reads it, follows the drive service's status file as a second
// drive is attached and detached.
TEST_F(CompanionsAndUninstallWalkTest, TheAgentsNoticeAndTheDriveItemsMenuFollowTheSuite)
{
    ASSERT_NO_FATAL_FAILURE(suite.installLayout());
    // The engine's device plug-ins for a folder plan; the daemon started again finds them.
    const QString failed = daemonplans::installPluginBundles(SuiteRun::programPath(QStringLiteral("plugins/engine")),
                                                             suite.folder() + QStringLiteral("/daemon-root"));
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    EXPECT_EQ(suite.daemon().stop(), 0);
    ASSERT_TRUE(suite.daemon().start() && suite.daemon().waitForStartupDone()) << suite.daemon().logText().toStdString();
    // The desktop: its notification service and its tray's watcher, before the companions start.
    testsupport::StandInNotifications notices;
    testsupport::StandInStatusWatcher watcher;
    QDBusConnection desktop = QDBusConnection::connectToBus(suite.session().address(), QStringLiteral("e2e-desktop"));
    ASSERT_TRUE(desktop.registerVirtualObject(QString::fromLatin1(testsupport::StandInNotifications::kPath), &notices));
    ASSERT_TRUE(desktop.registerService(QString::fromLatin1(testsupport::StandInNotifications::kService)));
    ASSERT_TRUE(desktop.registerVirtualObject(QString::fromLatin1(testsupport::StandInStatusWatcher::kPath), &watcher));
    ASSERT_TRUE(desktop.registerService(QString::fromLatin1(testsupport::StandInStatusWatcher::kService)));
    struct Unregister {
        QDBusConnection &bus;
        ~Unregister()
        {
            bus.unregisterService(QString::fromLatin1(testsupport::StandInNotifications::kService));
            bus.unregisterService(QString::fromLatin1(testsupport::StandInStatusWatcher::kService));
            bus.unregisterObject(QString::fromLatin1(testsupport::StandInNotifications::kPath));
            bus.unregisterObject(QString::fromLatin1(testsupport::StandInStatusWatcher::kPath));
            QDBusConnection::disconnectFromBus(QStringLiteral("e2e-desktop"));
        }
    } unregister{desktop};
    // A further drive would start the application: the person has turned that off.
    ASSERT_TRUE(QDir().mkpath(suite.home() + QStringLiteral("/.config")));
    ASSERT_TRUE(platform::plist::writeFile(suite.home() + QStringLiteral("/.config/com.hvn.kestrove.plist"),
                                           QVariantMap{{QStringLiteral("KestroveAutoLaunchSettingKey"), 0}}));
    // The support folder the installation makes, where the drive service writes its status file.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(suite.driveService().statusFilePath()).path()));
    const std::unique_ptr<ProgramRun> agent = suite.runAgent();
    const std::unique_ptr<ProgramRun> item = suite.runStatusItem();
    ASSERT_TRUE(testsupport::spinUntil([&] { return notices.serverInformationCalls() > 0; }, 60000)) << agent->output().toStdString();

    // A small plan of root's: its first backup gives the agent's transfer notice.
    const QString source = suite.home() + QStringLiteral("/Letters");
    ASSERT_TRUE(QDir().mkpath(source));
    QFile letter(source + QStringLiteral("/notes <b>.txt"));
    ASSERT_TRUE(letter.open(QIODevice::WriteOnly));
    letter.write("a few words to back up\n");
    letter.close();
    const QString destination = suite.folder() + QStringLiteral("/destination");
    ASSERT_TRUE(QDir().mkpath(destination));
    const TLBackupPlanInfo plan = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_Letters_%1").arg(platform::randomDigits(6)),
                                                              QStringLiteral("Letters"), 0, 0, source, destination);
    const QString refused = daemonplans::callForReply(suite.systemBus(), QStringLiteral("addBackupPlan_"), {daemonplans::planForm(plan)});
    ASSERT_TRUE(refused.isEmpty()) << refused.toStdString();
    const auto bodies = [&] {
        QStringList shown;
        for (const testsupport::StandInNotifications::Notice &notice : notices.notices())
            if (notice.summary == QLatin1String("HV Kestrove"))
                shown << notice.body;
        return shown;
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return !bodies().isEmpty(); }, 120000))
        << agent->output().toStdString() << suite.daemon().logText().right(4000).toStdString();
    EXPECT_EQ(bodies().first(), QStringLiteral("safeguarding notes &lt;b&gt;.txt to Letters")) << "the file's name as plain text";

    // The drive-status item: shown with a drive, its menu following each drive.
    QDBusConnection panel = QDBusConnection::connectToBus(suite.session().address(), QStringLiteral("e2e-panel"));
    // The drive-status item's own registration (the agent has one too), by its process.
    const auto owner = [&] {
        for (const QString &registered : watcher.items()) {
            const QString name = registered.section(u' ', 0, 0);
            if (panel.interface()->servicePid(name).value() == quint32(item->pid()))
                return name;
        }
        return QString();
    };
    const auto menu = [&] {
        const QString name = owner();
        if (name.isEmpty())
            return QStringList();
        QDBusMessage call = QDBusMessage::createMethodCall(name, QStringLiteral("/MenuBar"),
                                                           QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = panel.call(call, QDBus::Block, 5000);
        QStringList lines;
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= 2)
            traybeacontest::menuLines(reply.arguments().at(1).value<QDBusArgument>(), lines, QString(), true);
        return lines;
    };
    const auto serials = [&] {
        QStringList shown;
        for (const QString &line : menu())
            if (line.startsWith(QLatin1String("  S/N: ")))
                shown << line.mid(7);
        return shown;
    };
    testsupport::DriveServiceProcess &service = suite.driveService();
    const auto attach = [&](int n) {
        return service.attach({QStringLiteral("disk=hvsimdisk%1").arg(n), QStringLiteral("cd=hvsimcd%1").arg(n), QStringLiteral("serial=HVSIM%1").arg(n)});
    };
    ASSERT_TRUE(attach(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return serials() == QStringList{QStringLiteral("HVSIM1")}; }, 60000))
        << menu().join(u'|').toStdString() << item->output().toStdString();
    ASSERT_TRUE(attach(2));
    ASSERT_TRUE(testsupport::spinUntil([&] { return serials() == QStringList{QStringLiteral("HVSIM1"), QStringLiteral("HVSIM2")}; }, 60000))
        << menu().join(u'|').toStdString() << item->output().toStdString();
    EXPECT_TRUE(menu().contains(QStringLiteral("Open HV Kestrove"))) << menu().join(u'|').toStdString();
    ASSERT_TRUE(service.detach(QStringLiteral("hvsimdisk2")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return serials() == QStringList{QStringLiteral("HVSIM1")}; }, 60000))
        << menu().join(u'|').toStdString() << item->output().toStdString();
    // The last drive detached: the status file goes, and the item with it.
    ASSERT_TRUE(service.detach(QStringLiteral("hvsimdisk1")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !QFile::exists(service.statusFilePath()); }, 30000));
    EXPECT_TRUE(testsupport::spinUntil([&] { return menu().isEmpty(); }, 30000)) << menu().join(u'|').toStdString();
    EXPECT_TRUE(agent->isRunning()) << agent->output().toStdString();
    EXPECT_TRUE(item->isRunning()) << item->output().toStdString();
    printPeakMemory("the agent after the companions walk", *agent);
    printPeakMemory("the drive-status item after the companions walk", *item);
    QDBusConnection::disconnectFromBus(QStringLiteral("e2e-panel"));
}

} // namespace
} // namespace e2e
