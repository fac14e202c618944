// The drive client's connections against a service in the test (FakeDriveService): bounds,
// replies out of step, reopening, pushes and their framing, the peer check, and exchanges from
// two threads.

#include "app/drives/client/KVInfoConnection.h"
#include "app/drives/client/tests/FakeDriveService.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/ServiceSocket.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TempDirTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstring>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace hvdm;

namespace {

// A user id that is neither root nor the owner of anything the tests create, used to make the
// socket or its folder belong to somebody else.
constexpr uid_t kNobody = 65534;

// Builds a reply with one number in the four bytes at 24. That is where a count stands in a DSKC
// answer and the result word in the others. A size below 28 would leave no room for it.
QByteArray reply(std::uint32_t type, std::uint32_t size, std::uint32_t word = 0)
{
    QByteArray packet = makePacket(type, size);
    storeField(packet.data(), 24, word);
    return packet;
}

// The DRMV of a disk: its name at 28, zero-terminated.
QByteArray diskRemoved(const QByteArray &name)
{
    // 28 bytes before the name and one for the zero after it, so "hvsimdisk1" makes a packet of 39
    // bytes.
    QByteArray packet = makePacket(packet::DRMV, std::uint32_t(29 + name.size()));
    std::memcpy(packet.data() + 28, name.constData(), std::size_t(name.size()));
    return packet;
}

// A block-store read of the drive HVSIM1. The block number fills the last four of the 288 bytes,
// and wellAnswered copies it into its reply, so a test can tell which request a reply belongs to.
QByteArray blockRead(std::uint32_t block)
{
    QByteArray request = makePacket(packet::HSRD, 288);
    std::memcpy(request.data() + 24, "HVSIM1", 6);
    storeField(request.data(), 284, block);
    return request;
}

// Every request answered as the service would, with the result word 0: DSKC with count, HSRD
// with its block number at 28.
QByteArray wellAnswered(const QByteArray &request, std::uint32_t count)
{
    // The answer depends on nothing but the request and count, so tests can install this function
    // for several connections or threads without resetting anything.
    const std::uint32_t type = PacketHeader::read(request.constData()).type;
    if (type == packet::DSKC)
        return reply(packet::kCountReplyType, 28, count);
    if (type == packet::HSRD) {
        QByteArray answer = reply(packet::HSRD, 540);
        // Moves the number from 284 in the request to 28 in the reply, just after the result word.
        storeField(answer.data(), 28, loadField<std::uint32_t>(request.constData(), 284));
        return answer;
    }
    // Other request types get an empty array, with no reply packet in it.
    return {};
}

// What a caller finds after an exchange that got no usable reply: 0xFF in the four SCSI entries,
// which a drive's good answer has at 0, and the errno value under its own key.
void expectExchangeFailure(const QVariantMap &error, int expected)
{
    for (const char *key : {"SCSIStatus", "SCSISenseKey", "SCSIASC", "SCSIASCQ"})
        EXPECT_EQ(error.value(QString::fromLatin1(key)), QVariant(0xFF)) << key;
    EXPECT_EQ(error.value(QStringLiteral("ExchangeError")), QVariant(expected));
}

// Runs the main loop briefly, so that whatever is due is delivered.
void settle()
{
    // The condition is never true, so this always runs the full 100 ms. It is for checks that
    // something did not happen, where there is no event to wait for.
    testsupport::spinUntil([] { return false; }, 100);
}

// Holds one fake service and one client for it. The client finds the socket by itself, so the fake
// has to listen at the path serviceSocketPath() gives. Tests that loop over cases replace both
// objects in each round.
class KVInfoConnectionTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The pushes and the hook are delivered by the main loop, which needs an application
        // object.
        testsupport::coreApplication();
        socketPath = serviceSocketPath();
    }

    // A service answering every request well, and a client connected to it with short bounds.
    void connectToFake(std::uint32_t count = 3)
    {
        // The service must be listening, with its answers installed, before the client opens its
        // connections.
        fake = std::make_unique<FakeDriveService>(socketPath);
        ASSERT_TRUE(fake->listening());
        fake->setAnswer([count](const QByteArray &request) { return wellAnswered(request, count); });
        client = std::make_unique<KVInfoConnection>();
        // Short, so that a test about a missing reply ends soon. Tests whose replies take time or
        // queue behind one another raise the bounds afterwards.
        client->setBounds({300ms, 300ms, 300ms});
        client->setDriveRemovedHook([this] { ++hookCalls; });
        ASSERT_EQ(client->OpenServerConnection(), 0);
        // The subscription reaches the service some time after the open returns. Waiting for it
        // gives the tests a fixed start: two accepted connections, one for commands and one for
        // events, and one subscription.
        ASSERT_TRUE(testsupport::spinUntil([this] { return fake->subscriptions() == 1; }, 10000));
        ASSERT_TRUE(client->eventConnectionOpen());
    }

    // Pushes bytes, then a STAT whose log line shows everything before it was handled.
    void pushAndSettle(const QByteArray &bytes)
    {
        // Must exist before the push, or the log line could be written before anything listens for
        // it.
        testsupport::CaptureLogSink log;
        // The stream keeps its order, so once the STAT is handled the bytes before it have been
        // too. This holds when the bytes end on a packet boundary. After half a packet the STAT
        // would be taken for the rest of it.
        ASSERT_TRUE(fake->push(bytes + reply(packet::STAT, 32)));
        ASSERT_TRUE(testsupport::spinUntil([&] { return log.contains(QStringLiteral("Status Information callback triggered.")); },
                                           10000));
    }

    QString socketPath;
    // Declared before the client, so the client is destroyed first and its service is still there
    // while it closes.
    std::unique_ptr<FakeDriveService> fake;
    std::unique_ptr<KVInfoConnection> client;
    // A plain int is enough because the hook runs on the main thread, which one of the tests below
    // checks.
    int hookCalls = 0;
};

