/*
 * Empties a non-blocking descriptor in a bounded number of reads, all into the caller's one
 * buffer.
 */
#include "plugins/engine/LegacyEventTap/TLEventDescriptor.h"

#include "plugins/engine/LegacyEventTap/TLEventPaths.h"

#include <unistd.h>

#include <cerrno>

namespace TLEventDescriptor {

bool drain(int fd, std::vector<char> &buffer, const std::function<void(const char *bytes, std::size_t length)> &deliver,
           QString *error, const std::atomic<bool> *stop)
{
    constexpr int kReadsPerWakeUp = 64;
    for (int reads = 0; reads < kReadsPerWakeUp; ++reads) {
        if (stop && stop->load())
            return true;
        const ssize_t length = ::read(fd, buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            // An interrupted read still uses up one of the 64 turns.
            if (errno == EINTR)
                continue;
            if (error)
                *error = TLEventPaths::callFailure("read", errno);
            return false;
        }
        if (length == 0)
            return true;
        // The next read overwrites buffer, so deliver must use or copy the bytes before it
        // returns.
        deliver(buffer.data(), std::size_t(length));
    }
    return true;
}

} // namespace TLEventDescriptor
