/*
 * Builds the status plist from the listed drives and replaces it on disk when the result differs
 * from the one last written. rebuild asks deviceEntry for one dictionary per drive, with its mutex
 * not yet taken while drives are read, then holds it for the comparison, the write and the cache
 * update. A drive that is not ready ends the pass with the old file left in place; an empty list
 * deletes it.
 */
#include "drive-service/devices/HVStatusFile.h"

#include "drive-service/devices/HVDevice.h"
#include "platform/core/Logger.h"
#include "platform/fs/AtomicWrite.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvdm {

namespace {

constexpr std::size_t kMostDevicesInFile = 100;

QString knownName(const QByteArray &name)
{
    return name.isEmpty() || name == "Unknown" ? QStringLiteral("unknown") : QString::fromUtf8(name);
}

// 8-bit numbers of the file are signed: 255 is -1.
int signedByte(std::uint8_t value) { return int(std::int8_t(value)); }

} // namespace

HVStatusFile::HVStatusFile(QString path)
    : _path(std::move(path))
{
}

QVariantMap HVStatusFile::deviceEntry(HVDevice &device)
{
    const DriveProduct product = device.product();
    DeviceInfoBlock block;
    device.GetDeviceDetails(block);
    QVariantMap entry;
    QString name = QString::fromUtf8(product.statusName);
    if (product.driveCount == 2) {
        // The low four bits of the first RAID byte are the status, the top two the type: 0x40
        // gives status 0 and "RAID 1 ", 0x42 gives status 2 and a plain "RAID " without type.
        const int raid = block.raidStatus[0] & 0x0F;
        entry.insert(QStringLiteral("RAID Status"), raid);
        name += QStringLiteral("RAID ");
        if (raid == 0 && (block.raidStatus[0] >> 6) <= 1)
            name += (block.raidStatus[0] >> 6) == 0 ? QStringLiteral("0 ") : QStringLiteral("1 ");
    }
    entry.insert(QStringLiteral("Device"), name);
    if (!product.row.isEmpty()) {
        const std::uint8_t condition = device.temperatureCondition();
        entry.insert(QStringLiteral("Temperature Condition"), signedByte(condition == 1 ? 0 : condition));
    }
    entry.insert(QStringLiteral("Used Space:"), device.percentUsed());
    std::uint8_t status[32] = {};
    status[3] = 255;
    // A state that cannot be read is written as -1; 255 is put back after a failed call in case
    // the buffer was changed before the error.
    if (device.EncryptGetStatus(status) != 0)
        status[3] = 255;
    entry.insert(QStringLiteral("Encryption Status:"), signedByte(status[3]));
    entry.insert(QStringLiteral("Serial Number:"), QString::fromUtf8(block.serialNumber));
    entry.insert(QStringLiteral("Device BSD Name:"), knownName(block.diskName));
    entry.insert(QStringLiteral("Device CD BSD Name:"), knownName(block.cdName));
    return entry;
}

int HVStatusFile::rebuild(const std::vector<std::shared_ptr<HVDevice>> &devices)
{
    if (devices.empty()) {
        // remove takes _mutex itself, so it has to be called before the lock below is held.
        remove();
        return 1;
    }
    QVariantMap root;
    for (std::size_t i = 0; i < devices.size() && i < kMostDevicesInFile; ++i) {
        if (devices[i]->interfaceState() != 2)
            return 1;
        root.insert(QString::number(i), deviceEntry(*devices[i]));
    }
    std::lock_guard lock(_mutex);
    if (_cache && *_cache == root)
        return 0;
    QString error;
    const QByteArray bytes = platform::plist::write(root, platform::plist::Format::Xml, &error);
    const QFileInfo info(_path);
    QDir().mkpath(info.absolutePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // An empty serialisation or a folder that cannot be opened counts as EIO, so both take the
    // same retry path as a failed write. The fchmod gives 0644 whatever the process umask is.
    const int result = bytes.isEmpty() || dirFd < 0
        ? EIO
        : platform::fs::writeAtomically(dirFd, QFile::encodeName(info.fileName()), bytes, 0644,
                                        platform::fs::AtomicPlacement::Replace, [](int fd) { return ::fchmod(fd, 0644) == 0 ? 0 : errno; });
    if (dirFd >= 0)
        ::close(dirFd);
    if (result != 0) {
        KLOG_WARN(QStringLiteral("Status file %1 not written (error %2); tried again at the next pass").arg(_path).arg(result));
        return 1;
    }
    _cache = root;
    return 0;
}

void HVStatusFile::remove()
{
    std::lock_guard lock(_mutex);
    QFile::remove(_path);
    _cache.reset();
}

} // namespace hvdm
