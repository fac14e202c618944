/*
 * Walks a folder tree for bundles with one extension, indexes them by identifier and turns an
 * identifier into a device. The constructor fills the map through discover(); the look-ups are
 * const and only read it. instanceOfPluginNamed() relies on principalDeviceClass(), which loads
 * the bundle, resolves two exported functions and compares versions before it asks for the class
 * whose make() builds the device. A bad bundle met in the walk is logged and skipped, while a
 * failed look-up gives nullptr.
 */
#include "engine/destinations/TLPluginManager.h"

#include "engine/destinations/TLDeviceClass.h"
#include "platform/core/TLFormat.h"
#include "engine/model/support/TLBundle.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Deeper folders are not walked: a plug-in folder is a few levels deep.
constexpr int kMaxDepth = 32;

} // namespace

std::unique_ptr<TLPluginManager> TLPluginManager::pluginManagerWithPluginsPath(const QString &path, const QString &pluginExt)
{
    return std::make_unique<TLPluginManager>(path, pluginExt);
}

std::unique_ptr<TLPluginManager> TLPluginManager::pluginManager()
{
    // std::make_unique cannot reach the private default constructor, so new is called here.
    return std::unique_ptr<TLPluginManager>(new TLPluginManager());
}

TLPluginManager::TLPluginManager(const QString &path, const QString &pluginExt)
    : _path(platform::path::withSlashesFixed(path)), _extension(pluginExt)
{
    // An empty path would make QDir list the current directory, and an empty extension would match
    // every folder without a dot in its name.
    if (!_path.isEmpty() && !_extension.isEmpty())
        discover(_path, 0);
}

TLPluginManager::~TLPluginManager() = default;

void TLPluginManager::discover(const QString &folder, int depth)
{
    // The plug-in folder is depth 0, so a folder 32 levels down is still listed and a bundle
    // inside it found, but a plain folder there is not entered.
    if (depth > kMaxDepth)
        return;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.filePath();
        // suffix() is the text after the last dot, so the extension is given without its dot.
        if (entry.suffix() != _extension) {
            discover(path, depth + 1);
            continue;
        }
        std::shared_ptr<TLBundle> bundle = TLBundle::bundleWithPath(path);
        if (!bundle) {
            KLOG_ERROR(TLFormat::format(QStringLiteral("Failed to load: %@"), path));
            continue;
        }
        const QString identifier = bundle->bundleIdentifier();
        if (identifier.isEmpty()) {
            KLOG_ERROR(TLFormat::format(QStringLiteral("Plugin at path '%@' has no identifier"), path));
            continue;
        }
        // With equal identifiers in "a/x.ext" and "b.ext", "a" is walked first and "b.ext"
        // replaces its entry.
        _bundles.insert(identifier, std::move(bundle));
    }
}

std::shared_ptr<TLBundle> TLPluginManager::bundleForPluginNamed(const QString &identifier) const
{
    return _bundles.value(identifier);
}

const TLDeviceClass *TLPluginManager::principalDeviceClass(const QString &identifier, QString *error) const
{
    const std::shared_ptr<TLBundle> bundle = bundleForPluginNamed(identifier);
    if (!bundle) {
        if (error)
            *error = QStringLiteral("no plug-in named %1").arg(identifier);
        return nullptr;
    }
    if (!bundle->load(_path, error))
        return nullptr;
    const auto version = reinterpret_cast<TLDevicePluginInterfaceVersionFunction>(bundle->principalClassSymbol("interfaceVersion"));
    const auto deviceClass = reinterpret_cast<TLDevicePluginClassFunction>(bundle->principalClassSymbol("deviceClass"));
    const auto fail = [error](const QString &reason) -> const TLDeviceClass * {
        if (error)
            *error = reason;
        return nullptr;
    };
    if (!version || !deviceClass)
        return fail(QStringLiteral("%1 exports no device class named %2").arg(bundle->bundlePath(), bundle->principalClassName()));
    // Compared before deviceClass() is called, as a class built for another interface may not
    // match the TLDeviceClass used here.
    if (version() != TLDevicePluginInterfaceVersion)
        return fail(QStringLiteral("%1 was built for version %2 of the device plug-in interface, not %3")
                        .arg(bundle->bundlePath())
                        .arg(version())
                        .arg(TLDevicePluginInterfaceVersion));
    const TLDeviceClass *result = deviceClass();
    if (!result)
        return fail(QStringLiteral("%1 answers no device class").arg(bundle->bundlePath()));
    return result;
}

std::unique_ptr<TLGenericDevice> TLPluginManager::instanceOfPluginNamed(const QString &identifier) const
{
    // Tested first so that an unknown identifier gets its own message.
    if (!bundleForPluginNamed(identifier)) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unknown plugin for name %@"), identifier));
        return nullptr;
    }
    QString reason;
    const TLDeviceClass *deviceClass = principalDeviceClass(identifier, &reason);
    if (!deviceClass) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to get the principal class for plugin named %@"), identifier));
        KLOG_DEBUG(reason);
        return nullptr;
    }
    return deviceClass->make();
}
