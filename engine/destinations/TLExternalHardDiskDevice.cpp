#include "engine/destinations/TLExternalHardDiskDevice.h"

#include "engine/destinations/TLDevicesFactory.h"
#include "engine/model/TLBundleSettings.h"
#include "engine/model/TLPropertyListValues.h"

QString TLExternalHardDiskDevice::classId()
{
    return QString(kTLExternalHardDiskDeviceClassId);
}

quint32 TLExternalHardDiskDevice::version()
{
    return TLDeviceClass::versionNumber(TLBundleSettings::infoDictionary());
}

QString TLExternalHardDiskDevice::versionString()
{
    return TLPropertyListValues::stringValue(TLBundleSettings::infoDictionary().value(QStringLiteral("CFBundleShortVersionString")));
}
