#pragma once

#include <cstddef>

// Small I/O helpers shared by the drive service and its client. Each answers 0 or an errno value.
namespace hvdm {

// 0 when result is not negative, else the current errno.
int UnixErrno(long result);
// Ignores SIGPIPE for the whole process: a peer that went away is an EPIPE, never a signal.
int IgnoreSigPipe();
// Reads exactly size bytes: an end of file before them is EPIPE; EINTR is retried (at most 100
// times in one call, then EINTR is answered); any other errno ends the call with it. *count
// (when given) holds the bytes read.
int UnixRead(int descriptor, void *buffer, std::size_t size, std::size_t *count = nullptr);
// Writes all size bytes: EINVAL for a negative descriptor or no data; EINTR is retried; any other
// errno ends the call with it; a write that takes nothing answers EIO rather than spinning. *count
// (when given) holds the bytes written.
int UnixWrite(int descriptor, const void *data, std::size_t size, std::size_t *count = nullptr);
// Adds O_NONBLOCK to the descriptor's status flags.
int UnixSetNonBlocking(int descriptor);

} // namespace hvdm
