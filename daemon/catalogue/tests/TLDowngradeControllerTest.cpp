/*
 * Checks the downgrade decision on real database files: whether this version can work with what
 * lies in the catalogue folder, and whether those contents can be moved aside intact. The fixture
 * makes databases through the managers, damages or extends them through a separate plain SQLite
 * connection, and then asks one controller for its verdict. Both folder paths are fetched after
 * the base fixture has set up its temporary folder, so that order has to stay. The move tests
 * compare names and bytes from before and after, so an altered file shows up as well as a lost
 * one.
 */
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "daemon/catalogue/TLDowngradeController.h"
#include "daemon/catalogue/TLGlobalSettings.h"
#include "daemon/catalogue/TLMasterDBManager.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"

#include "CatalogueTestSupport.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>


using catalogue::storage::Database;
using cataloguetest::RawConnection;
using cataloguetest::s;

namespace {

// The identifier-like name is not what makes this a catalogue: Unrelated.db in the case table
// below is held to the same tables.
const QString kCatalogueName = s("3F2504E0-4F89-11D3-9A0C-0305E82C3301.db");

// Every regular file below a folder, as relative path -> contents.
QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden and System are asked for because QDirIterator leaves such entries out by default, and
    // a dot file lost in a move would then go unnoticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative keys let the map of the source folder be compared directly with the map of the
        // backup folder.
        files.insert(QDir(folder).relativeFilePath(path), testsupport::fileContents(path));
    }
    return files;
}

class TLDowngradeControllerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first. The table-driven test calls this method again for each case,
        // so the paths are fetched anew each time.
        TempDirTest::SetUp();
        dbFolder = NSCommonTolvaneLocations::tolvanePennantDBFolder();
        backupFolder = NSCommonTolvaneLocations::tolvanePennantDBBackupFolder();
    }

    QString inDB(const QString &name) const { return dbFolder + u'/' + name; }

    // The three kinds of database as this version's managers make them.
    void makeMasterDB() const
    {
        TLGlobalSettings settings;
        TLMasterDBManager manager(TLMasterDBManager::defaultPath(), settings);
        manager.loadBackupPlans();
        // Storing the settings is what creates the GlobalSettings table; loading the plans does
        // not.
        ASSERT_TRUE(manager.storeGlobalSettings());
    }
    void makeDirectoryMapping() const
    {
        TLDirectoryMappingDBManager manager(TLDirectoryMappingDBManager::defaultPath(), {});
        ASSERT_TRUE(manager.open());
        manager.close();
    }
    void makeCatalogue(const QString &name = kCatalogueName) const
    {
        TLBackupDBManager manager;
        TLBackupPlanProperties properties;
        // Opening creates the tables of a new catalogue and adds missing columns to an existing
        // one, so a second call with the same name acts as an upgrade.
        ASSERT_TRUE(manager.open(inDB(name), properties, false).ok());
        manager.close();
    }
    void makeAll() const
    {
        makeMasterDB();
        makeDirectoryMapping();
        makeCatalogue();
    }
    // Changes a database through plain SQLite, as another version would have left it.
    void alter(const QString &name, const QString &sql) const
    {
        // SQLite creates a missing file but not a missing folder, and the upgrade test calls this
        // before a manager has made one.
        QDir().mkpath(dbFolder);
        RawConnection(inDB(name)).exec(sql);
    }

    QString dbFolder;
    QString backupFolder;
    // One controller serves a whole test while the files change under it, so its answer has to
    // come from the folder as it is at the moment of the call.
    TLDowngradeController controller;
};

TEST_F(TLDowngradeControllerTest, AMissingOrEmptyFolderIsCompatible)
{
    // Guards the premise: if set-up made the folder, the next expectation would no longer cover
    // the missing case.
    ASSERT_FALSE(QFileInfo::exists(dbFolder));
    EXPECT_TRUE(controller.compatibleDBs());
    EXPECT_FALSE(QFileInfo::exists(dbFolder)); // the check creates nothing
    ASSERT_TRUE(QDir().mkpath(dbFolder));
    EXPECT_TRUE(controller.compatibleDBs());
}

TEST_F(TLDowngradeControllerTest, DatabasesAsThisVersionMakesThemAreCompatible)
{
    makeAll();
    EXPECT_TRUE(controller.compatibleDBs());
    // Files that are not checked: other extensions, dot files, files that are not databases.
    testsupport::TempDirTest::writeFile(QDir(tempDir()).relativeFilePath(inDB(s("notes.txt"))), "plain text");
    // writeFile takes a path relative to the temporary folder, so the absolute path from inDB is
    // converted back. The .db ending selects this file for checking, yet contents that are no
    // database do not make the folder incompatible.
    testsupport::TempDirTest::writeFile(QDir(tempDir()).relativeFilePath(inDB(s("broken.db"))), "not a database at all");
    // The same table in Unrelated.db makes the folder incompatible in the next test, so here the
    // leading dot and the other extension are what exempt these two files.
    alter(s(".hidden.db"), s("CREATE TABLE Unrelated (x)"));
    alter(s("Something.sqlite"), s("CREATE TABLE Unrelated (x)"));
    EXPECT_TRUE(controller.compatibleDBs());
}

