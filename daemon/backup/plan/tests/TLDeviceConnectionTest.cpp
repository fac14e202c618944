#include "daemon/backup/plan/TLDeviceConnection.h"

#include "engine/destinations/TLMountableDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Written to the settings file and given to the device as well. The device has a valid id only
// while the two agree.
const QString kInstance = u"6A3F2C1E-0B9D-4E8F-A7C6-5D4B3A291807"_s;
// The same bytes go to the watcher and to the device's dictionary, which is how the device
// recognises its volume.
const QByteArray kVolumeUUID = QByteArray::fromHex("00112233445566778899aabbccddeeff");
// The file the write test makes in the plan folder. Tests look for it afterwards to see that it
// was removed or never made.
const QString kProbeFile = u".TolvaneTmp"_s;

// The plan's file manager with the answers a real volume cannot be made to give: chosen disk
// space, and a probe that raises.
class ProbeFileManager : public TLMountableDeviceFileManager {
public:
    std::optional<TLDiskSpaceInfo> diskSpaceInfo() const override
    {
        // Three outcomes are possible: the real volume's figures, chosen figures, or no answer
        // when answerSpace is set and space is empty.
        return answerSpace ? space : TLMountableDeviceFileManager::diskSpaceInfo();
    }
    bool existsDirectory(const QString &path) const override
    {
        // Raised before the disk is touched, so the caller gets an exception in place of a yes or
        // no about the folder.
        if (raise)
            TLException::raiseFormat(u"ProbeFileManagerException"_s, u"probe refused"_s);
        return TLMountableDeviceFileManager::existsDirectory(path);
    }
    bool createFile(const QString &path, const QByteArray &content) override
    {
        // Raising ahead of the real call also means that no probe file can be left behind.
        if (raise)
            TLException::raiseFormat(u"ProbeFileManagerException"_s, u"probe refused"_s);
        return TLMountableDeviceFileManager::createFile(path, content);
    }

    bool answerSpace = false;
    std::optional<TLDiskSpaceInfo> space;
    bool raise = false;
};

// A real mounted-volume device whose file manager is a ProbeFileManager kept on the device's
// locations, and whose creator permissions the test chooses.
class ProbeDevice : public TLMountableDevice {
public:
    // The rows of the write test rely on the bits: 7 allows it, 5 lacks write (2) and 6 lacks read
    // (1).
    qint32 creatorPermissionsOnDestination() const override { return permissions; }
    // Paths and ids are copied from the real manager at every call, so the probe follows the
    // device when its mount changes. The pointer returned is to a member and lives as long as the
    // device; the method is const, which is why the member is mutable.
    TLDeviceFileManagement *deviceFileManager() const override
    {
        const TLMountableDeviceFileManager &real = *mountableFileManager();
        probe.setMountPath(real.mountPath());
        probe.setRootPath(real.rootPath());
        probe.setDeviceRootPath(real.deviceRootPath());
        probe.setUID(real.uid());
        probe.setGID(real.gid());
        return &probe;
    }
    // Free and total bytes the file manager answers; nothing for no answer at all.
    void answerSpace(std::optional<std::pair<quint64, quint64>> freeAndTotal)
    {
        // Stays on until a test clears it, so after SetUp the real volume's figures are not used
        // unless a test asks for them.
        probe.answerSpace = true;
        probe.space.reset();
        if (freeAndTotal) {
            TLDiskSpaceInfo info;
            info.setFreeDiskSpace(freeAndTotal->first);
            info.setTotalDiskSpace(freeAndTotal->second);
            probe.space = info;
        }
    }

    qint32 permissions = 7;
    mutable ProbeFileManager probe;
};

// The plan as the connection sees it; records what it is told.
class StandInPlan : public TLDeviceConnectionOwner {
public:
    TLGenericDevice *device() const override { return planDevice; }
    bool isNewPlanNeverConnected() const override { return newPlan; }
    // The call is counted before anything is thrown, so a test can tell a failed attempt from
    // none. The exception is a standard one, unlike the TLException of the file manager, so both
    // kinds reach the connection.
    bool fetchPassword() override
    {
        ++fetches;
        if (raiseOnFetch)
            throw std::runtime_error("keychain gone");
        return canFetch;
    }
    bool storePassword() override
    {
        ++stores;
        return canStore;
    }
    // From here on the plan counts as connected before, which lets the folder and rights checks
    // run at the next update.
    void deviceConnected() override
    {
        ++connections;
        newPlan = false;
    }
    // Stores the error bits as they stand during the call. Some are cleared right after it, so
    // reading them later would lose the cause of the disconnection.
    void deviceDisconnected() override { disconnectCauses.push_back(connection ? connection->errors() : 0u); }

