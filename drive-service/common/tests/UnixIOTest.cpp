/*
 * Exercises the read and write helpers on real socket pairs and pipes, with a thread playing the
 * peer where both sides must move at once. Calls expected to succeed get the long kBound, so a
 * slow machine does not fail them, and calls expected to give up get the short deadline. Byte
 * counts are checked along with the results, since a failed call still reports what it moved.
 * Tests that change a signal's action put the previous one back at their end.
 */
#include "drive-service/common/UnixIO.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace hvdm;

namespace {

using namespace std::chrono_literals;

// How long a wait in these tests may take on a busy machine; what is checked is the outcome.
constexpr auto kBound = 20s;
// The deadline of a call that must give up: short, so the test does not wait long for it.
constexpr auto kShortDeadline = 200ms;

// The moment is fixed when this is called, so one deadline covers all the waits inside a call
// instead of starting again with each.
UnixDeadline in(std::chrono::steady_clock::duration wait) { return std::chrono::steady_clock::now() + wait; }

// A connected pair of stream sockets, closed at destruction (an end closed early is -1).
struct SocketPair {
    explicit SocketPair(bool nonBlocking = false)
    {
        // EXPECT is used because GoogleTest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        if (nonBlocking) {
            EXPECT_EQ(UnixSetNonBlocking(ends[0]), 0);
            EXPECT_EQ(UnixSetNonBlocking(ends[1]), 0);
        }
    }
    ~SocketPair()
    {
        // Inside the struct, close means the member below, which skips an end that a test has
        // closed already; the system call needs its leading ::.
        close(0);
        close(1);
    }
    void close(int end)
    {
        if (ends[end] >= 0)
            ::close(ends[end]);
        // Without this the destructor would close the number a second time, and by then it could
        // belong to another descriptor.
        ends[end] = -1;
    }
    // Starting at -1 leaves the destructor nothing to close if socketpair fails.
    int ends[2] = {-1, -1};
};

QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is (1792 + 1) & 0xFF = 1. A lost or doubled block of 256 bytes therefore changes the
    // comparison.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The empty body is enough: a signal must be caught to interrupt a system call, whereas an ignored
// one would not.
void ignoreSignal(int) {}

} // namespace

TEST(UnixIOTest, ReadEndsWithEpipeAtEndOfFileAndWriteRefusesNoDescriptor)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::size_t count = 0;
    ASSERT_EQ(UnixWrite(pair[0], "hello", 5, &count), 0);
    EXPECT_EQ(count, 5u);
    ::close(pair[0]);
    char buffer[8] = {};
    // Eight bytes are asked for and five exist: the first read takes them, the next meets the end
    // of file, and count keeps the five.
    EXPECT_EQ(UnixRead(pair[1], buffer, 8, &count), EPIPE);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("hello"));
    ::close(pair[1]);
    EXPECT_EQ(UnixWrite(-1, "x", 1), EINVAL);
    // The null check comes before any system call, so descriptor 0, the program's standard input,
    // is not touched.
    EXPECT_EQ(UnixWrite(0, nullptr, 1), EINVAL);
    EXPECT_EQ(UnixErrno(0), 0);
}

TEST(UnixIOTest, ReadBeforeTakesAWholeOrSplitMessageAndEndsAtAClosedPeer)
{
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        SocketPair pair(nonBlocking);
        char buffer[16] = {};
        // An impossible starting count shows up if a call fails to set it.
        std::size_t count = 99;

        // Whole: the bytes are there already.
        ASSERT_EQ(UnixWrite(pair.ends[0], "hello", 5), 0);
        EXPECT_EQ(UnixReadBefore(pair.ends[1], buffer, 5, in(kBound), &count), 0);
        EXPECT_EQ(count, 5u);
        EXPECT_EQ(QByteArray(buffer, 5), QByteArray("hello"));

        // Split: the second part comes while the read waits.
        std::thread writer([&] {
            UnixWrite(pair.ends[0], "split ", 6);
            // The pause normally makes the reader take 6 bytes, find the socket empty and wait in
            // poll for the other 7. If the reader starts late it finds all 13 at once, and the
            // outcome is the same.
            std::this_thread::sleep_for(50ms);
            UnixWrite(pair.ends[0], "message", 7);
        });
        EXPECT_EQ(UnixReadBefore(pair.ends[1], buffer, 13, in(kBound), &count), 0);
        writer.join();
        EXPECT_EQ(count, 13u);
        EXPECT_EQ(QByteArray(buffer, 13), QByteArray("split message"));

        // Closed: what came before the end, and EPIPE as UnixRead answers.
        ASSERT_EQ(UnixWrite(pair.ends[0], "abc", 3), 0);
        // Bytes sent before the close stay readable, so the reader gets all three before it meets
        // the end.
        pair.close(0);
        EXPECT_EQ(UnixReadBefore(pair.ends[1], buffer, 8, in(kBound), &count), EPIPE);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(QByteArray(buffer, 3), QByteArray("abc"));
    }
    char buffer[1];
    EXPECT_EQ(UnixReadBefore(-1, buffer, 1, in(kBound)), EINVAL);
    EXPECT_EQ(UnixReadBefore(0, nullptr, 1, in(kBound)), EINVAL);
}