// What each file must hold: the tables and columns this version cannot add itself.
TEST_F(TLDowngradeControllerTest, EachFileIsCheckedForWhatTheUpgradesCannotAdd)
{
    const QString master = s("MasterDB.db");
    const QString mapping = s("DirectoryMapping.db");
    // Each row starts from compatible databases and changes one file, so the verdict can be traced
    // to that change. For example, losing Flags is harmless because the upgrade adds it back,
    // while losing Password is not.
    const struct {
        const char *what;
        QString file;
        QString sql; // applied to databases made by this version
        bool compatible;
    } cases[] = {
        {"master without the columns its upgrade adds", master,
         s("ALTER TABLE BackupPlans DROP COLUMN Flags; ALTER TABLE BackupPlans DROP COLUMN OtherInfo; "
           "ALTER TABLE BackupPlans DROP COLUMN PasswordKeyDerivation"),
         true},
        {"master with more columns and tables", master,
         s("ALTER TABLE BackupPlans ADD COLUMN Future TEXT; CREATE TABLE Later (x)"), true},
        {"master without device info", master, s("ALTER TABLE BackupPlans DROP COLUMN DeviceInfo"), true},
        {"master without a password column", master, s("ALTER TABLE BackupPlans DROP COLUMN Password"), false},
        {"master without the plans table", master, s("DROP TABLE BackupPlans"), false},
        {"master without settings", master, s("DROP TABLE GlobalSettings"), true},
        {"catalogue whose item tables lack columns", kCatalogueName,
         s("ALTER TABLE Files DROP COLUMN CreatorCode; ALTER TABLE Directories DROP COLUMN SpotlightComments"), true},
        {"catalogue with more columns", kCatalogueName, s("ALTER TABLE Files ADD COLUMN Future NUMERIC"), true},
        {"catalogue without AuxDirectories", kCatalogueName, s("DROP TABLE AuxDirectories"), false},
        {"catalogue without Statistics", kCatalogueName, s("DROP TABLE Statistics"), false},
        {"any other .db file is a catalogue", s("Unrelated.db"), s("CREATE TABLE Unrelated (x)"), false},
        {"mapping without a column", mapping, s("ALTER TABLE DirectoryMapping DROP COLUMN DirectoryName"), false},
        {"mapping with another letter case", mapping,
         s("ALTER TABLE DirectoryMapping RENAME COLUMN DirectoryName TO directoryname"), true},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        // A fresh folder for each case.
        testsupport::TempDirTest::TearDown();
        // The explicit TearDown and SetUp come as a pair, so the runner's own final TearDown still
        // matches the last SetUp.
        SetUp();
        makeAll();
        alter(row.file, row.sql);
        EXPECT_EQ(controller.compatibleDBs(), row.compatible);
    }
}

TEST_F(TLDowngradeControllerTest, AnUpgradableMasterDBIsUpgradedOnLoadInsteadOfMoved)
{
    // Thirteen columns, without the three that the upgrade appends at the end.
    alter(s("MasterDB.db"), s("CREATE TABLE BackupPlans (ID TEXT, Name TEXT, UID NUMERIC, GID NUMERIC, DestinationInfo TEXT, "
                              "DeviceInfo TEXT, InclusionFilters TEXT, ExclusionFilters TEXT, CreationDate NUMERIC, "
                              "NeedsReattach NUMERIC, Password BLOB, ProductVersion TEXT, ProductCompatibilityVersion NUMERIC)"));
    EXPECT_TRUE(controller.compatibleDBs());
    makeMasterDB();
    EXPECT_EQ(RawConnection(inDB(s("MasterDB.db"))).texts(s("SELECT name FROM pragma_table_info('BackupPlans')")).mid(13),
              (QStringList{s("Flags"), s("OtherInfo"), s("PasswordKeyDerivation")}));
    EXPECT_TRUE(controller.compatibleDBs());

    // The same for a catalogue: opening it adds what its tables lack.
    makeCatalogue();
    {
        // The inner scope closes this connection before the controller and the manager open the
        // file.
        Database db;
        ASSERT_TRUE(db.open(inDB(kCatalogueName)).ok());
        ASSERT_TRUE(db.dropColumn(s("Files"), s("CreatorCode")).ok());
    }
    EXPECT_TRUE(controller.compatibleDBs());
    makeCatalogue();
    EXPECT_TRUE(
        RawConnection(inDB(kCatalogueName)).texts(s("SELECT name FROM pragma_table_info('Files')")).contains(s("CreatorCode")));
}