    TLGenericDevice *planDevice = nullptr;
    // Set only after the connection is built, since the connection needs the plan first. Until
    // then a disconnection is recorded with 0.
    const TLDeviceConnection *connection = nullptr;
    bool newPlan = false;
    bool canFetch = false;
    bool canStore = false;
    bool raiseOnFetch = false;
    int fetches = 0;
    int stores = 0;
    int connections = 0;
    std::vector<quint32> disconnectCauses;
};

// A volume folder "<tmp>/DISK" holding the plan folder "Backups/Tolvane/Docs" and its settings
// file, present in the disk watcher as sdb1 before the device is made; the device is attached,
// so it connects by recognising the volume.
class DeviceConnectionTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        // The watcher and the device's dictionary are both given this one spelling of the path,
        // with symbolic links resolved.
        volume = QDir(tempDir()).canonicalPath() + u"/DISK"_s;
        planFolder = volume + u"/Backups/Tolvane/Docs"_s;
        ASSERT_TRUE(QDir().mkpath(planFolder));
        writeSettingsFile(kInstance);
        watcher->appear({u"sdb1"_s, volume, kVolumeUUID});

        device = TLGenericDevice::deviceWithDictionary<ProbeDevice>({
            {u"instanceId"_s, kInstance},
            {u"destinationDirectory"_s, QString(volume + u"/Backups"_s)},
            {u"mountPath"_s, volume},
            {u"destinationDirectorySuffix"_s, u"Docs"_s},
            {u"deviceGUID"_s, kVolumeUUID},
        });
        // An attached device is recognised by its volume, so connecting needs no network mount.
        device->setIsAttached(true);
        // Plenty of room, whatever the real volume holds.
        device->answerSpace(std::pair<quint64, quint64>{500, 1000});
        plan.planDevice = device.get();
        connection = std::make_unique<TLDeviceConnection>(plan);
        plan.connection = connection.get();
    }

    void TearDown() override
    {
        // The connection goes first because it refers to the plan and, through it, to the device.
        connection.reset();
        device.reset();
        // A test that stops early can leave the folder locked, and the temporary directory could
        // not be removed with it inside.
        if (locked)
            testsupport::setLocked(planFolder, false);
        TempDirTest::TearDown();
    }

    void writeSettingsFile(const QString &instanceId)
    {
        // Calling this again replaces the file, which is how a test puts another plan's id in the
        // folder.
        const QVariantMap settings{{u"DeviceInfo"_s, QVariantMap{{u"instanceId"_s, instanceId}}}};
        QString error;
        ASSERT_TRUE(platform::plist::writeFile(
            planFolder + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName(), settings, &error))
            << qPrintable(error);
    }

    // Connects the device without starting the connection (nothing observes it).
    void connectDevice()
    {
        device->connect();
        ASSERT_TRUE(device->isConnected());
        ASSERT_TRUE(device->hasValidDeviceId());
    }

    void renamePlanFolder(bool away)
    {
        // The folder moves to a sibling, Docs-renamed, with its settings file inside, so renaming
        // it back restores everything.
        const QString elsewhere = planFolder + u"-renamed"_s;
        ASSERT_TRUE(away ? QDir().rename(planFolder, elsewhere) : QDir().rename(elsewhere, planFolder));
    }

    // Locks the plan folder so that nothing can be written in it, even by root; false when this
    // machine does not allow the flag.
    bool lockPlanFolder(bool lock)
    {
        if (!testsupport::setLocked(planFolder, lock))
            return false;
        // Remembered only when the flag was really changed, because TearDown unlocks according to
        // it.
        locked = lock;
        return true;
    }

    // No event loop runs in these tests, so posted events, such as those that follow an unplugged
    // disk, wait until this call.
    static void runEvents() { QCoreApplication::sendPostedEvents(); }

    std::shared_ptr<testsupport::FakeDiskWatcher> watcher = std::make_shared<testsupport::FakeDiskWatcher>();
    // Members are built in this order and destroyed in reverse: the watcher exists before it is
    // installed, and it stays installed until the connection, plan and device are gone.
    platform::fs::ScopedDiskWatcher installed{watcher};
    QString volume;
    QString planFolder;
    bool locked = false;
    std::unique_ptr<ProbeDevice> device;
    StandInPlan plan;
    std::unique_ptr<TLDeviceConnection> connection;
};

