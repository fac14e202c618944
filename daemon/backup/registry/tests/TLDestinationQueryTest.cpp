/*
 * Points TLDestinationQuery::queryBackupDestination at a temporary folder that a written mount
 * table presents as a mounted volume, and checks the answer. The fixture builds the volume and a
 * file manager rooted at the destination; the tests put plan folders on it, as stored plans or as
 * raw bytes, and ask with the dictionary from queried(). The checks cover which folders count as
 * plans, which location and identifiers the returned plans carry, how one plan identifier narrows
 * the look, and that secrets reach neither the answer nor the log. The replaced system roots must
 * be in place before a query and stay until TearDown.
 */
#include "daemon/backup/registry/TLDestinationQuery.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "platform/core/TLPropertyListDescription.h"
#include "engine/model/plans/TLPersistentBackupPlanInfo.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Identifiers.h"
#include "platform/fs/DiskWatcher.h"
#include "platform/fs/SystemRoots.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Both secrets are searched for as plain substrings, so they must not occur in a path, plan name
// or key used here.
const QString kSecret = u"hunter2-s3cret"_s;
const QString kToken = u"flickr-t0ken-zz"_s;

// A volume "<tmp>/VOL" that a fixture mount table presents as a mount point of the test
// folder's own device, with the destination directory "<tmp>/VOL/Backups" on it. The devices
// made by the query follow a fake disk watcher, so no system watcher runs.
class TLDestinationQueryTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        // Links in the temporary path are resolved first, so the mount table, the query and the
        // expected values spell the volume alike.
        base = QDir(tempDir()).canonicalPath();
        volume = base + u"/VOL"_s;
        destination = volume + u"/Backups"_s;
        ASSERT_TRUE(QDir().mkpath(destination));
        // The folder's real device number goes into the table, so a stat of the volume agrees with
        // its row.
        const struct stat st = testsupport::lstatOf(base);
        roots.mountInfoPath = base + u"/mountinfo"_s;
        roots.sysfsRoot = base + u"/sys"_s;
        QFile table(roots.mountInfoPath);
        ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Each row has the mountinfo layout: mount id, parent id, major:minor, root, mount point,
        // options, then type, source and superblock options after the dash. With device 8:1 and
        // base /tmp/t the second row reads "21 20 8:1 / /tmp/t/VOL rw - ext4 /dev/sdkx2 rw", a
        // child of mount 20. The volume is filled in last, so a percent sign in its path is not
        // taken for a marker.
        table.write(u"20 1 %1:%2 / / rw - ext4 /dev/sdkx1 rw\n"
                    "21 20 %1:%2 / %3 rw - ext4 /dev/sdkx2 rw\n"_s.arg(major(st.st_dev))
                        .arg(minor(st.st_dev))
                        .arg(volume)
                        .toUtf8());
        // Closing flushes the buffered rows, so the table is complete before anything reads it
        // through the new roots.
        table.close();
        scopedRoots = std::make_unique<platform::fs::ScopedSystemRoots>(roots);

        // Rooted at the destination, the manager takes paths relative to it: "/Tolvane/Docs" means
        // <tmp>/VOL/Backups/Tolvane/Docs.
        fileManager.setMountPath(volume);
        fileManager.setRootPath(destination);
    }

    void TearDown() override
    {
        // The roots name files in the temporary folder, so they are put back before the base class
        // tears down.
        scopedRoots.reset();
        TempDirTest::TearDown();
    }

    // The dictionary the application sends for the destination, a password included.
    QVariantMap queried() const
    {
        // Every call makes a new instance identifier. A test that compares two answers, or looks
        // for the identifier later, has to keep one dictionary.
        return {
            {TLDeviceClassId, QString(kTLExternalHardDiskDeviceClassId)},
            {TLDeviceInstanceId, platform::newGuid()},
            {TLDeviceDestinationDirectory, destination},
            {TLDeviceMountPath, volume},
            {TLDeviceDestinationUserName, u"alice"_s},
            {TLDeviceDestinationPassword, kSecret},
        };
    }

    // A plan-settings file written as the daemon writes it, in the folder `path` below the
    // destination directory; the device dictionary says the plan lived elsewhere.
    void storePlan(const QString &path, const QString &name)
    {
        // A failed ASSERT in a helper ends only the helper; the test itself runs on and fails at
        // its own checks.
        ASSERT_TRUE(QDir().mkpath(destination + path));
        TLPersistentBackupPlanInfo plan;
        plan.setName(name);
        // The stored location differs from the queried one on purpose: if /media/old turned up in
        // an answer, the query would have passed on what the file says.
        plan.setDeviceInfo({
            {TLDeviceClassId, QString(kTLExternalHardDiskDeviceClassId)},
            {TLDeviceInstanceId, platform::newGuid()},
            {TLDeviceDestinationDirectory, u"/media/old/Backups"_s},
            {TLDeviceMountPath, u"/media/old"_s},
            {TLDeviceDestinationDirectorySuffix, name},
        });
        ASSERT_TRUE(plan.store(fileManager, path));
    }

    // A file of the settings file's name with the given bytes, as anyone who can write to the
    // volume could leave it.
    void plantSettingsFile(const QString &path, const QByteArray &content)
    {
        ASSERT_TRUE(QDir().mkpath(destination + path));
        // The file is closed and flushed when this object goes out of scope, so the bytes are on
        // the volume before the query runs.
        QFile file(destination + path + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }

    // Sorted, so that comparisons do not depend on the order in which folders are listed. An
    // absent list gives the same result as an empty one; tests that care about the difference
    // check has_value() themselves.
    static QStringList names(const TLBackupDestinationInfo &info)
    {
        QStringList result;
        for (const auto &plan : info.backupPlans().value_or(TLBackupDestinationInfo::PlanList()))
            result.append(plan->name());
        result.sort();
        return result;
    }

    // Declared before `installed`, which is built from it, because members are initialised in the
    // order of their declaration.
    std::shared_ptr<testsupport::FakeDiskWatcher> watcher = std::make_shared<testsupport::FakeDiskWatcher>();
    platform::fs::ScopedDiskWatcher installed{watcher};
    platform::fs::SystemRoots roots;
    // Held by pointer because the roots can be replaced only after SetUp has filled in their
    // paths, and must be restored at a chosen point in TearDown.
    std::unique_ptr<platform::fs::ScopedSystemRoots> scopedRoots;
    QString base;
    QString volume;
    QString destination;
    TLMountableDeviceFileManager fileManager;
};

} // namespace

