/*
 * Changes the owner of a well-known name on a private bus and checks what a name watcher reports,
 * in order and in full. The fixture's callbacks turn each report into a string in one shared list.
 * A test changes ownership from separate connections, spins until the list has grown to the
 * expected length, and compares the whole list at the end. The wait after each step matters,
 * because reports arrive asynchronously and the next step builds on the state just reached.
 */
#include "platform/ipc/BusNameWatcher.h"

#include "platform/ipc/tests/BusTestSupport.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

using platform::ipc::BusNameWatcher;
using platform::ipc::test::daemonService;

namespace {

// Each change the watcher reports, as "appeared A", "vanished A", "replaced A B".
class BusNameWatcherTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test runs against a bus that did not
    // start.
    void SetUp() override { ASSERT_TRUE(bus.isRunning()); }

    BusNameWatcher::Callbacks recorder()
    {
        // The callbacks write into the fixture through this, so the watcher must go first; a
        // watcher local to the test body does.
        return {[this](const QString &owner) { events.append(QStringLiteral("appeared ") + owner); },
                [this](const QString &old) { events.append(QStringLiteral("vanished ") + old); },
                [this](const QString &old, const QString &now) {
                    events.append(QStringLiteral("replaced ") + old + u' ' + now);
                }};
    }
    bool waitForEvents(qsizetype count)
    {
        // Passes on at least count events, so a surplus report goes unnoticed here and shows up in
        // the final comparison of the list.
        return testsupport::spinUntil([&] { return events.size() >= count; }, 10000);
    }

    testsupport::PrivateBus bus;
    QStringList events;
};

TEST_F(BusNameWatcherTest, FollowsTheNameAppearingAndVanishing)
{
    const QDBusConnection watching = bus.connect(QStringLiteral("watcher"));
    BusNameWatcher watcher(watching, daemonService(), recorder());
    EXPECT_EQ(watcher.name(), daemonService());
    EXPECT_TRUE(watcher.currentOwner().isEmpty());

    QDBusConnection first = bus.connect(QStringLiteral("first"));
    ASSERT_TRUE(first.registerService(daemonService()));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(watcher.currentOwner(), first.baseService());

    ASSERT_TRUE(first.unregisterService(daemonService()));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_TRUE(watcher.currentOwner().isEmpty());

    // An owner that leaves the bus without releasing the name is gone too (a connection closes
    // when its last handle goes).
    std::optional<QDBusConnection> second = bus.connect(QStringLiteral("second"));
    ASSERT_TRUE(second->registerService(daemonService()));
    // Taken while the handle still exists, since the last comparison needs the unique name after
    // the connection is gone.
    const QString secondName = second->baseService();
    ASSERT_TRUE(waitForEvents(3));
    second.reset();
    // Qt keeps its own reference under the connection name. Without this call the connection would
    // stay open, keep the name, and the fourth event would not come.
    QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    ASSERT_TRUE(waitForEvents(4));

    EXPECT_EQ(events, (QStringList{QStringLiteral("appeared ") + first.baseService(),
                                   QStringLiteral("vanished ") + first.baseService(),
                                   QStringLiteral("appeared ") + secondName,
                                   QStringLiteral("vanished ") + secondName}));
}

TEST_F(BusNameWatcherTest, ReadsTheOwnerAtOnceAndReportsAHandOverAsOneReplacement)
{
    QDBusConnection first = bus.connect(QStringLiteral("first"));
    QDBusConnection second = bus.connect(QStringLiteral("second"));
    QDBusConnection third = bus.connect(QStringLiteral("third"));
    // AllowReplacement lets the second connection take the name later. DontQueueService makes the
    // first drop out when replaced instead of joining the queue, where it would stand ahead of the
    // third.
    ASSERT_TRUE(first.interface()->registerService(daemonService(), QDBusConnectionInterface::DontQueueService,
                                                   QDBusConnectionInterface::AllowReplacement)
                    .isValid());

    BusNameWatcher watcher(bus.connect(QStringLiteral("watcher")), daemonService(), recorder());
    EXPECT_EQ(watcher.currentOwner(), first.baseService()); // no event loop needed for the first reading

    // Taken over at once by a process that asks to replace the owner...
    ASSERT_EQ(second.interface()->registerService(daemonService(), QDBusConnectionInterface::ReplaceExistingService)
                  .value(),
              QDBusConnectionInterface::ServiceRegistered);
    ASSERT_TRUE(waitForEvents(1));
    // ...and handed to a process waiting in the queue when the owner releases it.
    ASSERT_EQ(third.interface()->registerService(daemonService(), QDBusConnectionInterface::QueueService).value(),
              QDBusConnectionInterface::ServiceQueued);
    // The bus passes the name straight to the queued connection, so there is one change with both
    // an old and a new owner, not a vanishing followed by an appearing.
    ASSERT_TRUE(second.unregisterService(daemonService()));
    ASSERT_TRUE(waitForEvents(2));

    // The first connection owned the name before the watcher existed, so the list holds no
    // "appeared" entry for it.
    EXPECT_EQ(events, (QStringList{QStringLiteral("replaced ") + first.baseService() + u' ' + second.baseService(),
                                   QStringLiteral("replaced ") + second.baseService() + u' ' + third.baseService()}));
    EXPECT_EQ(watcher.currentOwner(), third.baseService());
}

} // namespace
