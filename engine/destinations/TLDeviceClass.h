#pragma once

#include "engine/destinations/TLGenericDevice.h"

#include <QString>
#include <QVariantMap>

#include <memory>

// A device class as the devices factory knows it: its class methods (classId, version,
// versionString) and its two ways of making a device, init (make) and initWithDictionary
// (makeWithDictionary: a new device given the dictionary with attachSettings). Built-in classes
// and plug-ins describe their device class with TLDeviceClassOf<T>. Immutable; thread-safe.
class TLDeviceClass {
public:
    virtual ~TLDeviceClass() = default;

    virtual QString className() const = 0;
    // Null when the class answers no identifier.
    virtual QString classId() const = 0;
    virtual quint32 version() const = 0;
    virtual QString versionString() const = 0;
    virtual std::unique_ptr<TLGenericDevice> make() const = 0;
    virtual std::unique_ptr<TLGenericDevice> makeWithDictionary(const QVariantMap &dictionary) const = 0;

    // The version number of a device class from its bundle's Info.plist: (major << 20) +
    // (minor << 16) + build, major and minor being the first two dot-separated numbers of
    // "CFBundleShortVersionString" and build the number "CFBundleVersion" (each 0 when absent,
    // and kept to its field's width).
    static quint32 versionNumber(const QVariantMap &infoDictionary);
};

// The class of T, a TLGenericDevice with a default constructor and the class methods classId(),
// version() and versionString().
template <class T>
class TLDeviceClassOf final : public TLDeviceClass {
public:
    explicit TLDeviceClassOf(QString className) : _className(std::move(className)) {}

    QString className() const override { return _className; }
    QString classId() const override { return T::classId(); }
    quint32 version() const override { return T::version(); }
    QString versionString() const override { return T::versionString(); }
    std::unique_ptr<TLGenericDevice> make() const override { return std::make_unique<T>(); }
    std::unique_ptr<TLGenericDevice> makeWithDictionary(const QVariantMap &dictionary) const override
    {
        return TLGenericDevice::deviceWithDictionary<T>(dictionary);
    }

private:
    QString _className;
};

// Version of the device plug-in interface (TLGenericDevice, TLMountableDevice, TLDeviceClass
// and the file-manager protocol as a plug-in sees them). A plug-in records the version it was
// built with and the factory refuses one built with another. Version 1: as first published.
inline constexpr quint32 TLDevicePluginInterfaceVersion = 1;

// Functions a device plug-in bundle exports, named after its principal class (TL_DEVICE_PLUGIN):
//   "<PrincipalClass>_interfaceVersion": the version it was built with;
//   "<PrincipalClass>_deviceClass": its device class, which lives as long as the process.
using TLDevicePluginInterfaceVersionFunction = quint32 (*)();
using TLDevicePluginClassFunction = const TLDeviceClass *(*)();

// In the plug-in's .cpp, at namespace scope: TL_DEVICE_PLUGIN(TLMyDevice)
#define TL_DEVICE_PLUGIN(PrincipalClass)                                                           \
    extern "C" __attribute__((visibility("default"))) quint32 PrincipalClass##_interfaceVersion()  \
    {                                                                                              \
        return TLDevicePluginInterfaceVersion;                                                     \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) const TLDeviceClass *PrincipalClass##_deviceClass() \
    {                                                                                              \
        static const TLDeviceClassOf<PrincipalClass> deviceClass{QStringLiteral(#PrincipalClass)}; \
        return &deviceClass;                                                                       \
    }
