/*
 * Opens a folder and hands out its entries one at a time from a buffer that the kernel fills with
 * many records per call. Both ways of opening first close the old folder, then pass the new
 * descriptor to take(), which owns it from then on and records its device and mount. next() walks
 * the buffered records and reads more only when they are used up.
 */
#include "platform/fs/FolderIterator.h"

#include <QList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::fs {

namespace {

constexpr size_t kBufferSize = 32 * 1024;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Opens a path too long for one system call by walking it a component at a time. Folders on
// the way are opened O_PATH (search permission is all a lookup needs); links are followed as
// a plain lookup would.
int openLongPath(const QByteArray &path)
{
    int fd = ::open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const QList<QByteArray> parts = path.split('/');
    // Trailing slashes leave empty parts: "/a/b/" splits into "", "a", "b", "", so last becomes 2
    // and "b" is the part opened for listing.
    qsizetype last = parts.size() - 1;
    while (last >= 0 && parts.at(last).isEmpty())
        --last;
    for (qsizetype i = 0; fd >= 0 && i <= last; ++i) {
        if (parts.at(i).isEmpty())
            continue;
        const int next = ::openat(fd, parts.at(i).constData(), i == last ? kFolderFlags : O_PATH | O_DIRECTORY | O_CLOEXEC);
        // close() may change errno, which take() still needs if this openat failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

} // namespace

FolderIterator::FolderIterator() = default;

FolderIterator::~FolderIterator()
{
    close();
}

OSStatus FolderIterator::open(const QByteArray &path)
{
    close(); // also empties the listing state for the new folder
    if (path.isEmpty())
        return status::fnfErr;
    int fd = ::open(path.constData(), kFolderFlags);
    if (fd < 0 && errno == ENAMETOOLONG)
        fd = openLongPath(path);
    return take(fd);
}

OSStatus FolderIterator::openFolder(int folderFd)
{
    close();
    // Opening "." yields a separate descriptor with its own read position, and a readable one even
    // when folderFd is O_PATH.
    return take(::openat(folderFd, ".", kFolderFlags));
}

OSStatus FolderIterator::take(int fd)
{
    if (fd < 0)
        return statusFromErrno(errno);
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &stx) != 0) {
        const int saved = errno;
        ::close(fd);
        return statusFromErrno(saved);
    }
    if (!_buffer)
        _buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    _fd = fd;
    _device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    // 0 stands for an unknown mount; FileSystemKind::isVirtualMount then skips the mount table.
    _mountId = (stx.stx_mask & STATX_MNT_ID) ? stx.stx_mnt_id : 0;
    return status::noErr;
}

void FolderIterator::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    // Equal values force the next call to next() to read; the buffer itself is kept for reuse.
    _filled = _position = 0;
    _atEnd = false;
}

OSStatus FolderIterator::next(const char **name, unsigned char *type)
{
    if (_fd < 0 || !name || !type)
        return status::paramErr;
    for (;;) {
        if (_position >= _filled) {
            if (_atEnd)
                return status::errFSNoMoreItems;
            const ssize_t n = ::getdents64(_fd, _buffer.get(), kBufferSize);
            if (n < 0)
                return statusFromErrno(errno);
            if (n == 0) {
                _atEnd = true;
                return status::errFSNoMoreItems;
            }
            _filled = n;
            _position = 0;
        }
        const auto *entry = reinterpret_cast<const LinuxDirent64 *>(_buffer.get() + _position);
        // Records vary in length: lengths 24, 24 and 32 put them at 0, 24 and 48. Advancing before
        // the dot test keeps the loop moving past skipped entries.
        _position += entry->d_reclen;
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        *name = n;
        *type = entry->d_type;
        return status::noErr;
    }
}

} // namespace platform::fs
