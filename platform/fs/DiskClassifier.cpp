/*
 * Turns a block device into a description by following its sysfs links to a canonical device
 * folder and reading the attributes there. Both public lookups end in describeDeviceFolder, which
 * steps from a partition to its disk and then tries three cases in order: loop device, stacked
 * device, plain disk. A stacked device calls the method again for each device below it, while a
 * plain disk asks busOf for its bus and derives protocol and internal or external from the answer.
 * No state besides the root is kept, so each call reads the tree afresh.
 */
#include "platform/fs/DiskClassifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace platform::fs {

namespace {

// Stacks of device-mapper and md devices are shallow; the limit only guards against a loop
// in a broken tree.
constexpr int kMaxStackDepth = 8;

// Reads at most 4096 bytes and trims them, as sysfs ends values with a newline. A missing or
// unreadable attribute gives a null string, so callers can't tell it from an empty one.
QString readAttribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// The last component of a symbolic link's target ("../../bus/usb" gives "usb").
QString linkTargetName(const QString &link)
{
    const QByteArray path = QFile::encodeName(link);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    // readlink cuts off silently and adds no terminator, so a completely filled buffer counts as a
    // failure and the length n bounds the copy.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer))
        return QString();
    const QByteArray target(buffer, n);
    return QFile::decodeName(target.mid(target.lastIndexOf('/') + 1));
}

QString protocolForBus(const QString &bus)
{
    if (bus == u"usb")
        return QStringLiteral("USB");
    if (bus == u"firewire")
        return QStringLiteral("FireWire");
    if (bus == u"ata")
        return QStringLiteral("SATA");
    if (bus == u"nvme")
        return QStringLiteral("PCI-Express");
    if (bus == u"mmc")
        return QStringLiteral("Secure Digital");
    if (bus == u"virtio")
        return QStringLiteral("Virtio");
    if (bus == u"scsi")
        return QStringLiteral("SCSI");
    return QString();
}

// Accepts "ata1" or "ata12", but neither a bare "ata" nor "ata1.00".
bool isAtaPortName(const QString &name)
{
    if (!name.startsWith(u"ata") || name.size() == 3)
        return false;
    for (qsizetype i = 3; i < name.size(); ++i) {
        if (!name.at(i).isDigit())
            return false;
    }
    return true;
}

} // namespace

DiskClassifier::DiskClassifier(QString sysfsRoot) : _root(std::move(sysfsRoot))
{
    while (_root.size() > 1 && _root.endsWith(u'/'))
        _root.chop(1);
}

std::optional<DiskDescription> DiskClassifier::describe(unsigned major, unsigned minor) const
{
    const QString link = _root + QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor);
    return describeDeviceFolder(QFileInfo(link).canonicalFilePath(), 0);
}

std::optional<DiskDescription> DiskClassifier::describeByName(const QString &deviceName) const
{
    // The name becomes one path component; a slash or a dot entry would lead out of class/block.
    if (deviceName.isEmpty() || deviceName.contains(u'/') || deviceName == u"." || deviceName == u"..")
        return std::nullopt;
    const QString link = _root + QStringLiteral("/class/block/") + deviceName;
    return describeDeviceFolder(QFileInfo(link).canonicalFilePath(), 0);
}

// The nearest bus that tells how the disk is attached, walking from the disk's folder up the
// device tree. USB and FireWire win over whatever lies nearer the disk (a USB enclosure shows
// a SCSI device first).
QString DiskClassifier::busOf(const QString &deviceFolder) const
{
    // Canonical like the folders passed in, or the prefix test below would fail when the root
    // itself lies behind a link.
    const QString devicesRoot = QFileInfo(_root + QStringLiteral("/devices")).canonicalFilePath();
    QString nearest;
    bool ata = false;
    QString folder = deviceFolder;
    // The appended slash ends the walk at the devices folder itself and keeps a sibling with a
    // longer name from matching.
    while (!devicesRoot.isEmpty() && folder.startsWith(devicesRoot + u'/')) {
        const QString subsystem = linkTargetName(folder + QStringLiteral("/subsystem"));
        if (subsystem == u"usb")
            return QStringLiteral("usb");
        if (subsystem == u"firewire" || subsystem == u"ieee1394")
            return QStringLiteral("firewire");
        if (nearest.isEmpty() && (subsystem == u"nvme" || subsystem == u"mmc" || subsystem == u"virtio"))
            nearest = subsystem;
        if (isAtaPortName(folder.mid(folder.lastIndexOf(u'/') + 1)))
            ata = true;
        // Noted without stopping: for a USB stick, "scsi" is found at the SCSI device first, and
        // the walk goes on until a parent answers "usb".
        if (nearest.isEmpty() && subsystem == u"scsi")
            nearest = subsystem;
        folder.truncate(folder.lastIndexOf(u'/'));
    }
    // SATA disks appear as SCSI devices below an "ataN" folder, so the port name overrides "scsi"
    // but not a more specific bus such as "nvme".
    if (ata && (nearest.isEmpty() || nearest == u"scsi"))
        return QStringLiteral("ata");
    if (!nearest.isEmpty())
        return nearest;
    if (!devicesRoot.isEmpty() && deviceFolder.startsWith(devicesRoot + QStringLiteral("/virtual/")))
        return QStringLiteral("virtual");
    return QString();
}