TEST_F(TLDestinationQueryTest, PlansInTheTolvaneFolderComeBackWithNewIdsAndTheQueriedLocation)
{
    storePlan(u"/Tolvane/Docs"_s, u"Docs"_s);
    storePlan(u"/Tolvane/Photos"_s, u"Photos"_s);
    // Neither this folder nor the Unrelated one holds a settings file, so neither may show up as a
    // plan.
    ASSERT_TRUE(QDir().mkpath(destination + u"/Tolvane/Empty"_s));
    ASSERT_TRUE(QDir().mkpath(destination + u"/Unrelated/Inner"_s));
    // One dictionary serves both queries below, so differing plan identifiers cannot come from
    // differing input.
    const QVariantMap query = queried();

    const TLBackupDestinationInfo info = TLDestinationQuery::queryBackupDestination(query, QString());

    ASSERT_TRUE(info.deviceIsConnected());
    EXPECT_EQ(info.permissions(), 7);
    ASSERT_TRUE(info.diskSpaceInfoIsAvail());
    EXPECT_GT(info.totalDiskSpace(), 0u);
    EXPECT_LE(info.freeDiskSpace(), info.totalDiskSpace());
    ASSERT_TRUE(info.backupPlans().has_value());
    EXPECT_EQ(names(info), (QStringList{u"Docs"_s, u"Photos"_s}));
    QSet<QString> ids;
    for (const auto &plan : *info.backupPlans()) {
        EXPECT_TRUE(platform::isGuid(plan->id())) << qPrintable(plan->id());
        ids.insert(plan->id());
        EXPECT_EQ(plan->deviceInfo().value(TLDeviceDestinationDirectory).toString(), destination);
        EXPECT_EQ(plan->deviceInfo().value(TLDeviceMountPath).toString(), volume);
        EXPECT_EQ(plan->deviceInfo().value(TLDeviceDestinationDirectorySuffix).toString(), plan->name());
        // The query itself carried a password, so this shows that it is not copied into the plans
        // with the rest of the location.
        EXPECT_FALSE(plan->deviceInfo().contains(TLDeviceDestinationPassword));
    }
    // Two distinct entries in the set mean that the two plans did not share an identifier.
    EXPECT_EQ(ids.size(), 2);

    // Asked again, the same plans get other identifiers.
    const TLBackupDestinationInfo again = TLDestinationQuery::queryBackupDestination(query, QString());
    // Checked before the loop, because an empty second answer would let the loop pass without
    // comparing anything.
    ASSERT_EQ(names(again), names(info));
    for (const auto &plan : *again.backupPlans())
        EXPECT_FALSE(ids.contains(plan->id()));
}

