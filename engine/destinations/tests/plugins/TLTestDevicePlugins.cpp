// Device plug-ins built as their own module; the tests put it into bundles of a plug-in folder,
// each naming one of the principal classes below, as the delivered destination plug-ins are.
#include "engine/destinations/TLDeviceClass.h"
#include "engine/destinations/TLMountableDevice.h"
#include "engine/model/base/TLPropertyListValues.h"

namespace {

// An internal-disk destination.
class TLTestInternalDisk : public TLMountableDevice {
public:
    static QString classId() { return QStringLiteral("F9BA1ECF-BE2B-4C7C-8975-D8470DE94CD4"); }
    static quint32 version() { return (1u << 20) + (2u << 16) + 3u; }
    static QString versionString() { return QStringLiteral("1.2"); }
    QString deviceClassId() const override { return classId(); }
};

// A server destination with an account.
class TLTestServerDevice : public TLGenericDevice {
public:
    static QString classId() { return QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F"); }
    static quint32 version() { return 1; }
    static QString versionString() { return QStringLiteral("1.0"); }
    QString deviceClassId() const override { return classId(); }

    void attachSettings(const QVariantMap &settings) override
    {
        TLGenericDevice::attachSettings(settings);
        for (const char *key : {"host", "userName", "password"}) {
            const QString value = TLPropertyListValues::stringValue(settings.value(QLatin1String(key)));
            if (!value.isNull())
                _account.insert(QLatin1String(key), value);
        }
    }
    QVariantMap querySettings() const override
    {
        QVariantMap d = TLGenericDevice::querySettings();
        d.insert(_account);
        return d;
    }

private:
    QVariantMap _account;
};

// The same identifier as the server destination, from another bundle.
class TLTestServerDeviceCopy : public TLTestServerDevice {
};

// A class that answers no identifier.
class TLTestAnonymousDevice : public TLGenericDevice {
};

} // namespace

TL_DEVICE_PLUGIN(TLTestInternalDisk)
TL_DEVICE_PLUGIN(TLTestServerDevice)
TL_DEVICE_PLUGIN(TLTestServerDeviceCopy)
TL_DEVICE_PLUGIN(TLTestAnonymousDevice)

// A class built against another version of the plug-in interface.
extern "C" __attribute__((visibility("default"))) quint32 TLTestOldDevice_interfaceVersion()
{
    return TLDevicePluginInterfaceVersion + 1;
}
extern "C" __attribute__((visibility("default"))) const TLDeviceClass *TLTestOldDevice_deviceClass()
{
    return nullptr;
}