// The late reply carries the count 99 and the proper one 3, so a reply left over from the first
// request would show in the second result. Closing the command connection after a timeout is what
// keeps the two apart.
TEST_F(KVInfoConnectionTest, AReplyThatNeverComesFailsAtItsBoundAndALateOneNeverAnswersTheNextRequest)
{
    ASSERT_NO_FATAL_FAILURE(connectToFake());
    // The first request is answered only after its bound, with another count.
    std::atomic<int> asked{0};
    // Answers run outside the test's own thread of control while the client waits, so the counter
    // is atomic.
    fake->setAnswer([&](const QByteArray &request) {
        if (asked++ == 0) {
            // 700 ms is well past the bound of 300 ms, so the client has given up when this answer
            // is sent.
            std::this_thread::sleep_for(700ms);
            return reply(packet::kCountReplyType, 28, 99);
        }
        return wellAnswered(request, 3);
    });
    QVariantMap error;
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    EXPECT_EQ(client->exchange(makePacket(packet::DSKC, 28), packet::kCountReplyType, 28, &answer,
                               KVInfoConnection::ReplySize::Exactly, &error),
              ETIMEDOUT);
    // Guards against an exchange that fails at once with the right code but without having waited.
    EXPECT_GE(timer.elapsed(), 300) << "not before its bound";
    expectExchangeFailure(error, ETIMEDOUT);
    EXPECT_FALSE(client->connected()) << "the command connection closes";

    // The next exchange reopens both connections and hears its own reply, not the late one.
    client->setBounds({10s, 10s, 10s});
    // Starts at a value that is not success, so the zero expected below must have been written by
    // the call.
    int failure = -1;
    EXPECT_EQ(client->GetAttachedDiskCount(&failure), 3u);
    EXPECT_EQ(failure, 0);
    // Two connections from the first open and two from the reopening.
    EXPECT_EQ(fake->accepted(), 4);
    EXPECT_TRUE(testsupport::spinUntil([this] { return fake->subscriptions() == 2 && hookCalls == 1; }, 10000))
        << "a new INFO, and the drive-removed hook for the reopened connection";
    // Gives a second, unwanted call of the hook the time to arrive before the count is checked
    // again.
    settle();
    EXPECT_EQ(hookCalls, 1) << "once";
    EXPECT_TRUE(client->eventConnectionOpen());
}