// The start-up's sequence: an incompatible file moves everything aside, and the daemon then
// starts on new databases.
TEST_F(TLDowngradeControllerTest, AnIncompatibleFileMovesEveryEntryOfTheFolder)
{
    makeAll();
    makeCatalogue(s("0A1B2C3D-0000-4000-8000-000000000001.db"));
    alter(kCatalogueName, s("DROP TABLE AuxDirectories"));
    testsupport::TempDirTest::writeFile(QDir(tempDir()).relativeFilePath(inDB(s("notes.txt"))), "plain text");
    testsupport::TempDirTest::writeFile(QDir(tempDir()).relativeFilePath(inDB(s(".hidden.db"))), "a dot file");
    testsupport::TempDirTest::writeFile(QDir(tempDir()).relativeFilePath(inDB(s("Extra/inside.bin"))), "in a subfolder");
    // Both snapshots are taken before the check runs, so the comparisons after the move also show
    // that checking leaves no extra files and changes no bytes.
    const QStringList names = testsupport::folderEntries(dbFolder);
    const QMap<QString, QByteArray> before = filesBelow(dbFolder);

    ASSERT_FALSE(controller.compatibleDBs());
    // Nothing moves into a folder that does not exist.
    {
        testsupport::CaptureLogSink log;
        EXPECT_FALSE(controller.moveDBsToPath(backupFolder));
    }
    EXPECT_EQ(testsupport::folderEntries(dbFolder), names);

    // The caller has to make the target folder; the controller refuses to do so, as the failed
    // attempt above shows.
    ASSERT_TRUE(QDir().mkpath(backupFolder));
    ASSERT_TRUE(controller.moveDBsToPath(backupFolder));
    EXPECT_TRUE(testsupport::folderEntries(dbFolder).isEmpty());
    EXPECT_EQ(testsupport::folderEntries(backupFolder), names);
    // folderEntries compares the names at the top, while this comparison also reaches
    // Extra/inside.bin and the contents.
    EXPECT_EQ(filesBelow(backupFolder), before);
    EXPECT_TRUE(names.contains(s("notes.txt")) && names.contains(s(".hidden.db")) && names.contains(s("Extra")));

    // New databases are compatible again.
    makeAll();
    EXPECT_TRUE(controller.compatibleDBs());
}

TEST_F(TLDowngradeControllerTest, WhatAnEarlierMoveLeftIsKeptNotDeleted)
{
    ASSERT_TRUE(QDir().mkpath(backupFolder));
    const QString backupRelative = QDir(tempDir()).relativeFilePath(backupFolder);
    const QString dbRelative = QDir(tempDir()).relativeFilePath(dbFolder);
    // An earlier move, and what an even earlier one had kept.
    writeFile(backupRelative + s("/MasterDB.db"), "earlier master");
    writeFile(backupRelative + s("/Extra/inside.bin"), "earlier subfolder");
    // This name already has the prefix of a kept folder, so a move has to leave it where it is
    // instead of nesting it in a new one.
    writeFile(backupRelative + s("/earlier-20200101T000000Z/MasterDB.db"), "much earlier master");

    int generation = 0;
    const auto populate = [&] {
        ++generation;
        writeFile(dbRelative + s("/MasterDB.db"), QByteArray("master ") + QByteArray::number(generation));
        writeFile(dbRelative + s("/notes.txt"), QByteArray("notes ") + QByteArray::number(generation));
    };
    populate();
    // The first move puts the earlier master and Extra into a new kept folder and brings in
    // generation 1; the second does the same with generation 1 and brings in generation 2.
    ASSERT_TRUE(controller.moveDBsToPath(backupFolder));
    populate();
    ASSERT_TRUE(controller.moveDBsToPath(backupFolder));

    // The latest move is at the top, under its own names.
    EXPECT_EQ(testsupport::fileContents(backupFolder + s("/MasterDB.db")), "master 2");
    EXPECT_EQ(testsupport::fileContents(backupFolder + s("/notes.txt")), "notes 2");
    // Every earlier file is still there, each generation in a folder of its own.
    const QMap<QString, QByteArray> files = filesBelow(backupFolder);
    // Three files were placed by hand and each of the two moves brought two more: 3 + 2 * 2 = 7.
    EXPECT_EQ(files.size(), 7);
    QStringList contents;
    for (const QByteArray &bytes : files)
        contents.append(QString::fromUtf8(bytes));
    contents.sort();
    EXPECT_EQ(contents, (QStringList{s("earlier master"), s("earlier subfolder"), s("master 1"), s("master 2"),
                                     s("much earlier master"), s("notes 1"), s("notes 2")}));
    EXPECT_EQ(testsupport::fileContents(backupFolder + s("/earlier-20200101T000000Z/MasterDB.db")), "much earlier master");
    QStringList keptFolders;
    for (const QString &name : testsupport::folderEntries(backupFolder)) {
        if (name.startsWith(QString(TLDowngradeController::kEarlierContentsPrefix)))
            keptFolders.append(name);
    }
    // One kept folder was made by hand and each move added one.
    EXPECT_EQ(keptFolders.size(), 3) << keptFolders.join(u' ').toStdString();
    for (const QString &name : keptFolders) {
        // The handmade folder got its mode from writeFile, so it is left out; the folders the
        // controller makes must be closed to other users.
        if (!name.contains(s("2020"))) {
            EXPECT_EQ(testsupport::lstatOf(backupFolder + u'/' + name).st_mode & 0777, 0700u);
        }
    }
}

} // namespace
