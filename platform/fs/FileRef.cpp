#include "platform/fs/FileRef.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <atomic>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::fs {

namespace {

// Cleared once the kernel (or a seccomp filter) refuses openat2(2): every later descent then
// walks one component at a time.
std::atomic<bool> openat2Available{true};

// The item at `relative` (components joined by "/", no "." or "..", not empty) below the folder,
// resolved in one call that refuses every symbolic link on the way and a trailing one is opened
// itself (O_PATH | O_NOFOLLOW), never leaving the folder: the descriptor, or -1 with errno set.
// ENOSYS means the call is not available.
int openBeneathNoLinks(int folder, const QByteArray &relative, int extraFlags = 0)
{
    if (!openat2Available.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | extraFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, relative.constData(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        openat2Available.store(false, std::memory_order_relaxed);
    return int(fd);
}

} // namespace

FileRef::~FileRef()
{
    if (_fd >= 0)
        ::close(_fd);
}

FileRef::FileRef(FileRef &&other) noexcept : _fd(other._fd)
{
    other._fd = -1;
}

FileRef &FileRef::operator=(FileRef &&other) noexcept
{
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

OSStatus FileRef::resolve(const QByteArray &path, FileRef *out)
{
    if (!out)
        return status::paramErr;
    if (path.isEmpty())
        return status::fnfErr;
    const int fd = ::open(path.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return statusFromErrno(errno);
    *out = FileRef(fd);
    return status::noErr;
}

OSStatus FileRef::resolveNoFollow(const QByteArray &path, FileRef *out)
{
    if (!out)
        return status::paramErr;
    if (path.isEmpty() || path.contains('\0'))
        return status::fnfErr;
    const int fd = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return statusFromErrno(errno);
    *out = FileRef(fd);
    return status::noErr;
}

OSStatus FileRef::child(const FileRef &parent, const QByteArray &name, FileRef *out)
{
    if (!out || !parent.isValid() || name.contains('/') || name.contains('\0'))
        return status::paramErr;
    if (name.isEmpty())
        return status::fnfErr;
    const int fd = ::openat(parent._fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return statusFromErrno(errno);
    *out = FileRef(fd);
    return status::noErr;
}

OSStatus FileRef::descend(const FileRef &folder, const QByteArray &relativePath, FileRef *out)
{
    return descendWith(folder, relativePath, false, out);
}

OSStatus FileRef::descendToFolder(const FileRef &folder, const QByteArray &relativePath, FileRef *out)
{
    return descendWith(folder, relativePath, true, out);
}

OSStatus FileRef::descendWith(const FileRef &folder, const QByteArray &relativePath, bool lastIsFolder, FileRef *out)
{
    if (!out || !folder.isValid() || relativePath.contains('\0'))
        return status::paramErr;
    const QList<QByteArray> parts = relativePath.split('/');
    QList<QByteArrayView> components;
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return status::paramErr;
        components.append(part);
    }
    if (!components.isEmpty()) {
        // The whole path in one call where the kernel can refuse links on the way itself. A
        // missing item is the same answer either way; any other refusal (a link on the way, a
        // path too long for one call) is walked again below for the status of the component
        // that fails.
        QByteArray joined;
        joined.reserve(relativePath.size());
        for (const QByteArrayView component : std::as_const(components)) {
            if (!joined.isEmpty())
                joined += '/';
            joined += component;
        }
        const int fd = openBeneathNoLinks(folder._fd, joined, lastIsFolder ? O_DIRECTORY : 0);
        if (fd >= 0) {
            *out = FileRef(fd);
            return status::noErr;
        }
        if (errno == ENOENT)
            return statusFromErrno(ENOENT);
    }
    int fd = ::fcntl(folder._fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return statusFromErrno(errno);
    FileRef current(fd);
    for (qsizetype i = 0; i < components.size(); ++i) {
        // Folders on the way must be real folders; the last component may be anything.
        const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (i + 1 < components.size() || lastIsFolder ? O_DIRECTORY : 0);
        const QByteArray name = components[i].toByteArray();
        fd = ::openat(current._fd, name.constData(), flags);
        if (fd < 0)
            return statusFromErrno(errno);
        current = FileRef(fd);
    }
    *out = std::move(current);
    return status::noErr;
}

QString FileRef::path() const
{
    if (_fd < 0)
        return QString();
    // An item removed since the reference was made has no path, only its last one with a
    // " (deleted)" mark, which must not be mistaken for a name.
    struct stat st;
    if (::fstatat(_fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0 || st.st_nlink == 0)
        return QString();
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(_fd);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer) || buffer[0] != '/')
        return QString();
    return QFile::decodeName(QByteArray(buffer, n));
}

} // namespace platform::fs