// These are single bits, so a row can combine them with | and compare a whole set at once.
constexpr quint32 kNoSpace = TLBackupPlanErrorNoSpace;
constexpr quint32 kNoRights = TLBackupPlanErrorNoRights;
constexpr quint32 kMoved = TLBackupPlanErrorBackupFolderMoved;
constexpr quint32 kFailures = TLBackupPlanErrorTooManyFailures;
constexpr quint32 kNotLoaded = TLBackupPlanErrorPasswordNotLoaded;
constexpr quint32 kNotStored = TLBackupPlanErrorPasswordNotStored;
constexpr quint32 kSettingsFile = TLBackupPlanErrorSettingsFileNotFound;

} // namespace

TEST_F(DeviceConnectionTest, StartConnectsANewPlanAndStopDisconnectsIt)
{
    plan.newPlan = true;
    EXPECT_FALSE(connection->hasBeenConnected());
    EXPECT_TRUE(connection->enableAccessRightsCheck());
    EXPECT_EQ(connection->freeSpace(), TLDeviceConnection::kUnknownFreeSpace);

    connection->start();
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(plan.connections, 1);
    EXPECT_FALSE(plan.newPlan);
    EXPECT_TRUE(connection->hasBeenConnected());
    EXPECT_EQ(connection->errors(), 0u);
    EXPECT_TRUE(connection->enableAccessRightsCheck()) << "a plan never connected has its rights checked later";

    // The next connection is the plan's second: the write test runs once and leaves nothing.
    connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate);
    EXPECT_FALSE(connection->enableAccessRightsCheck());
    EXPECT_FALSE(QFile::exists(planFolder + u'/' + kProbeFile));

    // Leaves the chosen figures for the real volume's. The amount is unknown, so the test can only
    // ask that there is one.
    device->probe.answerSpace = false;
    connection->updateFreeSpace();
    EXPECT_NE(connection->freeSpace(), TLDeviceConnection::kUnknownFreeSpace) << "the real volume's answer";

    connection->stop();
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(plan.disconnectCauses, std::vector<quint32>{0u});
    // No longer observed.
    device->setIsConnected(true);
    EXPECT_EQ(plan.connections, 1);
    connection->stop();
    EXPECT_EQ(plan.disconnectCauses.size(), 1u);
}

