/*
 * Looks up the process behind a unique bus name and checks the answer, the cache and the refusals.
 * The peers are connections of this same process, so the expected user and process ids are its
 * own. The cached count shows what the cache does: repeated lookups of one peer leave one entry,
 * the entry goes when the peer leaves the bus, and a refused name adds none.
 */
#include "platform/ipc/BusPeerCredentials.h"

#include "platform/ipc/tests/BusTestSupport.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

using platform::ipc::BusPeerCredentials;

namespace {

class BusPeerCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.isRunning()); }
    testsupport::PrivateBus bus;
};

TEST_F(BusPeerCredentialsTest, AnswersWhatTheBusKnowsOfAPeerAndForgetsItWhenThePeerLeaves)
{
    BusPeerCredentials credentials(bus.connect(QStringLiteral("asker")));
    std::optional<QDBusConnection> peerConnection = bus.connect(QStringLiteral("peer"));
    ASSERT_TRUE(peerConnection->isConnected());
    const QString peer = peerConnection->baseService();

    QString error;
    const auto found = credentials.credentials(peer, &error);
    ASSERT_TRUE(found) << qPrintable(error);
    EXPECT_EQ(found->uid, geteuid());
    EXPECT_EQ(found->pid, getpid());
    // An empty group list is accepted; the effective group is checked when the answer names groups
    // at all.
    if (!found->groups.isEmpty()) {
        EXPECT_TRUE(found->groups.contains(getegid()));
    }
    EXPECT_EQ(credentials.cachedCount(), 1);

    const auto again = credentials.credentials(peer);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->uid, found->uid);
    // The second lookup of the same name must not add a second entry.
    EXPECT_EQ(credentials.cachedCount(), 1);

    peerConnection.reset(); // a connection closes when its last handle goes
    QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
    // The entry is dropped in response to the peer leaving, which is noticed asynchronously, hence
    // the wait before the count is read.
    EXPECT_TRUE(testsupport::spinUntil([&] { return credentials.cachedCount() == 0; }, 10000));
    // Unique names are never reused: the departed peer is unknown from now on.
    EXPECT_FALSE(credentials.credentials(peer));
    EXPECT_EQ(credentials.cachedCount(), 0);
}

TEST_F(BusPeerCredentialsTest, AnswersLookupsFromManyThreadsAtOnce)
{
    BusPeerCredentials credentials(bus.connect(QStringLiteral("asker")));
    // The returned handle is dropped at once, but Qt holds the connection under its name, so the
    // peer stays on the bus for the lookups below.
    const QString peer = bus.connect(QStringLiteral("peer")).baseService();
    const QString other = bus.connect(QStringLiteral("other")).baseService();
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Neighbouring threads start on different names: t=0, i=0 asks for other, while
                // t=1, i=0 asks for peer. Each thread asks for each name five times.
                const auto found = credentials.credentials((t + i) % 2 ? peer : other);
                if (found && found->uid == geteuid())
                    ++answered;
            }
        });
    // This thread blocks here without running its event loop, so the lookups have to finish
    // without its help. Joining also keeps the locals captured by reference alive long enough.
    for (std::thread &thread : threads)
        thread.join();
    // 4 threads times 10 lookups; one failed or wrong answer leaves the total below 40.
    EXPECT_EQ(answered, 40);
    EXPECT_EQ(credentials.cachedCount(), 2);
}

TEST_F(BusPeerCredentialsTest, RefusesWellKnownAndUnknownNames)
{
    QDBusConnection owner = bus.connect(QStringLiteral("owner"));
    ASSERT_TRUE(owner.registerService(platform::ipc::test::daemonService()));
    BusPeerCredentials credentials(bus.connect(QStringLiteral("asker")));
    // The first name has an owner at this point, so it is refused for its form and not for being
    // unknown. ":1.999999" has the form of a unique name but belongs to no connection here.
    for (const QString &name : {platform::ipc::test::daemonService(), QStringLiteral("org.freedesktop.DBus"),
                                QStringLiteral(":1.999999"), QString(), QStringLiteral(":")}) {
        SCOPED_TRACE(qPrintable(name));
        QString error;
        EXPECT_FALSE(credentials.credentials(name, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(credentials.cachedCount(), 0);
}

} // namespace
