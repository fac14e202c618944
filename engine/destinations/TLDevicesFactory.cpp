/*
 * Turns the "classId" of a device dictionary into a device object, using a flat list of class
 * descriptors built once in the constructor. Built-in descriptors are put in first and usable
 * plug-in classes are appended, so list order decides which class wins when two share an
 * identifier. The look-ups all end in find(); the callers differ in what they log and in whether
 * keychain credentials are merged before the device is made. The list holds plain pointers, which
 * for plug-ins depend on the plug-in manager kept in the same factory.
 */
#include "engine/destinations/TLDevicesFactory.h"

#include "engine/destinations/TLExternalHardDiskDevice.h"
#include "engine/destinations/TLPluginManager.h"
#include "platform/core/TLFormat.h"
#include "platform/core/TLPropertyListDescription.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Logger.h"

#include <QMetaType>

namespace {

// The engine's own device classes, listed before those of the plug-ins.
const std::vector<const TLDeviceClass *> &builtInClasses()
{
    // Static storage keeps the descriptor's address valid for the whole process, so several
    // factories can hold the same pointer without owning it.
    static const TLDeviceClassOf<TLExternalHardDiskDevice> externalHardDisk{QStringLiteral("TLExternalHardDiskDevice")};
    static const std::vector<const TLDeviceClass *> classes{&externalHardDisk};
    return classes;
}

// A dictionary's text for a log line, with its credentials and account names masked.
QString logText(const QVariantMap &dictionary)
{
    return TLPropertyListDescription::text(TLDeviceDictionary::masked(dictionary));
}

} // namespace

// Packs the version into one comparable number: 12 bits of major, 4 of minor, 16 of build. "3.2"
// with build "1500" gives (3 << 20) + (2 << 16) + 1500 = 3278300. A part that is missing or not a
// plain number counts as 0.
quint32 TLDeviceClass::versionNumber(const QVariantMap &infoDictionary)
{
    const QStringList parts =
        TLPropertyListValues::stringValue(infoDictionary.value(QStringLiteral("CFBundleShortVersionString"))).split(u'.');
    const quint32 major = parts.size() > 0 ? parts[0].toUInt() : 0;
    const quint32 minor = parts.size() > 1 ? parts[1].toUInt() : 0;
    const quint32 build = TLPropertyListValues::stringValue(infoDictionary.value(QStringLiteral("CFBundleVersion"))).toUInt();
    return ((major & 0xFFFu) << 20) + ((minor & 0xFu) << 16) + (build & 0xFFFFu);
}

TLDevicesFactory &TLDevicesFactory::sharedInstance()
{
    static TLDevicesFactory *factory = new TLDevicesFactory(NSCommonTolvaneLocations::tolvanePennantPluginsFolder());
    return *factory;
}

TLDevicesFactory::TLDevicesFactory(const QString &pluginsFolder)
    : _plugins(TLPluginManager::pluginManagerWithPluginsPath(pluginsFolder, QStringLiteral("bundle"))),
      _classes(builtInClasses())
{
    for (const QString &identifier : _plugins->allKnownPluginNames()) {
        QString reason;
        // A plug-in that yields no class is logged and passed over, so one broken bundle does not
        // keep the rest from being listed.
        const TLDeviceClass *deviceClass = _plugins->principalDeviceClass(identifier, &reason);
        if (!deviceClass) {
            KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to get the pincipal class for plugin %@"), identifier));
            KLOG_ERROR(reason);
            continue;
        }
        // find() refuses an empty identifier, so a class listed without one could never be chosen
        // and would add a blank to knownDeviceClassIds().
        if (deviceClass->classId().isEmpty()) {
            KLOG_ERROR(TLFormat::format(QStringLiteral("Class named %@ doesn't respond to the secret ;) selector"),
                                        deviceClass->className()));
            continue;
        }
        _classes.push_back(deviceClass);
    }
}

// Defined here because the header only forward-declares TLPluginManager, and the unique_ptr needs
// the complete type to delete it.
TLDevicesFactory::~TLDevicesFactory() = default;

const TLDeviceClass *TLDevicesFactory::find(const QString &classId) const
{
    if (classId.isEmpty())
        return nullptr;
    for (const TLDeviceClass *deviceClass : _classes) {
        if (deviceClass->classId() == classId)
            return deviceClass;
    }
    return nullptr;
}

const TLDeviceClass *TLDevicesFactory::classForDictionary(const QVariantMap &dictionary) const
{
    const QVariant classId = dictionary.value(TLDeviceClassId);
    // An absent key gives an invalid QVariant, so this one test rejects both a missing identifier
    // and one of another type; a number is not converted to text.
    if (classId.typeId() != QMetaType::QString) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Dictionary doesn't contains classId key. Dictionary is %@"), logText(dictionary)));
        return nullptr;
    }
    const TLDeviceClass *deviceClass = find(classId.toString());
    if (!deviceClass)
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to create an instance for dictionary %@"), logText(dictionary)));
    return deviceClass;
}

std::unique_ptr<TLGenericDevice> TLDevicesFactory::instanceFromDictionary(const QVariantMap &dictionary) const
{
    const TLDeviceClass *deviceClass = classForDictionary(dictionary);
    // The class is looked up first, so credentials are not fetched for a dictionary that no class
    // can take.
    return deviceClass ? deviceClass->makeWithDictionary(TLDeviceDictionary::withCredentials(dictionary)) : nullptr;
}

std::unique_ptr<TLGenericDevice> TLDevicesFactory::instanceFromClientDictionary(const QVariantMap &dictionary) const
{
    const TLDeviceClass *deviceClass = classForDictionary(dictionary);
    return deviceClass ? deviceClass->makeWithDictionary(dictionary) : nullptr;
}

std::unique_ptr<TLGenericDevice> TLDevicesFactory::instanceForDeviceClassId(const QString &classId) const
{
    const TLDeviceClass *deviceClass = find(classId);
    if (!deviceClass) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to create an instance for classId %@"), classId));
        return nullptr;
    }
    return deviceClass->make();
}

const TLDeviceClass *TLDevicesFactory::classForDeviceClassId(const QString &classId) const
{
    const TLDeviceClass *deviceClass = find(classId);
    if (!deviceClass)
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to get the Class for classId %@"), classId));
    return deviceClass;
}

QStringList TLDevicesFactory::knownDeviceClassIds() const
{
    QStringList ids;
    for (const TLDeviceClass *deviceClass : _classes)
        ids.append(deviceClass->classId());
    // The identifiers come in look-up order, built-in ones first, and duplicates are kept.
    return ids;
}