TEST_F(DeviceConnectionTest, FreeSpaceBitFollowsTheShareOfFreeBytes)
{
    struct Row {
        const char *name;
        std::optional<std::pair<quint64, quint64>> freeAndTotal;
        quint32 before;
        quint32 after;
    };
    // The bit is set below 2 % and cleared above 5 %; in between it keeps its value, so it does
    // not flicker around one limit. Of 1,000,000 bytes the limits are 20,000 and 50,000. Of 999
    // bytes, 2 % is 19.98, cut to 19: 19 free is not below it, 18 is.
    const Row rows[] = {
        {"1 % free sets it", std::pair<quint64, quint64>{10'000, 1'000'000}, 0, kNoSpace},
        {"3 % free leaves it clear", std::pair<quint64, quint64>{30'000, 1'000'000}, 0, 0},
        {"3 % free leaves it set", std::pair<quint64, quint64>{30'000, 1'000'000}, kNoSpace, kNoSpace},
        {"6 % free clears it", std::pair<quint64, quint64>{60'000, 1'000'000}, kNoSpace, 0},
        {"exactly 2 % is not below", std::pair<quint64, quint64>{20'000, 1'000'000}, 0, 0},
        {"exactly 5 % is not above", std::pair<quint64, quint64>{50'000, 1'000'000}, kNoSpace, kNoSpace},
        {"products are truncated: 19 of 999 is not below 19", std::pair<quint64, quint64>{19, 999}, 0, 0},
        {"products are truncated: 18 of 999 is", std::pair<quint64, quint64>{18, 999}, 0, kNoSpace},
        {"no space information leaves it set", std::nullopt, kNoSpace, kNoSpace},
        {"no space information leaves it clear", std::nullopt, 0, 0},
    };
    connectDevice();
    // Keeps the write test out of these rows, so the result holds nothing but the free-space bit.
    connection->setEnableAccessRightsCheck(false);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        device->answerSpace(row.freeAndTotal);
        connection->setErrors(row.before);
        EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), row.after);
        // The figure and the bit are separate: without an answer the figure becomes unknown, while
        // the bit stays as it was.
        connection->updateFreeSpace();
        EXPECT_EQ(connection->freeSpace(),
                  row.freeAndTotal ? row.freeAndTotal->first : TLDeviceConnection::kUnknownFreeSpace);
    }
}

TEST_F(DeviceConnectionTest, WriteTestSetsNoRightsOnlyWhereItFails)
{
    struct Row {
        const char *name;
        qint32 permissions;
        bool lockFolder;
        bool connected;
        bool checkEnabled;
        bool newPlan;
        quint32 before;
        quint32 after;
        bool checkEnabledAfter;
    };
    // The check is used up when it runs, and also when the device is away or lacks permissions;
    // only a plan never connected keeps it. Being away clears the bit, but missing permissions
    // leave it alone, hence kNoRights on both sides of the row without read permission.
    const Row rows[] = {
        {"a writable plan folder clears it", 7, false, true, true, false, kNoRights, 0, false},
        {"a locked plan folder sets it", 7, true, true, true, false, 0, kNoRights, false},
        {"not while the device reports itself away", 7, true, false, true, false, kNoRights, 0, false},
        {"without write permission nothing is tried", 5, true, true, true, false, 0, 0, false},
        {"without read permission nothing is tried", 6, true, true, true, false, kNoRights, kNoRights, false},
        {"a disabled check does not run", 7, true, true, false, false, 0, 0, false},
        {"a plan never connected keeps it for later", 7, true, true, true, true, 0, 0, true},
    };
    // Root writes through a mode of 0555, so the locked rows need the immutable flag.
    const bool canLock = lockPlanFolder(true) && lockPlanFolder(false);
    int skipped = 0;
    connectDevice();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.lockFolder && !canLock) {
            ++skipped;
            continue;
        }
        if (row.lockFolder) {
            ASSERT_TRUE(lockPlanFolder(true));
        }
        // An earlier row may have disconnected the device, so the state is set again for every
        // row.
        if (row.connected)
            connectDevice();
        else
            device->disconnect();
        device->permissions = row.permissions;
        plan.newPlan = row.newPlan;
        connection->setEnableAccessRightsCheck(row.checkEnabled);
        connection->setErrors(row.before);
        EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), row.after);
        EXPECT_EQ(connection->enableAccessRightsCheck(), row.checkEnabledAfter);
        EXPECT_FALSE(QFile::exists(planFolder + u'/' + kProbeFile));
        // Unlocked at once, because the next row may need a writable folder.
        if (locked) {
            ASSERT_TRUE(lockPlanFolder(false));
        }
    }
    // Skipping only after the loop lets the rows without a lock run on every machine.
    if (skipped > 0)
        GTEST_SKIP() << skipped << " locked-folder rows skipped: this machine does not allow the immutable flag";
}

TEST_F(DeviceConnectionTest, TwentyFailuresSetTheBitOnceAndTheCountStartsAgain)
{
    connection->start();
    ASSERT_EQ(plan.connections, 1);
    // One short of the limit of 20: no bit yet, and the update leaves the count standing.
    for (int i = 0; i < 19; ++i)
        connection->backupFailed();
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), 0u);
    EXPECT_EQ(connection->failedTransfersCount(), 19u);

    connection->backupFailed();
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), kFailures);
    // The count drops to 0 when the bit is set, so the next update finds nothing to report and
    // clears it. It takes 20 new failures to set it again.
    EXPECT_EQ(connection->failedTransfersCount(), 0u);
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), 0u) << "the next update clears it";

    // On the timer, the bit disconnects the device and is logged; it outlives the disconnection.
    testsupport::CaptureLogSink log;
    for (int i = 0; i < 20; ++i)
        connection->backupFailed();
    connection->checkConnection();
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(plan.disconnectCauses, std::vector<quint32>{kFailures});
    // Disconnecting does not clear this bit, unlike the one for a moved folder, so the reason can
    // still be read afterwards.
    EXPECT_EQ(connection->errors(), kFailures);
    EXPECT_TRUE(log.texts(platform::LogLevel::Info).contains(u"Disconnected. Backup plan errors: too many failures"_s));
}

