/*
 * Takes an exclusive flock without waiting and keeps the locked descriptor open in _fd, which is
 * what holds the lock until the destructor or the end of the process. A failed acquire() fills
 * *error and leaves a lock taken earlier in place.
 */
#include "daemon/backup/manager/TLDaemonInstanceLock.h"

#include "engine/model/support/NSCommonTolvaneLocations.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TLDaemonInstanceLock::~TLDaemonInstanceLock()
{
    if (_fd >= 0)
        ::close(_fd);
}

QString TLDaemonInstanceLock::defaultPath()
{
    return NSCommonTolvaneLocations::tolvanePennantSupportFolder() + QStringLiteral("/Daemons/HVKestroveD.lock");
}

bool TLDaemonInstanceLock::acquire(const QString &path, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // O_CLOEXEC keeps the descriptor out of programs the daemon starts, which could otherwise hold
    // the lock after it ends.
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close() may change errno.
        const int code = errno;
        ::close(fd);
        *error = code == EWOULDBLOCK
                     ? QStringLiteral("another daemon runs on this state (it holds %1)").arg(path)
                     : QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    // The old lock is let go after the new one is won.
    if (_fd >= 0)
        ::close(_fd);
    _fd = fd;
    return true;
}
