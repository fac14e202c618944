/*
 * Checks the folder and file locations while the root prefix points into a temporary folder. The
 * first test runs a table of functions against names translated by the paths table, and the second
 * spells some results out in full, so a wrong translation cannot hide on both sides. The third
 * changes the prefix between two calls, and the last pins names that carry no folder.
 */
#include "engine/model/support/NSCommonTolvaneLocations.h"

#include "platform/core/Paths.h"
#include "testsupport/TempDirTest.h"

#include <functional>

namespace {

using namespace NSCommonTolvaneLocations;

// Adds nothing to the base fixture but a suite name. The tests set no prefix before their first
// path, so they rely on the base having set it to tempDir()/root.
class NSCommonTolvaneLocationsTest : public testsupport::TempDirTest {};

// One row of the table: a label for failure messages, the function to call and the location
// expected from it.
struct Location {
    const char *name;
    // Holds the function and not its result, so the call happens inside the loop, after the row's
    // label is in place.
    std::function<QString()> function;
    const char16_t *systemForm; // the location as the engine names it in the system hierarchy
};

// Every location, checked against the engine's own names translated through the paths table,
// and required to lie under the test's root so nothing can reach the real system folders.
TEST_F(NSCommonTolvaneLocationsTest, EveryLocationIsTheEngineNameUnderThePathsTable)
{
    // The support folders use HVKestrove under /Library but Tolvane under the home folder, so
    // neither tree's names can be derived from the other's. A new location needs its own row to be
    // covered.
    const Location table[] = {
        {"companySupportFolder", companySupportFolder, u"/Library/Application Support/HVKestrove"},
        {"supportFolder", tolvanePennantSupportFolder, u"/Library/Application Support/HVKestrove/Backup"},
        {"plugins", tolvanePennantPluginsFolder, u"/Library/Application Support/HVKestrove/Backup/Plugins"},
        {"fsPlugins", tolvanePennantFSPluginsFolder, u"/Library/Application Support/HVKestrove/Backup/FSPlugins"},
        {"db", tolvanePennantDBFolder, u"/Library/Application Support/HVKestrove/Backup/DB"},
        {"dbBackup", tolvanePennantDBBackupFolder, u"/Library/Application Support/HVKestrove/Backup/old_installation_db"},
        {"logs", tolvanePennantLogsFolder, u"/Library/Application Support/HVKestrove/Backup/Logs"},
        {"configurations", tolvanePennantConfigurationsFolder, u"/Library/Application Support/HVKestrove/Backup/Configurations"},
        {"keychains", tolvanePennantKeychainFolder, u"/Library/Application Support/HVKestrove/Backup/Keychains"},
        {"keychainFile", tolvanePennantKeychainFilePath, u"/Library/Application Support/HVKestrove/Backup/Keychains/BackupPlans.keychain"},
        {"flickr", tolvanePennantFlickrFolder, u"/Library/Application Support/HVKestrove/Backup/Flickr"},
        {"iphoto", tolvanePennantiPhotoFolder, u"/Library/Application Support/HVKestrove/Backup/iPhoto"},
        {"firstRun", tolvanePennantDaemonFirstRunFile, u"/Library/Application Support/HVKestrove/Backup/Daemons/.firstrun"},
        {"installer", tolvanePennantInstallerFolder, u"/Library/Application Support/HVKestrove/Backup/Installer"},
        {"installerPlist", tolvanePennantInstallerPlistFilePath, u"/Library/Application Support/HVKestrove/Backup/Installer/version.plist"},
        {"vendor", tolvanePennantVendorFolder, u"/Library/Application Support/HVKestrove/Backup/Vendor"},
        {"mounts", tolvanePennantMountsFolder, u"/Library/Application Support/HVKestrove/Backup/Mounts"},
        {"userCompany", companyUserSupportFolder, u"~/Library/Application Support/Tolvane"},
        {"userSupport", tolvanePennantUserSupportFolder, u"~/Library/Application Support/Tolvane/Tolvane Backup"},
        {"userLogs", tolvanePennantUserLogsFolder, u"~/Library/Application Support/Tolvane/Tolvane Backup/Logs"},
        {"userUpdate", tolvanePennantUserUpdateFolder, u"~/Library/Application Support/Tolvane/Tolvane Backup/Update"},
        {"userQuickPicks", tolvanePennantUserImportedQuickPicksFolder, u"~/Library/Application Support/Tolvane/Tolvane Backup/Imported QuickPicks"},
        {"userImages", tolvanePennantUserDestinationImages, u"~/Library/Application Support/Tolvane/Tolvane Backup/DestinationImages"},
        {"userTokens", tolvanePennantUserFlickrTokenFolder, u"~/Library/Application Support/Tolvane/Tolvane Backup/FlickrTokens"},
        {"userTokensPlist", tolvanePennantUserFlickrTokensPlistPath, u"~/Library/Application Support/Tolvane/Tolvane Backup/FlickrTokens/FlickrTokens.plist"},
        {"daemonCrash", tolvaneDaemonCrashLogFile, u"/Library/Logs/CrashReporter/Tolvaned.crash.log"},
        {"clientCrash", tolvaneClientCrashLogFile, u"~/Library/Logs/CrashReporter/Tolvane Backup.crash.log"},
        {"agentCrash", tolvaneAgentCrashLogFile, u"~/Library/Logs/CrashReporter/TolvaneAgent.crash.log"},
    };
    for (const Location &row : table) {
        // The checks below share their source lines across all rows; this adds the row's label to
        // a failure.
        SCOPED_TRACE(row.name);
        const QString path = row.function();
        // A row says which location is meant, not where it lands on this platform, hence the
        // translation of the expected side.
        EXPECT_EQ(path, platform::Paths::fromSystemPath(QString::fromUtf16(row.systemForm)));
        // The closing slash makes "root" a whole component, so a sibling such as "root2" would not
        // pass.
        EXPECT_TRUE(path.startsWith(tempDir() + QStringLiteral("/root/"))) << qPrintable(path);
        // Catches a join that adds a slash to a folder already ending in one.
        EXPECT_FALSE(path.contains(QStringLiteral("//")));
    }
}

// Expected paths are written out here without fromSystemPath, so this test fails if the
// translation itself changes.
TEST_F(NSCommonTolvaneLocationsTest, SupportFolderAndKeychainUnderTheStateRoot)
{
    const QString state = tempDir() + QStringLiteral("/root/var/opt/hvkestrove");
    EXPECT_EQ(tolvanePennantSupportFolder(), state + QStringLiteral("/HVKestrove/Backup"));
    EXPECT_EQ(tolvanePennantKeychainFilePath(), state + QStringLiteral("/HVKestrove/Backup/Keychains/BackupPlans.keychain"));
    // The "~" of the table above becomes home under the root, and "Library/Application Support"
    // becomes ".local/share".
    EXPECT_EQ(tolvanePennantUserSupportFolder(),
              tempDir() + QStringLiteral("/root/home/.local/share/Tolvane/Tolvane Backup"));
}

// Calls one function on both sides of a prefix change; a path kept from the first call would fail
// here.
TEST_F(NSCommonTolvaneLocationsTest, ChangingTheRootMovesEveryFolderBelowIt)
{
    const QString before = tolvanePennantDBFolder();
    platform::Paths::setRootPrefix(tempDir() + QStringLiteral("/other"));
    EXPECT_EQ(tolvanePennantDBFolder(), tempDir() + QStringLiteral("/other/var/opt/hvkestrove/HVKestrove/Backup/DB"));
    EXPECT_NE(tolvanePennantDBFolder(), before);
}

// These are bare names with no folder in front, so the test needs neither the fixture nor a root
// prefix.
TEST(NSCommonTolvaneLocations, FixedNames)
{
    EXPECT_EQ(tolvanePennantMasterDBName(), QStringLiteral("MasterDB.db"));
    EXPECT_EQ(tolvanePennantDirectoryMappingDBName(), QStringLiteral("DirectoryMapping.db"));
    EXPECT_EQ(tolvanePennantDestinationFolder(), QStringLiteral("Tolvane"));
    // The leading dot belongs to the name; on Unix it keeps the file out of plain listings.
    EXPECT_EQ(tolvanePennantSettingsFileName(), QStringLiteral(".TolvaneBackupPlanSettings.plist"));
    EXPECT_EQ(tolvanePennantRestoreDestinationFolder(), QStringLiteral("Tolvane Backup Restore"));
}

} // namespace