TEST_F(DeviceConnectionTest, ANewPlanNeverConnectedSkipsTheFolderAndRightsChecks)
{
    connectDevice();
    plan.newPlan = true;
    renamePlanFolder(true);
    // The folder is really gone, yet nothing is reported: a plan never connected may not have made
    // its folder.
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), 0u);
    EXPECT_TRUE(connection->enableAccessRightsCheck());

    // Once connected, the folder is missed; the new bit stops the rights check behind it.
    plan.newPlan = false;
    // The update ends at the first check that adds a bit, so the write test is not reached and
    // stays enabled for later.
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), kMoved);
    EXPECT_TRUE(connection->enableAccessRightsCheck());
}

TEST_F(DeviceConnectionTest, UnplugClearsThePerConnectionBits)
{
    connection->start();
    ASSERT_TRUE(device->isConnected());
    const quint32 all = kNoSpace | kNoRights | kMoved | kFailures | kNotLoaded | kSettingsFile;
    // Free space, rights and moved folder describe the present connection and are cleared when it
    // ends. Failures, password and settings file outlast it.
    connection->setErrors(all);

    watcher->disappear(u"sdb1"_s);
    // The device learns of the unplugged volume through posted events, so it is checked only after
    // they are delivered.
    runEvents();
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(plan.disconnectCauses, std::vector<quint32>{all}) << "the plan hears the disconnection first";
    EXPECT_EQ(connection->errors(), kFailures | kNotLoaded | kSettingsFile);
}

TEST_F(DeviceConnectionTest, APlanFolderRenamedAwayIsMovedUntilItReturns)
{
    connectDevice();
    connection->setEnableAccessRightsCheck(false);
    renamePlanFolder(true);
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), kMoved);
    EXPECT_TRUE(device->isConnected()) << "the volume is still mounted";
    renamePlanFolder(false);
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), 0u);

    // Routine updates look every second time.
    renamePlanFolder(true);
    // Of four routine updates the second and fourth look at the folder. The first misses the
    // renaming, the third repeats kMoved without looking, and the fourth sees the folder back.
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Routine), 0u);
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Routine), kMoved);
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Routine), kMoved) << "unchanged between looks";
    renamePlanFolder(false);
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Routine), 0u);

    // On the timer: the second tick finds it gone and disconnects, telling the plan why.
    connection->setErrors(0);
    // The device was connected before anything observed it, so the plan hears of it only now,
    // once.
    connection->start();
    ASSERT_EQ(plan.connections, 1);
    testsupport::CaptureLogSink log;
    renamePlanFolder(true);
    // Each tick makes a routine update: the first does not look at the folder and stays connected,
    // the second finds it gone.
    connection->checkConnection();
    EXPECT_TRUE(device->isConnected());
    connection->checkConnection();
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(plan.disconnectCauses, std::vector<quint32>{kMoved});
    EXPECT_EQ(connection->errors(), 0u) << "checked again at the next connection";
    EXPECT_TRUE(log.texts(platform::LogLevel::Info).contains(u"Disconnected. Backup plan errors: backup folder moved"_s));
}

TEST_F(DeviceConnectionTest, AWriteTestThatFindsNoPlanFolderFindsItMoved)
{
    connectDevice();
    connection->setEnableAccessRightsCheck(true);
    renamePlanFolder(true);
    // The routine update that does not look for the folder runs the write test, which fails.
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Routine), kMoved);
    EXPECT_FALSE(connection->enableAccessRightsCheck());
    EXPECT_FALSE(QFileInfo::exists(planFolder)) << "the test makes no plan folder";

    renamePlanFolder(false);
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), 0u);
}

TEST_F(DeviceConnectionTest, AnAbsentDeviceIsAskedToConnectEveryFourthTick)
{
    watcher->disappear(u"sdb1"_s);
    connection->start();
    EXPECT_FALSE(device->isConnected());
    ASSERT_EQ(plan.disconnectCauses.size(), 1u) << "the first attempt, at start";

    // Each attempt that finds no volume is heard as a disconnection.
    const std::size_t attemptsAfterTick[] = {1, 1, 1, 2, 2, 2, 2, 3};
    const quint32 waitAfterTick[] = {1, 2, 3, 0, 1, 2, 3, 0};
    for (int tick = 0; tick < 8; ++tick) {
        SCOPED_TRACE(tick + 1);
        connection->checkConnection();
        EXPECT_EQ(plan.disconnectCauses.size(), attemptsAfterTick[tick]);
        EXPECT_EQ(connection->connectWaitCount(), waitAfterTick[tick]);
    }

    // The volume is back: the fourth tick after finds it.
    watcher->appear({u"sdb1"_s, volume, kVolumeUUID});
    // The wait stands at 0 after tick 8, so a volume that is back goes unnoticed for three more
    // ticks.
    for (int tick = 0; tick < 3; ++tick)
        connection->checkConnection();
    EXPECT_FALSE(device->isConnected());
    connection->checkConnection();
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(plan.connections, 1);
}

