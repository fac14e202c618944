#include "platform/fs/ExtendedAttributes.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform::fs {

namespace {

// The *xattrat calls (Linux 6.13) carry the same numbers on every architecture that uses the
// common system-call table; elsewhere only the /proc route is used.
#if defined(__x86_64__) || defined(__aarch64__) || defined(__riscv) || defined(__loongarch__)
#define KESTROVE_HAVE_XATTRAT 1
constexpr long kSetxattrat = 463;
constexpr long kGetxattrat = 464;
constexpr long kListxattrat = 465;
constexpr long kRemovexattrat = 466;

struct XattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};

// Set once the kernel has answered ENOSYS, so that later calls go straight to /proc.
std::atomic<bool> gXattrAtMissing{false};
#endif
std::atomic<bool> gXattrAtDisabled{false};

bool emptyName(const char *name)
{
    return !name || !*name;
}

// The path of (dirFd, name) for the path-based calls, and whether the last component is to be
// followed: the descriptor's own /proc entry is a link that must be followed to reach the item,
// while a name inside the folder must not be.
class ProcPath {
public:
    ProcPath(int dirFd, const char *name)
    {
        int n;
        if (emptyName(name)) {
            n = dirFd == AT_FDCWD ? std::snprintf(_path, sizeof _path, ".")
                                  : std::snprintf(_path, sizeof _path, "/proc/self/fd/%d", dirFd);
            _follow = true;
        } else if (dirFd == AT_FDCWD || name[0] == '/') {
            n = std::snprintf(_path, sizeof _path, "%s", name);
        } else {
            n = std::snprintf(_path, sizeof _path, "/proc/self/fd/%d/%s", dirFd, name);
        }
        _valid = n > 0 && static_cast<size_t>(n) < sizeof _path;
    }
    bool valid() const { return _valid; }
    const char *path() const { return _path; }
    bool follow() const { return _follow; }

private:
    char _path[PATH_MAX + 32];
    bool _follow = false;
    bool _valid = false;
};

// Runs call(path, follow) on the /proc route; -1 with ENAMETOOLONG when the path does not fit.
template <typename Call>
auto throughProc(int dirFd, const char *name, Call call) -> decltype(call("", true))
{
    const ProcPath p(dirFd, name);
    if (!p.valid()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return call(p.path(), p.follow());
}

#ifdef KESTROVE_HAVE_XATTRAT
// Whether to try the *xattrat call: not for the descriptor itself, which may be an O_PATH
// descriptor that those calls refuse.
bool useXattrAt(const char *name)
{
    return !emptyName(name) && !gXattrAtMissing.load(std::memory_order_relaxed)
           && !gXattrAtDisabled.load(std::memory_order_relaxed);
}

// After a -1 from an *xattrat call: true when the kernel lacks it and the caller falls back.
bool missing(long result)
{
    if (result >= 0 || errno != ENOSYS)
        return false;
    gXattrAtMissing.store(true, std::memory_order_relaxed);
    return true;
}
#endif

} // namespace

void ExtendedAttributes::setAtCallsEnabled(bool enabled)
{
    gXattrAtDisabled.store(!enabled, std::memory_order_relaxed);
}

ssize_t ExtendedAttributes::get(int dirFd, const char *name, const char *attribute, void *value, size_t size)
{
#ifdef KESTROVE_HAVE_XATTRAT
    if (useXattrAt(name)) {
        XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
        const long r = ::syscall(kGetxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args);
        if (!missing(r))
            return r;
    }
#endif
    return throughProc(dirFd, name, [&](const char *path, bool follow) {
        return follow ? ::getxattr(path, attribute, value, size) : ::lgetxattr(path, attribute, value, size);
    });
}

ssize_t ExtendedAttributes::list(int dirFd, const char *name, char *buffer, size_t size)
{
#ifdef KESTROVE_HAVE_XATTRAT
    if (useXattrAt(name)) {
        const long r = ::syscall(kListxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, buffer, size);
        if (!missing(r))
            return r;
    }
#endif
    return throughProc(dirFd, name, [&](const char *path, bool follow) {
        return follow ? ::listxattr(path, buffer, size) : ::llistxattr(path, buffer, size);
    });
}

int ExtendedAttributes::set(int dirFd, const char *name, const char *attribute, const void *value, size_t size, int flags)
{
#ifdef KESTROVE_HAVE_XATTRAT
    if (useXattrAt(name)) {
        XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size),
                       static_cast<std::uint32_t>(flags)};
        const long r = ::syscall(kSetxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args);
        if (!missing(r))
            return static_cast<int>(r);
    }
#endif
    return throughProc(dirFd, name, [&](const char *path, bool follow) {
        return follow ? ::setxattr(path, attribute, value, size, flags) : ::lsetxattr(path, attribute, value, size, flags);
    });
}

int ExtendedAttributes::remove(int dirFd, const char *name, const char *attribute)
{
#ifdef KESTROVE_HAVE_XATTRAT
    if (useXattrAt(name)) {
        const long r = ::syscall(kRemovexattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, attribute);
        if (!missing(r))
            return static_cast<int>(r);
    }
#endif
    return throughProc(dirFd, name, [&](const char *path, bool follow) {
        return follow ? ::removexattr(path, attribute) : ::lremovexattr(path, attribute);
    });
}

} // namespace platform::fs
