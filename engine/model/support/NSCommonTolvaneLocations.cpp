/*
 * Builds the paths and fixed names the program uses for its support files, logs and databases, and
 * the URL of its landing page. Paths grow from a root supplied by Paths through a chain of calls,
 * each adding one component with join, so changing a parent moves everything below it. Nothing is
 * cached: a root that Paths changes takes effect at the next call. The functions only compose
 * strings and neither create nor check folders.
 */
#include "engine/model/support/NSCommonTolvaneLocations.h"

#include "engine/model/support/NSTolvaneStringUtils.h"
#include "engine/model/support/TLBundleSettings.h"
#include "platform/core/Paths.h"

using platform::Paths;

namespace NSCommonTolvaneLocations {

namespace {

// Parents never end with "/", so one separator joins exactly as a path-component append does.
QString join(const QString &folder, const QString &component)
{
    return folder + u'/' + component;
}

} // namespace

// Root of the system-wide tree. The keychain path, for example, passes through four joins above
// it: Backup, Keychains and BackupPlans.keychain are added in turn to this folder.
QString companySupportFolder() { return join(Paths::systemApplicationSupport(), QStringLiteral("HVKestrove")); }
QString tolvanePennantSupportFolder() { return join(companySupportFolder(), QStringLiteral("Backup")); }
QString tolvanePennantPluginsFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("Plugins")); }
QString tolvanePennantFSPluginsFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("FSPlugins")); }
QString tolvanePennantDBFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("DB")); }
QString tolvanePennantDBBackupFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("old_installation_db")); }
QString tolvanePennantLogsFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("Logs")); }
QString tolvanePennantConfigurationsFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("Configurations")); }
QString tolvanePennantKeychainFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("Keychains")); }
QString tolvanePennantKeychainFilePath() { return join(tolvanePennantKeychainFolder(), QStringLiteral("BackupPlans.keychain")); }
QString tolvanePennantFlickrFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("Flickr")); }
QString tolvanePennantiPhotoFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("iPhoto")); }
// The component holds a slash itself, so the file lies two levels below the support folder; the
// Daemons folder has no function of its own here.
QString tolvanePennantDaemonFirstRunFile() { return join(tolvanePennantSupportFolder(), QStringLiteral("Daemons/.firstrun")); }
QString tolvanePennantInstallerFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("Installer")); }
QString tolvanePennantInstallerPlistFilePath() { return join(tolvanePennantInstallerFolder(), QStringLiteral("version.plist")); }
QString tolvanePennantVendorFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("Vendor")); }
QString tolvanePennantMountsFolder() { return join(tolvanePennantSupportFolder(), QStringLiteral("Mounts")); }

// Root of the per-user tree. Its folder names differ from those of the system tree, so a path in
// one cannot be had by swapping the root of the other.
QString companyUserSupportFolder() { return join(Paths::userApplicationSupport(), QStringLiteral("Tolvane")); }
QString tolvanePennantUserSupportFolder() { return join(companyUserSupportFolder(), QStringLiteral("Tolvane Backup")); }
QString tolvanePennantUserLogsFolder() { return join(tolvanePennantUserSupportFolder(), QStringLiteral("Logs")); }
QString tolvanePennantUserUpdateFolder() { return join(tolvanePennantUserSupportFolder(), QStringLiteral("Update")); }
QString tolvanePennantUserImportedQuickPicksFolder() { return join(tolvanePennantUserSupportFolder(), QStringLiteral("Imported QuickPicks")); }
QString tolvanePennantUserDestinationImages() { return join(tolvanePennantUserSupportFolder(), QStringLiteral("DestinationImages")); }
QString tolvanePennantUserFlickrTokenFolder() { return join(tolvanePennantUserSupportFolder(), QStringLiteral("FlickrTokens")); }
QString tolvanePennantUserFlickrTokensPlistPath() { return join(tolvanePennantUserFlickrTokenFolder(), QStringLiteral("FlickrTokens.plist")); }

// This group answers bare names, not paths, even where a function name ends in Folder; the caller
// has to join them to a location of its own.
QString tolvanePennantMasterDBName() { return QStringLiteral("MasterDB.db"); }
QString tolvanePennantDirectoryMappingDBName() { return QStringLiteral("DirectoryMapping.db"); }
QString tolvanePennantDestinationFolder() { return QStringLiteral("Tolvane"); }
QString tolvanePennantSettingsFileName() { return QStringLiteral(".TolvaneBackupPlanSettings.plist"); }
QString tolvanePennantRestoreDestinationFolder() { return QStringLiteral("Tolvane Backup Restore"); }

// The daemon's crash log lies under the system logs, those of the client and the agent under the
// user's logs.
QString tolvaneDaemonCrashLogFile() { return join(Paths::systemLogs(), QStringLiteral("CrashReporter/Tolvaned.crash.log")); }
QString tolvaneClientCrashLogFile() { return join(Paths::userLogs(), QStringLiteral("CrashReporter/Tolvane Backup.crash.log")); }
QString tolvaneAgentCrashLogFile() { return join(Paths::userLogs(), QStringLiteral("CrashReporter/TolvaneAgent.crash.log")); }

QString tolvanePennantLandingURL(const QString &pageName)
{
    const QString host = TLBundleSettings::stringForKey(QStringLiteral("LandingHost"));
    // Without a configured host there is no page to open, and the null string tells the caller so.
    if (host.isEmpty())
        return QString();
    // The parts are joined by Qt's string builder, which works out the full length first and
    // allocates once. The query starts with pg, taken from pageName, followed by language,
    // version, system, build type and product.
    return QStringLiteral("http://") % host % QStringLiteral("/landing.php?pg=") % pageName
           % QStringLiteral("&lang=") % NSTolvaneStringUtils::langCode()
           % QStringLiteral("&vers=") % TLBundleSettings::version()
           % QStringLiteral("&os=Mac&buildtype=") % TLBundleSettings::buildType()
           % QStringLiteral("&prod=pennant-mac");
}

} // namespace NSCommonTolvaneLocations
