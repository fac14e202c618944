#pragma once

#include <chrono>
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
// The moment a call with a deadline gives up, on the monotonic clock.
using UnixDeadline = std::chrono::steady_clock::time_point;
// UnixRead with a deadline: waits in poll(2), so a peer that sends nothing cannot hold the caller.
// ETIMEDOUT once the deadline passes with bytes still missing (bytes already waiting are taken
// even then); an end of file before them is EPIPE; EINVAL for a negative descriptor or no buffer;
// EINTR is retried until the deadline; any other errno ends the call with it. Blocking and
// non-blocking descriptors alike. *count (when given) holds the bytes read.
int UnixReadBefore(int descriptor, void *buffer, std::size_t size, UnixDeadline deadline, std::size_t *count = nullptr);
// UnixWrite with a deadline: writes all size bytes as the peer takes them, ETIMEDOUT once the
// deadline passes with bytes still unwritten; a peer that went away is EPIPE (never a signal on a
// socket); otherwise as UnixReadBefore. A blocking pipe is written at most PIPE_BUF bytes at a
// time, so no write waits past the deadline. *count (when given) holds the bytes written.
int UnixWriteBefore(int descriptor, const void *data, std::size_t size, UnixDeadline deadline,
                    std::size_t *count = nullptr);
// Adds O_NONBLOCK to the descriptor's status flags.
int UnixSetNonBlocking(int descriptor);

} // namespace hvdm
