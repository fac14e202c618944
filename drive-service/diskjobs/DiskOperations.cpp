/*
 * Finds, unmounts and mounts the file systems of a disk, either on the real system or on plain
 * files that stand for disks. On the real system sysfs gives the device numbers of a disk and its
 * partitions, and these are looked up in the mount table. Unmounting goes through the disk manager
 * when it answers on the bus and through the kernel otherwise; mounting needs the manager. The
 * simulated variant keeps only a set of busy names, guarded by a mutex.
 */
#include "drive-service/diskjobs/DiskOperations.h"

#include "platform/core/Logger.h"
#include "platform/disks/UdisksClient.h"
#include "platform/fs/MountTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <sys/mount.h>
#include <sys/sysmacros.h>

namespace hvdm {

namespace {

// Keeps a name joined to a folder inside that folder: "sdc" passes, while "../sda", "." and an
// empty name do not.
bool plainDiskName(const QByteArray &name)
{
    return !name.isEmpty() && !name.contains('/') && !name.startsWith('.');
}

// Answers text such as "8:32", or nothing when the file cannot be read.
QByteArray sysfsDevNumbers(const QString &folder)
{
    QFile file(folder + QStringLiteral("/dev"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(32).trimmed();
}

} // namespace

SystemDiskOperations::SystemDiskOperations(QString sysfsRoot, QString devFolder, QString mountInfo,
                                           std::optional<QDBusConnection> systemBus)
    : _sysfs(std::move(sysfsRoot)), _dev(std::move(devFolder)), _mountInfo(std::move(mountInfo)), _bus(std::move(systemBus))
{
}

// Pairs of device name and mount point. Matching goes by device number, since the source named in
// a mount table need not be the node's name.
QList<QPair<QByteArray, QByteArray>> SystemDiskOperations::mountsOf(const QByteArray &diskName) const
{
    if (!plainDiskName(diskName))
        return {};
    const QString diskFolder = _sysfs + QStringLiteral("/class/block/") + QString::fromUtf8(diskName);
    // For sdc with one partition this becomes {"8:32": "sdc", "8:33": "sdc1"}. The disk itself is
    // included because a file system can lie on it without partitions.
    QMap<QByteArray, QByteArray> numbers{{sysfsDevNumbers(diskFolder), diskName}};
    for (const QFileInfo &child : QDir(diskFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo::exists(child.filePath() + QStringLiteral("/partition")))
            numbers.insert(sysfsDevNumbers(child.filePath()), child.fileName().toUtf8());
    }
    // Folders whose numbers could not be read all share the empty key.
    numbers.remove(QByteArray());
    const std::optional<platform::fs::MountTable> mounts = platform::fs::MountTable::read(_mountInfo);
    QList<QPair<QByteArray, QByteArray>> found;
    if (!mounts)
        return found;
    for (const platform::fs::MountEntry &entry : mounts->entries()) {
        const QByteArray device = QByteArray::number(entry.major) + ':' + QByteArray::number(entry.minor);
        if (numbers.contains(device))
            found << qMakePair(numbers.value(device), entry.mountPoint);
    }
    // Deepest first: a mount below another is unmounted before it.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        // "/media/a/b" has three slashes and comes before "/media/a" with two.
        return a.second.count('/') > b.second.count('/');
    });
    return found;
}

QList<QByteArray> SystemDiskOperations::mountPointsOf(const QByteArray &diskName) const
{
    QList<QByteArray> points;
    for (const auto &mount : mountsOf(diskName))
        points << mount.second;
    return points;
}

bool SystemDiskOperations::disksManaged() const
{
    return _bus && platform::disks::UdisksClient(*_bus).isAvailable();
}

// Stops at the first failure, so mounts handled before it stay unmounted. The manager's refusals
// all become EBUSY; the kernel path answers the real errno.
int SystemDiskOperations::unmountDisk(const QByteArray &diskName, bool force)
{
    if (disksManaged()) {
        const platform::disks::UdisksClient disks(*_bus);
        // A device mounted at two points is listed twice but asked for once.
        QSet<QByteArray> done;
        for (const auto &mount : mountsOf(diskName)) {
            if (done.contains(mount.first))
                continue;
            done.insert(mount.first);
            const std::optional<platform::disks::UdisksBlock> block = disks.blockOf(mount.first);
            const platform::disks::UdisksResult answer =
                block ? disks.unmount(block->path, force) : platform::disks::UdisksResult{};
            if (!answer.ok) {
                KLOG_WARN(QStringLiteral("The disk manager did not unmount %1: %2")
                              .arg(QString::fromUtf8(mount.first), block ? answer.errorMessage : QStringLiteral("not known to it")));
                return EBUSY;
            }
        }
        return 0;
    }
    for (const QByteArray &point : mountPointsOf(diskName)) {
        // EINVAL means that the point is no longer a mount, which is the wanted state. With force
        // the mount is detached at once and cleaned up when its last user is gone.
        if (::umount2(point.constData(), (force ? MNT_DETACH : 0) | UMOUNT_NOFOLLOW) != 0 && errno != EINVAL) {
            const int error = errno;
            KLOG_WARN(QStringLiteral("Cannot unmount %1: %2").arg(QString::fromUtf8(point)).arg(error));
            return error;
        }
    }
    return 0;
}

int SystemDiskOperations::mountDisk(const QByteArray &diskName)
{
    if (!plainDiskName(diskName) || !disksManaged())
        return ENOTSUP;
    const platform::disks::UdisksClient disks(*_bus);
    const QList<platform::disks::UdisksBlock> fileSystems = disks.fileSystemsOfDisk(diskName);
    if (fileSystems.isEmpty())
        return EIO;
    int result = 0;
    // One failure does not stop the others from being mounted; file systems already mounted are
    // left alone.
    for (const platform::disks::UdisksBlock &fileSystem : fileSystems) {
        if (fileSystem.mountPoints.isEmpty() && !disks.mount(fileSystem.path).ok)
            result = EIO;
    }
    return result;
}

QString SystemDiskOperations::nodePath(const QByteArray &diskName) const
{
    return _dev + QLatin1Char('/') + QString::fromUtf8(diskName);
}

// "8:32" becomes makedev(8, 32). Without readable numbers the answer is 0, a value BlankDisk takes
// as no expected device.
dev_t SystemDiskOperations::deviceNumber(const QByteArray &diskName) const
{
    const QList<QByteArray> numbers =
        sysfsDevNumbers(_sysfs + QStringLiteral("/class/block/") + QString::fromUtf8(diskName)).split(':');
    if (numbers.size() != 2)
        return 0;
    return makedev(numbers.at(0).toUInt(), numbers.at(1).toUInt());
}

// The kernel gives a "partition" attribute to partitions only, so sdc passes and sdc1 does not.
bool SystemDiskOperations::isWholeDisk(const QByteArray &diskName) const
{
    const QString folder = _sysfs + QStringLiteral("/class/block/") + QString::fromUtf8(diskName);
    return plainDiskName(diskName) && QFileInfo::exists(folder + QStringLiteral("/dev"))
           && !QFileInfo::exists(folder + QStringLiteral("/partition"));
}

SimulatedDiskOperations::SimulatedDiskOperations(QString folder) : _folder(std::move(folder)) {}

// A file that already has the size is left as it is, contents included, so attaching a disk again
// keeps its data.
bool SimulatedDiskOperations::createDisk(const QByteArray &diskName, qint64 size)
{
    if (!plainDiskName(diskName) || !QDir().mkpath(_folder))
        return false;
    QFile file(nodePath(diskName));
    if (file.exists() && file.size() == size)
        return true;
    // A disk attached again with another capacity takes that size (sparse either way).
    return file.open(QIODevice::ReadWrite) && file.resize(size);
}

void SimulatedDiskOperations::setBusy(const QByteArray &diskName, bool busy)
{
    std::lock_guard lock(_mutex);
    if (busy)
        _busy.insert(diskName);
    else
        _busy.remove(diskName);
}

// A busy disk refuses a plain unmount only; force succeeds and leaves the busy mark set.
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

// Partitions are not simulated, so an existing regular file counts as a whole disk.
bool SimulatedDiskOperations::isWholeDisk(const QByteArray &diskName) const
{
    return plainDiskName(diskName) && QFileInfo(nodePath(diskName)).isFile();
}

} // namespace hvdm
