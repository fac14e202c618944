/*
 * Subscribes to a signal by the well-known name of its sender and checks whose signals arrive, on
 * which thread, and how the subscription follows the name between owners. Each signal carries a
 * number, so a test can wait for one signal and then tell from the recorded numbers which others
 * were dropped. The callbacks fill lists in the fixture while the event loop spins, and the tests
 * compare those lists whole at the end.
 */
#include "platform/ipc/BusSignalSubscription.h"

#include "platform/ipc/tests/BusTestSupport.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"

#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using platform::ipc::BusSignalSubscription;
using namespace platform::ipc::test;

namespace {

QDBusMessage notification(int number)
{
    QDBusMessage signal = QDBusMessage::createSignal(daemonPath(), notificationsInterface(), notificationMember());
    // The map is wrapped in a QVariant so that it travels as a single argument, which
    // notificationNumber() reads back from position 0.
    signal << QVariant::fromValue(QVariantMap{{QStringLiteral("n"), number}});
    return signal;
}

int notificationNumber(const QDBusMessage &message)
{
    // A map received over the bus arrives as a QDBusArgument, which qdbus_cast unpacks. A message
    // without the argument or the key gives 0, so the tests number their signals from 1.
    return qdbus_cast<QVariantMap>(message.arguments().value(0)).value(QStringLiteral("n")).toInt();
}

class BusSignalSubscriptionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.isRunning()); }

    std::unique_ptr<BusSignalSubscription> subscribe(const QDBusConnection &connection)
    {
        return std::make_unique<BusSignalSubscription>(
            connection, daemonService(), daemonPath(), notificationsInterface(), notificationMember(),
            [this](const QDBusMessage &m) {
                // The three lists grow together, so the same index in each describes the same
                // signal.
                received.append(notificationNumber(m));
                senders.append(m.service());
                threads.append(QThread::currentThread());
            },
            [this](const QString &oldOwner, const QString &newOwner) {
                ownerChanges.append(oldOwner + QStringLiteral("->") + newOwner);
            });
    }
    bool waitForNumber(int n)
    {
        // Looks for the number anywhere in the list; order and unwanted extras are left to the
        // final comparison.
        return testsupport::spinUntil([&] { return received.contains(n); }, 10000);
    }

    testsupport::PrivateBus bus;
    QList<int> received;
    QStringList senders;
    QList<QThread *> threads;
    QStringList ownerChanges;
};

TEST_F(BusSignalSubscriptionTest, TakesSignalsOfTheOwnerOnlyAndDropsLookAlikes)
{
    QDBusConnection owner = bus.connect(QStringLiteral("owner"));
    // The name is taken before the subscription is made, so the owner is known from the start and
    // no owner change is expected later.
    ASSERT_TRUE(owner.registerService(daemonService()));
    const QDBusConnection subscriberConnection = bus.connect(QStringLiteral("subscriber"));
    const auto subscription = subscribe(subscriberConnection);
    ASSERT_TRUE(subscription->isSubscribed());
    EXPECT_EQ(subscription->currentOwner(), owner.baseService());

    ASSERT_TRUE(owner.send(notification(1)));
    ASSERT_TRUE(waitForNumber(1));

    // Another connection broadcasts the same signal, then sends it straight to the subscriber.
    const QDBusConnection impostor = bus.connect(QStringLiteral("impostor"));
    ASSERT_TRUE(impostor.send(notification(2)));
    // A signal addressed to a connection reaches it without matching its subscription rules, so
    // the subscriber itself has to drop this one by its sender.
    QDBusMessage direct = QDBusMessage::createTargetedSignal(subscriberConnection.baseService(), daemonPath(),
                                                             notificationsInterface(), notificationMember());
    direct << QVariant::fromValue(QVariantMap{{QStringLiteral("n"), 3}});
    ASSERT_TRUE(impostor.send(direct));
    syncWithBus(impostor); // both are routed before the owner's next signal
    ASSERT_TRUE(owner.send(notification(4)));
    // The bus keeps the order, so once number 4 is here, 2 and 3 have had their turn and their
    // absence from the list means they were dropped.
    ASSERT_TRUE(waitForNumber(4));

    EXPECT_EQ(received, (QList<int>{1, 4}));
    EXPECT_EQ(senders, (QStringList{owner.baseService(), owner.baseService()}));
    // The callback must run on the thread that made the subscription, here the one spinning the
    // event loop.
    EXPECT_EQ(threads, (QList<QThread *>{QThread::currentThread(), QThread::currentThread()}));
    EXPECT_TRUE(ownerChanges.isEmpty());
}

TEST_F(BusSignalSubscriptionTest, FollowsTheNameToItsNextOwner)
{
    const auto subscription = subscribe(bus.connect(QStringLiteral("subscriber")));
    EXPECT_TRUE(subscription->currentOwner().isEmpty());

    std::optional<QDBusConnection> first = bus.connect(QStringLiteral("first"));
    ASSERT_TRUE(first->registerService(daemonService()));
    const QString firstName = first->baseService();
    ASSERT_TRUE(testsupport::spinUntil([&] { return subscription->currentOwner() == firstName; }, 10000));
    ASSERT_TRUE(first->send(notification(1)));
    ASSERT_TRUE(waitForNumber(1));

    // The daemon restarts: the old connection leaves (with its last handle), a new one takes the name.
    first.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("first"));
    // The second connection can register the name only after the bus has released it. Waiting for
    // the empty owner also makes the departure a step of its own.
    ASSERT_TRUE(testsupport::spinUntil([&] { return subscription->currentOwner().isEmpty(); }, 10000));
    QDBusConnection second = bus.connect(QStringLiteral("second"));
    ASSERT_TRUE(second.registerService(daemonService()));
    // Sent without waiting for the new owner to be reported, so the subscription must not lose a
    // signal that follows closely on the change of owner.
    ASSERT_TRUE(second.send(notification(2)));
    ASSERT_TRUE(waitForNumber(2));

    EXPECT_EQ(received, (QList<int>{1, 2}));
    EXPECT_EQ(senders, (QStringList{firstName, second.baseService()}));
    // An empty side means no owner: with unique names :1.5 and :1.6 the list reads "->:1.5",
    // ":1.5->", "->:1.6".
    EXPECT_EQ(ownerChanges, (QStringList{QStringLiteral("->") + firstName, firstName + QStringLiteral("->"),
                                         QStringLiteral("->") + second.baseService()}));
}

} // namespace
