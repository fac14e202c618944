#pragma once

#include <QString>

// Where the engine keeps its things: the engine support folder and everything under it, the
// per-user folders, the fixed database and destination names, and the landing-page address.
//
// A string-class extension of the engine, written as a namespace of free functions. Every
// location is built from the suite's paths table (platform::Paths), so a root prefix set for
// tests moves all of them; the final folder and file names are the engine's own. A folder
// under another folder always asks its parent function, so moving a parent moves everything
// below it. Nothing here touches the file system or creates a folder.
//
// The per-user locations come back already expanded (absolute, below the user's data or state
// folder) rather than starting with "~". Callers still expand a leading tilde before use; an
// absolute path passes through that unchanged, so the result is the same.
//
// Thread-safe: every function only reads the paths table.
namespace NSCommonTolvaneLocations {

// Engine support folder and its contents.
QString companySupportFolder();                  // <system support>/HVKestrove
QString tolvanePennantSupportFolder();           // companySupportFolder()/Backup
QString tolvanePennantPluginsFolder();           // support folder/Plugins
QString tolvanePennantFSPluginsFolder();         // support folder/FSPlugins
QString tolvanePennantDBFolder();                // support folder/DB
QString tolvanePennantDBBackupFolder();          // support folder/old_installation_db
QString tolvanePennantLogsFolder();              // support folder/Logs
QString tolvanePennantConfigurationsFolder();    // support folder/Configurations
QString tolvanePennantKeychainFolder();          // support folder/Keychains
QString tolvanePennantKeychainFilePath();        // keychain folder/BackupPlans.keychain
QString tolvanePennantFlickrFolder();            // support folder/Flickr
QString tolvanePennantiPhotoFolder();            // support folder/iPhoto
QString tolvanePennantDaemonFirstRunFile();      // support folder/Daemons/.firstrun
QString tolvanePennantInstallerFolder();         // support folder/Installer
QString tolvanePennantInstallerPlistFilePath();  // installer folder/version.plist
QString tolvanePennantVendorFolder();            // support folder/Vendor
QString tolvanePennantMountsFolder();            // support folder/Mounts

// Per-user folders.
QString companyUserSupportFolder();                    // <user support>/Tolvane
QString tolvanePennantUserSupportFolder();             // companyUserSupportFolder()/Tolvane Backup
QString tolvanePennantUserLogsFolder();                // user support folder/Logs
QString tolvanePennantUserUpdateFolder();              // user support folder/Update
QString tolvanePennantUserImportedQuickPicksFolder();  // user support folder/Imported QuickPicks
QString tolvanePennantUserDestinationImages();         // user support folder/DestinationImages
QString tolvanePennantUserFlickrTokenFolder();         // user support folder/FlickrTokens
QString tolvanePennantUserFlickrTokensPlistPath();     // token folder/FlickrTokens.plist

// Fixed names.
QString tolvanePennantMasterDBName();             // "MasterDB.db"
QString tolvanePennantDirectoryMappingDBName();   // "DirectoryMapping.db"
QString tolvanePennantDestinationFolder();        // "Tolvane"
QString tolvanePennantSettingsFileName();         // ".TolvaneBackupPlanSettings.plist"
QString tolvanePennantRestoreDestinationFolder(); // "Tolvane Backup Restore"

// Crash logs (no component reads them).
QString tolvaneDaemonCrashLogFile();  // <system logs>/CrashReporter/Tolvaned.crash.log
QString tolvaneClientCrashLogFile();  // <user logs>/CrashReporter/Tolvane Backup.crash.log
QString tolvaneAgentCrashLogFile();   // <user logs>/CrashReporter/TolvaneAgent.crash.log

// Address of the landing page `pageName` ("photosignup", "forgotpassword"):
// "http://<host>/landing.php?pg=..&lang=..&vers=..&os=Mac&buildtype=..&prod=pennant-mac".
// Values go in as they are (callers pass fixed page names). The host is the framework's
// "LandingHost" setting; without one the address cannot be formed and a null string is
// answered. A missing version or build type leaves its value empty.
QString tolvanePennantLandingURL(const QString &pageName);

} // namespace NSCommonTolvaneLocations
