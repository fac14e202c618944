/*
 * Checks that backup plans and per-user settings survive the trip through the master database, and
 * that bad rows, refused statements and an unusable path do no damage beyond themselves. A test
 * usually writes through one manager, then reads through a new one or through a raw SQLite
 * connection, so a value still held in memory cannot pass for a stored one. Managers share the
 * fixture's path and, unless given another, its settings cache. A manager also remembers which
 * plans it loaded or stored, and its rewrites replace just those, so it matters whether a test
 * keeps one manager or makes a new one for each call.
 */
#include "daemon/catalogue/TLGlobalSettings.h"
#include "daemon/catalogue/TLMasterDBManager.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLExternalHardDiskDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/fs/DiskWatcher.h"
#include "platform/plist/PropertyList.h"

#include "CatalogueTestSupport.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using catalogue::storage::Column;
using catalogue::storage::ColumnKind;
using catalogue::storage::Database;
using cataloguetest::RawConnection;
using cataloguetest::s;

namespace {

QVariantMap deviceDictionary(const QString &instanceId)
{
    // The instance id is what a device's credentials are filed under, so planRecord derives a
    // different one from each plan id.
    return {{QString(TLDeviceClassId), QString(kTLExternalHardDiskDeviceClassId)},
            {QString(TLDeviceInstanceId), instanceId},
            {QString(TLDeviceDestinationDirectory), s("/media/ann/Backup Disk/Kestrove")},
            {QString(TLDeviceMountPath), s("/media/ann/Backup Disk")},
            {QString(TLDeviceDeviceGUID), QByteArray::fromHex("00112233445566778899aabbccddeeff")},
            {QString(TLDeviceCreatorUID), 501},
            {QString(TLDeviceCreatorGID), 20},
            {QString(TLDeviceNumberOfVersions), 3}};
}

std::shared_ptr<TLGenericDevice> deviceFrom(const QVariantMap &dictionary)
{
    // The factory hands over a bare pointer, and the shared pointer takes ownership of it.
    return std::shared_ptr<TLGenericDevice>(TLDevicesFactory::sharedInstance().instanceFromDictionary(dictionary));
}

std::shared_ptr<const TLBackupFilter> directoryFilter(const QString &directory, bool inclusion)
{
    auto filter = std::make_shared<TLDirectoryFilter>(directory);
    filter->setIsInclusion(inclusion);
    return filter;
}

// A complete record: every field the master database keeps is set.
TLStoredBackupPlan planRecord(const QString &id, const QString &name)
{
    TLStoredBackupPlan plan;
    plan.setId(id);
    plan.setName(name);
    plan.setUID(501);
    plan.setGID(20);
    const QVariantMap device = deviceDictionary(s("DEST-") + id);
    plan.setDevice(deviceFrom(device));
    // The same dictionary feeds the device and the device info, so both columns are filled with
    // matching data.
    plan.setDeviceInfo(device);
    plan.setInclusionFilters({directoryFilter(s("/home/ann/Documents"), true), directoryFilter(s("/home/ann/Music"), true)});
    plan.setExclusionFilters({directoryFilter(s("/home/ann/Documents/tmp"), false)});
    plan.setCreationDate(QDateTime(QDate(2024, 5, 1), QTime(10, 30, 15), Qt::UTC));
    plan.setNeedsReattach(true);
    plan.setOtherInfo(QVariantMap{{s("lastScan"), 42}});
    return plan;
}

QVariantList filterForms(const TLBackupFilterList &filters)
{
    // Filters are held by pointer, so comparing the lists directly would compare addresses. Their
    // dictionaries are compared instead, and a null filter becomes an invalid entry so that it
    // still counts.
    QVariantList forms;
    for (const auto &filter : filters)
        forms.append(filter ? QVariant(filter->toDictionary(false)) : QVariant());
    return forms;
}

// Every field the master database reads back is equal ("Password" is not read back).
void expectSamePlan(const TLStoredBackupPlan &expected, const TLStoredBackupPlan &actual)
{
    SCOPED_TRACE(expected.id().toStdString());
    EXPECT_EQ(actual.id(), expected.id());
    EXPECT_EQ(actual.name(), expected.name());
    EXPECT_EQ(actual.uid(), expected.uid());
    EXPECT_EQ(actual.gid(), expected.gid());
    // Fatal, because the next lines dereference the device. It leaves this helper alone; the
    // calling test goes on.
    ASSERT_TRUE(actual.device());
    EXPECT_EQ(actual.device()->deviceClassId(), expected.device()->deviceClassId());
    EXPECT_EQ(actual.device()->querySettings(), expected.device()->querySettings());
    EXPECT_EQ(actual.deviceInfo(), expected.deviceInfo());
    EXPECT_EQ(filterForms(actual.inclusionFilters()), filterForms(expected.inclusionFilters()));
    EXPECT_EQ(filterForms(actual.exclusionFilters()), filterForms(expected.exclusionFilters()));
    EXPECT_EQ(actual.creationDate(), expected.creationDate());
    EXPECT_EQ(actual.needsReattach(), expected.needsReattach());
    EXPECT_EQ(actual.needsFullScan(), expected.needsFullScan());
    EXPECT_EQ(actual.isInconsistentBackup(), expected.isInconsistentBackup());
    EXPECT_EQ(actual.pausedByRequst(), expected.pausedByRequst());
    EXPECT_EQ(actual.storedCountersHoldRebuiltFiles(), expected.storedCountersHoldRebuiltFiles());
    EXPECT_EQ(actual.otherInfo(), expected.otherInfo());
    EXPECT_EQ(actual.passwordKeyDerivation(), expected.passwordKeyDerivation());
}

QString xml(const QVariant &value)
{
    // Builds the expected column text with the same writer, so stored values can be compared as
    // plain strings.
    return QString::fromUtf8(platform::plist::write(value));
}

// Several tests point path at another file before they make a manager, and every helper here reads
// it at the time of the call.
class TLMasterDBManagerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Mounted-volume devices follow their volumes: keep them off the machine's disks.
        _watcher = std::make_unique<platform::fs::ScopedDiskWatcher>(std::make_shared<testsupport::FakeDiskWatcher>());
        path = TLMasterDBManager::defaultPath();
    }
    void TearDown() override
    {
        _watcher.reset();
        TempDirTest::TearDown();
    }

    std::unique_ptr<TLMasterDBManager> manager(TLGlobalSettings &cache)
    {
        // A new manager has no memory of earlier plans. In manager()->storeBackupPlans(...) it is
        // also destroyed at the end of the statement, which closes its connection before the next
        // check.
        return std::make_unique<TLMasterDBManager>(path, cache);
    }
    std::unique_ptr<TLMasterDBManager> manager() { return manager(settings); }

    // A second connection through the storage layer, for rows an earlier daemon or a damaged
    // file would hold.
    std::unique_ptr<Database> otherConnection() const
    {
        auto db = std::make_unique<Database>();
        // Not an ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(db->open(path).ok());
        return db;
    }
    void setColumn(const QString &id, const QString &column, const QVariant &value) const
    {
        // A column name cannot be a bound parameter in SQL, so it is put into the text; the value
        // and the id are bound.
        const auto changed =
            otherConnection()->execute(s("UPDATE BackupPlans SET %1 = ?1 WHERE ID = ?2").arg(column), {value, id});
        ASSERT_TRUE(changed.ok()) << changed.status().toString().toStdString();
        // Guards against a mistyped id, which would update no row without an error and leave the
        // test checking an undamaged one.
        ASSERT_EQ(changed.value(), 1);
    }
    // The identifiers of the rows, in row order.
    QStringList rowIds() const { return RawConnection(path).texts(s("SELECT ID FROM BackupPlans ORDER BY ROWID")); }
    // The id goes into the statement as a literal, so a caller has to double any quote in it, as
    // the test with "it''s-an-id" does. If not exactly one row matches, the returned text tells
    // the count and so fails a comparison readably.
    QString textOf(const QString &id, const QString &column) const
    {
        const QStringList texts = RawConnection(path).texts(s("SELECT %1 FROM BackupPlans WHERE ID = '%2'").arg(column, id));
        return texts.size() == 1 ? texts.first() : s("<%1 rows>").arg(texts.size());
    }

    QString path;
    TLGlobalSettings settings;