TEST(UnixIOTest, WriteBeforeWritesMoreThanTheSocketHoldsAsThePeerReadsAndEndsAtAClosedPeerWithoutASignal)
{
    // A signal would end this program: the default action is put back for the test.
    struct sigaction previous {};
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    sigemptyset(&fatal.sa_mask);
    // From here to the end of the test a SIGPIPE would kill the program, so a plain EPIPE below
    // proves that the socket write raised none.
    ASSERT_EQ(::sigaction(SIGPIPE, &fatal, &previous), 0);

    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        SocketPair pair(nonBlocking);
        // Far more than a socket's buffer, read by the peer in small pieces.
        const QByteArray sent = pattern(1 << 20);
        // Filled by the reader thread without a lock, so it may be looked at here only after the
        // join.
        QByteArray received;
        std::thread reader([&] {
            char piece[65536];
            std::size_t got = 0;
            // UnixReadBefore waits for the full size it is given, so the last request must not
            // exceed what is missing, or it would wait for bytes that never come. Here 1,048,576
            // bytes make 16 full pieces.
            while (received.size() < sent.size()
                   && UnixReadBefore(pair.ends[1], piece, std::min<std::size_t>(sizeof piece, std::size_t(sent.size() - received.size())),
                                     in(kBound), &got) == 0)
                received.append(piece, qsizetype(got));
        });
        std::size_t count = 0;
        EXPECT_EQ(UnixWriteBefore(pair.ends[0], sent.constData(), std::size_t(sent.size()), in(kBound), &count), 0);
        reader.join();
        EXPECT_EQ(count, std::size_t(sent.size()));
        EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";

        pair.close(1);
        // The count goes back to 0 although the previous call left it at 1,048,576: each call
        // reports only its own bytes.
        EXPECT_EQ(UnixWriteBefore(pair.ends[0], "late", 4, in(kBound), &count), EPIPE);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(UnixWriteBefore(-1, "x", 1, in(kBound)), EINVAL);
    EXPECT_EQ(UnixWriteBefore(0, nullptr, 1, in(kBound)), EINVAL);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(UnixIOTest, APeerThatNeverAnswersEndsTheCallWithETimedOutAtItsDeadline)
{
    enum class Kind { Socket, NonBlockingSocket, Pipe };
    struct Case {
        const char *name;
        Kind kind;
        bool write;
        int waiting;  // bytes already sent by the peer, for a read
        int size;     // bytes asked for or offered
        bool partial; // whether some of them went through before the deadline
    };
    // The writes offer 4 << 20 = 4,194,304 bytes, more than the socket or pipe is expected to
    // hold, so some go through before the wait begins. The read with 3 of 8 bytes waiting is the
    // matching partial case.
    const Case cases[] = {
        {"read of a silent socket", Kind::Socket, false, 0, 8, false},
        {"read of a silent non-blocking socket", Kind::NonBlockingSocket, false, 0, 8, false},
        {"read of a socket that sent part and then nothing", Kind::Socket, false, 3, 8, true},
        {"read of a silent pipe", Kind::Pipe, false, 0, 8, false},
        {"write to a socket nobody reads", Kind::Socket, true, 0, 4 << 20, true},
        {"write to a non-blocking socket nobody reads", Kind::NonBlockingSocket, true, 0, 4 << 20, true},
        {"write to a pipe nobody reads", Kind::Pipe, true, 0, 4 << 20, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2] = {-1, -1};
        if (c.kind == Kind::Pipe)
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        else
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        if (c.kind == Kind::NonBlockingSocket) {
            ASSERT_EQ(UnixSetNonBlocking(ends[0]), 0);
            ASSERT_EQ(UnixSetNonBlocking(ends[1]), 0);
        }
        // Socket: the call uses end 0 and the silent peer is end 1; pipe: read end 0, write end 1.
        const int mine = c.kind == Kind::Pipe && c.write ? ends[1] : ends[0];
        // The peer's end stays open until the call has returned; closing it would give EPIPE
        // instead of a timeout.
        const int peer = mine == ends[0] ? ends[1] : ends[0];
        const QByteArray bytes(c.size, 'x');
        QByteArray buffer(c.size, '\0');
        if (c.waiting > 0)
            ASSERT_EQ(UnixWrite(peer, bytes.constData(), std::size_t(c.waiting)), 0);
        std::size_t count = 99;
        const int result = c.write
            ? UnixWriteBefore(mine, bytes.constData(), std::size_t(c.size), in(kShortDeadline), &count)
            : UnixReadBefore(mine, buffer.data(), std::size_t(c.size), in(kShortDeadline), &count);
        EXPECT_EQ(result, ETIMEDOUT);
        if (c.partial) {
            EXPECT_GT(count, 0u);
            EXPECT_LT(count, std::size_t(c.size));
        } else {
            // A silent peer must still have count set, here from 99 to 0.
            EXPECT_EQ(count, 0u);
        }
        if (!c.write)
            EXPECT_EQ(count, std::size_t(c.waiting)) << "what came before the silence is kept";
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

TEST(UnixIOTest, BytesAlreadyWaitingAreTakenEvenPastTheDeadline)
{
    SocketPair pair;
    ASSERT_EQ(UnixWrite(pair.ends[0], "ready", 5), 0);
    char buffer[5] = {};
    // The socket is tried before the clock is looked at, so waiting bytes are returned even though
    // the deadline passed a second ago.
    EXPECT_EQ(UnixReadBefore(pair.ends[1], buffer, 5, std::chrono::steady_clock::now() - 1s), 0);
    // Writing follows the same order: the buffer has room, so the send succeeds before the
    // deadline matters.
    EXPECT_EQ(UnixWriteBefore(pair.ends[1], "room", 4, std::chrono::steady_clock::now() - 1s), 0);
    // "room" went to the other end, so this end is empty. The read has to wait, finds no time left
    // and gives up at once.
    EXPECT_EQ(UnixReadBefore(pair.ends[1], buffer, 1, std::chrono::steady_clock::now() - 1s), ETIMEDOUT);
}

TEST(UnixIOTest, SignalsThatInterruptTheWaitAreWaitedThrough)
{
    // A handler without SA_RESTART: every signal that lands in poll or read interrupts it.
    struct sigaction previous {};
    struct sigaction handler {};
    handler.sa_handler = ignoreSignal;
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        SocketPair pair;
        // Taken outside the lambda, because pthread_self inside it would name the peer thread and
        // not the one whose wait is to be interrupted.
        const pthread_t waiting = ::pthread_self();
        std::atomic<bool> done{false};
        const QByteArray sent = pattern(1 << 20);
        QByteArray received;
        std::thread peer([&] {
            // Up to 40 signals, 5 ms apart, arrive over about 200 ms before the peer moves any
            // data. A read therefore waits through them with nothing to take, and a write fills
            // the socket and then waits.
            for (int i = 0; i < 40 && !done; ++i) {
                ::pthread_kill(waiting, SIGUSR1);
                std::this_thread::sleep_for(5ms);
            }
            if (write) {
                char piece[4096];
                std::size_t got = 0;
                // Whole pieces suit the total exactly, 1,048,576 / 4096 = 256, so no request asks
                // for more than is still to come.
                while (received.size() < sent.size() && UnixReadBefore(pair.ends[1], piece, sizeof piece, in(kBound), &got) == 0)
                    received.append(piece, qsizetype(got));
            } else {
                UnixWrite(pair.ends[1], sent.constData(), std::size_t(sent.size()));
            }
        });
        QByteArray buffer(sent.size(), '\0');
        const int result = write ? UnixWriteBefore(pair.ends[0], sent.constData(), std::size_t(sent.size()), in(kBound))
                                 : UnixReadBefore(pair.ends[0], buffer.data(), std::size_t(buffer.size()), in(kBound));
        // Stops the signals early if the call returned before all 40 were sent.
        done = true;
        EXPECT_EQ(result, 0);
        if (result != 0)
            pair.close(0); // lets the peer's read or write end
        // The join comes before the comparison because the peer fills received, and before the old
        // SIGUSR1 action returns because a late signal could then end the program.
        peer.join();
        EXPECT_TRUE((write ? received : buffer) == sent);
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}
