/*
 * Decides from sysfs attributes whether a USB interface belongs to a supported drive, and from the
 * model text whether a SCSI unit is such a drive's disk.
 */
#include "drive-service/discovery/UsbDriveMatch.h"

#include "drive-service/devices/DriveProductTable.h"

#include <QFile>

namespace hvdm {

namespace {

QByteArray matchAttribute(const QString &folder, const char *name)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64).trimmed();
}

// Reads without a "0x" prefix, so "0b01" gives 0x0B01. A missing attribute gives false.
bool hexAttribute(const QString &folder, const char *name, unsigned &value)
{
    bool ok = false;
    value = matchAttribute(folder, name).toUInt(&ok, 16);
    return ok;
}

} // namespace

bool isMatchedDriveInterface(const QString &interfaceFolder)
{
    // Accepting interface 0 alone keeps a device with several interfaces from being added more
    // than once.
    unsigned interfaceNumber = 0;
    if (!hexAttribute(interfaceFolder, "bInterfaceNumber", interfaceNumber) || interfaceNumber != 0)
        return false;
    const QString device = interfaceFolder + QStringLiteral("/..");
    bool ok = false;
    if (matchAttribute(device, "bConfigurationValue").toUInt(&ok) != 1 || !ok)
        return false;
    unsigned vendor = 0;
    unsigned product = 0;
    if (!hexAttribute(device, "idVendor", vendor) || !hexAttribute(device, "idProduct", product))
        return false;
    // The range is checked before the cast, which would otherwise cut 0x10B01 down to 0x0B01.
    return vendor == DriveProductTable::vendorId() && product <= 0xFFFF
           && DriveProductTable::arrivalProductIds().contains(static_cast<std::uint16_t>(product));
}

bool isDriveDiskModel(const QString &model)
{
    // The excluded name shares the prefix and is compared whole, so the model must come without
    // padding.
    return (model.startsWith(QLatin1String("Roamcase")) || model.startsWith(QLatin1String("Deskvault")))
           && model != QLatin1String("Deskvault Device");
}

} // namespace hvdm
