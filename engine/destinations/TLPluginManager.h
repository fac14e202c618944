#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class TLBundle;
class TLDeviceClass;
class TLGenericDevice;

// The bundles of a plug-in folder, found once when the manager is made: every folder whose name
// ends in ".<extension>", in the plug-in folder or in any folder below it that is not itself
// such a bundle (bundles inside bundles are not looked at, symbolic links are not followed).
// Bundles are kept by "CFBundleIdentifier"; of two with the same identifier the one found last
// wins (folders are walked in name order). A bundle that cannot be read, or has no identifier,
// is logged and left out. Code is loaded only when asked for; a process running as root loads
// it only when the bundle and every folder between it and the plug-in folder belong to root and
// no one else can write to them (TLBundle).
//
// Immutable once made; thread-safe.
class TLPluginManager {
public:
    static std::unique_ptr<TLPluginManager> pluginManagerWithPluginsPath(const QString &path, const QString &pluginExt);
    // A manager with no plug-ins.
    static std::unique_ptr<TLPluginManager> pluginManager();

    TLPluginManager(const QString &path, const QString &pluginExt);
    ~TLPluginManager();

    const QString &pluginsPath() const { return _path; }
    // nullptr when no bundle has that identifier.
    std::shared_ptr<TLBundle> bundleForPluginNamed(const QString &identifier) const;
    // The identifiers, in sorted order.
    QStringList allKnownPluginNames() const { return _bundles.keys(); }
    // The device class the bundle's principal class exports (TL_DEVICE_PLUGIN), loading the
    // code; nullptr, with the reason, when the bundle is unknown, its code cannot be loaded, it
    // names no principal class that exports a device class, or was built for another version of
    // the plug-in interface.
    const TLDeviceClass *principalDeviceClass(const QString &identifier, QString *error = nullptr) const;
    // A new device of the bundle's principal class; nullptr with the console message "Unknown
    // plugin for name %@" or "Unable to get the principal class for plugin named %@".
    std::unique_ptr<TLGenericDevice> instanceOfPluginNamed(const QString &identifier) const;

    // Installing plug-ins is not done by the engine: does nothing.
    void installPlugin(const QString &) {}
    QString getAbsolutePluginFilePath(const QString &) const { return QString(); }

private:
    TLPluginManager() = default;
    void discover(const QString &folder, int depth);

    QString _path;
    QString _extension;
    QMap<QString, std::shared_ptr<TLBundle>> _bundles;
};
