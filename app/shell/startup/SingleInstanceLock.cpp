/*
 * Keeps a lock file open under flock, so the kernel drops the lock when the descriptor closes,
 * even after a crash. The process id is written only once the lock is held, and removal relies on
 * that text, not on the lock.
 */
#include "app/shell/startup/SingleInstanceLock.h"

#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace hvapp {

namespace {

QByteArray ownId() { return QByteArray::number(static_cast<qlonglong>(::getpid())); }

} // namespace

SingleInstanceLock::~SingleInstanceLock() { close(); }

QString SingleInstanceLock::defaultPath() { return platform::Paths::at(platform::Paths::Root::Home, QStringLiteral(".hvkvlock")); }

SingleInstanceLock::Outcome SingleInstanceLock::acquire(const QString &path)
{
    // Drops a lock this object already holds; otherwise a second open of the same file would
    // conflict with its own first one.
    close();
    _path = path;
    const QByteArray name = QFile::encodeName(path);
    // No O_TRUNC: until the lock is won, the content may be another holder's id.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        KLOG_ERROR(QStringLiteral("Could not open file %1").arg(path));
        return Outcome::NotOpened;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Outcome::HeldElsewhere;
    }
    _fd = fd;
    // The content becomes exactly this process's id, however long an earlier one was.
    const QByteArray id = ownId();
    // A failed write is only logged: the lock still counts, but removeIfHeldByThisProcess may then
    // not recognise the file.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, id.constData(), static_cast<size_t>(id.size()), 0) != id.size())
        KLOG_ERROR(QStringLiteral("Could not write the process id into %1 (errno %2)").arg(path).arg(errno));
    return Outcome::Locked;
}

bool SingleInstanceLock::release()
{
    if (_fd < 0)
        return false;
    return ::flock(_fd, LOCK_UN) == 0;
}

void SingleInstanceLock::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

bool SingleInstanceLock::removeIfHeldByThisProcess(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // The match is byte for byte: for process 123, "123" matches, while "1234" or "123" with a
    // line end does not.
    if (got <= 0 || QByteArray(buffer, static_cast<int>(got)) != ownId())
        return false;
    return ::unlink(name.constData()) == 0;
}

} // namespace hvapp