private:
    // Replaces the disk watcher for the length of a test and is released before the temporary
    // folder goes.
    std::unique_ptr<platform::fs::ScopedDiskWatcher> _watcher;
};

TEST_F(TLMasterDBManagerTest, NewFileGetsThePlansTableAndNoSettingsUntilTheFirstStore)
{
    auto db = manager();
    ASSERT_TRUE(db->isOpen());
    EXPECT_TRUE(db->loadBackupPlans().isEmpty());

    // The file names every plan's sources and destination: closed to others.
    EXPECT_EQ(testsupport::lstatOf(path).st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::lstatOf(QFileInfo(path).absolutePath()).st_mode & 0777, 0700u);

    const auto columns = otherConnection()->columns(s("BackupPlans"));
    ASSERT_TRUE(columns.ok());
    // The storage layer reports ROWID in front of the declared columns, so it is put first here as
    // well.
    QList<Column> expected = {Column{s("ROWID"), ColumnKind::Number}};
    expected += TLMasterDBManager::columnDefinitions();
    EXPECT_EQ(columns.value(), expected);
    EXPECT_EQ(TLMasterDBManager::columns().size(), 16);

    // No "GlobalSettings" table yet: the cache is left as it was.
    TLGlobalSettingsInfo kept;
    kept.setUid(700);
    settings.setUserSettings(kept);
    // A missing settings table counts as success, and reading must not create it; the table
    // appears with the first store.
    EXPECT_TRUE(db->loadGlobalSettings());
    EXPECT_EQ(settings.allSettings().keys(), QStringList{s("700")});
    EXPECT_FALSE(otherConnection()->hasTable(s("GlobalSettings")).value());

    EXPECT_TRUE(db->storeGlobalSettings());
    EXPECT_TRUE(otherConnection()->hasTable(s("GlobalSettings")).value());
    EXPECT_EQ(RawConnection(path).integer(s("SELECT Uid FROM GlobalSettings")), 700);
}

