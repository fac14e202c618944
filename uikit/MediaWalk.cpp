/*
 * Works out from sysfs which disk and bus lie behind a volume's block device and writes the
 * findings into the caller's map. The first function resolves the device to its real folder, steps
 * from a partition to its disk, then looks for a USB product number and after that a FireWire
 * model. The second takes the disk name left under "bsdname" and files it by the model of the
 * matching SCSI unit. Both only insert, so a map reused for another device keeps old entries that
 * are not overwritten.
 */
#include "uikit/MediaWalk.h"

#include "platform/fs/SystemRoots.h"
#include "platform/fs/UsbScsiUnits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace hvui {

namespace {
// A file that cannot be opened reads the same as an empty one. Trimming drops the newline that
// ends sysfs values, so they compare equal to plain text such as "5".
QString readMediaAttribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// The name becomes the last part of a sysfs path, where ".." or "a/b" would lead to something
// other than a device's entry.
bool plainDeviceName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

// "DEVTYPE=disk" of a block device's uevent file.
QString mediaDeviceType(const QString &folder)
{
    const QStringList lines = readMediaAttribute(folder + QStringLiteral("/uevent")).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("DEVTYPE=")))
            return line.mid(8);
    }
    // A missing line or an unreadable uevent file counts as a disk.
    return QStringLiteral("disk");
}

// The model of the FireWire unit above `folder`, when there is one.
std::optional<uint> fireWireModel(QString folder, const QString &devicesRoot)
{
    // Climbs one parent at a time and ends at the devices folder itself, which lacks the added
    // slash. Both paths must be canonical for this prefix test to hold.
    while (folder.startsWith(devicesRoot + QLatin1Char('/'))) {
        const QString subsystem = QFileInfo(QFileInfo(folder + QStringLiteral("/subsystem")).symLinkTarget()).fileName();
        if (subsystem == QStringLiteral("firewire") && QFileInfo::exists(folder + QStringLiteral("/model"))) {
            bool ok = false;
            // Base 16 also accepts a "0x" prefix. A value that does not parse lets the climb go
            // on.
            const uint model = readMediaAttribute(folder + QStringLiteral("/model")).toUInt(&ok, 16);
            if (ok)
                return model;
        }
        folder = QFileInfo(folder).path();
    }
    return std::nullopt;
}
} // namespace

void FindWholeMedia(const QString &blockDevice, QVariantMap &record)
{
    const platform::fs::SystemRoots roots = platform::fs::SystemRoots::current();
    const QString devicesRoot = QFileInfo(roots.sysfsRoot + QStringLiteral("/devices")).canonicalFilePath();
    const QString folder = plainDeviceName(blockDevice)
                               ? QFileInfo(roots.sysfsRoot + QStringLiteral("/class/block/") + blockDevice).canonicalFilePath()
                               : QString();
    // canonicalFilePath() is empty for a path that does not exist, so unknown and rejected names
    // share this branch.
    if (folder.isEmpty() || devicesRoot.isEmpty()) {
        record.insert(QStringLiteral("error FindWholeMedia IORegistryEntryCreateIterator"),
                      QStringLiteral("No block device \"%1\" in sysfs").arg(blockDevice));
        return;
    }
    // A partition's folder lies inside its disk's.
    const QString whole = QFileInfo::exists(folder + QStringLiteral("/partition")) ? QFileInfo(folder).path() : folder;
    const QString wholeName = QFileInfo(whole).fileName();
    // SCSI peripheral type 5 is a CD/DVD device.
    if (readMediaAttribute(whole + QStringLiteral("/device/type")) == QStringLiteral("5"))
        record.insert(QStringLiteral("IsWholeMedia IOObjectConformsTo"), QStringLiteral("CD"));
    else
        record.insert(QStringLiteral("IsWholeMedia IOObjectGetClass"), mediaDeviceType(whole));
    // Written before the bus lookups, so FindCDBSDName() finds it even for a disk on neither bus.
    record.insert(QStringLiteral("bsdname"), wholeName);

    const platform::fs::UsbScsiUnits units(roots.sysfsRoot);
    if (const auto usb = units.fromBlockDevice(wholeName)) {
        // At least four upper-case digits: 0x5a becomes "005A".
        record.insert(QStringLiteral("productid"), QString::asprintf("%04X", unsigned(usb->productId)));
        return;
    }
    if (const auto model = fireWireModel(whole, devicesRoot)) {
        record.insert(QStringLiteral("productid"), QString::asprintf("%04X", *model));
        return;
    }
    record.insert(QStringLiteral("error FindWholeMedia Not USB 1"), QStringLiteral("Not a USB device"));
}

void FindCDBSDName(const QString &blockDevice, QVariantMap &record)
{
    const platform::fs::SystemRoots roots = platform::fs::SystemRoots::current();
    const platform::fs::UsbScsiUnits units(roots.sysfsRoot);
    const auto usb = plainDeviceName(blockDevice) ? units.fromBlockDevice(blockDevice) : std::nullopt;
    if (!usb) {
        record.insert(QStringLiteral("error FindWholeMedia Not USB 2"), QStringLiteral("Not a USB device"));
        return;
    }
    const QString bsdName = record.value(QStringLiteral("bsdname")).toString();
    // Without a disk name from FindWholeMedia() there is nothing to match, and no error is
    // recorded.
    if (bsdName.isEmpty())
        return;
    for (const platform::fs::ScsiUnit &unit : usb->units) {
        if (unit.blockName != bsdName)
            continue;
        // With "bsdname" "sr0", a unit sr0 whose model starts with "Virtual CD" adds "cdbsdname"
        // "sr0"; a model with none of these prefixes adds nothing.
        if (unit.model.startsWith(QStringLiteral("Roamcase")) || unit.model.startsWith(QStringLiteral("Deskvault")))
            record.insert(QStringLiteral("massstoragebsdname"), bsdName);
        else if (unit.model.startsWith(QStringLiteral("Virtual CD")))
            record.insert(QStringLiteral("cdbsdname"), bsdName);
    }
}

} // namespace hvui
