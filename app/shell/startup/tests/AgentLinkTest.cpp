// The application's link with the menu-bar agent for its restore window, seen from an agent
// stand-in on a private session bus: the restore window's query answered with the state of the
// moment, its changes told as they happen and only then, and the agent's request to open it.

#include "app/shell/startup/AgentLink.h"

#include "app/shell/startup/tests/StartupTestApplication.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/ipc/DistributedNotifications.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using namespace NSTolvaneIPC;

TEST(AgentLinkTest, TheRestoreWindowIsToldAsItComesAndGoesAndOpensOnTheAgentsRequest)
{
    if (startuptest::display().empty())
        GTEST_SKIP() << "no X server";
    testsupport::PrivateBus sessionBus;
    ASSERT_TRUE(sessionBus.isRunning());
    const QDBusConnection agent = sessionBus.connect(QStringLiteral("agent-stand-in"));
    const QStringList names{clientRestoreWindowDidBecomeFocusedNotification(), clientRestoreWindowDidResignFocusNotification(),
                            clientRestoreWindowQueryFocusedNotification(), clientOpenRestoreBackupPlanWindowNotification()};
    platform::ipc::DistributedNotifications notices(agent, names);
    QStringList seen;
    notices.addObserver(clientRestoreWindowDidBecomeFocusedNotification(), [&seen] { seen << QStringLiteral("in front"); });
    notices.addObserver(clientRestoreWindowDidResignFocusNotification(), [&seen] { seen << QStringLiteral("not in front"); });
    const auto waitFor = [&seen](const QStringList &expected) { return testsupport::spinUntil([&] { return seen == expected; }, 30000, 10); };

    hvapp::AgentLink link(sessionBus.connect(QStringLiteral("application")));
    ASSERT_TRUE(link.ownsBusName());

    // Before the main window: not in front, and a request to open it is only logged.
    ASSERT_TRUE(notices.post(clientRestoreWindowQueryFocusedNotification()));
    QStringList expected{QStringLiteral("not in front")};
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString();
    ASSERT_TRUE(notices.post(clientOpenRestoreBackupPlanWindowNotification()));
    // The agent's notices arrive in order: once the next query is answered, the request was handled.
    ASSERT_TRUE(notices.post(clientRestoreWindowQueryFocusedNotification()));
    expected << QStringLiteral("not in front");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString();

    bool inFront = false;
    int opened = 0;
    link.setRestoreWindow({[&inFront] { return inFront; }, [&] {
                               ++opened;
                               inFront = true;
                           }});
    // Nothing changed: nothing told.
    link.restoreWindowMayHaveChanged();
    // The agent asks for it: it opens, and the agent hears it is in front.
    ASSERT_TRUE(notices.post(clientOpenRestoreBackupPlanWindowNotification()));
    expected << QStringLiteral("in front");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString();
    EXPECT_EQ(opened, 1);
    ASSERT_TRUE(notices.post(clientRestoreWindowQueryFocusedNotification()));
    expected << QStringLiteral("in front");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString();

    // Another tab: told once, however often the link looks.
    inFront = false;
    link.restoreWindowMayHaveChanged();
    link.restoreWindowMayHaveChanged();
    expected << QStringLiteral("not in front");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString();
    ASSERT_TRUE(notices.post(clientRestoreWindowQueryFocusedNotification()));
    expected << QStringLiteral("not in front");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString();

    // After the closing notice nothing more is told or opened.
    link.applicationWillTerminate();
    inFront = true;
    link.restoreWindowMayHaveChanged();
    ASSERT_TRUE(notices.post(clientOpenRestoreBackupPlanWindowNotification()));
    ASSERT_TRUE(notices.post(clientRestoreWindowQueryFocusedNotification()));
    testsupport::spinUntil([] { return false; }, 300, 10);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(opened, 1);
}

} // namespace