TEST_F(TLMasterDBManagerTest, PlansRoundTripInOrderWithEveryStoredField)
{
    TLStoredBackupPlan first = planRecord(s("A1"), s("Documents"));
    first.setNeedsFullScan(true);
    first.setPausedByRequest(true);
    first.setHashedPassword(QByteArray::fromHex("00ff10203040"));
    first.setPasswordKeyDerivation(TLPasswordKeyDerivation::newDerivation());
    TLStoredBackupPlan second = planRecord(s("B2"), s("Music"));
    second.setUID(0xFFFFFFFEu);
    second.setNeedsReattach(false);
    second.setOtherInfo(std::nullopt);
    second.setExclusionFilters({});

    // Stored in the order B2, A1 on purpose: the rows keep that order, while the loaded map gives
    // its keys sorted.
    ASSERT_TRUE(manager()->storeBackupPlans({second, first}));
    EXPECT_EQ(rowIds(), (QStringList{s("B2"), s("A1")}));

    TLGlobalSettings otherCache;
    const TLMasterDBManager::PlanMap loaded = manager(otherCache)->loadBackupPlans();
    ASSERT_EQ(loaded.keys(), (QStringList{s("A1"), s("B2")}));
    // SQL-side checks further down cover the password, which this comparison leaves out.
    expectSamePlan(first, loaded.value(s("A1")));
    // Plans without further state come back with an empty dictionary.
    TLStoredBackupPlan secondAsStored = second;
    secondAsStored.setOtherInfo(QVariantMap());
    expectSamePlan(secondAsStored, loaded.value(s("B2")));
    EXPECT_TRUE(loaded.value(s("A1")).passwordKeyDerivation().isValid());
    EXPECT_FALSE(loaded.value(s("B2")).passwordKeyDerivation().isValid());

    // The stored forms.
    RawConnection raw(path);
    // Full scan is bit 0 and paused is bit 2, so 1 + 4 = 5. The reattach mark has a column of its
    // own and adds nothing here.
    EXPECT_EQ(raw.integer(s("SELECT Flags FROM BackupPlans WHERE ID = 'A1'")), 5);
    EXPECT_EQ(raw.integer(s("SELECT Flags FROM BackupPlans WHERE ID = 'B2'")), 0);
    // 4294967294 does not fit a signed 32-bit number and would come back as -2 if it were narrowed
    // on the way.
    EXPECT_EQ(raw.integer(s("SELECT UID FROM BackupPlans WHERE ID = 'B2'")), 0xFFFFFFFEll);
    EXPECT_EQ(raw.texts(s("SELECT hex(Password) FROM BackupPlans ORDER BY ROWID")), (QStringList{s(""), s("00FF10203040")}));
    // hex() would give the same digits for text with these bytes, so the storage type is checked
    // separately.
    EXPECT_EQ(raw.texts(s("SELECT typeof(Password) FROM BackupPlans WHERE ID = 'A1'")), QStringList{s("blob")});
    // In SQL a null on either side makes the whole concatenation null, so this result shows that
    // neither column is null.
    EXPECT_EQ(raw.texts(s("SELECT ProductVersion || '|' || ProductCompatibilityVersion FROM BackupPlans WHERE ID = 'A1'")),
              QStringList{s("|0")});
    // Dates are stored as seconds since the start of 2001 in UTC. From there to 1 May 2024 are
    // 8521 days: 8521 * 86400 + 37815 for 10:30:15 = 736252215.
    EXPECT_EQ(raw.texts(s("SELECT CreationDate FROM BackupPlans WHERE ID = 'A1'")), QStringList{s("736252215")});
    EXPECT_EQ(textOf(s("B2"), s("OtherInfo")), xml(QVariantMap()));
    EXPECT_EQ(textOf(s("A1"), s("PasswordKeyDerivation")), xml(first.passwordKeyDerivation().toDictionary()));
    EXPECT_EQ(textOf(s("B2"), s("PasswordKeyDerivation")), xml(QVariantMap()));
}

