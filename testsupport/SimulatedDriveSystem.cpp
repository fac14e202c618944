/*
 * Builds a pretend machine out of ordinary files: sysfs folders, label links and a mountinfo text
 * that is rewritten in full from _mounts at every change. Adding a disk creates its device folders
 * first, then its partitions, then mounts them. Mounting and unmounting update the files before
 * telling the fake watcher, so a listener that scans at once finds the new state. The constructor
 * installs the roots and the watcher for the whole process, and the destructor takes them out
 * again.
 */
#include "testsupport/SimulatedDriveSystem.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace testsupport {

namespace {
// The maker's USB vendor id (the build's placeholder, KESTROVE_DRIVE_VENDOR_ID).
const QString kMakerVendor = QStringLiteral("f0c0");
} // namespace

// _folder is declared before _sysfs and _sysfs before _roots, so each is ready when the next one
// is set up from it.
SimulatedDriveSystem::SimulatedDriveSystem(QString folder, QString rootLabel)
    : _folder(std::move(folder)), _sysfs(_folder + QStringLiteral("/sys")), _watcher(std::make_shared<FakeDiskWatcher>())
{
    _roots.sysfsRoot = _sysfs.root();
    _roots.mountInfoPath = _folder + QStringLiteral("/mountinfo");
    _roots.labelLinksFolder = _folder + QStringLiteral("/by-label");
    EXPECT_TRUE(QDir().mkpath(_roots.labelLinksFolder));
    EXPECT_TRUE(QDir().mkpath(_folder + QStringLiteral("/media")));

    // The machine's own disk, with "/" on its second partition, and a tmpfs no disk holds.
    const QString unit = scsiUnit(_sysfs.device(QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0"), {}) +
                                      QStringLiteral("/0:0:0:0"),
                                  QStringLiteral("Internal SSD"), 0);
    const QString sda = _sysfs.disk(unit, QStringLiteral("sda"), 8, 0);
    _sysfs.partition(sda, QStringLiteral("sda2"), 8, 2);
    _devices.insert(QStringLiteral("sda2"), {8, 2});
    _mounts.append(Mount{QStringLiteral("sda2"), 8, 2, QStringLiteral("/"), QStringLiteral("ext4")});
    if (!rootLabel.isEmpty())
        _sysfs.link(_roots.labelLinksFolder + QLatin1Char('/') + rootLabel, QStringLiteral("../../sda2"));
    _mounts.append(Mount{QStringLiteral("tmpfs"), 0, 40, _folder + QStringLiteral("/media/scratch"), QStringLiteral("tmpfs")});
    writeMountInfo();

    // Installed last, when the tree and the mountinfo file are complete; the destructor resets the
    // two in reverse order.
    _scopedRoots.emplace(_roots);
    _scopedWatcher.emplace(_watcher);
}

SimulatedDriveSystem::~SimulatedDriveSystem()
{
    _scopedWatcher.reset();
    _scopedRoots.reset();
}

QString SimulatedDriveSystem::scsiUnit(const QString &folderPath, const QString &model, int type)
{
    // Callers pass an absolute folder, while device() is given a path below devices/, so that
    // prefix is cut off: <root>/devices/pci0000:00/x becomes pci0000:00/x.
    const QString relative = folderPath.mid(QString(_sysfs.root() + QStringLiteral("/devices/")).size());
    const QString folder = _sysfs.device(relative, QStringLiteral("scsi"));
    // The value ends in blanks and a newline, so a reader has to trim it before comparing models.
    _sysfs.attribute(folder, QStringLiteral("model"), model + QStringLiteral("    \n"));
    _sysfs.attribute(folder, QStringLiteral("vendor"), QStringLiteral("HV      "));
    _sysfs.attribute(folder, QStringLiteral("type"), QString::number(type));
    return folder;
}

// Returns the SCSI target folder, not the USB device's own. Port 1 gives
// usb1/1-1/1-1:1.0/host6/target6:0:0. Adding 5 to the port keeps these hosts clear of hosts 0 and
// 1, which the internal drives use.
QString SimulatedDriveSystem::usbDevice(const QString &productId, const QString &vendorId)
{
    const int port = _nextPort++;
    const QString relative = QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-%1").arg(port);
    const QString usb = _sysfs.device(relative, QStringLiteral("usb"));
    _sysfs.attribute(usb, QStringLiteral("idVendor"), vendorId);
    // The ids are written in lower case, as sysfs shows them: "0B01" becomes "0b01".
    _sysfs.attribute(usb, QStringLiteral("idProduct"), productId.toLower());
    _sysfs.device(relative + QStringLiteral("/1-%1:1.0").arg(port), QStringLiteral("usb"));
    return _sysfs.device(relative + QStringLiteral("/1-%1:1.0/host%2/target%2:0:0").arg(port).arg(port + 5));
}

void SimulatedDriveSystem::addDrive(const Drive &drive)
{
    const QString target = usbDevice(drive.productId, kMakerVendor);
    // Takes the host number out of the last path component: "target6:0:0" loses its first six
    // characters, and the part before the first colon is "6".
    const QString host = target.section(QLatin1Char('/'), -1).mid(6).section(QLatin1Char(':'), 0, 0);
    // Drops the target, host and interface components, leaving the USB device folder (.../1-1).
    // removeDrive() deletes that folder with everything below it.
    _driveUsb.insert(drive.disk, target.section(QLatin1Char('/'), 0, -4));
    const QString diskUnit = scsiUnit(target + QStringLiteral("/%1:0:0:0").arg(host), drive.model, 0);
    const unsigned diskMinor = _nextMinor;
    // Each disk reserves 16 minors, for itself and up to 15 partitions. The first drive is 8:32
    // with s1 at 8:33 and s2 at 8:34, and its CD then gets 11:48.
    _nextMinor += 16;
    const QString disk = _sysfs.disk(diskUnit, drive.disk, 8, diskMinor);
    QStringList nodes;
    for (qsizetype i = 0; i < drive.volumes.size(); ++i) {
        const QString node = QStringLiteral("%1s%2").arg(drive.disk).arg(i + 1);
        const unsigned minor = diskMinor + unsigned(i) + 1;
        _sysfs.partition(disk, node, 8, minor);
        _devices.insert(node, {8, minor});
        nodes << node;
        const Volume &volume = drive.volumes.at(i);
        mount(node, 8, minor, volume.mountName.isEmpty() ? volume.label : volume.mountName, volume.label, QStringLiteral("ext4"),
              volume.readOnly);
    }
    if (!drive.cd.isEmpty()) {
        // Same target as the disk but unit 1 instead of 0, so disk and CD both lead back to one
        // USB device. SCSI type 5 is a CD/DVD device, type 0 a disk.
        const QString cdUnit = scsiUnit(target + QStringLiteral("/%1:0:0:1").arg(host), QStringLiteral("Virtual CD"), 5);
        const unsigned minor = _nextMinor++;
        _sysfs.disk(cdUnit, drive.cd, 11, minor);
        _devices.insert(drive.cd, {11, minor});
        nodes << drive.cd;
        // The node name is part of the mount point, e.g. "Kestrove-hvsimcd1", so the CDs of two
        // drives with the same label do not share a folder.
        if (drive.cdMounted)
            mount(drive.cd, 11, minor, drive.cdLabel + QStringLiteral("-") + drive.cd, drive.cdLabel, QStringLiteral("iso9660"),
                  drive.cdReadOnly);
    }
    _driveNodes.insert(drive.disk, nodes);
}

void SimulatedDriveSystem::removeDrive(const QString &disk)
{
    // take() forgets the drive as it reads the list, and unmount() ignores nodes that are not
    // mounted, such as a CD that was left out or a volume already unmounted.
    for (const QString &node : _driveNodes.take(disk))
        unmount(node);
    const QString usb = _driveUsb.take(disk);
    // An unknown disk gives an empty path, which QDir treats as the current directory; without
    // this check that directory would be deleted.
    if (!usb.isEmpty())
        QDir(usb).removeRecursively();
    // The links in class/block that led into the deleted folder now dangle. QDir::System is what
    // makes the listing include broken links, and exists() follows a link, so it is false for
    // them.
    for (const QString &name : QDir(_sysfs.root() + QStringLiteral("/class/block")).entryList(QDir::System | QDir::NoDotAndDotDot))
        if (!QFileInfo(_sysfs.root() + QStringLiteral("/class/block/") + name).exists())
            QFile::remove(_sysfs.root() + QStringLiteral("/class/block/") + name);
}

void SimulatedDriveSystem::mount(const QString &node, unsigned major, unsigned minor, const QString &mountName,
                                 const QString &label, const QString &fsType, bool readOnly)
{
    const QString mountPoint = _folder + QStringLiteral("/media/") + mountName;
    EXPECT_TRUE(QDir().mkpath(mountPoint)) << qPrintable(mountPoint);
    _mounts.append(Mount{node, major, minor, mountPoint, fsType, readOnly});
    // udev keeps one link per label: the later volume's.
    if (!label.isEmpty()) {
        const QString link = _roots.labelLinksFolder + QLatin1Char('/') + label;
        QFile::remove(link);
        _sysfs.link(link, QStringLiteral("../../") + node);
    }
    writeMountInfo();
    _watcher->appear(platform::fs::VolumeDescription{node, mountPoint, QByteArray()});
}

void SimulatedDriveSystem::unmount(const QString &node)
{
    const auto it = std::find_if(_mounts.begin(), _mounts.end(), [&node](const Mount &m) { return m.node == node; });
    if (it == _mounts.end())
        return;
    _mounts.erase(it);
    writeMountInfo();
    // Only links that lead to this node go. When two volumes share a label, the link belongs to
    // the later one: unmounting the earlier leaves it in place, and unmounting the later does not
    // hand it back.
    for (const QFileInfo &link : QDir(_roots.labelLinksFolder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (link.isSymLink() && QFileInfo(link.symLinkTarget()).fileName() == node)
            QFile::remove(link.absoluteFilePath());
    _watcher->disappear(node);
}

// The partition is the disk name plus "1", so "sdc" is mounted as "sdc1". The disk is not entered
// in _driveUsb or _driveNodes, so removeDrive() does not unmount it; unmount() takes the
// partition's name.
void SimulatedDriveSystem::addOtherUsbDisk(const QString &disk, const QString &mountName, const QString &productId)
{
    const QString target = usbDevice(productId, QStringLiteral("1d6b"));
    const QString host = target.section(QLatin1Char('/'), -1).mid(6).section(QLatin1Char(':'), 0, 0);
    const QString unit = scsiUnit(target + QStringLiteral("/%1:0:0:0").arg(host), QStringLiteral("Flash Disk"), 0);
    const unsigned diskMinor = _nextMinor;
    _nextMinor += 16;
    const QString folder = _sysfs.disk(unit, disk, 8, diskMinor);
    const QString node = disk + QStringLiteral("1");
    _sysfs.partition(folder, node, 8, diskMinor + 1);
    mount(node, 8, diskMinor + 1, mountName, QString(), QStringLiteral("vfat"));
}

// The disc itself is the mounted node, with no partition, and its unit hangs under the internal
// controller with no USB device above it.
void SimulatedDriveSystem::addOpticalDisc(const QString &disk, const QString &mountName)
{
    const QString target = _sysfs.device(QStringLiteral("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0"));
    const QString unit = scsiUnit(target + QStringLiteral("/1:0:0:0"), QStringLiteral("DVD-RW"), 5);
    const unsigned minor = _nextMinor++;
    _sysfs.disk(unit, disk, 11, minor);
    mount(disk, 11, minor, mountName, QString(), QStringLiteral("iso9660"));
}

QString SimulatedDriveSystem::mountPointOf(const QString &node) const
{
    for (const Mount &m : _mounts)
        if (m.node == node)
            return m.mountPoint;
    return {};
}

// Ids count up from 20. The first entry, "/", has parent 1 and the later ones parent 20, so the
// root reads "20 1 8:2 / / rw,relatime shared:20 - ext4 /dev/sda2 rw". Read-only shows in the
// mount's own options; the last field stays rw.
void SimulatedDriveSystem::writeMountInfo() const
{
    QByteArray text;
    int id = 20;
    for (const Mount &m : _mounts) {
        const QByteArray source = m.major == 0 ? m.node.toUtf8() : QByteArray("/dev/") + m.node.toUtf8();
        QByteArray point = m.mountPoint.toUtf8();
        // mountinfo separates fields by spaces, so "My Disk" is written as My\040Disk. The
        // backslash has to be replaced first, or the escapes added for the other characters would
        // be escaped again.
        point.replace("\\", "\\134").replace(" ", "\\040").replace("\t", "\\011").replace("\n", "\\012");
        text += QByteArray::number(id) + ' ' + QByteArray::number(id == 20 ? 1 : 20) + ' ' + QByteArray::number(m.major) + ':'
                + QByteArray::number(m.minor) + " / " + point + (m.readOnly ? " ro" : " rw") + ",relatime shared:" + QByteArray::number(id) + " - "
                + m.fsType.toUtf8() + ' ' + source + " rw\n";
        ++id;
    }
    QFile file(_roots.mountInfoPath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(_roots.mountInfoPath);
    file.write(text);
}

} // namespace testsupport
