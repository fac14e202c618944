#pragma once

#include "engine/destinations/TLDeviceClass.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

class TLPluginManager;

// Class identifier of the external-drive destination: the engine's own mounted-volume device
// class (TLExternalHardDiskDevice), which the application writes into the plans it creates.
inline constexpr QLatin1StringView kTLExternalHardDiskDeviceClassId{"B83DFF32-C663-4C3D-B81F-55072E2F4745"};

// Makes destination devices from plans' device dictionaries by their "classId". The device
// classes are the engine's built-in ones followed by those of the device plug-ins found once,
// when the factory is made, in the plug-in folder (bundles "*.bundle" whose principal class
// exports a device class, see TL_DEVICE_PLUGIN); the first class whose identifier equals the
// asked one exactly (case included) is taken. Plug-ins installed later are seen by the next
// process.
//
// The process's factory is sharedInstance(), made on first use under a lock and never
// destroyed; its class list never changes, so look-ups need no lock. Thread-safe.
class TLDevicesFactory {
public:
    static TLDevicesFactory &sharedInstance();
    // A factory with the built-in classes and the plug-ins found in pluginsFolder.
    explicit TLDevicesFactory(const QString &pluginsFolder);
    ~TLDevicesFactory();
    TLDevicesFactory(const TLDevicesFactory &) = delete;
    TLDevicesFactory &operator=(const TLDevicesFactory &) = delete;

    // A new device of the dictionary's class, made from the whole dictionary with its
    // destination credentials put back from the keychain where it lacks them
    // (TLDeviceDictionary::withCredentials). nullptr, logged, when the dictionary has no
    // "classId" or no class answers it.
    std::unique_ptr<TLGenericDevice> instanceFromDictionary(const QVariantMap &dictionary) const;
    // The same from a dictionary a client sent, taken as it stands: no credential comes from the
    // keychain, so naming another destination's "instanceId" gains nothing.
    std::unique_ptr<TLGenericDevice> instanceFromClientDictionary(const QVariantMap &dictionary) const;
    // A new device of that class made with its default settings; nullptr, logged, when unknown.
    std::unique_ptr<TLGenericDevice> instanceForDeviceClassId(const QString &classId) const;
    // The class; nullptr, logged, when unknown.
    const TLDeviceClass *classForDeviceClassId(const QString &classId) const;
    const std::vector<const TLDeviceClass *> &knownDeviceClasses() const { return _classes; }
    QStringList knownDeviceClassIds() const;

private:
    const TLDeviceClass *find(const QString &classId) const;
    // The class the dictionary's "classId" names; nullptr, logged, when none.
    const TLDeviceClass *classForDictionary(const QVariantMap &dictionary) const;

    std::unique_ptr<TLPluginManager> _plugins; // keeps the bundles whose classes are listed
    std::vector<const TLDeviceClass *> _classes;
};