// A worker thread finds the connections lost and opens them again, while hook and pushes stay on
// the main thread. Callers of the hook may therefore touch main-thread state without locks.
TEST_F(KVInfoConnectionTest, ConnectionsLostAreReopenedByAnExchangeOnAnyThreadAndTheirEventsHeardOnTheMainThread)
{
    ASSERT_NO_FATAL_FAILURE(connectToFake());
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> hookOffMain{false};
    // Replaces the fixture's hook but still counts in the same variable, and records if a call
    // came from another thread.
    client->setDriveRemovedHook([&] {
        ++hookCalls;
        if (std::this_thread::get_id() != mainThread)
            hookOffMain.store(true);
    });
    // The service drops both connections, as one that restarts does.
    fake->closeConnections();
    // The loss of the event connection is noticed while the main loop runs, so the test has to
    // spin before it can go on.
    ASSERT_TRUE(testsupport::spinUntil([this] { return !client->eventConnectionOpen(); }, 10000));
    EXPECT_EQ(hookCalls, 0) << "not before the connections are back";

    std::uint32_t count = 0;
    int failure = -1;
    std::thread worker([&] { count = client->GetAttachedDiskCount(&failure); });
    // The main thread is blocked here, so the worker's exchange must reopen the connections
    // without help from the main loop. After the join, count and failure can be read without a
    // lock.
    worker.join();
    EXPECT_EQ(count, 3u) << "the first exchange after the loss works";
    EXPECT_EQ(failure, 0);
    EXPECT_EQ(fake->accepted(), 4);
    // The hook for the reopened connection is delivered once the main loop runs again.
    ASSERT_TRUE(testsupport::spinUntil([this] { return client->eventConnectionOpen() && hookCalls == 1; }, 10000));
    EXPECT_EQ(fake->subscriptions(), 2);

    ASSERT_NO_FATAL_FAILURE(pushAndSettle(diskRemoved("hvsimdisk1")));
    EXPECT_EQ(hookCalls, 2) << "the reopened event connection is heard";
    EXPECT_FALSE(hookOffMain.load());
}

