/*
 * Finds the mount and the disk that hold a path. Each lookup first turns the path into a canonical
 * name and a device number, and the mount table is then searched with both. The disk lookup tries
 * the number in sysfs first and goes on to the source named by the mount when that gives no disk.
 */
#include "platform/fs/Volumes.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform::fs {

namespace {

struct ResolvedPath {
    QByteArray canonical;
    dev_t device = 0;
};

std::optional<ResolvedPath> resolve(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray bytes = QFile::encodeName(path);
    // With a null buffer realpath allocates the result itself, so it is released with free once
    // copied.
    char *real = ::realpath(bytes.constData(), nullptr);
    if (!real)
        return std::nullopt;
    ResolvedPath resolved;
    resolved.canonical = QByteArray(real);
    std::free(real);
    struct stat st;
    if (::stat(resolved.canonical.constData(), &st) != 0)
        return std::nullopt;
    resolved.device = st.st_dev;
    return resolved;
}

std::optional<MountEntry> mountFor(const ResolvedPath &resolved, const SystemRoots &roots)
{
    const std::shared_ptr<const MountTable> table = MountTable::cached(roots.mountInfoPath);
    if (!table)
        return std::nullopt;
    const MountEntry *entry = table->mountContaining(resolved.canonical, ::major(resolved.device), ::minor(resolved.device));
    if (!entry)
        return std::nullopt;
    // Handed back by value, so the caller need not keep the table alive.
    return *entry;
}

} // namespace

std::optional<MountEntry> Volumes::mountForPath(const QString &path, const SystemRoots &roots)
{
    const std::optional<ResolvedPath> resolved = resolve(path);
    if (!resolved)
        return std::nullopt;
    return mountFor(*resolved, roots);
}

std::optional<DiskDescription> Volumes::diskForPath(const QString &path, const SystemRoots &roots)
{
    const std::optional<ResolvedPath> resolved = resolve(path);
    if (!resolved)
        return std::nullopt;
    const DiskClassifier classifier(roots.sysfsRoot);
    // Device major 0 is the kernel's anonymous devices: no block device of its own.
    if (::major(resolved->device) != 0) {
        // No answer here is not final: the lookup goes on through the mount's source.
        if (std::optional<DiskDescription> disk = classifier.describe(::major(resolved->device), ::minor(resolved->device)))
            return disk;
    }
    const std::optional<MountEntry> mount = mountFor(*resolved, roots);
    if (!mount || !mount->source.startsWith("/dev/"))
        return std::nullopt;
    // "/dev/mapper/name" and "/dev/disk/by-*/..." are links to the kernel's device name.
    const QString source = QFile::decodeName(mount->source);
    QFileInfo info(source);
    // A source that does not exist under its name is used as it stands. The lookup takes the last
    // part alone, so a link to /dev/dm-0 gives "dm-0".
    const QString device = info.exists() ? info.canonicalFilePath() : source;
    return classifier.describeByName(device.mid(device.lastIndexOf(u'/') + 1));
}

} // namespace platform::fs
