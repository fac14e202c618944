#include "drive-service/discovery/DiskClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace hvdm {

DiskClaim::DiskClaim(const QString &devFolder, const QString &diskName)
{
    if (diskName.isEmpty() || diskName.contains(QLatin1Char('/')) || diskName.startsWith(QLatin1Char('.')))
        return;
    // Read-only and non-blocking: opening never waits on the medium, and the lock needs no write.
    const QByteArray path = (devFolder + QLatin1Char('/') + diskName).toUtf8();
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    _fd = fd;
}

DiskClaim::~DiskClaim()
{
    if (_fd >= 0)
        ::close(_fd); // closing the last descriptor lets the lock go
}

} // namespace hvdm
