#pragma once

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <sys/types.h>

// Whole files written in one step, for files other users' processes may read or race with.
// Stateless; thread-safe.
namespace platform::fs {

// Writes all of size bytes to fd, going on after short writes and EINTR. Answers 0 or an
// errno (EIO when the file takes no more bytes).
int writeAll(int fd, const char *data, std::size_t size);

// Whether writeAtomically may replace an existing item of the name.
enum class AtomicPlacement { Replace, KeepExisting };

// Writes bytes under name in the folder dirFd so that a reader sees the old item or the whole
// new file, never a part: a new file under a random hidden name beside it (O_CREAT|O_EXCL|
// O_NOFOLLOW, made with mode), written, handed to prepare when given (to set its mode, owner or
// attributes; it answers 0 or an errno), synced, closed and renamed to name. With Replace the
// rename replaces the entry itself, so a symbolic link there is replaced and never followed;
// with KeepExisting an existing name is left and EEXIST answered. Answers 0 or an errno; on
// failure name is as it was and no temporary file remains. The folder is not synced: a caller
// that needs the rename itself durable syncs dirFd.
int writeAtomically(int dirFd, const QByteArray &name, const QByteArray &bytes, mode_t mode, AtomicPlacement placement,
                    const std::function<int(int fd)> &prepare = {});

} // namespace platform::fs