TEST_F(TLMasterDBManagerTest, EachStateBitHasItsOwnFlag)
{
    QList<TLStoredBackupPlan> plans;
    // Runs through all sixteen combinations, so two states sharing a bit, or one hiding another,
    // cannot pass. The number itself is the expected Flags value: P5 has full scan and paused set,
    // 1 + 4.
    for (int bits = 0; bits < 16; ++bits) {
        TLStoredBackupPlan plan = planRecord(s("P%1").arg(bits), s("plan"));
        plan.setNeedsFullScan(bits & 1);
        plan.setIsInconsistentBackup(bits & 2);
        plan.setPausedByRequest(bits & 4);
        plan.setStoredCountersHoldRebuiltFiles(bits & 8);
        plans.append(plan);
    }
    auto db = manager();
    ASSERT_TRUE(db->storeBackupPlans(plans));
    const TLMasterDBManager::PlanMap loaded = manager()->loadBackupPlans();
    RawConnection raw(path);
    for (int bits = 0; bits < 16; ++bits) {
        const QString id = s("P%1").arg(bits);
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(raw.integer(s("SELECT Flags FROM BackupPlans WHERE ID = '%1'").arg(id)), bits);
        // The list was filled in counting order, so index and bit pattern are the same number.
        expectSamePlan(plans.at(bits), loaded.value(id));
    }
}

TEST_F(TLMasterDBManagerTest, QuotesAndStatementTextInValuesAreStoredAsGiven)
{
    // The text closes a literal and a value list, drops the table and comments out the rest. It
    // comes back unchanged only if it is never read as SQL.
    const QString name = s("Ann's \"O'Brien\" plan'); DROP TABLE BackupPlans; --");
    TLStoredBackupPlan plan = planRecord(s("it's-an-id"), name);
    plan.setOtherInfo(QVariantMap{{s("it's"), s("a 'quoted' value")}, {s("note"), s("''")}});

    auto db = manager();
    ASSERT_TRUE(db->storeBackupPlans({plan}));
    // The quote is doubled because textOf writes the id into its statement; the stored id has a
    // single one.
    EXPECT_EQ(textOf(s("it''s-an-id"), s("Name")), name);
    expectSamePlan(plan, manager()->loadBackupPlans().value(s("it's-an-id")));

    // The update goes through bound values as well.
    plan.setName(name + s(" ''again''"));
    plan.setOtherInfo(QVariantMap{{s("x"), s("'")}});
    ASSERT_TRUE(db->updateBackupPlan(plan));
    EXPECT_EQ(textOf(s("it''s-an-id"), s("Name")), plan.name());
    expectSamePlan(plan, manager()->loadBackupPlans().value(s("it's-an-id")));
}

TEST_F(TLMasterDBManagerTest, AnEarlierLayoutIsUpgradedAndItsRowsLoadWithoutState)
{
    const TLStoredBackupPlan plan = planRecord(s("OLD"), s("from an earlier version"));
    // Gives the values in column order for the current layout, or nothing if the plan cannot be
    // written.
    const std::optional<QVariantList> values = TLMasterDBManager::valuesForBackupPlan(plan);
    ASSERT_TRUE(values);
    {
        // The thirteen columns an earlier daemon made, through plain SQLite.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        // The scope closes the raw connection before the storage layer opens the same file.
        RawConnection raw(path);
        raw.exec(s("CREATE TABLE BackupPlans (ID TEXT, Name TEXT, UID NUMERIC, GID NUMERIC, DestinationInfo TEXT, "
                   "DeviceInfo TEXT, InclusionFilters TEXT, ExclusionFilters TEXT, CreationDate NUMERIC, NeedsReattach NUMERIC, "
                   "Password BLOB, ProductVersion TEXT, ProductCompatibilityVersion NUMERIC)"));
    }
    // The old columns are the first thirteen of the current layout, so the first thirteen values
    // fit them in order.
    const auto inserted = otherConnection()->execute(
        s("INSERT INTO BackupPlans VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"), values->mid(0, 13));
    ASSERT_TRUE(inserted.ok()) << inserted.status().toString().toStdString();

    const TLMasterDBManager::PlanMap loaded = manager()->loadBackupPlans();
    ASSERT_EQ(loaded.keys(), QStringList{s("OLD")});
    TLStoredBackupPlan expected = plan;
    // The old row never had this column, so the loaded plan has no further state at all, unlike a
    // plan stored without it in the new layout, which comes back with an empty dictionary.
    expected.setOtherInfo(std::nullopt);
    expectSamePlan(expected, loaded.value(s("OLD")));

    const auto columns = otherConnection()->columns(s("BackupPlans"));
    ASSERT_TRUE(columns.ok());
    QStringList names;
    for (const Column &column : columns.value())
        names.append(column.name);
    EXPECT_EQ(names.mid(13), (QStringList{s("Flags"), s("OtherInfo"), s("PasswordKeyDerivation")}));

    // Written again in the new layout.
    TLStoredBackupPlan paused = loaded.value(s("OLD"));
    paused.setPausedByRequest(true);
    auto db = manager();
    // The upgrade has to happen before the update below, which also writes the columns the old
    // layout lacked.
    db->loadBackupPlans();
    ASSERT_TRUE(db->updateBackupPlan(paused));
    EXPECT_TRUE(manager()->loadBackupPlans().value(s("OLD")).pausedByRequst());
}

