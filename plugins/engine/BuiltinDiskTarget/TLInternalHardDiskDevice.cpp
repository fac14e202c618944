#include "plugins/engine/BuiltinDiskTarget/TLInternalHardDiskDevice.h"

#include "engine/destinations/TLDeviceClass.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/support/TLBundle.h"

namespace {

// The bundle whose code holds this function: "<bundle>/Contents/MacOS/<executable>.so".
// nullptr when the code cannot be located or the bundle not read.
std::shared_ptr<TLBundle> ownBundle()
{
    static const std::shared_ptr<TLBundle> bundle = TLBundle::bundleOfLoadedCode(reinterpret_cast<const void *>(&ownBundle));
    return bundle;
}

QVariantMap ownInfoDictionary()
{
    const std::shared_ptr<TLBundle> bundle = ownBundle();
    return bundle ? bundle->infoDictionary() : QVariantMap();
}

QString ownInfoString(const char *key)
{
    return TLPropertyListValues::stringValue(ownInfoDictionary().value(QLatin1String(key)));
}

} // namespace

QString TLInternalHardDiskDevice::classId()
{
    return QStringLiteral("F9BA1ECF-BE2B-4C7C-8975-D8470DE94CD4");
}

quint32 TLInternalHardDiskDevice::version()
{
    static const quint32 number = TLDeviceClass::versionNumber(ownInfoDictionary());
    return number;
}

QString TLInternalHardDiskDevice::versionString()
{
    // The bundle carries no translations, so the format is the key's own.
    return QStringLiteral("Version %1 (%2)").arg(ownInfoString("CFBundleShortVersionString"), ownInfoString("CFBundleVersion"));
}

QString TLInternalHardDiskDevice::UIPluginPath() const
{
    static const QString path = [] {
        const std::shared_ptr<TLBundle> bundle = ownBundle();
        return bundle ? bundle->resourcePath() + QStringLiteral("/BuiltinDiskPanel.bundle") : QString();
    }();
    return path;
}

TL_DEVICE_PLUGIN(TLInternalHardDiskDevice)
