/*
 * Table-driven check of which connections get a user's notifications. Each case runs its steps on
 * a fresh TLNotificationListeners, then the shared loop compares the recipients for uids 501, 502
 * and 0 with the expected lists. Those lists are order-sensitive: a user's own connections come
 * first, oldest to newest, followed by root's. The loop also cross-checks size(), contains() and
 * listenersOf() against each other, so a new case gets these checks without extra code.
 */
#include "daemon/backup/server/TLNotificationListeners.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

QString listenerName(int n)
{
    return QStringLiteral(":1.%1").arg(n);
}

QStringList listenerNames(int first, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << listenerName(first + i);
    return names;
}

// The steps may hold expectations of their own, for what add() returns midway; the three lists
// describe only the final state.
struct ListenersCase {
    const char *what;
    std::function<void(TLNotificationListeners &)> steps;
    // What recipients() answers afterwards for uid 501, 502 and root.
    QStringList for501;
    QStringList for502;
    QStringList forRoot;
};

TEST(TLNotificationListenersTest, RecipientsFollowTheBookkeeping)
{
    const QList<ListenersCase> cases = {
        {"nobody listens", [](TLNotificationListeners &) {}, {}, {}, {}},
        {"a user's connections and root's hear that user's notifications",
         [](TLNotificationListeners &l) {
             l.add(listenerName(1), 501);
             l.add(listenerName(2), 0);
             l.add(listenerName(3), 501);
             l.add(listenerName(4), 502);
         },
         {listenerName(1), listenerName(3), listenerName(2)},
         {listenerName(4), listenerName(2)},
         {listenerName(2)}},
        {"a connection that calls again keeps its place",
         [](TLNotificationListeners &l) {
             l.add(listenerName(1), 501);
             l.add(listenerName(2), 501);
             // A repeated add() pushes nobody out, hence nullopt, and the expected order below
             // shows that name 1 does not move behind name 2.
             EXPECT_EQ(l.add(listenerName(1), 501), std::nullopt);
         },
         {listenerName(1), listenerName(2)},
         {},
         {}},
        {"a connection that leaves hears nothing more; unknown names are ignored",
         [](TLNotificationListeners &l) {
             l.add(listenerName(1), 501);
             l.add(listenerName(2), 0);
             l.remove(listenerName(1));
             l.remove(listenerName(2));
             l.remove(listenerName(99));
             l.add(listenerName(3), 501);
         },
         {listenerName(3)},
         {},
         {}},
        {"the 33rd connection of a user pushes out that user's oldest, not another user's",
         [](TLNotificationListeners &l) {
             // Added before all of 501's connections, so evicting the oldest overall instead of
             // the user's own oldest would fail this case.
             l.add(listenerName(1000), 502);
             for (int i = 0; i < TLNotificationListeners::kMaxPerUid; ++i)
                 EXPECT_EQ(l.add(listenerName(i), 501), std::nullopt);
             EXPECT_EQ(l.add(listenerName(TLNotificationListeners::kMaxPerUid), 501), listenerName(0));
             EXPECT_FALSE(l.contains(listenerName(0)));
             // With a limit of 32, the list holds 1 to 32 here; adding 0 again drops 1 and leaves
             // 2 to 32 followed by 0.
             EXPECT_EQ(l.add(listenerName(0), 501), listenerName(1)) << "a dropped connection may come back as the newest";
         },
         listenerNames(2, TLNotificationListeners::kMaxPerUid - 1) + QStringList{listenerName(0)},
         {listenerName(1000)},
         {}},
        {"root has its own 32",
         [](TLNotificationListeners &l) {
             // The inclusive bound adds one connection more than the limit, so name 0 is dropped.
             for (int i = 0; i <= TLNotificationListeners::kMaxPerUid; ++i)
                 l.add(listenerName(i), 0);
         },
         listenerNames(1, TLNotificationListeners::kMaxPerUid),
         listenerNames(1, TLNotificationListeners::kMaxPerUid),
         listenerNames(1, TLNotificationListeners::kMaxPerUid)},
    };
    for (const ListenersCase &c : cases) {
        SCOPED_TRACE(c.what);
        TLNotificationListeners listeners;
        c.steps(listeners);
        EXPECT_EQ(listeners.recipients(501), c.for501);
        EXPECT_EQ(listeners.recipients(502), c.for502);
        EXPECT_EQ(listeners.recipients(0), c.forRoot);
        // Root's connections must not be appended a second time when root itself is the uid asked
        // for.
        EXPECT_EQ(listeners.recipients(0), listeners.listenersOf(0));
        QStringList everyone = listeners.listenersOf(501) + listeners.listenersOf(502) + listeners.listenersOf(0);
        // Holds only while the cases use no uids but 501, 502 and 0; a connection of another uid
        // would count in size() but not here.
        EXPECT_EQ(listeners.size(), everyone.size());
        for (const QString &name : everyone)
            EXPECT_TRUE(listeners.contains(name)) << name.toStdString();
    }
}

} // namespace
