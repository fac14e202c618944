/*
 * Supplies the identity, version and panel location of the external-drive device, reading the
 * version from the library's own bundle information.
 */
#include "engine/destinations/TLExternalHardDiskDevice.h"

#include "engine/destinations/TLDevicesFactory.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/support/TLBundleSettings.h"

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

QString TLExternalHardDiskDevice::UIPluginPath() const
{
    const QString resources = TLBundleSettings::resourcePath();
    // Without this test an empty resources path would turn into "/TetheredDiskPanel.bundle" at the
    // root of the file system.
    return resources.isEmpty() ? QString() : resources + QStringLiteral("/TetheredDiskPanel.bundle");
}
