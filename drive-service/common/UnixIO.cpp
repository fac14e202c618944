#include "drive-service/common/UnixIO.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hvdm {

namespace {
constexpr int kMaximumInterruptedReads = 100;

// Milliseconds to the deadline for poll(2), rounded up so the wait never ends just short of it;
// 0 once it has passed.
int millisecondsLeft(UnixDeadline deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return left.count() > INT_MAX ? INT_MAX : int(left.count());
}

// Waits until the descriptor is ready for events: 0, ETIMEDOUT once the deadline passed, or the
// errno of poll (EINTR is waited again). Readiness includes a hang-up or an error, which the
// read or write that follows reports.
int waitUntilReady(int descriptor, short events, UnixDeadline deadline)
{
    for (;;) {
        pollfd ready {descriptor, events, 0};
        const int n = ::poll(&ready, 1, millisecondsLeft(deadline));
        if (n > 0)
            return (ready.revents & POLLNVAL) ? EBADF : 0;
        if (n == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return ETIMEDOUT;
        } else if (errno != EINTR) {
            return errno;
        }
    }
}
} // namespace

int UnixErrno(long result) { return result >= 0 ? 0 : errno; }

int IgnoreSigPipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return UnixErrno(::sigaction(SIGPIPE, &action, nullptr));
}

int UnixRead(int descriptor, void *buffer, std::size_t size, std::size_t *count)
{
    std::size_t done = 0;
    int interrupted = 0;
    int error = 0;
    while (done < size) {
        const ssize_t n = ::read(descriptor, static_cast<char *>(buffer) + done, size - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n == 0) {
            error = EPIPE;
            break;
        } else if (errno == EINTR && ++interrupted <= kMaximumInterruptedReads) {
            continue;
        } else {
            error = errno;
            break;
        }
    }
    if (count)
        *count = done;
    return error;
}

int UnixWrite(int descriptor, const void *data, std::size_t size, std::size_t *count)
{
    std::size_t done = 0;
    int error = 0;
    if (descriptor < 0 || data == nullptr) {
        error = EINVAL;
    } else {
        while (done < size) {
            const ssize_t n = ::write(descriptor, static_cast<const char *>(data) + done, size - done);
            if (n > 0) {
                done += std::size_t(n);
            } else if (n == 0) {
                error = EIO;
                break;
            } else if (errno != EINTR) {
                error = errno;
                break;
            }
        }
    }
    if (count)
        *count = done;
    return error;
}

int UnixReadBefore(int descriptor, void *buffer, std::size_t size, UnixDeadline deadline, std::size_t *count)
{
    std::size_t done = 0;
    int error = 0;
    bool socket = true;
    if (descriptor < 0 || buffer == nullptr)
        error = EINVAL;
    while (error == 0 && done < size) {
        char *at = static_cast<char *>(buffer) + done;
        // A socket is read without blocking whatever its flags; anything else only after poll
        // said it holds bytes (a read then takes what is there).
        ssize_t n = -1;
        if (socket) {
            n = ::recv(descriptor, at, size - done, MSG_DONTWAIT);
            if (n < 0 && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
        } else {
            error = waitUntilReady(descriptor, POLLIN, deadline);
            if (error != 0)
                break;
            n = ::read(descriptor, at, size - done);
        }
        if (n > 0)
            done += std::size_t(n);
        else if (n == 0)
            error = EPIPE;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            error = waitUntilReady(descriptor, POLLIN, deadline);
        else if (errno != EINTR)
            error = errno;
    }
    if (count)
        *count = done;
    return error;
}

int UnixWriteBefore(int descriptor, const void *data, std::size_t size, UnixDeadline deadline, std::size_t *count)
{
    std::size_t done = 0;
    int error = 0;
    bool socket = true;
    if (descriptor < 0 || data == nullptr)
        error = EINVAL;
    while (error == 0 && done < size) {
        const char *at = static_cast<const char *>(data) + done;
        ssize_t n = -1;
        if (socket) {
            n = ::send(descriptor, at, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
        } else {
            // Once poll says a pipe has room, a write of at most PIPE_BUF bytes finds room for
            // them all, so it does not wait even on a blocking pipe.
            error = waitUntilReady(descriptor, POLLOUT, deadline);
            if (error != 0)
                break;
            n = ::write(descriptor, at, std::min<std::size_t>(size - done, PIPE_BUF));
        }
        if (n > 0)
            done += std::size_t(n);
        else if (n == 0)
            error = EIO;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            error = waitUntilReady(descriptor, POLLOUT, deadline);
        else if (errno != EINTR)
            error = errno;
    }
    if (count)
        *count = done;
    return error;
}

int UnixSetNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0)
        return errno;
    return UnixErrno(::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK));
}

} // namespace hvdm
