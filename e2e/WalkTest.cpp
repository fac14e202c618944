// The suite as a person meets it, through its own processes: the real application, daemon and
// drive service started as `./dev run` starts them, driven by real X input events, read through
// window titles, the accessibility tree and screenshots.

#include "e2e/AccessibleTree.h"
#include "e2e/SuiteRun.h"
#include "e2e/XScreen.h"
#include "testsupport/CoreApplication.h"

#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace e2e {
namespace {

const QString kDaemonService = QStringLiteral("com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection");

class WalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(suite.start());
        screen = &suite.screen();
    }


    QDBusMessage askDaemon(const char *member)
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(kDaemonService, QStringLiteral("/com/hvkestrove/TolvaneDaemon"),
                                                                 QStringLiteral("com.hvkestrove.TLDaemonCommands"), QString::fromLatin1(member));
        return suite.systemBus().call(call, QDBus::Block, 20000);
    }
    bool daemonIsPaused()
    {
        const QDBusMessage reply = askDaemon("isPaused");
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

    SuiteRun suite;
    XScreen *screen = nullptr;
};

// Installed, with the daemon running: each start opens the main window, never the first run; its
// texts reach the accessibility tree; closing it quits the program, which resumes a daemon left
// globally paused. The time from the start to the main window shown is the figure (median of 5).
TEST_F(WalkTest, TheInstalledSuiteOpensTheMainWindowAtEachStartAndQuitResumesTheDaemon)
{
    ASSERT_NO_FATAL_FAILURE(suite.installLayout());
    // The companions beside it, as the session's autostart entries start them.
    const std::unique_ptr<ProgramRun> agent = suite.runAgent();
    const std::unique_ptr<ProgramRun> item = suite.runStatusItem();
    QList<qint64> startTimes;
    for (int start = 0; start < 5; ++start) {
        SCOPED_TRACE(start);
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<ProgramRun> program = suite.runApplication();
        const std::optional<XScreen::Window> window = waitForMainWindow(*screen, *program);
        ASSERT_TRUE(window) << program->output().toStdString();
        startTimes << clock.elapsed();
        EXPECT_EQ(screen->windowsOf(program->pid()).size(), 1) << "one window, the main one";
        if (start == 0) {
            AccessibleTree tree(suite.session().connection(), program->pid());
            ASSERT_TRUE(testsupport::spinUntil([&] { return tree.find(); }, 30000, 100)) << "no accessibility tree on the bus";
            const auto named = [](const char *name) { return [name](const AccessibleTree::Element &e) { return e.name == QLatin1String(name); }; };
            // The home folder counted: the status line says so.
            ASSERT_TRUE(testsupport::spinUntil([&] { return tree.first([](const AccessibleTree::Element &e) { return e.name.startsWith(QLatin1String("Welcome.")); }).has_value(); }, 60000, 200))
                << tree.describe().toStdString();
            EXPECT_TRUE(tree.first(named("HV Kestrove"))) << tree.describe().toStdString();
            EXPECT_TRUE(screen->save(QStringLiteral("main-window-home")));
            std::optional<AccessibleTree::Element> settings = tree.first(named("Settings"));
            ASSERT_TRUE(settings) << tree.describe().toStdString();
            EXPECT_TRUE(window->frame.contains(settings->extents)) << "the tab lies in the window";
            // The Settings tab clicked as a person clicks it: the settings screen comes, Home
            // becomes a tab.
            EXPECT_FALSE(tree.first(named("Software Settings")));
            // The window ignores a page request while a page still fades in (half a second, longer
            // on a busy machine): a person whose click did nothing clicks again.
            QElapsedTimer sinceClick;
            screen->click(settings->extents.center());
            sinceClick.start();
            EXPECT_TRUE(testsupport::spinUntil([&] {
                if (tree.first(named("Software Settings")).has_value())
                    return true;
                if (sinceClick.elapsed() > 3000) {
                    screen->click(settings->extents.center());
                    sinceClick.restart();
                }
                return false;
            }, 30000, 200)) << tree.describe().toStdString();
            EXPECT_TRUE(tree.first(named("Home"))) << tree.describe().toStdString();
            EXPECT_TRUE(screen->save(QStringLiteral("main-window-settings")));
        }
        if (start == 4) {
            // All backups paused while the window is open (the agent's menu does it): the quit
            // resumes the daemon.
            ASSERT_EQ(askDaemon("pause").type(), QDBusMessage::ReplyMessage);
            ASSERT_TRUE(testsupport::spinUntil([&] { return daemonIsPaused(); }, 20000));
        }
        screen->close(window->id);
        ASSERT_TRUE(program->waitForExit()) << program->output().toStdString();
        EXPECT_EQ(program->exitCode(), 0) << program->output().toStdString();
        EXPECT_FALSE(daemonIsPaused());
    }
    EXPECT_TRUE(agent->isRunning()) << agent->output().toStdString();
    EXPECT_TRUE(item->isRunning()) << item->output().toStdString();
    std::sort(startTimes.begin(), startTimes.end());
    std::cout << "figure: application start to the main window shown, median of 5: " << startTimes.at(2) << " ms (each:";
    for (const qint64 ms : startTimes)
        std::cout << ' ' << ms;
    std::cout << ")\n";
}

} // namespace
} // namespace e2e