// One row that cannot be read is logged and skipped, the rows after it still load, and a later
// rewrite keeps it until a plan with its identifier is stored.
TEST_F(TLMasterDBManagerTest, ABadRowIsSkippedAndKeptByTheNextRewrite)
{
    // A readable property list with the expected keys, so the refusal has to come from the values
    // and not from parsing.
    const QString derivationForm =
        xml(QVariantMap{{s("Algorithm"), s("MD5")}, {s("Iterations"), 1}, {s("Salt"), QByteArray(16, 'x')}});
    QVariantMap unknownDevice = deviceDictionary(s("DEST-BAD"));
    unknownDevice.insert(QString(TLDeviceClassId), s("0000-NO-SUCH-DEVICE"));
    // Covers several ways to be unreadable: text that is no property list, one cut off in the
    // middle, a list where a dictionary belongs or the reverse, and well-formed data naming an
    // unknown filter or device class.
    const struct {
        const char *column;
        QString value;
        const char *logged;
    } cases[] = {
        {"DestinationInfo", s("not a property list"), "Property list deserialization of destination info failed. Reason:"},
        {"DeviceInfo", s("<?xml version=\"1.0\"?><plist><dict><key>a"),
         "Property list deserialization of deviceInfo failed. Reason:"},
        {"DeviceInfo", xml(QVariantList{1, 2}), "Property list deserialization of deviceInfo failed. Reason:"},
        {"InclusionFilters", xml(QVariantMap()), "Property list deserialization of inclusion filters failed. Reason:"},
        {"ExclusionFilters", xml(QVariantList{QVariantMap{{s("classId"), s("no-such-filter")}}}),
         "Cannot create an exclusion filter of class no-such-filter"},
        {"DestinationInfo", xml(unknownDevice), "Cannot create the device of backup plan BAD"},
        {"OtherInfo", s("{"), "Property list deserialization of otherInfo failed. Reason:"},
        {"PasswordKeyDerivation", derivationForm, "Property list deserialization of password key derivation failed."},
    };
    int index = 0;
    for (const auto &row : cases) {
        SCOPED_TRACE(std::string(row.column) + " " + row.logged);
        // A folder for each case, so rows and remembered plans from the previous one cannot
        // interfere.
        path = tempPath(s("case%1/MasterDB.db").arg(++index));
        const TLStoredBackupPlan before = planRecord(s("A"), s("before"));
        const TLStoredBackupPlan bad = planRecord(s("BAD"), s("bad"));
        const TLStoredBackupPlan after = planRecord(s("C"), s("after"));
        // The bad row stands in the middle, so loading C proves that reading goes on after the
        // failure.
        ASSERT_TRUE(manager()->storeBackupPlans({before, bad, after}));
        setColumn(s("BAD"), QString::fromUtf8(row.column), row.value);

        auto db = manager();
        TLMasterDBManager::PlanMap loaded;
        {
            testsupport::CaptureLogSink log;
            loaded = db->loadBackupPlans();
            // The reason, then the caught exception carrying it.
            const QStringList errors = log.texts(platform::LogLevel::Error);
            const auto reason = std::find_if(errors.cbegin(), errors.cend(), [&](const QString &text) {
                return text.startsWith(QString::fromUtf8(row.logged));
            });
            ASSERT_NE(reason, errors.cend()) << errors.join(u'\n').toStdString();
            // Checked before the next line dereferences it, since the reason could be the last
            // entry.
            ASSERT_NE(reason + 1, errors.cend());
            EXPECT_EQ(*(reason + 1), s("Exception caught. Exception name:TLMasterDBManagerException reason:") + *reason);
            // One bad row has to give one caught exception; a second would mean that a good row
            // failed too.
            EXPECT_EQ(std::count_if(errors.cbegin(), errors.cend(),
                                    [](const QString &text) { return text.startsWith(s("Exception caught.")); }),
                      1);
        }
        EXPECT_EQ(loaded.keys(), (QStringList{s("A"), s("C")}));
        expectSamePlan(after, loaded.value(s("C")));

        // The daemon removes C and adds D: the row it could not load stays as it was.
        ASSERT_TRUE(db->storeBackupPlans({loaded.value(s("A")), planRecord(s("D"), s("new"))}));
        EXPECT_EQ(rowIds(), (QStringList{s("BAD"), s("A"), s("D")}));
        EXPECT_EQ(textOf(s("BAD"), QString::fromUtf8(row.column)), row.value);

        // Storing a plan with that identifier replaces it.
        ASSERT_TRUE(db->storeBackupPlans({loaded.value(s("A")), bad}));
        EXPECT_EQ(rowIds(), (QStringList{s("A"), s("BAD")}));
        EXPECT_EQ(manager()->loadBackupPlans().keys(), (QStringList{s("A"), s("BAD")}));
    }
}

