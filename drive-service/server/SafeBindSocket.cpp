#include "drive-service/server/SafeBindSocket.h"

#include "platform/core/Logger.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace hvdm {

int SafeBindSocket(int descriptor, const QString &path, uid_t trustedUid)
{
    const QByteArray socketPath = QFile::encodeName(path);
    if (socketPath.size() >= 104)
        return EINVAL;
    const qsizetype folderEnd = socketPath.lastIndexOf('/');
    if (folderEnd <= 0)
        return EINVAL;
    const QByteArray folder = socketPath.left(folderEnd);
    const qsizetype parentEnd = folder.lastIndexOf('/');
    if (parentEnd < 0)
        return EINVAL;
    const QByteArray parent = parentEnd == 0 ? QByteArray("/") : folder.left(parentEnd);

    struct stat status {};
    if (::stat(parent.constData(), &status) != 0)
        return errno;
    if ((status.st_mode & S_ISVTX) == 0 || (status.st_uid != 0 && status.st_uid != trustedUid))
        return EINVAL;

    if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
        return errno;
    if (::lstat(folder.constData(), &status) != 0)
        return errno;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0755)
        return EINVAL;

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    ::unlink(socketPath.constData());
    const mode_t previous = ::umask(0111);
    const int result = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address),
                              socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(socketPath.size()) + 1));
    const int error = result == 0 ? 0 : errno;
    ::umask(previous);
    return error;
}

int ListenOnSafeSocket(const QString &path, uid_t trustedUid, const QString &noSocketText)
{
    constexpr int kListenBacklog = 5;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        KLOG_ERROR(QStringLiteral("%1: %2").arg(noSocketText, QString::fromLocal8Bit(std::strerror(errno))));
        return -1;
    }
    const int error = SafeBindSocket(descriptor, path, trustedUid);
    if (error != 0 || ::listen(descriptor, kListenBacklog) != 0) {
        KLOG_ERROR(QStringLiteral("Cannot listen on %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(error != 0 ? error : errno))));
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace hvdm
