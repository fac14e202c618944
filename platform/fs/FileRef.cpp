#include "platform/fs/FileRef.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {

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
    int fd = ::fcntl(folder._fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return statusFromErrno(errno);
    FileRef current(fd);
    for (qsizetype i = 0; i < components.size(); ++i) {
        // Folders on the way must be real folders; the last component may be anything.
        const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (i + 1 < components.size() ? O_DIRECTORY : 0);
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