// A reply that does not fit its request leaves the stream at an unknown place, so no later reply
// on that connection could be matched. Each case must give EPROTO, leave the caller's buffer alone
// and drop the connection.
TEST_F(KVInfoConnectionTest, AReplyOutOfStepFailsTheExchangeAndClosesTheCommandConnection)
{
    struct Case {
        const char *name;
        QByteArray request;
        std::uint32_t replyType;
        std::uint32_t replySize;
        // With Exactly the reply must have replySize bytes. With Announced the header's own size
        // counts and replySize is the least allowed.
        KVInfoConnection::ReplySize rule;
        QByteArray answer;
    };
    // Right in type and size, wrong in the first four bytes, so that the magic alone is the reason
    // for the failure.
    QByteArray foreign = reply(packet::HSRD, 540);
    storeField(foreign.data(), 0, fourCharCode("XXPM"));
    // The listing case sends a header that announces one byte more than the largest packet and
    // nothing after it. The client has to refuse it from the header, because waiting for the body
    // would end in a timeout instead of EPROTO.
    const Case cases[] = {
        {"another type", blockRead(1), packet::HSRD, 540, KVInfoConnection::ReplySize::Exactly, reply(packet::HSWR, 540)},
        {"a fixed size too small", blockRead(1), packet::HSRD, 540, KVInfoConnection::ReplySize::Exactly, reply(packet::HSRD, 28)},
        {"a fixed size too large", makePacket(packet::DSKC, 28), packet::kCountReplyType, 28,
         KVInfoConnection::ReplySize::Exactly, reply(packet::kCountReplyType, 32)},
        {"a foreign magic", blockRead(1), packet::HSRD, 540, KVInfoConnection::ReplySize::Exactly, foreign},
        {"a listing past the largest packet", makePacket(packet::ADSK, 24), packet::kInfoReplyType, 24,
         KVInfoConnection::ReplySize::Announced, reply(packet::kInfoReplyType, kLargestPacket + 1).left(24)},
        {"a pass-through reply below its least size", makePacket(packet::SCSI, 308), packet::SCSI, 52,
         KVInfoConnection::ReplySize::Announced, reply(packet::SCSI, 40)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(connectToFake());
        fake->setAnswer([&](const QByteArray &) { return c.answer; });
        QVariantMap error;
        // A marker that shows whether the buffer was written on failure.
        QByteArray answer = "untouched";
        EXPECT_EQ(client->exchange(c.request, c.replyType, c.replySize, &answer, c.rule, &error), EPROTO);
        expectExchangeFailure(error, EPROTO);
        EXPECT_EQ(answer, "untouched");
        EXPECT_FALSE(client->connected());
        // One connection closed by the client, the command one. The event connection is left open
        // at this point.
        EXPECT_TRUE(testsupport::spinUntil([this] { return fake->closedByClient() == 1; }, 10000));

        // The next exchange runs on new connections.
        fake->setAnswer([](const QByteArray &request) { return wellAnswered(request, 3); });
        // The same error dictionary is used again: success must set the status back to 0 and take
        // the ExchangeError entry away.
        EXPECT_EQ(client->exchange(blockRead(7), packet::HSRD, 540, &answer, KVInfoConnection::ReplySize::Exactly, &error), 0);
        EXPECT_EQ(loadField<std::uint32_t>(answer.constData(), 28), 7u);
        EXPECT_EQ(error.value(QStringLiteral("SCSIStatus")), QVariant(0));
        EXPECT_FALSE(error.contains(QStringLiteral("ExchangeError")));
        // Four, not three: the next exchange replaces the event connection together with the
        // command connection.
        EXPECT_EQ(fake->accepted(), 4);
        // Both are released before the next round. Assigning a new fake directly would construct
        // it while the old one still held the same socket path.
        client.reset();
        fake.reset();
    }
}

TEST_F(KVInfoConnectionTest, PushesSplitOrJoinedAreEachHandledOnceAndOnlyDriveRemovalsRunTheHook)
{
    ASSERT_NO_FATAL_FAILURE(connectToFake());
    testsupport::CaptureLogSink log;

    // Split: handled once its second part arrived.
    const QByteArray removed = diskRemoved("hvsimdisk1");
    // Ten of 39 bytes, less than a header. pushAndSettle cannot be used for this part, since its
    // STAT would become the middle of the unfinished packet.
    ASSERT_TRUE(fake->push(removed.left(10)));
    settle();
    EXPECT_EQ(hookCalls, 0) << "half a packet";
    ASSERT_NO_FATAL_FAILURE(pushAndSettle(removed.mid(10)));
    EXPECT_EQ(hookCalls, 1);

    // Joined, each kind in one delivery.
    QByteArray deviceGone = makePacket(packet::DRMV, 32);
    // The other form of DRMV, 32 bytes with a device number at 28 in place of a disk name. It must
    // run the hook as well.
    storeField(deviceGone.data(), 28, std::uint32_t(7));
    struct Case {
        const char *name;
        QByteArray bytes;
        int hookCalls;
    };
    const Case cases[] = {
        {"a disk's DRMV", diskRemoved("hvsimdisk2"), 1},
        {"a device's DRMV", deviceGone, 1},
        {"DNEW", reply(packet::DNEW, 880), 0},
        {"UDSK", reply(packet::UDSK, 880), 0},
        {"a DRMV, a DNEW, a UDSK and a DRMV together",
         diskRemoved("a") + reply(packet::DNEW, 880) + reply(packet::UDSK, 880) + diskRemoved("b"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls add up over the cases, so each one is judged by the difference.
        const int before = hookCalls;
        ASSERT_NO_FATAL_FAILURE(pushAndSettle(c.bytes));
        EXPECT_EQ(hookCalls - before, c.hookCalls);
    }

    // Joined and split at once: a DRMV with the first part of a UDSK, then its rest with a DRMV.
    const int before = hookCalls;
    const QByteArray changed = reply(packet::UDSK, 880);
    // The first delivery ends 100 bytes into a packet of 880. The second brings the other 780 and
    // another DRMV, so the reader must keep the rest of one delivery and go on after the packet is
    // complete.
    ASSERT_TRUE(fake->push(diskRemoved("c") + changed.left(100)));
    ASSERT_NO_FATAL_FAILURE(pushAndSettle(changed.mid(100) + diskRemoved("d")));
    EXPECT_EQ(hookCalls - before, 2);
    EXPECT_TRUE(client->eventConnectionOpen());
    EXPECT_FALSE(fake->eventClientClosed());
}

// After a bad frame the start of the next push cannot be found, so the event connection is given
// up. Commands have their own connection and are not affected.
TEST_F(KVInfoConnectionTest, ABadFrameClosesOnlyTheEventConnection)
{
    QByteArray foreign = diskRemoved("hvsimdisk1");
    storeField(foreign.data(), 0, fourCharCode("XXPM"));
    // Larger than a push may be. The packets of 880 bytes in the test above are accepted.
    QByteArray oversized = makePacket(packet::DRMV, 1025);
    // The last case writes the size field at 20 by hand: 10 00 00 00 is 16 in little-endian order,
    // less than the 24 bytes of the header itself. A reader that trusted it would compute a
    // negative rest.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"1,025 bytes", oversized},
        {"a foreign magic", foreign},
        {"a size below the header", makePacket(packet::DRMV, 24).left(20) + QByteArray::fromHex("10000000")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(connectToFake());
        ASSERT_TRUE(fake->push(c.bytes));
        EXPECT_TRUE(testsupport::spinUntil([this] { return fake->eventClientClosed(); }, 10000));
        EXPECT_FALSE(client->eventConnectionOpen());
        EXPECT_EQ(hookCalls, 0);
        // Drive operations still work, on the same command connection.
        EXPECT_EQ(client->GetAttachedDiskCount(), 3u);
        // Still the first two connections: while the command connection lives, an exchange does
        // not bring the event connection back.
        EXPECT_EQ(fake->accepted(), 2);
        EXPECT_EQ(fake->subscriptions(), 1);
        EXPECT_FALSE(fake->push(diskRemoved("hvsimdisk1"))) << "nothing more is received on it";
        client.reset();
        fake.reset();
    }
}

// Both the user behind the socket and the folder around it are checked, each with a case where the
// other is in order, apart from the first, where one user owns both. The client must send nothing
// in any of them.
TEST_F(KVInfoConnectionTest, ASocketNotServedByRootOrInAFolderOthersControlGetsNothing)
{
    // Changing owners and serving as another user are possible for root alone.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to serve the socket as another user";
    const QByteArray folder = QFile::encodeName(QFileInfo(socketPath).path());
    const struct {
        const char *name;
        // Empty means that the fake serves as the user running the test, which is root here.
        std::optional<uid_t> listener;
        uid_t folderOwner;
        mode_t folderMode;
    } cases[] = {
        {"served by another user, in its own folder", kNobody, kNobody, 0755},
        {"served by root, in a folder everyone may write in", std::nullopt, 0, 0777},
        {"served by root, in another user's folder", std::nullopt, kNobody, 0755},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake = std::make_unique<FakeDriveService>(socketPath, c.listener);
        ASSERT_TRUE(fake->listening());
        fake->setAnswer([](const QByteArray &request) { return wellAnswered(request, 3); });
        // The folder is changed after the socket was made in it and before the client looks at it.
        ASSERT_EQ(::chown(folder.constData(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(folder.constData(), c.folderMode), 0);

        client = std::make_unique<KVInfoConnection>();
        EXPECT_EQ(client->OpenServerConnection(), -1);
        QVariantMap error;
        // The open gives a plain -1. The exchange tries to connect once more and reports the
        // reason as an errno value.
        EXPECT_EQ(client->exchange(blockRead(1), packet::HSRD, 540, nullptr, KVInfoConnection::ReplySize::Exactly, &error),
                  EPERM);
        expectExchangeFailure(error, EPERM);
        // The open and the exchange each reach the service and are then closed by the client.
        // Waiting for all of them to close makes the byte count below final.
        EXPECT_TRUE(testsupport::spinUntil([this] { return fake->accepted() >= 2 && fake->closedByClient() == fake->accepted(); },
                                           10000));
        EXPECT_EQ(fake->bytesReceived(), 0);
        client.reset();
        fake.reset();
        // Back to root and 0755, so the next case starts from an ordinary folder.
        ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    }
}

// A service whose backlog is full is busy, not gone: the open tries again until its deadline and
// connects once the service accepts.
TEST_F(KVInfoConnectionTest, AFullBacklogIsABusyServiceTheOpenWaitsFor)
{
    fake = std::make_unique<FakeDriveService>(socketPath);
    ASSERT_TRUE(fake->listening());
    fake->setAnswer([](const QByteArray &request) { return wellAnswered(request, 3); });
    // From here on the kernel queues connections that the service does not take, so the backlog
    // can be filled.
    fake->holdAccepts(true);
    const QByteArray name = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, which leaves at least one zero byte after the name in the zeroed address.
    ASSERT_LT(std::size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    std::vector<int> waiting;
    bool full = false;
    for (int i = 0; i < 64 && !full; ++i) {
        // Non-blocking, because a blocking connect to a full backlog would hang the test. This one
        // fails with EAGAIN.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            waiting.push_back(fd);
        } else {
            // Read before the close, which may change errno.
            full = errno == EAGAIN;
            ::close(fd);
        }
    }
    ASSERT_TRUE(full) << "the listener's backlog never filled";
    // Accepting has to resume from another thread, since this one is inside the open at that
    // moment. For those 300 ms the client sees a full backlog.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fake->holdAccepts(false);
    });
    client = std::make_unique<KVInfoConnection>();
    EXPECT_EQ(client->OpenServerConnection(), 0);
    release.join();
    EXPECT_TRUE(client->connected());
    client.reset();
    for (int fd : waiting)
        ::close(fd);
    fake.reset();
}

// The client is shared without a lock in the test, so it must keep a request and its reply
// together itself.
TEST_F(KVInfoConnectionTest, TwoThreadsNeverInterleaveAnExchange)
{
    ASSERT_NO_FATAL_FAILURE(connectToFake());
    // Each reply waits a little, so that a request sent meanwhile would be seen arriving early.
    fake->setAnswer([](const QByteArray &request) {
        std::this_thread::sleep_for(200us);
        return wellAnswered(request, 3);
    });
    // An exchange may have to wait for the other thread's, so the short bounds of the fixture are
    // lifted. This is done before the threads start.
    client->setBounds({10s, 10s, 10s});
    std::atomic<int> failures{0};
    std::atomic<int> mismatches{0};
    // The two threads use the blocks 1000 to 1149 and 2000 to 2149. The ranges do not meet, so a
    // reply given to the wrong thread shows as a mismatch.
    auto run = [&](std::uint32_t first) {
        for (std::uint32_t block = first; block < first + 150; ++block) {
            QByteArray answer;
            if (client->exchange(blockRead(block), packet::HSRD, 540, &answer) != 0)
                ++failures;
            else if (loadField<std::uint32_t>(answer.constData(), 28) != block)
                ++mismatches;
        }
    };
    std::thread one(run, 1000);
    std::thread two(run, 2000);
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_FALSE(fake->overlapped());
    // 150 from each thread, none lost and none sent twice.
    EXPECT_EQ(fake->requests().size(), 300);
    EXPECT_EQ(fake->accepted(), 2);
}

} // namespace
