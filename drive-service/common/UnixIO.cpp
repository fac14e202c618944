#include "drive-service/common/UnixIO.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace hvdm {

namespace {
constexpr int kMaximumInterruptedReads = 100;
}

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

int UnixSetNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0)
        return errno;
    return UnixErrno(::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK));
}

} // namespace hvdm