TEST_F(TLMasterDBManagerTest, RewritesReplaceOnlyThePlansTheManagerKnows)
{
    ASSERT_TRUE(manager()->storeBackupPlans({planRecord(s("A"), s("a")), planRecord(s("B"), s("b"))}));

    // An empty collection after a load empties the table.
    auto db = manager();
    EXPECT_EQ(db->loadBackupPlans().size(), 2);
    // The manager has loaded A and B, so both are its own to delete.
    ASSERT_TRUE(db->storeBackupPlans({}));
    EXPECT_TRUE(rowIds().isEmpty());

    // Rows a manager never loaded (its load failed, or another process wrote them) are not
    // dropped by its rewrite.
    ASSERT_TRUE(manager()->storeBackupPlans({planRecord(s("A"), s("a")), planRecord(s("B"), s("b"))}));
    auto fresh = manager();
    // This manager has loaded nothing. It replaces B because it stores a plan with that id, adds
    // C, and leaves A alone because it has never seen it.
    ASSERT_TRUE(fresh->storeBackupPlans({planRecord(s("C"), s("c")), planRecord(s("B"), s("b2"))}));
    EXPECT_EQ(rowIds(), (QStringList{s("A"), s("C"), s("B")}));
    EXPECT_EQ(textOf(s("B"), s("Name")), s("b2"));
    // What it stored it may replace later.
    ASSERT_TRUE(fresh->storeBackupPlans({}));
    EXPECT_EQ(rowIds(), QStringList{s("A")});
}

TEST_F(TLMasterDBManagerTest, CredentialsStayOutOfTheFileAndComeBackOnLoad)
{
    // Fatal, so that nothing is written to the user's own key file if the location is not
    // redirected.
    ASSERT_TRUE(TLPasswordUtils::keychainFilePath().startsWith(tempDir()));
    // A device that reports its password among its settings, as a remote destination's does.
    class DeviceWithPassword : public TLExternalHardDiskDevice {
    public:
        // Adds the password to the settings on each query, so it reaches the destination column
        // unless the manager takes it out.
        QVariantMap querySettings() const override
        {
            QVariantMap settings = TLExternalHardDiskDevice::querySettings();
            settings.insert(QString(TLDeviceDestinationPassword), s("pa55-Secret-77"));
            return settings;
        }
    };

    // Credentials sit in two places, in the device info and in what the device reports, and both
    // columns have to be stripped.
    TLStoredBackupPlan plan = planRecord(s("P"), s("remote"));
    QVariantMap deviceInfo = plan.deviceInfo();
    deviceInfo.insert(QString(TLDeviceDestinationPassword), s("pa55-Secret-77"));
    deviceInfo.insert(QString(TLDeviceFlickrToken), s("tok-Secret-99"));
    plan.setDeviceInfo(deviceInfo);
    auto device = std::make_shared<DeviceWithPassword>();
    device->attachSettings(deviceInfo);
    plan.setDevice(device);

    ASSERT_TRUE(manager()->storeBackupPlans({plan}));

    // Neither the columns nor any byte of the database and its log hold them.
    for (const char *column : {"DestinationInfo", "DeviceInfo"}) {
        const QVariantMap stored = platform::plist::readDictionary(textOf(s("P"), QString::fromUtf8(column)).toUtf8());
        EXPECT_FALSE(stored.isEmpty()) << column;
        EXPECT_FALSE(stored.contains(QString(TLDeviceDestinationPassword))) << column;
        EXPECT_FALSE(stored.contains(QString(TLDeviceFlickrToken))) << column;
    }
    // The write-ahead log can hold pages that are not yet in the main file. It may also be gone
    // once the last connection has closed, hence the check for existence.
    for (const QString &file : QStringList{path, path + s("-wal")}) {
        if (!QFileInfo::exists(file))
            continue;
        const QByteArray bytes = testsupport::fileContents(file);
        // Both credentials contain this word, so one search covers them.
        EXPECT_FALSE(bytes.contains("Secret")) << file.toStdString();
    }
    // Filed under the instance id of the destination and the settings key, not under the plan id.
    EXPECT_EQ(TLPasswordUtils::fetchKeychainPassword(s("DEST-P"), QString(TLDeviceDestinationPassword)), "pa55-Secret-77");

    const TLStoredBackupPlan loaded = manager()->loadBackupPlans().value(s("P"));
    // Equal to the full dictionary, so loading puts both credentials back.
    EXPECT_EQ(loaded.deviceInfo(), deviceInfo);
    ASSERT_TRUE(loaded.device());
    EXPECT_EQ(loaded.device()->instanceId(), s("DEST-P"));
}