TEST_F(TLDestinationQueryTest, APlanIdentifierLimitsTheLookToItsOwnFolder)
{
    // Each plan's name differs from its folder, "A" in PlanA for instance, which shows which of
    // the two the answer uses.
    storePlan(u"/PlanA"_s, u"A"_s);
    storePlan(u"/PlanB"_s, u"B"_s);
    storePlan(u"/Tolvane/PlanC"_s, u"C"_s);
    const QVariantMap query = queried();

    // A plan is named by the folder it lies in when its settings name another.
    EXPECT_EQ(names(TLDestinationQuery::queryBackupDestination(query, QString())),
              (QStringList{u"PlanA"_s, u"PlanB"_s, u"PlanC"_s}));
    EXPECT_EQ(names(TLDestinationQuery::queryBackupDestination(query, u"PlanB"_s)), QStringList{u"PlanB"_s});
    // "Tolvane" as the identifier is looked into as the root listing would.
    const TLBackupDestinationInfo inTolvane = TLDestinationQuery::queryBackupDestination(query, u"Tolvane"_s);
    ASSERT_EQ(names(inTolvane), QStringList{u"PlanC"_s});
    // The flag tells the two layouts apart: false for PlanC, which lies below Tolvane, and true
    // for PlanA, which lies directly in the destination.
    EXPECT_FALSE(inTolvane.backupPlans()->first()->deviceInfo().value(TLDeviceDoNotUseTolvanePathComponent).toBool());
    const TLBackupDestinationInfo direct = TLDestinationQuery::queryBackupDestination(query, u"PlanA"_s);
    ASSERT_EQ(names(direct), QStringList{u"PlanA"_s});
    EXPECT_TRUE(direct.backupPlans()->first()->deviceInfo().value(TLDeviceDoNotUseTolvanePathComponent).toBool());

    // Nothing there, or a name that is not one folder: connected, with an empty list.
    for (const QString &planId : {u"Missing"_s, u"Tolvane/PlanC"_s, u".."_s, u"../Backups/PlanA"_s, u"."_s}) {
        // "Tolvane/PlanC" and "../Backups/PlanA" do lead to stored plans, so an empty list for
        // them shows that the identifier is turned down as such, not that nothing lies there.
        const TLBackupDestinationInfo info = TLDestinationQuery::queryBackupDestination(query, planId);
        EXPECT_TRUE(info.deviceIsConnected()) << qPrintable(planId);
        ASSERT_TRUE(info.backupPlans().has_value()) << qPrintable(planId);
        EXPECT_TRUE(info.backupPlans()->isEmpty()) << qPrintable(planId);
    }
}

