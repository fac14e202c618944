/*
 * Receives the kernel's device broadcasts on a non-blocking netlink socket and hands them on as
 * parsed events. Opening must succeed before the descriptor can be watched; reading on a socket
 * that is not open gives an empty list.
 */
#include "drive-service/discovery/UeventSocket.h"

#include <QByteArray>

#include <cerrno>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hvdm {

namespace {
// Netlink takes the groups as a bit mask, so this is the lowest bit.
constexpr unsigned kKernelEventGroup = 1;
constexpr std::size_t kLargestEvent = 8192;
} // namespace

UeventSocket::~UeventSocket()
{
    if (_fd >= 0)
        ::close(_fd);
}

bool UeventSocket::open()
{
    if (_fd >= 0)
        return true;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return false;
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelEventGroup;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // Closing may overwrite errno, and the caller reports the reason for the failed bind.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // Stored only after the bind, so a failed open leaves the object closed and can be tried
    // again.
    _fd = fd;
    return true;
}

std::vector<Uevent> UeventSocket::readAvailable()
{
    std::vector<Uevent> events;
    if (_fd < 0)
        return events;
    QByteArray buffer(kLargestEvent, Qt::Uninitialized);
    // Drains the queue until the receive call fails with something other than an interruption.
    for (;;) {
        sockaddr_nl sender {};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = ::recvfrom(_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&sender),
                                     &senderLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; // EAGAIN: nothing more now; ENOBUFS: events were lost, the next ones still come
        }
        // Only the kernel speaks from port 0; a process on the group could forge events.
        if (senderLength != sizeof sender || sender.nl_pid != 0)
            continue;
        // The parser gets its own copy of the n bytes received, since the buffer is reused. A
        // datagram it refuses is skipped and reading goes on.
        if (auto event = Uevent::parse(QByteArray(buffer.constData(), n)))
            events.push_back(std::move(*event));
    }
    return events;
}

} // namespace hvdm
