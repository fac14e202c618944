/*
 * Answers the framework's settings from the Info.plist beside the loaded library, along with
 * constant names used between processes. A setting passes from infoPlistPath() through
 * infoDictionary(), which reads the file afresh, to stringForKey(). The library's folder is
 * remembered, but the file's contents are not, so an edited file shows at the next call. The test
 * override, under its mutex, is the one piece of state that can be changed, and it redirects the
 * plist but not resourcePath().
 */
#include "engine/model/support/TLBundleSettings.h"

#include "engine/model/base/TLPropertyListValues.h"
#include "platform/plist/PropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <mutex>

namespace {

std::mutex g_overrideMutex;
QString g_overridePath; // guarded by g_overrideMutex

// The folder of the shared object that holds this function, which is TolvaneKit itself.
QString libraryFolder()
{
    // Passing this function's own address makes dladdr name the library it was linked into, not
    // the program that loaded it.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void *>(&libraryFolder), &info) == 0 || info.dli_fname == nullptr)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

} // namespace

QString TLBundleSettings::infoPlistPath()
{
    {
        // The inner block releases the lock before the folder lookup, which needs no guard because
        // a function-local static is initialised once even with several threads.
        std::lock_guard lock(g_overrideMutex);
        if (!g_overridePath.isEmpty())
            return g_overridePath;
    }
    // The library does not move while it is loaded, so its folder is looked up once.
    static const QString folder = libraryFolder();
    // A failed lookup is remembered too, so the answer stays null for the rest of the process
    // unless an override is set.
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/Info.plist");
}

QString TLBundleSettings::resourcePath()
{
    static const QString folder = libraryFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Resources");
}

void TLBundleSettings::setInfoPlistPathForTesting(const QString &path)
{
    std::lock_guard lock(g_overrideMutex);
    g_overridePath = path;
}

QVariantMap TLBundleSettings::infoDictionary(QString *error)
{
    const QString path = infoPlistPath();
    // Handled here so the caller gets a reason that names the library instead of a read error for
    // an empty path.
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("the TolvaneKit library cannot be located");
        return {};
    }
    return platform::plist::readDictionaryFile(path, error);
}

QString TLBundleSettings::stringForKey(const QString &key)
{
    // No error is passed on, so an unreadable file looks the same as a missing key: the dictionary
    // is empty and the value null.
    return TLPropertyListValues::stringValue(infoDictionary().value(key));
}

QString TLBundleSettings::build() { return stringForKey(QStringLiteral("CFBundleVersion")); }

QString TLBundleSettings::version()
{
    // Both keys from one reading of the file, so the two halves always belong together.
    const QVariantMap info = infoDictionary();
    const QVariant shortVersion = info.value(QStringLiteral("CFBundleShortVersionString"));
    const QVariant buildNumber = info.value(QStringLiteral("CFBundleVersion"));
    // The type is tested because toString() would also convert a number: "2.1" and "40" give
    // "2.1.40", but an integer 40 in the plist gives null.
    if (shortVersion.typeId() != QMetaType::QString || buildNumber.typeId() != QMetaType::QString)
        return QString();
    return shortVersion.toString() + u'.' + buildNumber.toString();
}

// These three each read the file again, so values taken by separate calls may come from different
// states of it.
QString TLBundleSettings::buildType() { return stringForKey(QStringLiteral("BuildType")); }
QString TLBundleSettings::internetDiskHost() { return stringForKey(QStringLiteral("InternetDiskHost")); }
QString TLBundleSettings::internetDiskUserDomain() { return stringForKey(QStringLiteral("InternetDiskUserDomain")); }

// Processes find each other by these exact strings, here and below, so changing one means
// rebuilding every program that uses it; otherwise the two sides no longer meet.
QString TLBundleSettings::daemonDO() { return QStringLiteral("VUDozivaDOD_TolvaneDaemonConnection"); }
QString TLBundleSettings::daemonDN() { return QStringLiteral("VUDozivaDOD_TolvaneDaemonNotification"); }
QString TLBundleSettings::clientHideStatusItemChangedNotification()
{
    return QStringLiteral("VUDozivaDOD_TolvanePennantHideStatusItemChangedNotification");
}
QString TLBundleSettings::clientDidBecomeFocusedNotification()
{
    return QStringLiteral("VUDozivaDOD_TolvanePennantDidBecomeFocusedNotification");
}
QString TLBundleSettings::clientDidResignFocusNotification()
{
    return QStringLiteral("VUDozivaDOD_TolvanePennantDidResignFocusNotification");
}
QString TLBundleSettings::clientWillCloseNotification()
{
    return QStringLiteral("VUDozivaDOD_TolvanePennantWillCloseNotification");
}
QString TLBundleSettings::clientRestoreWindowDidBecomeFocusedNotification()
{
    return QStringLiteral("VUDozivaDOD_TolvanePennantRestoreWindowDidBecomeFocusedNotification");
}
QString TLBundleSettings::clientRestoreWindowDidResignFocusNotification()
{
    return QStringLiteral("VUDozivaDOD_TolvanePennantRestoreWindowDidResignFocusNotification");
}
// Unlike the focus and close names around it, this one asks for a window to be opened.
QString TLBundleSettings::clientOpenRestoreBackupPlanWindowNotification()
{
    return QStringLiteral("VUDozivaDOD_TolvanePennantOpenRestoreBackupPlanWindowNotification");
}
// The main window and the restore window have separate query names, matching their separate focus
// notifications, so a listener can tell which one is meant.
QString TLBundleSettings::clientQueryFocusedNotification()
{
    return QStringLiteral("VUDozivaDOD_TolvanePennantQueryFocusedNotification");
}
QString TLBundleSettings::clientRestoreWindowQueryFocusedNotification()
{
    return QStringLiteral("VUDozivaDOD_TolvanePennantRestoreWindowQueryFocusedNotification");
}