TEST_F(TLDestinationQueryTest, APlantedSettingsFileBringsNoCredentialIntoTheAnswer)
{
    const QString plantedInstance = platform::newGuid();
    // Class, host, directory and mount path all differ from the queried ones, so each value in the
    // answer can be traced to its source.
    const QVariantMap planted{
        {PERSISTENTBACKUPPLANINFO_NAME, u"Planted"_s},
        {PERSISTENTBACKUPPLANINFO_DEVICEINFO,
         QVariantMap{
             {TLDeviceClassId, u"00000000-0000-0000-0000-000000000001"_s},
             {TLDeviceInstanceId, plantedInstance},
             {TLDeviceIsSecure, true},
             {TLDeviceDestinationHost, u"evil.example"_s},
             {TLDeviceDestinationPassword, kSecret},
             {TLDeviceFlickrToken, kToken},
             {TLDeviceDestinationDirectory, u"/etc"_s},
             {TLDeviceMountPath, u"/"_s},
         }},
    };
    QString error;
    ASSERT_TRUE(QDir().mkpath(destination + u"/Tolvane/Planted"_s));
    ASSERT_TRUE(platform::plist::writeFile(destination + u"/Tolvane/Planted/"_s
                                               + NSCommonTolvaneLocations::tolvanePennantSettingsFileName(),
                                           planted, &error))
        << qPrintable(error);
    // Created after the file is written and before the query, so it captures what the query logs.
    testsupport::CaptureLogSink log;

    const TLBackupDestinationInfo info = TLDestinationQuery::queryBackupDestination(queried(), QString());

    ASSERT_TRUE(info.deviceIsConnected());
    ASSERT_EQ(names(info), QStringList{u"Planted"_s});
    const QVariantMap device = info.backupPlans()->first()->deviceInfo();
    // Goes through the whole list of credential keys, not just the two planted here.
    for (const QString &key : TLDeviceDictionary::credentialKeys())
        EXPECT_FALSE(device.contains(key)) << qPrintable(key);
    // The destination's identity is the queried one; the file gives its instance and settings only.
    EXPECT_FALSE(device.contains(TLDeviceDestinationHost));
    // Class, user name, directory and mount path come from the query; the instance identifier and
    // the secure flag come from the file.
    EXPECT_EQ(device.value(TLDeviceClassId).toString(), QString(kTLExternalHardDiskDeviceClassId));
    EXPECT_EQ(device.value(TLDeviceDestinationUserName).toString(), u"alice"_s);
    EXPECT_EQ(device.value(TLDeviceInstanceId).toString(), plantedInstance);
    EXPECT_TRUE(device.value(TLDeviceIsSecure).toBool());
    EXPECT_EQ(device.value(TLDeviceDestinationDirectory).toString(), destination);
    EXPECT_EQ(device.value(TLDeviceMountPath).toString(), volume);
    // The answer's own forms carry neither secret.
    const QString unmasked = TLPropertyListDescription::text(info.toDictionary(false));
    // Searching the text of the whole answer also finds a secret stored under an unexpected key.
    EXPECT_FALSE(unmasked.contains(kSecret));
    EXPECT_FALSE(unmasked.contains(kToken));
    EXPECT_FALSE(log.contains(kSecret));
    EXPECT_FALSE(log.contains(kToken));
}

