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

int SafeBindSocket(int descriptor, const QString &path, uid_t trustedUid, QString *why)
{
    // The errno answered, with what was wrong said in words for the log.
    const auto refuse = [why](int error, const QString &reason) {
        if (why)
            *why = reason;
        return error;
    };
    const auto failed = [&](const QByteArray &what, int error) {
        return refuse(error, QStringLiteral("%1: %2").arg(QFile::decodeName(what), QString::fromLocal8Bit(std::strerror(error))));
    };
    const QByteArray socketPath = QFile::encodeName(path);
    if (socketPath.size() >= 104)
        return refuse(EINVAL, QStringLiteral("the path is %1 bytes long; at most 103 fit").arg(socketPath.size()));
    const qsizetype folderEnd = socketPath.lastIndexOf('/');
    if (folderEnd <= 0)
        return refuse(EINVAL, QStringLiteral("the path names no folder of its own"));
    const QByteArray folder = socketPath.left(folderEnd);
    const qsizetype parentEnd = folder.lastIndexOf('/');
    if (parentEnd < 0)
        return refuse(EINVAL, QStringLiteral("the socket's folder has no parent folder"));
    const QByteArray parent = parentEnd == 0 ? QByteArray("/") : folder.left(parentEnd);

    struct stat status {};
    if (::stat(parent.constData(), &status) != 0)
        return failed(parent, errno);
    if ((status.st_mode & S_ISVTX) == 0)
        return refuse(EINVAL, QStringLiteral("%1 lacks the sticky bit (mode %2)")
                                  .arg(QFile::decodeName(parent), QString::number(status.st_mode & 07777, 8)));
    if (status.st_uid != 0 && status.st_uid != trustedUid)
        return refuse(EINVAL, QStringLiteral("%1 belongs to uid %2, neither root nor the service's user")
                                  .arg(QFile::decodeName(parent)).arg(status.st_uid));

    if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
        return failed(folder, errno);
    if (::lstat(folder.constData(), &status) != 0)
        return failed(folder, errno);
    const QString folderName = QFile::decodeName(folder);
    if (S_ISLNK(status.st_mode))
        return refuse(EINVAL, QStringLiteral("%1 is a symbolic link, not a folder").arg(folderName));
    if (!S_ISDIR(status.st_mode))
        return refuse(EINVAL, QStringLiteral("%1 is not a folder").arg(folderName));
    if (status.st_uid != ::geteuid())
        return refuse(EINVAL, QStringLiteral("%1 belongs to uid %2, not to the service (uid %3)")
                                  .arg(folderName)
                                  .arg(status.st_uid)
                                  .arg(::geteuid()));
    if ((status.st_mode & 07777) != 0755)
        return refuse(EINVAL, QStringLiteral("%1 has mode %2, not 755").arg(folderName, QString::number(status.st_mode & 07777, 8)));

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    ::unlink(socketPath.constData());
    const mode_t previous = ::umask(0111);
    const int result = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address),
                              socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(socketPath.size()) + 1));
    const int error = result == 0 ? 0 : errno;
    ::umask(previous);
    return error == 0 ? 0 : failed(socketPath, error);
}

int ListenOnSafeSocket(const QString &path, uid_t trustedUid, const QString &noSocketText)
{
    constexpr int kListenBacklog = 5;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        KLOG_ERROR(QStringLiteral("%1: %2").arg(noSocketText, QString::fromLocal8Bit(std::strerror(errno))));
        return -1;
    }
    QString why;
    const int error = SafeBindSocket(descriptor, path, trustedUid, &why);
    if (error != 0 || ::listen(descriptor, kListenBacklog) != 0) {
        KLOG_ERROR(QStringLiteral("Cannot listen on %1: %2")
                       .arg(path, error != 0 ? why : QString::fromLocal8Bit(std::strerror(errno))));
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace hvdm
