/*
 * Finds the USB device behind a sysfs folder or a block device's name and lists the SCSI units it
 * carries. fromBlockDevice climbs from the block device's folder to the USB device around it and
 * hands that to fromUsbFolder, which reads the identifying files and has unitsBelow collect the
 * units. Nothing is cached, so each call shows sysfs as it is then.
 */
#include "platform/fs/UsbScsiUnits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace platform::fs {

namespace {

QString readSysfsText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// Answers 0 for a file that is missing, not hexadecimal or above 0xFFFF, so callers cannot tell
// these from a stored 0.
std::uint16_t readHex16(const QString &path)
{
    bool ok = false;
    const uint value = readSysfsText(path).toUInt(&ok, 16);
    return ok && value <= 0xFFFF ? std::uint16_t(value) : 0;
}

// An interface's folder ("1-2:1.0") lacks these two files, which tells it from the folder of its
// device ("1-2").
bool isUsbDeviceFolder(const QString &folder)
{
    return QFileInfo::exists(folder + QStringLiteral("/idVendor")) && QFileInfo::exists(folder + QStringLiteral("/idProduct"));
}

QString firstEntry(const QString &folder)
{
    const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return entries.isEmpty() ? QString() : entries.first();
}

// "6:0:0:1" sorted by its numbers, not as text.
bool unitBefore(const ScsiUnit &a, const ScsiUnit &b)
{
    const auto numbers = [](const QString &folder) {
        QList<int> parts;
        for (const QString &part : QFileInfo(folder).fileName().split(QLatin1Char(':')))
            parts.append(part.toInt());
        return parts;
    };
    // Lists compare element by element, so 6:0:0:10 comes after 6:0:0:2; as text it would come
    // before.
    return numbers(a.folder) < numbers(b.folder);
}

} // namespace

// Packs the bus into the top byte and each port of the path into four bits below it, from the
// highest down: "3-1.4" gives 0x03140000. Answers 0 when the name is no port path, as for a root
// hub ("usb1"), or when the bus does not fit in 1 to 255.
std::uint32_t UsbStorageDevice::locationId() const
{
    static const QRegularExpression kPortPath(QStringLiteral("^(\\d+)-(\\d+(?:\\.\\d+)*)$"));
    const QRegularExpressionMatch match = kPortPath.match(portPath);
    if (!match.hasMatch())
        return 0;
    const uint bus = match.captured(1).toUInt();
    if (bus == 0 || bus > 0xFF)
        return 0;
    std::uint32_t id = bus << 24;
    int shift = 20;
    for (const QString &port : match.captured(2).split(QLatin1Char('.'))) {
        // Six ports fit, at shifts 20 down to 0; deeper ones are dropped, so devices that differ
        // only there share an id.
        if (shift < 0)
            break;
        // A port above 15 counts as 15, which keeps it from spilling into the bits of the port
        // before it.
        id |= (std::min(port.toUInt(), 15u) & 0xF) << shift;
        shift -= 4;
    }
    return id;
}

UsbScsiUnits::UsbScsiUnits(QString sysfsRoot)
    : _root(std::move(sysfsRoot))
{
}

std::optional<UsbStorageDevice> UsbScsiUnits::fromUsbFolder(const QString &folder) const
{
    QString device = QFileInfo(folder).canonicalFilePath();
    if (device.isEmpty())
        return std::nullopt;
    // The folder may also be one directly inside the device's, such as an interface's; only one
    // level is climbed.
    if (!isUsbDeviceFolder(device))
        device = QFileInfo(device).path();
    if (!isUsbDeviceFolder(device))
        return std::nullopt;
    UsbStorageDevice usb;
    usb.folder = device;
    usb.portPath = QFileInfo(device).fileName();
    usb.vendorId = readHex16(device + QStringLiteral("/idVendor"));
    usb.productId = readHex16(device + QStringLiteral("/idProduct"));
    usb.bcdDevice = readHex16(device + QStringLiteral("/bcdDevice"));
    usb.serial = readSysfsText(device + QStringLiteral("/serial"));
    usb.product = readSysfsText(device + QStringLiteral("/product"));
    usb.units = unitsBelow(device);
    return usb;
}

std::optional<UsbStorageDevice> UsbScsiUnits::fromBlockDevice(const QString &name) const
{
    // The name is used as a single path component; a "/" or ".." in it would lead out of
    // class/block.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    QString folder = QFileInfo(_root + QStringLiteral("/class/block/") + name).canonicalFilePath();
    // A partition's folder is inside its disk's; climb until a USB device's folder.
    const QString devices = QFileInfo(_root + QStringLiteral("/devices")).canonicalFilePath();
    // The climb ends at the sysfs devices folder, as it does for a disk that is not on USB. The
    // innermost USB device is met first, so a disk behind a hub gives its own device and not the
    // hub.
    while (!folder.isEmpty() && folder.startsWith(devices + QLatin1Char('/'))) {
        if (isUsbDeviceFolder(folder))
            return fromUsbFolder(folder);
        folder = QFileInfo(folder).path();
    }
    return std::nullopt;
}

QList<ScsiUnit> UsbScsiUnits::unitsBelow(const QString &usbDeviceFolder) const
{
    static const QRegularExpression kUnitName(QStringLiteral("^\\d+:\\d+:\\d+:\\d+$"));
    QList<ScsiUnit> units;
    // host*/target*/H:C:T:L below each of the device's interfaces.
    QDirIterator it(usbDeviceFolder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(usbDeviceFolder.size() + 1);
        // "1-2:1.0/host6/target6:0:0/6:0:0:0" has exactly three slashes. The depth matters as well
        // as the name, because folders further down, such as "scsi_device/6:0:0:0" inside a unit,
        // are named alike.
        if (relative.count(QLatin1Char('/')) != 3 || !kUnitName.match(QFileInfo(path).fileName()).hasMatch())
            continue;
        ScsiUnit unit;
        unit.folder = path;
        unit.vendor = readSysfsText(path + QStringLiteral("/vendor"));
        unit.model = readSysfsText(path + QStringLiteral("/model"));
        unit.blockName = firstEntry(path + QStringLiteral("/block"));
        unit.genericName = firstEntry(path + QStringLiteral("/scsi_generic"));
        units.append(unit);
    }
    // The iterator promises no order, so sorting keeps the units in a stable one.
    std::sort(units.begin(), units.end(), unitBefore);
    return units;
}

} // namespace platform::fs
