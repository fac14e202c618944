#pragma once

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {

// Renames (fromDir, from) to (toDir, to) unless an item named `to` exists; names are relative to
// the folder descriptors (AT_FDCWD for the current folder). Answers 0, or the errno (EEXIST when
// the name is taken). A file system without RENAME_NOREPLACE moves a file by a hard link and an
// unlink, which refuse an existing name as well; an item that cannot be linked (a folder, or a
// file system without links) is renamed after a check that the name is free, which is exact as
// long as nothing else renames in that folder meanwhile. Thread-safe.
inline int renameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat(fromDir, from, toDir, to, 0) == 0) {
        ::unlinkat(fromDir, from, 0);
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    struct stat st {};
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

} // namespace platform::fs