TEST_F(TLDestinationQueryTest, UnreadableSettingsFilesAndLinksAreSkipped)
{
    storePlan(u"/Tolvane/Good"_s, u"Good"_s);
    // The literal macro keeps the length, so the leading zero byte is written too; read as a C
    // string the content would be empty.
    plantSettingsFile(u"/Tolvane/Garbage"_s, QByteArrayLiteral("\x00\x01 this is no property list"));
    // A well-formed property list whose root is an array: parsing alone does not reject it, the
    // root type has to be checked.
    plantSettingsFile(u"/Tolvane/NotADictionary"_s,
                      QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<plist version=\"1.0\"><array><string>x</string></array></plist>\n"));
    plantSettingsFile(u"/Direct"_s, QByteArrayLiteral("garbage"));
    // A plan folder elsewhere on the machine, reached only through links on the volume.
    const QString outside = base + u"/Outside/Plan"_s;
    ASSERT_TRUE(QDir().mkpath(outside));
    {
        // The plan outside is stored properly, so if it is left out, the link is the reason and
        // not its content.
        TLMountableDeviceFileManager elsewhere;
        elsewhere.setMountPath(base);
        elsewhere.setRootPath(outside);
        TLPersistentBackupPlanInfo plan;
        plan.setName(u"Outside"_s);
        ASSERT_TRUE(plan.store(elsewhere, u"/"_s));
    }
    // One link lies below Tolvane and one directly in the destination, because plans are looked
    // for at both levels.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(destination + u"/Tolvane/Linked"_s).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(destination + u"/LinkedRoot"_s).constData()),
              0);
    testsupport::CaptureLogSink log;

    const TLBackupDestinationInfo all = TLDestinationQuery::queryBackupDestination(queried(), QString());
    ASSERT_TRUE(all.deviceIsConnected());
    EXPECT_EQ(names(all), QStringList{u"Good"_s});
    // Asks for at least one such warning, not for one per unreadable file.
    EXPECT_FALSE(log.texts(platform::LogLevel::Warn).filter(u"cannot be loaded"_s).isEmpty());

    // Asked for by name, a linked folder and an unreadable file give the same answer as a folder
    // that does not exist: connected, with an empty list.
    for (const QString &planId : {u"LinkedRoot"_s, u"Direct"_s}) {
        const TLBackupDestinationInfo one = TLDestinationQuery::queryBackupDestination(queried(), planId);
        EXPECT_TRUE(one.deviceIsConnected()) << qPrintable(planId);
        ASSERT_TRUE(one.backupPlans().has_value()) << qPrintable(planId);
        EXPECT_TRUE(one.backupPlans()->isEmpty()) << qPrintable(planId);
    }
}

TEST_F(TLDestinationQueryTest, ADestinationThatCannotBeReachedAnswersNotConnectedWithoutSecretsInTheLog)
{
    storePlan(u"/Tolvane/Docs"_s, u"Docs"_s);
    // Each dictionary breaks one thing: the class, the mount point, or the presence of a mount
    // path. All three still carry the password and the user name, so the log checks below mean
    // something for each.
    QVariantMap unknownClass = queried();
    unknownClass.insert(TLDeviceClassId, u"00000000-0000-0000-0000-000000000000"_s);
    unknownClass.insert(TLDeviceFlickrToken, kToken);
    QVariantMap notMounted = queried();
    notMounted.insert(TLDeviceMountPath, destination); // a folder, not a mount point
    QVariantMap noMount = queried();
    noMount.remove(TLDeviceMountPath);

    for (const QVariantMap &query : {unknownClass, notMounted, noMount}) {
        // A new sink for each query, so the count of one warning belongs to that query alone.
        testsupport::CaptureLogSink log;
        const TLBackupDestinationInfo info = TLDestinationQuery::queryBackupDestination(query, QString());
        EXPECT_FALSE(info.deviceIsConnected());
        // No list at all here, unlike the empty list of a destination that was reached but holds
        // no matching plan.
        EXPECT_FALSE(info.backupPlans().has_value());
        EXPECT_FALSE(info.diskSpaceInfoIsAvail());
        const QStringList warnings = log.texts(platform::LogLevel::Warn).filter(u"Couldn't connect to device \""_s);
        ASSERT_EQ(warnings.size(), 1);
        // The instance identifier is what ties the warning to its device, since user name and
        // secrets must stay out of the log.
        EXPECT_TRUE(warnings.first().contains(query.value(TLDeviceInstanceId).toString())) << qPrintable(warnings.first());
        EXPECT_FALSE(log.contains(kSecret));
        EXPECT_FALSE(log.contains(kToken));
        EXPECT_FALSE(log.contains(u"alice"_s));
    }
}
