// The first start, as a person meets it: the real application binary, not yet installed, with the
// maker's simulated drive plugged in; the first-run window driven by real X input.

#include "e2e/DriveWalkTest.h"
#include "testsupport/BackupComparison.h"
#include "testsupport/CoreApplication.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace e2e {
namespace {

const QStringList kFilledFolders{QStringLiteral("Documents"), QStringLiteral("Music"), QStringLiteral("Pictures")};

class FirstRunWalkTest : public DriveWalkTest {
protected:
    FirstRunWalkTest() : DriveWalkTest(false) {}
};

// Welcome, back up, install, accept: the installation puts every component under the root prefix
// and starts the services; continue to the backup screen, which shows the drive and counts the home
// folder; run: the first backup runs to its end and the drive holds the home's files; continue,
// past the question about the drive's settings, to the main window, whose Home shows the drive.
TEST_F(FirstRunWalkTest, TheFirstStartInstallsTheSuiteAndStartsTheFirstBackup)
{
    ASSERT_NO_FATAL_FAILURE(seedHome(kFilledFolders, 86));
    std::unique_ptr<ProgramRun> program = suite.runApplication(&*machine);
    std::optional<XScreen::Window> window;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const QList<XScreen::Window> windows = screen->windowsOf(program->pid());
        if (!windows.isEmpty())
            window = windows.first();
        return window.has_value() || !program->isRunning();
    }, 120000, 20));
    ASSERT_TRUE(window) << program->output().toStdString();
    AccessibleTree tree(suite.session().connection(), program->pid());
    ASSERT_TRUE(testsupport::spinUntil([&] { return tree.find(); }, 30000, 100)) << "no accessibility tree on the bus";
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Welcome to HV Kestrove"))) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("first-run-welcome")));
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Back Up Files")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !tree.waitFor(QStringLiteral("Back Up Files"), 0); }, 30000, 200));
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Roamcase Corva"))) << "the drive is shown\n" << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("first-run-backup")));
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Install")));
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Accept"))) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("first-run-licence")));
    // Accepted: the installation runs, with its progress, to its end.
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Accept")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !tree.waitFor(QStringLiteral("Accept"), 0); }, 30000, 200)) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("first-run-installing")));
    const QString cancelled = QStringLiteral("The installation was cancelled.");
    ASSERT_TRUE(testsupport::spinUntil([&] { return tree.waitFor(QStringLiteral("Continue to Backup"), 0) || tree.waitFor(cancelled, 0); }, 300000, 500));
    ASSERT_FALSE(tree.waitFor(cancelled, 0)) << program->output().toStdString() << machine->pkexecErrors().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("first-run-installed")));
    EXPECT_TRUE(tree.waitFor(QStringLiteral("HV Kestrove was installed."), 0)) << tree.describe().toStdString();

    // Every component in place under the root prefix, root's; the services enabled and started,
    // udev's rules reloaded.
    const QString root = suite.root();
    for (const QString &path : QStringList{root + QStringLiteral("/opt/hvkestrove/HV Kestrove.app/Contents/MacOS/HV Kestrove"),
                                root + QStringLiteral("/opt/hvkestrove/libexec/TolvanedHelperTool"),
                                root + QStringLiteral("/etc/systemd/system/hvkestroved.service"),
                                root + QStringLiteral("/etc/systemd/system/hvdmservice.service"),
                                root + QStringLiteral("/usr/share/applications/com.hvn.kestrove.desktop"),
                                root + QStringLiteral("/usr/share/applications/com.hvn.kestrovetraybeacon.desktop"),
                                root + QStringLiteral("/etc/xdg/autostart/com.hvn.kestrove.agent.desktop"),
                                root + QStringLiteral("/etc/xdg/autostart/com.hvn.kestrovetraybeacon.desktop")}) {
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).ownerId(), 0u) << path.toStdString();
    }
    for (const char *folder : {"/usr/share/dbus-1/system.d", "/usr/share/polkit-1/actions", "/etc/udev/rules.d"})
        EXPECT_FALSE(QDir(root + QLatin1String(folder)).entryList(QDir::Files).isEmpty()) << folder;
    const QStringList calls = machine->toolCalls();
    for (const char *expected : {"systemctl enable -- hvdmservice.service", "systemctl enable -- hvkestroved.service",
                                 "systemctl start -- hvdmservice.service", "systemctl start -- hvkestroved.service", "udevadm control --reload"})
        EXPECT_TRUE(calls.contains(QString::fromLatin1(expected))) << expected << "\n" << calls.join(u'\n').toStdString();

    // The installation took the running drive service's socket folder with the earlier layout and
    // had systemd start the service again: the test does what systemd would.
    EXPECT_EQ(suite.driveService().stop(20000), 0);
    ASSERT_TRUE(suite.driveService().start()) << suite.driveService().outputText().toStdString();
    ASSERT_TRUE(suite.driveService().attach({QStringLiteral("disk=hvsimdisk1"), QStringLiteral("cd=hvsimcd1"), QStringLiteral("serial=HVSIM1"),
                                             QStringLiteral("product=B1"), QStringLiteral("capacity=2000398934016"), QStringLiteral("firmware=0x1031")}));

    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Continue to Backup")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !tree.waitFor(QStringLiteral("Continue to Backup"), 0); }, 30000, 200)) << tree.describe().toStdString();
    // The backup screen: the drive by its name and volume; the home folder counted.
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Run"))) << tree.describe().toStdString();
    EXPECT_TRUE(tree.waitFor(QStringLiteral("Roamcase Corva"), 0)) << tree.describe().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !tree.waitFor(QStringLiteral("Finding files…"), 0); }, 120000, 500)) << tree.describe().toStdString();
    const qsizetype generated = 3 * 12;
    const auto fileCounts = [&] {
        QList<qint64> counts;
        for (const AccessibleTree::Element &element : tree.showing())
            if (element.name.startsWith(QLatin1String("Files\n")))
                counts << element.name.mid(6).remove(u',').toLongLong();
        return counts;
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { const QList<qint64> c = fileCounts(); return !c.isEmpty() && c.first() >= generated; }, 120000, 500))
        << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("first-run-backup-ready")));

    // Run: the first backup copies the chosen categories to the drive's volume.
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Run")));
    QString why;
    const auto backedUp = [&] {
        for (const QString &category : kFilledFolders) {
            const QString folder = planFolder(category);
            why = category + QStringLiteral(": no plan folder yet");
            if (folder.isEmpty())
                return false;
            const testsupport::ComparisonResult result = testsupport::BackupTree(folder).compare(suite.home() + u'/' + category, {});
            why = category + QStringLiteral(":\n") + result.summary();
            if (!result.matches() || result.files == 0)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(testsupport::spinUntil(backedUp, 240000, 1000)) << why.toStdString() << '\n' << suite.daemon().logText().right(3000).toStdString();
    // The window says so, with at least the counted files backed up (the Other category's files
    // too: the home's settings the programs wrote).
    EXPECT_TRUE(tree.waitFor(QStringLiteral("Your files are backed up.")).has_value()) << tree.describe().toStdString();
    EXPECT_TRUE(testsupport::spinUntil([&] { const QList<qint64> c = fileCounts(); return c.size() == 2 && c.at(1) >= c.at(0); }, 60000, 500))
        << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("first-run-backed-up")));


    // Continue: the drive's settings were not visited, so the question comes; its Continue goes
    // on to the main window.
    ASSERT_NO_FATAL_FAILURE(click(tree, QStringLiteral("Continue")));
    std::optional<XScreen::Window> question;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (const XScreen::Window &w : screen->windowsOf(program->pid()))
            if (w.frame.width() < 600)
                question = w;
        return question.has_value();
    }, 30000, 200)) << tree.describe().toStdString();
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Set up your drive"))) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("first-run-question")));
    const std::optional<AccessibleTree::Element> goOn = tree.first([&](const AccessibleTree::Element &e) {
        return e.name == QLatin1String("Continue") && question->frame.contains(e.extents);
    });
    ASSERT_TRUE(goOn) << tree.describe().toStdString();
    screen->click(goOn->extents.center());
    const std::optional<XScreen::Window> mainWindow = waitForMainWindow(*screen, *program, 60000);
    ASSERT_TRUE(mainWindow) << tree.describe().toStdString();
    // Home shows the drive beside the computer.
    ASSERT_TRUE(tree.waitFor(QStringLiteral("Settings"))) << tree.describe().toStdString();
    EXPECT_TRUE(tree.waitFor(QStringLiteral("Roamcase Corva"))) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("main-window-after-first-run")));
}

} // namespace
} // namespace e2e
