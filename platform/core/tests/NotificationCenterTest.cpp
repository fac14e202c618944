/*
 * Exercises registration, matching, delivery and removal in NotificationCenter, with a separate
 * center for each test so that no observer carries over. An observer is removed either by the
 * token addObserver returns or by its owner pointer, optionally narrowed by name and sender.
 * Posting runs the callbacks on the posting thread before it returns, so plain counters can be
 * checked straight afterwards. The later tests change the registrations from inside a callback and
 * from a second thread.
 */
#include "platform/core/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::Notification;
using platform::NotificationCenter;

namespace {

const QString kA = QStringLiteral("A");
const QString kB = QStringLiteral("B");

TEST(NotificationCenterTest, MatchesByNameAndSender)
{
    NotificationCenter center;
    // Only the addresses of these integers matter; they stand for two distinct senders.
    int senderOne = 0, senderTwo = 0;
    struct Case {
        const char *label;
        QString name;
        const void *sender;
        std::vector<std::pair<QString, const void *>> posts;
        int expectedCalls;
    };
    // A null name or sender in the registration matches anything, but a null sender in a post is
    // no wildcard. The second case therefore counts 1: its post of A without a sender does not
    // reach an observer bound to senderOne.
    const std::vector<Case> cases = {
        {"name only, any sender", kA, nullptr, {{kA, &senderOne}, {kA, &senderTwo}, {kA, nullptr}, {kB, &senderOne}}, 3},
        {"name and sender", kA, &senderOne, {{kA, &senderOne}, {kA, &senderTwo}, {kA, nullptr}, {kB, &senderOne}}, 1},
        {"any name, one sender", QString(), &senderTwo, {{kA, &senderTwo}, {kB, &senderTwo}, {kB, &senderOne}}, 2},
        {"any name, any sender", QString(), nullptr, {{kA, nullptr}, {kB, &senderOne}}, 2},
    };
    for (const Case &c : cases) {
        int calls = 0;
        const auto token = center.addObserver(nullptr, c.name, c.sender, [&](const Notification &) { ++calls; });
        for (const auto &[name, sender] : c.posts)
            center.post(name, sender);
        // The cases share one center, so an observer left behind would also count the posts of the
        // next case.
        center.removeObserver(token);
        EXPECT_EQ(calls, c.expectedCalls) << c.label;
    }
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenterTest, DeliversInOrderWithUserInfoOnPostingThread)
{
    NotificationCenter center;
    std::vector<int> order;
    const auto poster = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value, because the loop variable is gone by the time the post
        // runs the callbacks.
        center.addObserver(nullptr, kA, nullptr, [&, i](const Notification &n) {
            EXPECT_EQ(std::this_thread::get_id(), poster);
            EXPECT_EQ(n.userInfo.value(QStringLiteral("k")).toInt(), 7);
            order.push_back(i);
        });
    }
    center.post(kA, nullptr, {{QStringLiteral("k"), 7}});
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(NotificationCenterTest, ObserversChangedDuringDelivery)
{
    NotificationCenter center;
    QStringList calls;
    // Declared ahead of the first callback, which captures it by reference and reads the real
    // token only when the post below runs, after it has been assigned.
    NotificationCenter::Token second = 0;

    // The first observer removes itself and the second, and adds a third: the second is not
    // called (removed before its turn), the third is only called from the next post on.
    const auto first = center.addObserver(nullptr, kA, nullptr, [&](const Notification &) {
        calls << QStringLiteral("first");
        center.removeObserver(second);
        center.addObserver(nullptr, kA, nullptr, [&](const Notification &) { calls << QStringLiteral("third"); });
    });
    second = center.addObserver(nullptr, kA, nullptr, [&](const Notification &) { calls << QStringLiteral("second"); });
    center.post(kA);
    EXPECT_EQ(calls, QStringList{QStringLiteral("first")});

    center.removeObserver(first);
    calls.clear();
    // The first observer ran once and so added a single third one, which is now the only
    // registration left.
    center.post(kA);
    EXPECT_EQ(calls, QStringList{QStringLiteral("third")});
}

TEST(NotificationCenterTest, ObserverCanRemoveItselfAndPostFromCallback)
{
    NotificationCenter center;
    int owner = 0;
    int aCalls = 0, bCalls = 0;
    // The callback goes on using its captures after removing its own registration, so the center
    // has to keep the callable alive until it returns.
    center.addObserver(&owner, kA, nullptr, [&](const Notification &) {
        ++aCalls;
        center.removeObserver(&owner); // destroys this very registration
        center.post(kB);               // re-entrant post must not deadlock
    });
    center.addObserver(nullptr, kB, nullptr, [&](const Notification &) { ++bCalls; });
    center.post(kA);
    // The owner's registration is gone by now, so this post reaches nobody and both counts stay at
    // 1.
    center.post(kA);
    EXPECT_EQ(aCalls, 1);
    EXPECT_EQ(bCalls, 1);
}

TEST(NotificationCenterTest, RemoveByOwnerNameAndSender)
{
    NotificationCenter center;
    int owner = 0, other = 0, sender = 0;
    int calls = 0;
    auto count = [&](const Notification &) { ++calls; };
    center.addObserver(&owner, kA, nullptr, count);
    // This registration and the next differ only in their sender, which lets the narrowed removal
    // below show that it takes one and leaves the other.
    center.addObserver(&owner, kB, &sender, count);
    center.addObserver(&owner, kB, nullptr, count);
    center.addObserver(&other, kA, nullptr, count);

    center.removeObserver(&owner, kB, &sender); // only the registration with that sender
    EXPECT_EQ(center.observerCount(), 3u);
    center.removeObserver(&owner, kA); // owner's A registrations
    EXPECT_EQ(center.observerCount(), 2u);
    center.removeObserver(&owner); // the rest of owner's
    EXPECT_EQ(center.observerCount(), 1u);
    center.post(kA);
    // Would still reach the owner's B registration for any sender if the removal by owner alone
    // had missed it.
    center.post(kB, &sender);
    EXPECT_EQ(calls, 1); // only other's observer of A is left
}

TEST(NotificationCenterTest, ConcurrentPostsAndRegistrations)
{
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // The owner lives on the churn thread's stack, and each pass removes its registration
        // before the next, so none is left when the thread ends.
        int owner = 0;
        while (!stop.load()) {
            center.addObserver(&owner, kA, nullptr, [&](const Notification &) { calls.fetch_add(1); });
            center.removeObserver(&owner);
        }
    });
    center.addObserver(nullptr, kA, nullptr, [&](const Notification &) { calls.fetch_add(1); });
    for (int i = 0; i < 2000; ++i)
        center.post(kA);
    // The churn loop ends only on this flag, so it must be set before the join or the test hangs.
    stop = true;
    churn.join();
    // The permanent observer accounts for exactly 2000 calls. How many posts also meet the
    // churning observer depends on timing, so only a lower bound can be checked.
    EXPECT_GE(calls.load(), 2000);
}

} // namespace