TEST_F(TLMasterDBManagerTest, UpdatesRewriteOneRowAndReportFailures)
{
    TLStoredBackupPlan a = planRecord(s("A"), s("a"));
    const TLStoredBackupPlan b = planRecord(s("B"), s("b"));
    auto db = manager();
    ASSERT_TRUE(db->storeBackupPlans({a, b}));
    // quote() turns a null into the text NULL; without it one null column would make the whole
    // string null and the comparison blind to other changes.
    const QString rowOfB = s("SELECT quote(Name) || quote(DeviceInfo) || Flags FROM BackupPlans WHERE ID = 'B'");
    const QStringList bRow = RawConnection(path).texts(rowOfB);

    a.setName(s("renamed"));
    a.setNeedsFullScan(true);
    a.setIsInconsistentBackup(true);
    a.setHashedPassword(QByteArray("verifier"));
    ASSERT_TRUE(db->updateBackupPlan(a));
    EXPECT_EQ(textOf(s("A"), s("Name")), s("renamed"));
    // Full scan and inconsistent backup are bits 0 and 1: 1 + 2 = 3.
    EXPECT_EQ(textOf(s("A"), s("Flags")), s("3"));
    EXPECT_EQ(textOf(s("A"), s("Password")), s("verifier"));
    EXPECT_EQ(RawConnection(path).texts(rowOfB), bRow);
    expectSamePlan(a, manager()->loadBackupPlans().value(s("A")));

    // A plan without a row changes nothing.
    {
        testsupport::CaptureLogSink log;
        // An update does not insert: an id without a row is reported as a failure.
        EXPECT_FALSE(db->updateBackupPlan(planRecord(s("NONE"), s("none"))));
        EXPECT_TRUE(log.contains(s("no row has its identifier")));
    }
    EXPECT_EQ(rowIds(), (QStringList{s("A"), s("B")}));

    // A record that cannot be written changes nothing.
    TLStoredBackupPlan deviceless = a;
    deviceless.setDevice(nullptr);
    deviceless.setName(s("lost"));
    // The name was changed too, so the check below would catch an update that wrote part of the
    // record.
    EXPECT_FALSE(db->updateBackupPlan(deviceless));
    EXPECT_EQ(textOf(s("A"), s("Name")), s("renamed"));

    // A statement the database refuses is a failure, logged and rolled back.
    RawConnection(path).exec(
        s("CREATE TRIGGER refuse BEFORE UPDATE ON BackupPlans BEGIN SELECT RAISE(ABORT, 'updates refused'); END"));
    a.setName(s("refused"));
    {
        testsupport::CaptureLogSink log;
        EXPECT_FALSE(db->updateBackupPlan(a));
        EXPECT_TRUE(log.contains(s("Update of backup plan A in master db failed. Reason: updates refused")));
        EXPECT_TRUE(log.contains(s("Exception caught. Exception name:TLMasterDBManagerException")));
    }
    EXPECT_EQ(textOf(s("A"), s("Name")), s("renamed"));
}

TEST_F(TLMasterDBManagerTest, AFailedRewriteLeavesTheTableAsItWas)
{
    auto db = manager();
    ASSERT_TRUE(db->storeBackupPlans({planRecord(s("A"), s("a")), planRecord(s("B"), s("b"))}));

    // One record that cannot be written fails the whole rewrite.
    TLStoredBackupPlan deviceless = planRecord(s("C"), s("c"));
    deviceless.setDevice(nullptr);
    {
        testsupport::CaptureLogSink log;
        // The first record is valid and would rename A. It must not be kept when the second one
        // fails.
        EXPECT_FALSE(db->storeBackupPlans({planRecord(s("A"), s("a2")), deviceless}));
        EXPECT_TRUE(log.contains(s("Property list serialization of device info failed. Reason: the plan has no device")));
    }
    EXPECT_EQ(rowIds(), (QStringList{s("A"), s("B")}));
    EXPECT_EQ(textOf(s("A"), s("Name")), s("a"));

    // So does an insertion the database refuses.
    RawConnection(path).exec(
        s("CREATE TRIGGER refuse BEFORE INSERT ON BackupPlans WHEN NEW.ID = 'C' BEGIN SELECT RAISE(ABORT, 'no C'); END"));
    // The serialisation succeeds this time and the database refuses the insertion, so the deletion
    // of A and B has to be undone.
    EXPECT_FALSE(db->storeBackupPlans({planRecord(s("C"), s("c"))}));
    EXPECT_EQ(rowIds(), (QStringList{s("A"), s("B")}));
    // The plans it knew are still its own: the next rewrite replaces them.
    ASSERT_TRUE(db->storeBackupPlans({planRecord(s("D"), s("d"))}));
    EXPECT_EQ(rowIds(), QStringList{s("D")});
}

