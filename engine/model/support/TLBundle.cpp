/*
 * Opens a bundle folder by reading its Info.plist, then loads its shared object on request and
 * looks up functions exported under the principal class's name. The path and dictionary are fixed
 * at construction and read without a lock, while the mutex guards the dlopen handle.
 * principalClassSymbol() finds nothing until load() has succeeded. Whether load() checks ownership
 * first is one atomic setting shared by the whole process.
 */
#include "engine/model/support/TLBundle.h"

#include "engine/model/base/TLPropertyListValues.h"
#include "platform/core/PathAlgebra.h"
#include "platform/fs/TrustedPath.h"
#include "platform/plist/PropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// -1: decided by the effective user; 0 or 1: set.
std::atomic<int> trustedOwnersSetting{-1};

QString infoPlistPath(const QString &bundlePath)
{
    return bundlePath + QStringLiteral("/Contents/Info.plist");
}

} // namespace

TLBundle::TLBundle(QString path, QVariantMap info) : _path(std::move(path)), _info(std::move(info))
{
}

std::shared_ptr<TLBundle> TLBundle::bundleOfLoadedCode(const void *address)
{
    // dladdr maps the address to the file it was loaded from; the three deletions below then strip
    // the executable, "MacOS" and "Contents".
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    // <bundle>/Contents/MacOS/<executable>.so
    const QString bundle = platform::path::stringByDeletingLastPathComponent(platform::path::stringByDeletingLastPathComponent(
        platform::path::stringByDeletingLastPathComponent(QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath())));
    return bundleWithPath(bundle);
}

std::shared_ptr<TLBundle> TLBundle::bundleWithPath(const QString &path, QString *error)
{
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        if (error)
            *error = QStringLiteral("no folder at %1").arg(path);
        return nullptr;
    }
    QString readError;
    const QVariantMap info = platform::plist::readDictionaryFile(infoPlistPath(path), &readError);
    // The error text, not an empty dictionary, marks failure, so an Info.plist that reads as an
    // empty dictionary still makes a bundle.
    if (!readError.isEmpty()) {
        if (error)
            *error = QStringLiteral("Info.plist of %1 cannot be read: %2").arg(path, readError);
        return nullptr;
    }
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<TLBundle>(new TLBundle(platform::path::withSlashesFixed(path), info));
}

QString TLBundle::bundleIdentifier() const
{
    return TLPropertyListValues::stringValue(_info.value(QStringLiteral("CFBundleIdentifier")));
}

QString TLBundle::principalClassName() const
{
    return TLPropertyListValues::stringValue(_info.value(QStringLiteral("NSPrincipalClass")));
}

QString TLBundle::executablePath() const
{
    QString name = TLPropertyListValues::stringValue(_info.value(QStringLiteral("CFBundleExecutable")));
    // Without the key, "/x/Photos.bundle" falls back to "Photos", giving "Photos.so" below.
    if (name.isEmpty())
        name = platform::path::stringByDeletingPathExtension(platform::path::lastPathComponent(_path));
    // The name comes from the plist and is joined to a path, so a separator or ".." could lead out
    // of the MacOS folder, and a NUL would cut the path short in the C call.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/')
        || name.contains(QChar(0)))
        return QString();
    if (!name.endsWith(QLatin1String(".so")))
        name += QStringLiteral(".so");
    return _path + QStringLiteral("/Contents/MacOS/") + name;
}

QString TLBundle::resourcePath() const
{
    return _path + QStringLiteral("/Contents/Resources");
}

bool TLBundle::requiresTrustedOwners()
{
    const int setting = trustedOwnersSetting.load();
    // The effective user is asked at each call while the setting is -1, so a process that changes
    // user gets the matching answer.
    return setting < 0 ? ::geteuid() == 0 : setting != 0;
}

void TLBundle::setRequiresTrustedOwners(std::optional<bool> required)
{
    trustedOwnersSetting = required ? (*required ? 1 : 0) : -1;
}

QString TLBundle::untrustedReason(const QString &executablePath, const QString &top)
{
    return platform::fs::untrustedByRootReason(executablePath, top);
}

bool TLBundle::load(const QString &trustedFolder, QString *error)
{
    // Held through dlopen, so concurrent callers load once: the second waits, then finds the
    // handle set. Code run by dlopen must not call back into this bundle's locking methods, as the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_handle)
        return true;
    const QString executable = executablePath();
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (executable.isEmpty())
        return fail(QStringLiteral("%1 names no executable that can be loaded").arg(_path));
    if (!QFileInfo(executable).isFile())
        return fail(QStringLiteral("%1 does not exist").arg(executable));
    if (requiresTrustedOwners()) {
        QString top = _path;
        const QString trusted = platform::path::withSlashesFixed(trustedFolder);
        // The added slash keeps "/a/Plug" from counting as a parent of "/a/Plugins/X.bundle".
        // Without a match the check stops at the bundle itself.
        if (!trusted.isEmpty() && _path.startsWith(trusted + u'/'))
            top = trusted;
        const QString reason = untrustedReason(executable, top);
        if (!reason.isEmpty())
            return fail(QStringLiteral("Refusing to load %1: %2").arg(executable, reason));
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the bundle's symbols from resolving references in libraries loaded later.
    void *handle = ::dlopen(QFile::encodeName(executable).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() clears its message once read and may answer null, so it is called once and has
        // a fallback text.
        const char *reason = ::dlerror();
        return fail(QString::fromLocal8Bit(reason ? reason : "dlopen failed"));
    }
    _handle = handle;
    return true;
}

bool TLBundle::isLoaded() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _handle != nullptr;
}

void *TLBundle::principalClassSymbol(const char *suffix) const
{
    const QString principal = principalClassName();
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_handle || principal.isEmpty())
        return nullptr;
    // Principal class "Panel" with suffix "create" looks up "Panel_create". The caller must cast
    // the result to the function's real type, which nothing here can check.
    const QByteArray symbol = principal.toUtf8() + '_' + suffix;
    return ::dlsym(_handle, symbol.constData());
}