std::optional<DiskDescription> DiskClassifier::describeDeviceFolder(const QString &folder, int depth) const
{
    // The canonical path of a missing link is empty, so unknown devices end here. Depths 0 to 8
    // are described.
    if (folder.isEmpty() || depth > kMaxStackDepth || !QFileInfo(folder).isDir())
        return std::nullopt;

    DiskDescription description;
    description.deviceName = folder.mid(folder.lastIndexOf(u'/') + 1);
    // A partition's folder lies inside its disk's folder and has a "partition" attribute.
    const QString disk = QFileInfo::exists(folder + QStringLiteral("/partition"))
        ? folder.left(folder.lastIndexOf(u'/'))
        : folder;
    description.wholeDiskName = disk.mid(disk.lastIndexOf(u'/') + 1);

    // The name test also catches a loop device without a "loop" folder; its backingFile is then
    // null. Partitions of a loop device get here too, since disk is already the parent. Unlike a
    // plain disk, an image is both internal and ejectable.
    if (QFileInfo(disk + QStringLiteral("/loop")).isDir() || description.wholeDiskName.startsWith(u"loop")) {
        description.bus = QStringLiteral("virtual");
        description.deviceModel = QStringLiteral("Disk Image");
        description.deviceProtocol = QStringLiteral("Virtual Interface");
        description.backingFile = readAttribute(disk + QStringLiteral("/loop/backing_file"));
        description.deviceInternal = true;
        description.mediaEjectable = true;
        description.mediaRemovable = true;
        return description;
    }

    // Stacked devices (device-mapper, md) take their nature from the devices below them.
    const QStringList slaves = QDir(disk + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    if (!slaves.isEmpty()) {
        // A disk image anywhere below makes the whole an image; else an external disk anywhere
        // below makes it external.
        const auto rank = [](const DiskDescription &d) {
            // Image 2, external 1, internal 0.
            return d.deviceModel == u"Disk Image" ? 2 : d.deviceInternal ? 0 : 1;
        };
        std::optional<DiskDescription> chosen;
        for (const QString &slave : slaves) {
            std::optional<DiskDescription> below = describeDeviceFolder(
                QFileInfo(disk + QStringLiteral("/slaves/") + slave).canonicalFilePath(), depth + 1);
            // Only a strictly higher rank replaces the choice, so on a tie the first slave by name
            // wins. With sda2 internal and sdb1 external, sdb1 is taken; a loop device after them
            // would replace it.
            if (below && (!chosen || rank(*below) > rank(*chosen)))
                chosen = std::move(below);
        }
        // Bus, model, vendor and backing file stay those of the chosen lower device; just the two
        // names are those of the stacked device. If no slave could be described, the device is
        // classified by its own folder below.
        if (chosen) {
            chosen->deviceName = description.deviceName;
            chosen->wholeDiskName = description.wholeDiskName;
            return chosen;
        }
    }

    // Looked up from the disk's folder, not the partition's, because "device" and "removable"
    // belong to the whole disk.
    description.bus = busOf(disk);
    description.deviceModel = readAttribute(disk + QStringLiteral("/device/model"));
    description.deviceVendor = readAttribute(disk + QStringLiteral("/device/vendor"));
    description.deviceProtocol = protocolForBus(description.bus);
    description.mediaRemovable = readAttribute(disk + QStringLiteral("/removable")) == u"1";
    const bool externalBus = description.bus == u"usb" || description.bus == u"firewire";
    // A removable medium makes a disk external on any bus: an "ata" drive with removable 1 is
    // external and ejectable, one with 0 is neither.
    description.deviceInternal = !externalBus && !description.mediaRemovable;
    description.mediaEjectable = !description.deviceInternal;
    return description;
}

} // namespace platform::fs
