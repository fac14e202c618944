// The installed layout's table: its order, its lookups and what the installation check counts,
// under a root prefix (testsupport::TempDirTest) and without one.
#include "installer/manifest/InstallManifest.h"
#include "testsupport/TempDirTest.h"

#include <QSet>

namespace installer {
namespace {

using platform::Paths;

// Holds the manifest's lists against each other and against a few fixed paths. The manifest builds
// its rows anew on each call and resolves a path only when it is asked for, so the root prefix in
// force at that moment decides the result. The first test needs the fixture to have set a prefix,
// and the second clears it before asking for paths. The others build their expected paths through
// Paths or from the manifest itself, so a row added to one list without its counterpart shows up
// here.
class InstallManifestTest : public testsupport::TempDirTest {};

TEST_F(InstallManifestTest, EveryPlaceMovesWithTheRootPrefixAndNoneLiesInAHome)
{
    // With an empty prefix the startsWith check below would shrink to "begins with a slash" and
    // pass for any absolute path, so the test stops here instead.
    const QString prefix = Paths::rootPrefix();
    ASSERT_FALSE(prefix.isEmpty());
    QStringList all = InstallManifest::makerRemovalPaths() + InstallManifest::engineRemovalPaths();
    // Rows whose component is not built yet are included: neither the pairs nor the removal paths
    // are filtered by their flags.
    for (const InstallPair &pair : InstallManifest::installPairs())
        all.append(pair.destinationPath());
    for (const ProgramRow &row : InstallManifest::programRows())
        all.append(row.executable.path());
    for (const QString &path : all) {
        SCOPED_TRACE(qPrintable(path));
        EXPECT_TRUE(path.startsWith(prefix + u'/'));
        EXPECT_FALSE(path.startsWith(Paths::root(Paths::Root::Home)));
    }
}

TEST_F(InstallManifestTest, WithoutAPrefixTheRowsAreTheLinuxLayout)
{
    // Must come before the first path is asked for; the literals below hold only with no prefix in
    // force.
    Paths::setRootPrefix(QString());
    qunsetenv(Paths::kRootPrefixVariable);
    // The paths ignore the checked flag, so the runtime folder and the uninstaller appear here
    // although the installation check skips them.
    EXPECT_EQ(InstallManifest::makerRemovalPaths().mid(0, 5),
              (QStringList{QStringLiteral("/etc/systemd/system/hvdmservice.service"), QStringLiteral("/var/opt/hvkestrove/HVKestrove"),
                           QStringLiteral("/opt/hvkestrove/HV Kestrove.app"), QStringLiteral("/var/tmp/com.HV.HVDMService"),
                           QStringLiteral("/opt/hvkestrove/HV Kestrove Uninstaller.app")}));
    // The support folder under the state root stands on both removal lists, hence the same second
    // path as above.
    EXPECT_EQ(InstallManifest::engineRemovalPaths().mid(0, 3),
              (QStringList{QStringLiteral("/etc/systemd/system/hvkestroved.service"), QStringLiteral("/var/opt/hvkestrove/HVKestrove"),
                           QStringLiteral("/opt/hvkestrove/Frameworks")}));
    // The programs where the landed units start them.
    EXPECT_EQ(InstallManifest::driveServiceUnit().program.path(), QStringLiteral("/opt/hvkestrove/bin/HVDMService"));
    EXPECT_EQ(InstallManifest::daemonUnit().program.path(), QStringLiteral("/opt/hvkestrove/bin/HVKestroveD"));
    EXPECT_EQ(InstallManifest::rulesRows().first().installed().path(), QStringLiteral("/etc/udev/rules.d/HVUSBHPDriver.rules"));
}

TEST_F(InstallManifestTest, PairsInTheSequencesOrderAndLookedUpByItemAndFolder)
{
    const QList<InstallPair> pairs = InstallManifest::installPairs();
    // Guards the fixed indexes below, the highest of which is 4.
    ASSERT_GE(pairs.size(), 5);
    EXPECT_EQ(pairs[0].source, QStringLiteral("HVKestrove/bin"));
    EXPECT_EQ(pairs[1].source, QStringLiteral("HVKestrove/hvdmservice.service"));
    EXPECT_EQ(pairs[1].destinationPath(), Paths::root(Paths::Root::Units));
    EXPECT_EQ(pairs[3].source, QStringLiteral("TolvaneLibrary/hvkestroved.service"));
    EXPECT_EQ(pairs[4].source, QStringLiteral("TolvaneLibrary/Frameworks"));
    // The folder belongs in the key because one item name may go to two places:
    // com.hvn.kestrovetraybeacon.desktop is copied to both Autostart and DesktopEntries. The one
    // permitted repeat is "bin", which both trees merge into the programs root; for it pairFor
    // returns the maker's row, the first in order.
    QSet<QString> keys;
    for (const InstallPair &pair : pairs) {
        SCOPED_TRACE(qPrintable(pair.source));
        EXPECT_TRUE(pair.source.startsWith(InstallManifest::stagingTree(pair.side) + u'/'));
        // Item and folder name one pair only: the tool finds a request's pair by them.
        EXPECT_FALSE(keys.contains(pair.itemName() + u'|' + pair.destinationPath()) && pair.itemName() != u"bin");
        keys.insert(pair.itemName() + u'|' + pair.destinationPath());
    }
    const std::optional<InstallPair> units = InstallManifest::pairFor(QStringLiteral("hvkestroved.service"), Paths::root(Paths::Root::Units));
    ASSERT_TRUE(units);
    EXPECT_EQ(units->side, Side::Engine);
    // The right item name with the wrong folder finds nothing; both must match.
    EXPECT_FALSE(InstallManifest::pairFor(QStringLiteral("hvkestroved.service"), Paths::root(Paths::Root::Programs)));
    EXPECT_FALSE(InstallManifest::pairFor(QStringLiteral("passwd"), QStringLiteral("/etc")));
}

TEST_F(InstallManifestTest, WhatIsInstalledIsRemoved)
{
    // Every built pair's copy is on a removal list, or a folder holding only items that are.
    const QStringList removed = InstallManifest::makerRemovalPaths() + InstallManifest::engineRemovalPaths();
    for (const InstallPair &pair : InstallManifest::installPairs()) {
        // For the engine's "bin" this is the programs root plus "/bin", which is not listed itself
        // but passes because "bin/HVDMService" lies below it. One listed item inside a copied
        // folder is enough. The added slash keeps a sibling whose name merely begins the same from
        // matching.
        const QString copied = pair.destinationPath() + u'/' + pair.itemName();
        SCOPED_TRACE(qPrintable(copied));
        // A copy inside a removed folder (the installed mark in the bundle) goes with it.
        const bool listed = removed.contains(copied) || std::any_of(removed.begin(), removed.end(), [&](const QString &path) {
            return path.startsWith(copied + u'/') || copied.startsWith(path + u'/');
        });
        EXPECT_TRUE(listed);
    }
    // Stricter than above: the executable must be listed itself, as bin/HVDMService is, or lie
    // inside a listed folder, as the Traybeacon program does.
    for (const ProgramRow &row : InstallManifest::programRows()) {
        const bool listed = std::any_of(removed.begin(), removed.end(), [&](const QString &path) {
            return row.executable.path() == path || row.executable.path().startsWith(path + u'/');
        });
        EXPECT_TRUE(listed) << qPrintable(row.executable.path());
    }
}

TEST_F(InstallManifestTest, TheCheckLeavesOutTheUninstallerAndTheRuntimeFolder)
{
    const QStringList checked = InstallManifest::checkedPaths();
    EXPECT_FALSE(checked.contains(Paths::at(Paths::Root::Programs, QStringLiteral("HV Kestrove Uninstaller.app"))));
    EXPECT_FALSE(checked.contains(Paths::at(Paths::Root::Temp, QStringLiteral("com.HV.HVDMService"))));
    // Both unit files and the daemons' programs count; the removal lists' order is kept.
    EXPECT_EQ(checked.first(), InstallManifest::driveServiceUnit().file.path());
    EXPECT_TRUE(checked.contains(InstallManifest::daemonUnit().file.path()));
    EXPECT_TRUE(checked.contains(InstallManifest::daemonUnit().program.path()));
    // Holds because checkedPaths walks the whole maker's list before the engine's.
    EXPECT_LT(checked.indexOf(InstallManifest::driveServiceUnit().program.path()), checked.indexOf(InstallManifest::daemonUnit().file.path()));
    for (const QString &path : checked)
        EXPECT_TRUE(InstallManifest::onRemovalList(path)) << qPrintable(path);
    // The lookup is by exact path: neither a parent of listed items nor, as the next line shows, a
    // folder below a listed one counts.
    EXPECT_FALSE(InstallManifest::onRemovalList(Paths::root(Paths::Root::Programs)));
    EXPECT_FALSE(InstallManifest::onRemovalList(InstallManifest::catalogueFolder().path()));
}

} // namespace
} // namespace installer
