#pragma once

#include <QString>
#include <QtGlobal>

class QImage;
class QObject;

// The principal class of a destination set-up panel bundle. A device loads its panel bundle on
// request (TLGenericDevice::deviceUI) and keeps one instance; the application and the agent ask
// it only for the destination's picture, the set-up window drives its controllers.
class TLDeviceUIProtocol {
public:
    virtual ~TLDeviceUIProtocol() = default;

    virtual QImage deviceImage() const = 0;
    virtual bool hasCustomImage() const = 0;
    virtual QString name() const = 0;
    virtual QString deviceDescription() const = 0;
    virtual qint32 deviceRank() const = 0;
    // The controllers of the add, change and reattach panels; owned by the panel object.
    virtual QObject *newDeviceController() = 0;
    virtual QObject *changeDeviceController() = 0;
    virtual QObject *reattachDeviceController() = 0;
};

// Version of the panel interface above. A panel records the version it was built with and the
// device refuses one built with another: the layout of the class is what crosses dlopen.
// Version 1: the interface as first published.
inline constexpr quint32 TLDeviceUIInterfaceVersion = 1;

// Functions a panel bundle exports, named after its principal class (TL_DEVICE_UI_PLUGIN):
//   "<PrincipalClass>_interfaceVersion": the version it was built with;
//   "<PrincipalClass>_create": a new instance, owned by the caller (deleted through the virtual
//     destructor while the bundle's code stays loaded).
using TLDeviceUIInterfaceVersionFunction = quint32 (*)();
using TLDeviceUICreateFunction = TLDeviceUIProtocol *(*)();

// In the panel's .cpp, at namespace scope: TL_DEVICE_UI_PLUGIN(TLMyPanel)
#define TL_DEVICE_UI_PLUGIN(PrincipalClass)                                                        \
    extern "C" __attribute__((visibility("default"))) quint32 PrincipalClass##_interfaceVersion()  \
    {                                                                                              \
        return TLDeviceUIInterfaceVersion;                                                         \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) TLDeviceUIProtocol *PrincipalClass##_create() \
    {                                                                                              \
        return new PrincipalClass();                                                               \
    }
