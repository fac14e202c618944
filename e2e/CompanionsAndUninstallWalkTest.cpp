// The companions and the uninstaller as a person meets them: the agent's notices on the desktop's
// notification service, the drive-status item's menu as a tray reads it, and the installed
// uninstaller's window driven by real X input.

#include "e2e/AccessibleTree.h"
#include "e2e/ApplicationMachine.h"
#include "e2e/SuiteRun.h"
#include "e2e/XScreen.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/Paths.h"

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
        if (removeState) {
            screen->click(QPoint(box->extents.left() + 8, box->extents.center().y()));
            ASSERT_TRUE(testsupport::spinUntil([&] { return waitFor(tree, QStringLiteral("Uninstall"), 0).has_value(); }, 10000, 100));
        }
        EXPECT_TRUE(screen->save(shot));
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

} // namespace
} // namespace e2e
