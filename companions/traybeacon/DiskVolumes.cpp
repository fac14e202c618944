/*
 * Ties mounted file systems to a disk by walking sysfs. Both mount queries read the mount table
 * afresh and pass an entry's device number to belongsTo, which resolves the number's sysfs link
 * and hands the real folder to a recursive search through partitions and slaves. A name that is no
 * kernel name ends a query before anything is read.
 */
#include "companions/traybeacon/DiskVolumes.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace traybeacon {

namespace {

// The device's own folder is depth 0, so eight levels of slaves below it are still searched and a
// ninth is not. This bounds the recursion.
constexpr int kMaxStackDepth = 8;

QString lastComponent(const QString &folder) { return folder.mid(folder.lastIndexOf(u'/') + 1); }

// Compares whole options, so "ro" is not found in "errors=remount-ro".
bool hasOption(const QByteArray &options, const QByteArray &option)
{
    return options.split(',').contains(option);
}

} // namespace

DiskVolumes::DiskVolumes(platform::fs::SystemRoots roots) : _roots(std::move(roots)) {}

bool DiskVolumes::isKernelName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u".." && !name.contains(QChar(0));
}

bool DiskVolumes::folderBelongsTo(const QString &folder, const QString &disk, int depth) const
{
    // canonicalFilePath() gives an empty string for a missing target, so an unknown device number
    // ends here.
    if (folder.isEmpty() || depth > kMaxStackDepth || !QFileInfo(folder).isDir())
        return false;
    if (lastComponent(folder) == disk)
        return true;
    // A partition's folder lies inside its disk's folder and has a "partition" attribute.
    if (QFileInfo::exists(folder + QStringLiteral("/partition")) && lastComponent(folder.left(folder.lastIndexOf(u'/'))) == disk)
        return true;
    // For a dm-0 on sda2, slaves/sda2 resolves to a folder inside sda's, and the partition test
    // above then matches "sda".
    const QDir slaves(folder + QStringLiteral("/slaves"));
    for (const QString &slave : slaves.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        if (folderBelongsTo(QFileInfo(slaves.filePath(slave)).canonicalFilePath(), disk, depth + 1))
            return true;
    }
    return false;
}

bool DiskVolumes::belongsTo(unsigned major, unsigned minor, const QString &disk) const
{
    // Major 0 marks mounts without a block device of their own, such as tmpfs or proc.
    if (!isKernelName(disk) || major == 0)
        return false;
    const QString link = _roots.sysfsRoot + QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor);
    return folderBelongsTo(QFileInfo(link).canonicalFilePath(), disk, 0);
}

std::vector<platform::fs::MountEntry> DiskVolumes::mountsOf(const QString &disk) const
{
    std::vector<platform::fs::MountEntry> mounts;
    if (!isKernelName(disk))
        return mounts;
    const std::optional<platform::fs::MountTable> table = platform::fs::MountTable::read(_roots.mountInfoPath);
    if (!table)
        return mounts;
    for (const platform::fs::MountEntry &entry : table->entries()) {
        if (belongsTo(entry.major, entry.minor, disk))
            mounts.push_back(entry);
    }
    // Deepest first, so that a file system mounted inside another goes before it.
    std::stable_sort(mounts.begin(), mounts.end(), [](const platform::fs::MountEntry &a, const platform::fs::MountEntry &b) {
        // "/media/Data/Inner" has three slashes and goes before "/media/Data" with two; equal
        // counts keep the table's order.
        return a.mountPoint.count('/') > b.mountPoint.count('/');
    });
    return mounts;
}

std::optional<platform::fs::MountEntry> DiskVolumes::cdFileSystem(const QString &cd) const
{
    if (!isKernelName(cd))
        return std::nullopt;
    const std::optional<platform::fs::MountTable> table = platform::fs::MountTable::read(_roots.mountInfoPath);
    if (!table)
        return std::nullopt;
    for (const platform::fs::MountEntry &entry : table->entries()) {
        // The cheap text tests come first, so sysfs is searched only for read-only CD file
        // systems.
        if ((entry.fsType == "iso9660" || entry.fsType == "udf") && hasOption(entry.mountOptions, "ro") &&
            belongsTo(entry.major, entry.minor, cd))
            return entry;
    }
    return std::nullopt;
}

} // namespace traybeacon
