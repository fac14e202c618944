#include "drive-service/diskjobs/DiskOperations.h"

#include "platform/core/Logger.h"
#include "platform/fs/MountTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/mount.h>
#include <sys/sysmacros.h>

namespace hvdm {

namespace {

bool plainDiskName(const QByteArray &name)
{
    return !name.isEmpty() && !name.contains('/') && !name.startsWith('.');
}

QByteArray sysfsDevNumbers(const QString &folder)
{
    QFile file(folder + QStringLiteral("/dev"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(32).trimmed();
}

} // namespace

SystemDiskOperations::SystemDiskOperations(QString sysfsRoot, QString devFolder, QString mountInfo)
    : _sysfs(std::move(sysfsRoot)), _dev(std::move(devFolder)), _mountInfo(std::move(mountInfo))
{
}

QList<QByteArray> SystemDiskOperations::mountPointsOf(const QByteArray &diskName) const
{
    if (!plainDiskName(diskName))
        return {};
    const QString diskFolder = _sysfs + QStringLiteral("/class/block/") + QString::fromUtf8(diskName);
    QSet<QByteArray> numbers{sysfsDevNumbers(diskFolder)};
    for (const QFileInfo &child : QDir(diskFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo::exists(child.filePath() + QStringLiteral("/partition")))
            numbers.insert(sysfsDevNumbers(child.filePath()));
    }
    numbers.remove(QByteArray());
    const std::optional<platform::fs::MountTable> mounts = platform::fs::MountTable::read(_mountInfo);
    QList<QByteArray> points;
    if (!mounts)
        return points;
    for (const platform::fs::MountEntry &entry : mounts->entries()) {
        if (numbers.contains(QByteArray::number(entry.major) + ':' + QByteArray::number(entry.minor)))
            points << entry.mountPoint;
    }
    // Deepest first: a mount below another is unmounted before it.
    std::stable_sort(points.begin(), points.end(), [](const QByteArray &a, const QByteArray &b) {
        return a.count('/') > b.count('/');
    });
    return points;
}

int SystemDiskOperations::unmountDisk(const QByteArray &diskName, bool force)
{
    for (const QByteArray &point : mountPointsOf(diskName)) {
        if (::umount2(point.constData(), (force ? MNT_DETACH : 0) | UMOUNT_NOFOLLOW) != 0 && errno != EINVAL) {
            const int error = errno;
            KLOG_WARN(QStringLiteral("Cannot unmount %1: %2").arg(QString::fromUtf8(point)).arg(error));
            return error;
        }
    }
    return 0;
}

int SystemDiskOperations::mountDisk(const QByteArray &) { return ENOTSUP; }

QString SystemDiskOperations::nodePath(const QByteArray &diskName) const
{
    return _dev + QLatin1Char('/') + QString::fromUtf8(diskName);
}

dev_t SystemDiskOperations::deviceNumber(const QByteArray &diskName) const
{
    const QList<QByteArray> numbers =
        sysfsDevNumbers(_sysfs + QStringLiteral("/class/block/") + QString::fromUtf8(diskName)).split(':');
    if (numbers.size() != 2)
        return 0;
    return makedev(numbers.at(0).toUInt(), numbers.at(1).toUInt());
}

bool SystemDiskOperations::isWholeDisk(const QByteArray &diskName) const
{
    const QString folder = _sysfs + QStringLiteral("/class/block/") + QString::fromUtf8(diskName);
    return plainDiskName(diskName) && QFileInfo::exists(folder + QStringLiteral("/dev"))
           && !QFileInfo::exists(folder + QStringLiteral("/partition"));
}

SimulatedDiskOperations::SimulatedDiskOperations(QString folder) : _folder(std::move(folder)) {}

bool SimulatedDiskOperations::createDisk(const QByteArray &diskName, qint64 size)
{
    if (!plainDiskName(diskName) || !QDir().mkpath(_folder))
        return false;
    QFile file(nodePath(diskName));
    if (file.exists())
        return true;
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

void SimulatedDiskOperations::setBusy(const QByteArray &diskName, bool busy)
{
    std::lock_guard lock(_mutex);
    if (busy)
        _busy.insert(diskName);
    else
        _busy.remove(diskName);
}

int SimulatedDiskOperations::unmountDisk(const QByteArray &diskName, bool force)
{
    std::lock_guard lock(_mutex);
    return (_busy.contains(diskName) && !force) ? EBUSY : 0;
}

int SimulatedDiskOperations::mountDisk(const QByteArray &) { return 0; }

QString SimulatedDiskOperations::nodePath(const QByteArray &diskName) const
{
    return _folder + QLatin1Char('/') + QString::fromUtf8(diskName);
}

bool SimulatedDiskOperations::isWholeDisk(const QByteArray &diskName) const
{
    return plainDiskName(diskName) && QFileInfo(nodePath(diskName)).isFile();
}

} // namespace hvdm
