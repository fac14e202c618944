#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

// A folder whose file system does not answer, for tests of what waits on a destination that
// hangs: a FUSE file system mounted over the folder whose server (this object) never reads the
// kernel's requests, not even the first, so that every look below the folder waits in the kernel.
// thaw() (or destruction) ends the connection: whatever waits fails then (ENOTCONN) and the mount
// is detached. The descriptor is closed on exec, so that no program the test starts keeps the
// connection open. Mounting needs root and /dev/fuse; where it fails, error() says why and the
// test skips.
//
// No other program on the machine may meet the mount (one that looks at every mount would wait
// on it): mount it only after enterPrivateMountNamespace().
class FrozenFolder {
public:
    explicit FrozenFolder(const QString &folder) : _folder(QFile::encodeName(folder))
    {
        _fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (_fd < 0) {
            _error = QStringLiteral("cannot open /dev/fuse: %1").arg(QString::fromUtf8(std::strerror(errno)));
            return;
        }
        const QByteArray options = "fd=" + QByteArray::number(_fd) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("kestrove-frozen", _folder.constData(), "fuse", MS_NOSUID | MS_NODEV, options.constData()) == 0) {
            _mounted = true;
        } else {
            _error = QStringLiteral("cannot mount a FUSE file system over %1: %2")
                         .arg(folder, QString::fromUtf8(std::strerror(errno)));
            ::close(_fd);
            _fd = -1;
        }
    }
    ~FrozenFolder() { thaw(); }
    FrozenFolder(const FrozenFolder &) = delete;
    FrozenFolder &operator=(const FrozenFolder &) = delete;

    // The calling thread, and the programs it starts from then on, get a mount namespace of
    // their own, whose mounts do not reach the rest of the machine; the error, or empty.
    static QString enterPrivateMountNamespace()
    {
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("cannot have a mount namespace of its own: %1").arg(QString::fromUtf8(std::strerror(errno)));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("cannot make the mounts private: %1").arg(QString::fromUtf8(std::strerror(errno)));
        return QString();
    }

    bool isMounted() const { return _mounted; }
    QString error() const { return _error; }

    // Ends the connection (what waits below the folder fails) and detaches the mount.
    void thaw()
    {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
        if (_mounted) {
            ::umount2(_folder.constData(), MNT_DETACH);
            _mounted = false;
        }
    }

private:
    QByteArray _folder;
    int _fd = -1;
    bool _mounted = false;
    QString _error;
};

} // namespace testsupport