TEST_F(TLMasterDBManagerTest, GlobalSettingsAreKeptPerUser)
{
    TLGlobalSettingsInfo ann;
    ann.setUid(501);
    ann.setAutodelete(true);
    TLGlobalSettingsInfo bob;
    bob.setUid(502);
    settings.setUserSettings(ann);
    settings.setUserSettings(bob);
    // A later object of the same user replaces the earlier one.
    ann.setAutodelete(false);
    settings.setUserSettings(ann);
    ann.setAutodelete(true);
    settings.setUserSettings(ann);
    ASSERT_TRUE(manager()->storeGlobalSettings());
    EXPECT_EQ(RawConnection(path).integer(s("SELECT COUNT(*) FROM GlobalSettings")), 2);

    TLGlobalSettings cache;
    // Once the settings table exists, a load replaces the whole cache, so this entry has to
    // vanish. Without the table the cache is left as it was.
    TLGlobalSettingsInfo stale;
    stale.setUid(700);
    cache.setUserSettings(stale);
    ASSERT_TRUE(manager(cache)->loadGlobalSettings());
    EXPECT_EQ(cache.allSettings().keys(), (QStringList{s("501"), s("502")}));
    ASSERT_TRUE(cache.userSettings(501));
    EXPECT_EQ(cache.userSettings(501)->uid(), 501u);
    EXPECT_TRUE(cache.userSettings(501)->autodelete());
    EXPECT_FALSE(cache.userSettings(502)->autodelete());
    EXPECT_FALSE(cache.userSettings(700));
    // A user without a row has no settings object, and user 0 is no exception.
    EXPECT_FALSE(cache.userSettings(0));

    // Storing an emptied cache empties the table.
    cache.clear();
    ASSERT_TRUE(manager(cache)->storeGlobalSettings());
    EXPECT_EQ(RawConnection(path).integer(s("SELECT COUNT(*) FROM GlobalSettings")), 0);
}

TEST_F(TLMasterDBManagerTest, AFileThatCannotBeOpenedFailsEveryOperation)
{
    // A plain file stands where the folder has to be, so the folder cannot be made and the open
    // fails whatever the rights of the user running the test.
    writeFile(s("blocked"), "a file where the folder should be");
    path = tempPath(s("blocked/MasterDB.db"));
    testsupport::CaptureLogSink log;
    // The constructor does not throw; the failure shows in isOpen, in the log and in the result of
    // each later call.
    auto db = manager();
    EXPECT_FALSE(db->isOpen());
    EXPECT_TRUE(log.contains(s("Cannot open the master database at path")));

    EXPECT_TRUE(db->loadBackupPlans().isEmpty());
    EXPECT_FALSE(db->storeBackupPlans({planRecord(s("A"), s("a"))}));
    EXPECT_FALSE(db->updateBackupPlan(planRecord(s("A"), s("a"))));
    EXPECT_FALSE(db->loadGlobalSettings());
    EXPECT_FALSE(db->storeGlobalSettings());
}

TEST_F(TLMasterDBManagerTest, OperationsFromSeveralThreadsAreSerialised)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    QList<TLStoredBackupPlan> plans;
    for (int i = 0; i < kThreads; ++i)
        plans.append(planRecord(s("T%1").arg(i), s("round 0")));
    auto db = manager();
    ASSERT_TRUE(db->storeBackupPlans(plans));

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        // Everything else is shared by reference and outlives them, since they are joined below.
        threads.emplace_back([&, i] {
            // Each thread changes its own copy of its own plan, so the manager is the one object
            // they compete for.
            TLStoredBackupPlan plan = plans.at(i);
            for (int round = 1; round <= kRounds; ++round) {
                plan.setName(s("round %1").arg(round));
                // Updates never change the number of rows, so a load that sees other than four
                // plans has met a half-done operation or misread a row. Failures are counted in an
                // atomic and checked after the join.
                if (!db->updateBackupPlan(plan) || db->loadBackupPlans().size() != kThreads)
                    ++failures;
            }
        });
    }
    // Has to come before the vector is destroyed, because destroying a thread that is still
    // joinable ends the program.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Read by a new manager: each thread wrote its rounds in order, so each row must hold the last
    // one, "round 10", with no update lost to another thread.
    for (const TLStoredBackupPlan &plan : manager()->loadBackupPlans())
        EXPECT_EQ(plan.name(), s("round %1").arg(kRounds));
}

} // namespace
