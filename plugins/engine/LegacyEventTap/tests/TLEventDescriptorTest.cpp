// Draining an event descriptor: a stop asked for ends the drain before its next read.
#include "plugins/engine/LegacyEventTap/TLEventDescriptor.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A non-blocking descriptor whose every read returns one of `messages` queued messages.
struct QueuedMessages {
    explicit QueuedMessages(int messages)
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds), 0);
        for (int i = 0; i < messages; ++i)
            EXPECT_EQ(::write(fds[1], "event", 5), 5);
    }
    ~QueuedMessages()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

TEST(TLEventDescriptorTest, ADrainReadsEverythingUnlessAStopIsAskedForMeanwhile)
{
    std::vector<char> buffer(64);
    {
        QueuedMessages queued(10);
        int delivered = 0;
        QString error;
        EXPECT_TRUE(TLEventDescriptor::drain(queued.fds[0], buffer, [&](const char *, std::size_t) { ++delivered; }, &error));
        EXPECT_EQ(delivered, 10);
        EXPECT_TRUE(error.isEmpty());
    }
    {
        // The stop comes while the first read's events are handled: no second read.
        QueuedMessages queued(10);
        std::atomic<bool> stop{false};
        int delivered = 0;
        EXPECT_TRUE(TLEventDescriptor::drain(
            queued.fds[0], buffer,
            [&](const char *, std::size_t) {
                ++delivered;
                stop = true;
            },
            nullptr, &stop));
        EXPECT_EQ(delivered, 1);
        char left[8];
        EXPECT_EQ(::read(queued.fds[0], left, sizeof left), 5) << "the rest stays queued for the next reader";
    }
}

} // namespace
