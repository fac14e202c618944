// Lowered threads and the stop that gives them their priority back.

#include "platform/core/ThreadPriority.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

int nicenessOf(pid_t thread)
{
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

// A thread that lowers itself, reports its id and waits until it is let go; with `child`, it
// first makes a thread of its own, which takes its niceness, and reports that one's id too.
class LoweredThread {
public:
    explicit LoweredThread(int niceness, bool child = false)
        : _thread([this, niceness, child] {
              const bool lowered = platform::lowerCurrentThreadPriority(niceness);
              std::thread made;
              if (child)
                  made = std::thread([this] {
                      std::unique_lock lock(_mutex);
                      _childId = ::gettid();
                      _changed.notify_all();
                      _changed.wait(lock, [this] { return _letGo; });
                  });
              std::unique_lock lock(_mutex);
              _id = ::gettid();
              _lowered = lowered;
              _changed.notify_all();
              _changed.wait(lock, [this] { return _letGo; });
              lock.unlock();
              if (made.joinable())
                  made.join();
          })
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this, child] { return _id != 0 && (!child || _childId != 0); });
    }
    ~LoweredThread()
    {
        {
            std::lock_guard lock(_mutex);
            _letGo = true;
        }
        _changed.notify_all();
        _thread.join();
    }
    pid_t id() const { return _id; }
    pid_t childId() const { return _childId; }
    bool lowered() const { return _lowered; }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    pid_t _id = 0;
    pid_t _childId = 0;
    bool _lowered = false;
    bool _letGo = false;
    std::thread _thread;
};

} // namespace

// One test: the restore is for good, for the whole process.
TEST(ThreadPriorityTest, AStopGivesRunningLoweredThreadsTheirPriorityBackAndLowersNoMore)
{
    const int normal = nicenessOf(::gettid());
    ASSERT_LT(normal, platform::kLowestThreadPriority);
    {
        // A thread that lowered itself and ended is forgotten: nothing is done to its id later.
        LoweredThread ended(platform::kLowestThreadPriority);
        EXPECT_TRUE(ended.lowered());
    }
    LoweredThread lowest(platform::kLowestThreadPriority);
    LoweredThread lower(10, true);
    ASSERT_TRUE(lowest.lowered() && lower.lowered());
    EXPECT_EQ(nicenessOf(lowest.id()), platform::kLowestThreadPriority);
    EXPECT_EQ(nicenessOf(lower.id()), 10);
    EXPECT_EQ(nicenessOf(lower.childId()), 10) << "a thread takes its maker's niceness";
    EXPECT_EQ(nicenessOf(::gettid()), normal) << "only the caller is lowered";

    platform::restoreLoweredThreadPriorities();
    EXPECT_EQ(nicenessOf(lowest.id()), normal);
    EXPECT_EQ(nicenessOf(lower.id()), normal);
    EXPECT_EQ(nicenessOf(lower.childId()), normal) << "the thread a lowered one made is raised too";

    LoweredThread late(platform::kLowestThreadPriority);
    EXPECT_FALSE(late.lowered());
    EXPECT_EQ(nicenessOf(late.id()), normal);
}
