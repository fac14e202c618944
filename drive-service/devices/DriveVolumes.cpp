/*
 * Finds the mounted volumes with their sizes and decides which disk a block device sits on.
 * mountedDriveVolumes takes device numbers from the mount table, turns them into kernel names
 * through sysfs and asks statvfs for the space. belongsToDisk takes such a name and follows sysfs
 * down through partitions and stacked devices until it meets the disk.
 */
#include "drive-service/devices/DriveVolumes.h"

#include "platform/fs/MountTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/statvfs.h>

namespace hvdm {

namespace {

// Bounds the recursion through stacked devices.
constexpr int kDeepestStack = 8;

// Names become part of a sysfs path, so one with a slash or a leading dot, such as "..", is
// refused.
bool plainName(const QByteArray &name)
{
    return !name.isEmpty() && !name.contains('/') && !name.startsWith('.');
}

bool belongsWithin(const QByteArray &deviceName, const QByteArray &diskName, const QString &sysfsRoot, int depth)
{
    if (deviceName == diskName)
        return true;
    if (depth > kDeepestStack || !plainName(deviceName))
        return false;
    const QString folder = QFileInfo(sysfsRoot + QStringLiteral("/class/block/") + QString::fromUtf8(deviceName)).canonicalFilePath();
    if (folder.isEmpty())
        return false;
    // A partition's folder sits inside its disk's.
    if (QFileInfo::exists(folder + QStringLiteral("/partition")) && QFileInfo(QFileInfo(folder).path()).fileName().toUtf8() == diskName)
        return true;
    // For dm-0 on sdb1, slaves lists sdb1, whose folder lies in that of sdb, so the next call
    // finds the disk.
    const QStringList below = QDir(folder + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : below)
        if (belongsWithin(name.toUtf8(), diskName, sysfsRoot, depth + 1))
            return true;
    return false;
}

} // namespace

bool belongsToDisk(const QByteArray &deviceName, const QByteArray &diskName, const QString &sysfsRoot)
{
    // Without the check on the disk name, two empty names would match as equal.
    return plainName(diskName) && belongsWithin(deviceName, diskName, sysfsRoot, 0);
}

QList<DriveVolume> mountedDriveVolumes(const QString &mountInfoPath, const QString &sysfsRoot)
{
    QList<DriveVolume> volumes;
    const auto table = platform::fs::MountTable::cached(mountInfoPath);
    if (!table)
        return volumes;
    QSet<QByteArray> seen;
    for (const platform::fs::MountEntry &entry : table->entries()) {
        if (entry.major == 0)
            continue; // no block device: tmpfs, proc, network file systems
        const QString link = sysfsRoot + QStringLiteral("/dev/block/%1:%2").arg(entry.major).arg(entry.minor);
        const QByteArray name = QFileInfo(QFileInfo(link).canonicalFilePath()).fileName().toUtf8();
        if (name.isEmpty() || seen.contains(name))
            continue;
        struct statvfs space {};
        if (::statvfs(entry.mountPoint.constData(), &space) != 0)
            continue;
        // Marked only after statvfs succeeded, so another mount point of the same device can still
        // supply the sizes.
        seen.insert(name);
        DriveVolume volume;
        volume.deviceName = name;
        volume.totalBytes = std::uint64_t(space.f_blocks) * space.f_frsize;
        // f_bavail leaves out blocks reserved for privileged users, so they count as used.
        volume.freeBytes = std::uint64_t(space.f_bavail) * space.f_frsize;
        volumes.append(volume);
    }
    return volumes;
}

} // namespace hvdm
