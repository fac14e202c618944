#pragma once

#include <cstddef>
#include <sys/types.h>

namespace platform::fs {

// Extended attributes of an item named relative to a folder descriptor, without following a
// symbolic link in the last component, so that a scan reaches them without rebuilding paths.
// The item is (dirFd, name): name is resolved relative to dirFd (AT_FDCWD for the working
// folder); a null or empty name means the item dirFd refers to itself, which may be an O_PATH
// descriptor such as a FileRef's.
//
// The *xattrat system calls are used where the kernel has them; elsewhere the item is reached
// through the folder's /proc/self/fd entry. Each call answers as its system call does: a size
// or 0, or -1 with errno set (ENODATA for a missing attribute, EOPNOTSUPP where the file system
// keeps none, EPERM for user attributes on a symbolic link). Stateless; thread-safe.
class ExtendedAttributes {
public:
    // The value's size, copying it into value when size is large enough (ERANGE otherwise); a
    // null value with size 0 only measures.
    static ssize_t get(int dirFd, const char *name, const char *attribute, void *value, size_t size);
    // The attribute names, each NUL-terminated, one after the other.
    static ssize_t list(int dirFd, const char *name, char *buffer, size_t size);
    // flags: 0, XATTR_CREATE or XATTR_REPLACE.
    static int set(int dirFd, const char *name, const char *attribute, const void *value, size_t size, int flags);
    static int remove(int dirFd, const char *name, const char *attribute);

    // Whether the *xattrat calls are tried (by default, where the kernel has them). Tests turn
    // them off to exercise the /proc route that older kernels take.
    static void setAtCallsEnabled(bool enabled);
};

} // namespace platform::fs
