#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

// A bundle: a folder "<name>.bundle" holding "Contents/Info.plist", its code in
// "Contents/MacOS/<CFBundleExecutable>.so" and its resources in "Contents/Resources". Device
// plug-ins and destination set-up panels are bundles. Code is loaded with dlopen on demand, and
// the bundle's principal class ("NSPrincipalClass") is reached through the functions the code
// exports under that class's name ("<NSPrincipalClass>_<suffix>", see the plug-in macros).
//
// A process whose effective user is root loads only code it can trust: the executable, every
// folder from it up to the bundle (or up to a trusted folder above the bundle that the caller
// names, such as the plug-in folder), each owned by root, writable by no one else, and none a
// symbolic link. Anyone who could change those could run code as root.
//
// Loaded code stays loaded for the life of the process (objects made by it may outlive every
// reference to the bundle). Thread-safe.
class TLBundle {
public:
    // The bundle at path, with its Info.plist read; nullptr (reason in *error) when the folder or
    // its Info.plist is missing or the Info.plist is no property-list dictionary.
    static std::shared_ptr<TLBundle> bundleWithPath(const QString &path, QString *error = nullptr);
    // The bundle whose loaded code holds address ("<bundle>/Contents/MacOS/<executable>.so"), as a
    // plug-in finds its own bundle from one of its functions; nullptr when the code cannot be
    // located or the bundle not read.
    static std::shared_ptr<TLBundle> bundleOfLoadedCode(const void *address);

    const QString &bundlePath() const { return _path; }
    const QVariantMap &infoDictionary() const { return _info; }
    // "CFBundleIdentifier"; null when absent.
    QString bundleIdentifier() const;
    // "NSPrincipalClass"; null when absent.
    QString principalClassName() const;
    // "Contents/MacOS/<CFBundleExecutable>.so" (or the bundle's own name when the key is absent);
    // null when the executable name is not a plain file name.
    QString executablePath() const;
    QString resourcePath() const;

    // Loads the code, once. false with the reason when the bundle has no executable, the code
    // cannot be trusted (see above) or dlopen refuses it. trustedFolder: a folder above the
    // bundle up to which ownership is checked as well (ignored when the bundle is not below it).
    bool load(const QString &trustedFolder = QString(), QString *error = nullptr);
    bool isLoaded() const;
    // The loaded code's exported function "<NSPrincipalClass>_<suffix>"; nullptr when the code is
    // not loaded, the bundle names no principal class, or no such function is exported.
    void *principalClassSymbol(const char *suffix) const;

    // Whether ownership is checked before loading; by default when the effective user is root.
    // Tests that do not run as root switch it on to see refusals.
    static bool requiresTrustedOwners();
    static void setRequiresTrustedOwners(std::optional<bool> required);

    // Why the code at executablePath may not be loaded by root, checking every folder up to and
    // including top; a null string when it may.
    static QString untrustedReason(const QString &executablePath, const QString &top);

private:
    TLBundle(QString path, QVariantMap info);

    const QString _path;
    const QVariantMap _info;
    mutable std::mutex _mutex;
    void *_handle = nullptr; // guarded by _mutex; never closed
};
