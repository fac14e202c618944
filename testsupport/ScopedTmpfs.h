#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace testsupport {

// A size-limited tmpfs mounted over a folder for the life of the object, for tests that need a
// file system that fills up. Mounting needs root (or CAP_SYS_ADMIN); where it fails, error()
// says why and the test skips. The mount is detached when the object goes, also while a process
// still holds files in it.
class ScopedTmpfs {
public:
    ScopedTmpfs(const QString &folder, qint64 bytes) : _folder(QFile::encodeName(folder))
    {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("tmpfs", _folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0)
            _mounted = true;
        else
            _error = QStringLiteral("cannot mount a tmpfs over %1: %2").arg(folder, QString::fromUtf8(std::strerror(errno)));
    }
    ~ScopedTmpfs()
    {
        if (_mounted)
            ::umount2(_folder.constData(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs &) = delete;
    ScopedTmpfs &operator=(const ScopedTmpfs &) = delete;

    bool isMounted() const { return _mounted; }
    QString error() const { return _error; }

private:
    QByteArray _folder;
    bool _mounted = false;
    QString _error;
};

} // namespace testsupport
