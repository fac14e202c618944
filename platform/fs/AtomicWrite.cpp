#include "platform/fs/AtomicWrite.h"

#include "platform/fs/Descriptor.h"
#include "platform/fs/RenameNoReplace.h"

#include <QStringBuilder>

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace platform::fs {

namespace {

// How often a temporary name is drawn again when it is taken.
constexpr int kTemporaryNameAttempts = 16;

// Creates a new file under a random hidden name beside name; answers the descriptor (or -1
// with errno set) and the name in *temporary.
int createTemporary(int dirFd, const QByteArray &name, mode_t mode, QByteArray *temporary)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        unsigned char random[8];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        // Cut so that the temporary name stays within NAME_MAX.
        *temporary = '.' + name.left(100) + ".tmp-" + QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
        const int fd = ::openat(dirFd, temporary->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

int writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int writeAtomically(int dirFd, const QByteArray &name, const QByteArray &bytes, mode_t mode, AtomicPlacement placement,
                    const std::function<int(int fd)> &prepare)
{
    QByteArray temporary;
    Descriptor file(createTemporary(dirFd, name, mode, &temporary));
    if (!file.isValid())
        return errno;
    int error = writeAll(file.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (error == 0 && prepare)
        error = prepare(file.get());
    if (error == 0 && ::fsync(file.get()) != 0)
        error = errno;
    if (error == 0 && ::close(file.release()) != 0) // a late write error shows up here
        error = errno;
    if (error == 0) {
        if (placement == AtomicPlacement::KeepExisting)
            error = renameNoReplace(dirFd, temporary.constData(), dirFd, name.constData());
        else if (::renameat(dirFd, temporary.constData(), dirFd, name.constData()) != 0)
            error = errno;
    }
    if (error != 0) {
        file.reset();
        ::unlinkat(dirFd, temporary.constData(), 0);
    }
    return error;
}

} // namespace platform::fs