TEST_F(DeviceConnectionTest, ASettingsFileOfAnotherPlanIsNotFound)
{
    writeSettingsFile(u"11111111-2222-3333-4444-555555555555"_s);
    // Enough failures to set their own bit, so that it would show if the update went on after the
    // settings file was missed.
    for (int i = 0; i < 20; ++i)
        connection->backupFailed();
    testsupport::CaptureLogSink log;

    connection->start();
    EXPECT_FALSE(device->isConnected()) << "connected by its volume's UUID, then let go";
    EXPECT_FALSE(device->hasValidDeviceId());
    EXPECT_EQ(plan.connections, 0);
    EXPECT_FALSE(connection->hasBeenConnected());
    EXPECT_EQ(plan.disconnectCauses, std::vector<quint32>{kSettingsFile});
    EXPECT_EQ(connection->errors(), kSettingsFile);
    // Had the failures been checked, their bit would be set and the count back at 0.
    EXPECT_EQ(connection->failedTransfersCount(), 20u) << "the checks after a new bit do not run";
    EXPECT_TRUE(log.texts(platform::LogLevel::Info).contains(u"Disconnected. Backup plan errors: settings file not found"_s));

    // Away, the device is no longer in doubt.
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), kFailures);
}

TEST_F(DeviceConnectionTest, PasswordBitsClearWhenThePlanReachesItsPassword)
{
    struct Row {
        const char *name;
        quint32 before;
        bool canFetch;
        bool canStore;
        quint32 after;
        int fetches;
        int stores;
    };
    // The plan is asked only for what a set bit concerns, fetching for not loaded and storing for
    // not stored. A refusal leaves the bit in place, to be tried at the next update.
    const Row rows[] = {
        {"no bit, nothing asked", 0, true, true, 0, 0, 0},
        {"loaded now", kNotLoaded, true, false, 0, 1, 0},
        {"still not loaded", kNotLoaded, false, false, kNotLoaded, 1, 0},
        {"stored now", kNotStored, false, true, 0, 0, 1},
        {"still not stored", kNotStored, true, false, kNotStored, 0, 1},
        {"both", kNotLoaded | kNotStored, true, true, 0, 1, 1},
    };
    connectDevice();
    connection->setEnableAccessRightsCheck(false);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        plan.fetches = plan.stores = 0;
        plan.canFetch = row.canFetch;
        plan.canStore = row.canStore;
        connection->setErrors(row.before);
        EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), row.after);
        EXPECT_EQ(plan.fetches, row.fetches);
        EXPECT_EQ(plan.stores, row.stores);
    }
}

TEST_F(DeviceConnectionTest, ExceptionsFailTheirCheckAndTheUpdateGoesOn)
{
    connectDevice();
    // 2 % of 1000 is 20, so 10 free bytes are too few. The bit for it still appears only in the
    // third update, when no earlier check adds a new one.
    device->answerSpace(std::pair<quint64, quint64>{10, 1000});
    device->probe.raise = true;
    plan.raiseOnFetch = true;
    connection->setErrors(kNotLoaded);
    testsupport::CaptureLogSink log;

    // The folder probe raises: the folder counts as missing, which stops the update there.
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), kNotLoaded | kMoved);
    EXPECT_EQ(plan.fetches, 1);
    EXPECT_TRUE(log.contains(u"Exception caught."_s));

    // With the bit already set, the write test raises too and fails; free space is still checked.
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate), kNotLoaded | kMoved | kNoRights);
    EXPECT_EQ(connection->updateErrors(TLDeviceConnection::ErrorUpdate::Immediate),
              kNotLoaded | kMoved | kNoRights | kNoSpace);
    EXPECT_FALSE(QFile::exists(planFolder + u'/' + kProbeFile));
}
