#include "platform/core/GivingWayMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using platform::GivingWayMutex;

// A holder that lets go and takes the mutex back giving way never goes ahead of threads that were
// already blocked waiting for it, whichever way the scheduler leans; a plain lock() may.
TEST(GivingWayMutexTest, TakingItBackGivingWayLetsEveryBlockedThreadHaveItFirst)
{
    for (int round = 0; round < 50; ++round) {
        GivingWayMutex mutex;
        std::vector<int> order; // guarded by mutex
        mutex.lock();
        std::vector<std::thread> waiters;
        for (int id = 1; id <= 3; ++id)
            waiters.emplace_back([&mutex, &order, id] {
                std::lock_guard lock(mutex);
                order.push_back(id);
            });
        // Once all three are blocked, each of them must go first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (mutex.waitingCount() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(mutex.waitingCount(), 3);
        mutex.unlock();
        mutex.lockGivingWay();
        order.push_back(0);
        EXPECT_FALSE(mutex.hasWaiters());
        mutex.unlock();
        for (std::thread &waiter : waiters)
            waiter.join();
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order.back(), 0) << "round " << round;
    }
}

TEST(GivingWayMutexTest, WithNobodyWaitingItIsAPlainMutex)
{
    GivingWayMutex mutex;
    EXPECT_FALSE(mutex.hasWaiters());
    mutex.lockGivingWay();
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}
