/*
 * Tests the destination devices: their settings, connection flags and notifications, recognition
 * of mounted volumes, path length measurement and the loading of set-up panels. The device tests
 * share a fixture that installs a fake disk watcher, logs posted notifications and gives a
 * temporary folder in which volumes are built as plain directories. A disk event takes two steps:
 * a call on the watcher queues it, and runEvents() then delivers it to the device on the test's
 * thread, so a state checked between the two is still the old one. Recognition depends on the
 * instance id in a settings file on the volume matching the device's own. The panel tests extend
 * the fixture with bundles made around a prebuilt module.
 */
#include "engine/destinations/TLMountableDevice.h"

#include "engine/destinations/TLDeviceUIProtocol.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/TLBundle.h"
#include "platform/core/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <thread>

using namespace Qt::StringLiterals;
using platform::fs::VolumeDescription;

namespace {

// Counts the device notifications each device posts, and the thread they come on.
class NotificationLog {
public:
    // Registers one callback for the three names under this as observer, so that the destructor
    // can drop them together. No sender is named, because the tests tell devices apart afterwards
    // by the recorded sender.
    NotificationLog()
    {
        auto &centre = platform::NotificationCenter::defaultCenter();
        for (const QLatin1StringView name :
             {kTLDeviceConnectedNotification, kTLDeviceDisconnectedNotification, kTLDeviceChangedGUIDNotification}) {
            centre.addObserver(this, QString(name), nullptr, [this](const platform::Notification &n) {
                // A notification may be posted from a thread other than the one reading the
                // counts, so each access to the map and the thread pointer takes this lock.
                std::lock_guard<std::mutex> lock(_mutex);
                ++_counts[{n.sender, n.name}];
                _lastThread = QThread::currentThread();
            });
        }
    }
    // The callbacks hold this, so they have to be gone before the members are.
    ~NotificationLog() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

    int count(const void *sender, QLatin1StringView name) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A lookup with find() leaves the map as it is and can run in a const method; a pair that
        // was never posted counts as 0.
        const auto it = _counts.find({sender, QString(name)});
        return it == _counts.end() ? 0 : it->second;
    }
    // Adds up the three names for one sender, so a total of 0 shows that the device posted none of
    // them.
    int total(const void *sender) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        int sum = 0;
        for (const auto &[key, n] : _counts)
            sum += key.first == sender ? n : 0;
        return sum;
    }
    QThread *lastThread() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lastThread;
    }
    // Forgets the counts for every device but keeps the last thread.
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _counts.clear();
    }

private:
    mutable std::mutex _mutex;
    // Keyed by the sender's address and the notification name. The address is only compared, not
    // followed, so a count can still be asked for after the device has been destroyed.
    std::map<std::pair<const void *, QString>, int> _counts;
    QThread *_lastThread = nullptr;
};

// Disk events reach a device through its thread's event loop, so the tests have an application
// object and run its posted events where the device's thread would.
class DeviceTest : public testsupport::TempDirTest {
protected:
    static void SetUpTestSuite() { testsupport::coreApplication(); }

    void SetUp() override
    {
        TempDirTest::SetUp();
        // Resolves links in the temporary folder's own path, so a link below base is one that a
        // test has put there. The folder must exist by now, since canonicalPath() gives an empty
        // string for a missing one.
        base = QDir(tempDir()).canonicalPath();
    }

    // Delivers what is already queued and returns, so the line after it can check the result
    // without waiting or running an event loop.
    static void runEvents() { QCoreApplication::sendPostedEvents(); }

    // A volume folder holding a plan folder "<volume>/Backups/Tolvane/Docs" whose settings file
    // names instanceId.
    QString makeVolume(const QString &name, const QString &instanceId, const QString &planFolder = u"Tolvane/Docs"_s)
    {
        const QString volume = base + u'/' + name;
        const QString folder = volume + u"/Backups/"_s + planFolder;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns a string.
        EXPECT_TRUE(QDir().mkpath(folder));
        // Recognition reads the id from the nested DeviceInfo dictionary, not from the top level.
        const QVariantMap settings{{u"Name"_s, u"Docs"_s},
                                   {u"DeviceInfo"_s, QVariantMap{{u"instanceId"_s, instanceId}}}};
        QString error;
        EXPECT_TRUE(platform::plist::writeFile(folder + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName(),
                                               settings, &error))
            << qPrintable(error);
        return volume;
    }

    // A device whose destination is "<volume>/Backups" with the plan folder "Tolvane/Docs".
    std::unique_ptr<TLMountableDevice> makeDevice(const QString &volume)
    {
        // The id is the same text as kInstance, so a volume made with kInstance is recognised by
        // this device; change both together. The volume need not exist: tests pass a path that was
        // never created to stand for the old mount point. "Tolvane/" is not in the suffix, as the
        // device adds it by default.
        return TLGenericDevice::deviceWithDictionary<TLMountableDevice>({
            {u"instanceId"_s, u"6A3F2C1E-0B9D-4E8F-A7C6-5D4B3A291807"_s},
            {u"destinationDirectory"_s, QString(volume + u"/Backups"_s)},
            {u"mountPath"_s, volume},
            {u"creatorUID"_s, QVariant(501)},
            {u"creatorGID"_s, QVariant(20)},
            {u"destinationDirectorySuffix"_s, u"Docs"_s},
        });
    }

    // Has to be declared before the scoped installer below, which is initialised from it; members
    // are built in this order and destroyed in reverse.
    std::shared_ptr<testsupport::FakeDiskWatcher> watcher = std::make_shared<testsupport::FakeDiskWatcher>();
    platform::fs::ScopedDiskWatcher installed{watcher};
    NotificationLog notifications;
    QString base;
};


const QString kInstance = u"6A3F2C1E-0B9D-4E8F-A7C6-5D4B3A291807"_s;

// A device with a class identifier and an account, as the server destinations have.
class AccountDevice : public TLGenericDevice {
public:
    static QString classId() { return u"0C0FFEE0-1111-2222-3333-444455556666"_s; }
    QString deviceClassId() const override { return classId(); }
    // Adds a host, which the description may show, and a user name and password, which it must
    // mask.
    QVariantMap querySettings() const override
    {
        QVariantMap d = TLGenericDevice::querySettings();
        d.insert(u"host"_s, u"backup.example.net"_s);
        d.insert(u"userName"_s, u"alice"_s);
        d.insert(u"password"_s, u"s3cret-pass"_s);
        return d;
    }
    QString UIPluginPath() const override { return panelPath; }
    // Set by each test to choose the bundle that deviceUI() loads.
    QString panelPath;
};

} // namespace

TEST_F(DeviceTest, NewDevicesStartWithTheirDefaults)
{
    TLGenericDevice generic;
    // 36 characters is a UUID in text form without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(generic.instanceId().size(), 36);
    EXPECT_TRUE(generic.keepUpVersions());
    EXPECT_EQ(generic.numberOfVersions(), 2);
    EXPECT_FALSE(generic.isSecure());
    EXPECT_FALSE(generic.isConnected());
    EXPECT_FALSE(generic.isAttached());
    EXPECT_EQ(generic.creatorPermissionsOnDestination(), 7);
    EXPECT_EQ(generic.retrieveMaxFilePathLength(), 0xFFFFFFFFu);
    EXPECT_EQ(generic.deviceFileManager(), nullptr);
    // A plain device leaves the key out instead of reporting an empty value; the mountable device
    // below does the same for its unset GUID.
    EXPECT_FALSE(generic.querySettings().contains(u"classId"_s));
    EXPECT_EQ(TLGenericDevice::version(), 0xFFFFFFFFu);
    EXPECT_TRUE(TLGenericDevice::versionString().isNull());
    // Each new device makes up its own id, so two devices created without settings do not match
    // each other's volumes.
    EXPECT_NE(TLGenericDevice().instanceId(), generic.instanceId());

    TLMountableDevice mounted;
    EXPECT_FALSE(mounted.isConnected());
    EXPECT_NE(mounted.deviceFileManager(), nullptr);
    EXPECT_FALSE(mounted.querySettings().contains(u"deviceGUID"_s));
    EXPECT_FALSE(mounted.querySettings().contains(u"classId"_s));
}

TEST_F(DeviceTest, SettingsAreTakenAndReportedBack)
{
    // The version and security values differ from the defaults (true, 2 and false), so a key that
    // was ignored would show up in the comparison.
    const QVariantMap dictionary{
        {u"instanceId"_s, kInstance},
        {u"keepUpVersions"_s, false},
        {u"numberOfVersions"_s, 9},
        {u"isSecure"_s, true},
        {u"doNotUseTolvanePathComponent"_s, true},
        {u"destinationDirectorySuffix"_s, u"Docs"_s},
        {u"destinationDirectory"_s, u"/media/disk/Backups"_s},
        {u"mountPath"_s, u"/media/disk"_s},
        {u"creatorUID"_s, 501},
        {u"creatorGID"_s, 20},
        {u"deviceGUID"_s, QByteArray(16, '\x5a')},
    };
    std::unique_ptr<TLMountableDevice> device = TLGenericDevice::deviceWithDictionary<TLMountableDevice>(dictionary);
    // Whole maps are compared, so the device may neither lose a key nor add one.
    EXPECT_EQ(device->querySettings(), dictionary);
    EXPECT_FALSE(device->isConnected());

    // Every location setting reaches the file manager.
    TLMountableDeviceFileManager *manager = device->mountableFileManager();
    EXPECT_EQ(manager->rootPath(), u"/media/disk/Backups"_s);
    EXPECT_EQ(manager->mountPath(), u"/media/disk"_s);
    // Only the suffix, because doNotUseTolvanePathComponent is true here.
    EXPECT_EQ(manager->deviceRootPath(), u"Docs"_s);
    EXPECT_EQ(manager->uid(), 501);
    EXPECT_EQ(manager->gid(), 20);
    device->setMaxFilePathLength(700);
    EXPECT_EQ(manager->maxFilePathLength(), 700u);
    // The setter recomputes the manager's plan folder at once, from "Docs" to "Tolvane/Docs", with
    // no further call needed.
    device->setDoNotUseTolvanePathComponent(false);
    EXPECT_EQ(manager->deviceRootPath(), u"Tolvane/Docs"_s);

    // Modifying never takes another instance id; values of the wrong kind are not taken.
    device->modifySettings({{u"instanceId"_s, u"other"_s}, {u"numberOfVersions"_s, u"12"_s}, {u"isSecure"_s, false}});
    EXPECT_EQ(device->instanceId(), kInstance);
    // The text "12" is not converted to a number, so 9 stays. The valid isSecure in the same
    // dictionary is still taken: one bad value does not reject the rest.
    EXPECT_EQ(device->numberOfVersions(), 9);
    EXPECT_FALSE(device->isSecure());
}

TEST_F(DeviceTest, MissingLocationKeysAreLoggedAndLeaveTheFields)
{
    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    TLMountableDevice device;
    device.setDestinationDirectory(u"/media/disk/Backups"_s);
    // None of the location keys is given, yet the version count must still be applied, as the last
    // check shows.
    device.attachSettings({{u"numberOfVersions"_s, 4}});
    device.modifySettings({});
    const QStringList texts = log.texts(platform::LogLevel::Info);
    // Two verbs with five messages each give ten texts to find, one set from attachSettings() and
    // one from modifySettings().
    for (const QString &verb : {u"attaching"_s, u"modifying"_s}) {
        for (const QString &what : {u"nil device destination directory"_s, u"nil device mount path"_s,
                                    u"nil creator UID"_s, u"nil creator GID"_s, u"nil device GUID"_s})
            EXPECT_TRUE(texts.contains(what + u" while "_s + verb + u" settings"_s)) << qPrintable(what + verb);
    }
    EXPECT_EQ(device.destinationDirectory(), u"/media/disk/Backups"_s);
    EXPECT_EQ(device.numberOfVersions(), 4);
}

TEST_F(DeviceTest, TheTolvaneFolderSitsBetweenDestinationAndPlanUnlessTurnedOff)
{
    for (const bool doNotUse : {true, false}) {
        auto device = TLGenericDevice::deviceWithDictionary<TLMountableDevice>(
            {{u"doNotUseTolvanePathComponent"_s, doNotUse}, {u"destinationDirectorySuffix"_s, u"Docs"_s}});
        EXPECT_EQ(device->mountableFileManager()->deviceRootPath(), doNotUse ? u"Docs"_s : u"Tolvane/Docs"_s);
    }
}

TEST_F(DeviceTest, DescriptionMasksAccountsAndCredentials)
{
    AccountDevice device;
    // The description is built from the settings but masks the user name and password on the way,
    // while the host and class id stay readable.
    const QString text = device.description();
    EXPECT_FALSE(text.contains(u"s3cret-pass"_s)) << qPrintable(text);
    EXPECT_FALSE(text.contains(u"alice"_s)) << qPrintable(text);
    EXPECT_TRUE(text.contains(u"****"_s));
    EXPECT_TRUE(text.contains(u"backup.example.net"_s));
    EXPECT_TRUE(text.contains(AccountDevice::classId()));
    EXPECT_EQ(device.querySettings().value(u"password"_s), u"s3cret-pass"_s) << "only the text is masked";
}

TEST_F(DeviceTest, ConnectionFlagsAndTheirNotifications)
{
    TLGenericDevice generic;
    generic.connect();
    EXPECT_TRUE(generic.isConnected());
    EXPECT_EQ(notifications.total(&generic), 0) << "a plain connect posts nothing";
    // Unlike connect() on a plain device, the setter posts on a change: true to false gives one
    // disconnect, false to true one connect.
    generic.setIsConnected(false);
    generic.setIsConnected(true);
    EXPECT_EQ(notifications.count(&generic, kTLDeviceDisconnectedNotification), 1);
    EXPECT_EQ(notifications.count(&generic, kTLDeviceConnectedNotification), 1);
    generic.pause();
    EXPECT_TRUE(generic.isPaused());
    EXPECT_FALSE(generic.isResumed());
    generic.resume();
    EXPECT_TRUE(generic.isResumed());
    generic.abort();
    EXPECT_TRUE(generic.isAborted());

    // Not attached, a mounted device is connected when its mount path is a mount point.
    TLMountableDevice mounted;
    // The root directory is a mount point on any Unix system, so the test needs no real disk.
    mounted.setDestinationMountPath(u"/"_s);
    mounted.setDestinationDirectory(u"/"_s);
    EXPECT_TRUE(mounted.isConnectable());
    mounted.connect();
    EXPECT_TRUE(mounted.isConnected());
    EXPECT_EQ(notifications.count(&mounted, kTLDeviceConnectedNotification), 1);
    mounted.disconnect();
    EXPECT_FALSE(mounted.isConnected());
    EXPECT_EQ(notifications.count(&mounted, kTLDeviceDisconnectedNotification), 1);
    // An ordinary folder inside the temporary directory, not a mount point, so connect() must
    // leave the device disconnected.
    mounted.setDestinationMountPath(base);
    EXPECT_FALSE(mounted.isConnectable());
    mounted.connect();
    EXPECT_FALSE(mounted.isConnected());
}

TEST_F(DeviceTest, AVolumeMountedUnderANewNameIsFollowedByItsSettingsFile)
{
    const QString oldVolume = base + u"/OLD NAME"_s;
    auto device = makeDevice(oldVolume);
    // The plan lies at the same place below the new mount path. The device takes "/Backups" as the
    // part of its destination after the old mount path and looks for the settings file under "NEW
    // NAME/Backups/Tolvane/Docs".
    const QString renamed = makeVolume(u"NEW NAME"_s, kInstance);
    const QByteArray uuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");

    watcher->appear({u"sdb1"_s, renamed, uuid});
    EXPECT_FALSE(device->isConnected()) << "events wait for the device's event loop";
    runEvents();

    EXPECT_TRUE(device->isConnected());
    EXPECT_TRUE(device->hasValidDeviceId());
    EXPECT_EQ(device->destinationMountPath(), renamed);
    EXPECT_EQ(device->destinationDirectory(), renamed + u"/Backups"_s);
    EXPECT_EQ(device->mountableFileManager()->rootPath(), renamed + u"/Backups"_s);
    EXPECT_EQ(device->diskBSDName(), u"sdb1"_s);
    EXPECT_EQ(device->querySettings().value(u"deviceGUID"_s).toByteArray(), uuid);
    EXPECT_EQ(notifications.count(device.get(), kTLDeviceConnectedNotification), 1);
    // The device knew no UUID before, so learning the first one already counts as a change.
    EXPECT_EQ(notifications.count(device.get(), kTLDeviceChangedGUIDNotification), 1);
    EXPECT_EQ(notifications.lastThread(), QThread::currentThread());

    // The same volume again changes nothing about its UUID.
    EXPECT_TRUE(device->validateDADescription({u"sdb1"_s, renamed, uuid}));
    EXPECT_EQ(notifications.count(device.get(), kTLDeviceChangedGUIDNotification), 1);

    // Another disk going away is not ours; ours is.
    watcher->disappear(u"sdc1"_s);
    runEvents();
    EXPECT_TRUE(device->isConnected());
    watcher->disappear(u"sdb1"_s);
    runEvents();
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(notifications.count(device.get(), kTLDeviceDisconnectedNotification), 1);
}

TEST_F(DeviceTest, AVolumeOfAnotherPlanIsRefused)
{
    const QString volume = makeVolume(u"DISK"_s, u"11111111-2222-3333-4444-555555555555"_s);
    auto device = makeDevice(volume);
    // Set beforehand so that the false checked below proves the refusal cleared the flag, and is
    // not just its starting value.
    device->setHasValidDeviceId(true);

    watcher->appear({u"sdb1"_s, volume, QByteArray::fromHex("00112233445566778899aabbccddeeff")});
    runEvents();
    EXPECT_FALSE(device->isConnected());
    EXPECT_FALSE(device->hasValidDeviceId()) << "the volume at the plan's mount path holds another plan";
    EXPECT_EQ(notifications.total(device.get()), 0);

    // A volume without a UUID is no match for a plan that knows none either.
    EXPECT_FALSE(device->validateDADescription({u"sdd1"_s, base + u"/elsewhere"_s, QByteArray()}));
    // One whose UUID is the stored one is taken where it is, settings file or not.
    device->setVolumeUUID(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    EXPECT_TRUE(device->validateDADescription({u"sdb1"_s, volume, QByteArray::fromHex("00112233445566778899aabbccddeeff")}));
    // A matching UUID is enough to accept the volume, but it does not make the device id valid,
    // since the settings file there still names another plan.
    EXPECT_FALSE(device->hasValidDeviceId());
}

TEST_F(DeviceTest, RecognitionCutsTheMountPathAtAWholeComponent)
{
    // The plan's destination lies on "<base>/usb2", which is not below "<base>/usb".
    const QString volume = makeVolume(u"usb2"_s, kInstance);
    // As plain text, "<base>/usb" is a prefix of "<base>/usb2/Backups". Cutting it off there would
    // leave "2/Backups", which is no path below the mount point, so the match must fail although
    // the right settings file exists.
    auto device = TLGenericDevice::deviceWithDictionary<TLMountableDevice>({
        {u"instanceId"_s, kInstance},
        {u"destinationDirectory"_s, QString(volume + u"/Backups"_s)},
        {u"mountPath"_s, QString(base + u"/usb"_s)},
        {u"destinationDirectorySuffix"_s, u"Docs"_s},
    });
    EXPECT_FALSE(device->instanceIdMatchesAtMountPath(volume));
    EXPECT_FALSE(device->instanceIdMatchesAtMountPath(QString()));
    // With the true mount path the rest is "/Backups" and the same settings file is found.
    device->setDestinationMountPath(volume);
    EXPECT_TRUE(device->instanceIdMatchesAtMountPath(volume));
    // A successful match also marks the device connected, so the call is more than a query.
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(notifications.total(device.get()), 0) << "recognition alone posts nothing";
}

TEST_F(DeviceTest, AStrangeSettingsFileIsNoMatch)
{
    const QString volume = base + u"/DISK"_s;
    const QString folder = volume + u"/Backups/Tolvane/Docs"_s;
    QDir().mkpath(folder);
    auto device = makeDevice(volume);
    const QString file = folder + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName();
    // Three ways to be wrong: no property list at all, an array where a dictionary is expected at
    // the top, and a string in place of the DeviceInfo dictionary. Each has to give false without
    // a failure on the way.
    const QList<QByteArray> contents{
        "not a property list",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>DeviceInfo</key><string>x</string></dict></plist>",
    };
    for (const QByteArray &content : contents) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closed before the check so that the content is on disk when the device reads the file.
        f.close();
        EXPECT_FALSE(device->instanceIdMatchesAtMountPath(volume)) << content.constData();
    }
    // A link in place of the plan folder is not followed.
    const QString elsewhere = makeVolume(u"ELSEWHERE"_s, kInstance);
    // The real folder has to go first, since QFile::link() does not replace an existing entry. The
    // link's target holds a settings file with the right id, so only the link itself can be the
    // reason for the refusal.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere + u"/Backups/Tolvane/Docs"_s, folder));
    EXPECT_FALSE(device->instanceIdMatchesAtMountPath(volume));
}

TEST_F(DeviceTest, DescriptionChangesCountAsComingAndGoing)
{
    const QString volume = makeVolume(u"DISK"_s, kInstance);
    auto device = makeDevice(base + u"/OLD"_s);

    watcher->appear({u"sdb1"_s, QString(), QByteArray()}); // a disk without a mounted volume
    runEvents();
    EXPECT_FALSE(device->isConnected());
    watcher->change({u"sdb1"_s, volume, QByteArray()}); // now mounted
    runEvents();
    EXPECT_TRUE(device->isConnected());
    watcher->change({u"sdb1"_s, volume + u"2"_s, QByteArray()}); // moved while connected: no change
    runEvents();
    EXPECT_TRUE(device->isConnected());
    watcher->change({u"sdb1"_s, QString(), QByteArray()}); // unmounted
    runEvents();
    EXPECT_FALSE(device->isConnected());
    // Four events, but one connect and one disconnect: the disk without a mount path and the move
    // while connected post neither.
    EXPECT_EQ(notifications.count(device.get(), kTLDeviceConnectedNotification), 1);
    EXPECT_EQ(notifications.count(device.get(), kTLDeviceDisconnectedNotification), 1);
}

TEST_F(DeviceTest, AnAttachedDeviceValidatesTheVolumeAtItsMountPath)
{
    const QString volume = makeVolume(u"DISK"_s, kInstance);
    auto device = makeDevice(volume);
    // Being attached changes what connect() looks for: a known volume at the mount path that
    // passes validation, instead of the path merely being a mount point.
    device->setIsAttached(true);
    device->connect();
    EXPECT_FALSE(device->isConnected()) << "no volume is mounted there";

    watcher->appear({u"sdb1"_s, volume, QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10")});
    runEvents();
    // The event itself may already have connected the device. Disconnecting and clearing the
    // counts leaves the single notification below to connect() alone.
    device->disconnect();
    notifications.clear();
    device->connect();
    EXPECT_TRUE(device->isConnected());
    EXPECT_TRUE(device->hasValidDeviceId());
    EXPECT_EQ(notifications.count(device.get(), kTLDeviceConnectedNotification), 1);
    // Found by connect(), its disk is still let go when it goes.
    watcher->disappear(u"sdb1"_s);
    runEvents();
    EXPECT_FALSE(device->isConnected());
}

TEST_F(DeviceTest, EventsReachTheDeviceOnItsOwnThreadAndNotAfterItIsGone)
{
    const QString volume = makeVolume(u"DISK"_s, kInstance);
    auto device = makeDevice(base + u"/OLD"_s);
    // Kept as a bare address because the device is destroyed before the last count is read.
    const void *sender = device.get();
    std::thread other([&] { watcher->appear({u"sdb1"_s, volume, QByteArray()}); });
    // Joining first makes sure the event is queued before runEvents() looks for it. Delivery then
    // happens on the test's thread, where the device was created.
    other.join();
    runEvents();
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(notifications.lastThread(), QThread::currentThread());

    watcher->disappear(u"sdb1"_s);
    device.reset(); // with the event still queued
    runEvents();
    // The queued event must be dropped with its receiver; delivering it would touch a destroyed
    // device.
    EXPECT_EQ(notifications.count(sender, kTLDeviceDisconnectedNotification), 0);
    // The watcher forgets the disk as soon as disappear() is called, whether or not a device has
    // handled the event.
    EXPECT_EQ(watcher->volumes().size(), 0u);
}

TEST_F(DeviceTest, MountedDestinationsOverlapWhenOneHoldsTheOther)
{
    const auto device = [](const QString &directory) {
        auto d = std::make_unique<TLMountableDevice>();
        d->setDestinationDirectory(directory);
        return d;
    };
    auto outer = device(u"/media/disk/Backups"_s);
    // The question runs one way: true when this device's directory equals the argument's or lies
    // below it. The reverse, the outer device asked about the inner one, is expected to be false
    // below.
    EXPECT_TRUE(device(u"/media/disk/Backups/Work"_s)->deviceBackupDestinationsOverlap(*outer));
    EXPECT_TRUE(device(u"/media/disk/Backups"_s)->deviceBackupDestinationsOverlap(*outer));
    // "Backups2" starts with the text "Backups" but is a sibling, so whole components must be
    // compared.
    EXPECT_FALSE(device(u"/media/disk/Backups2"_s)->deviceBackupDestinationsOverlap(*outer));
    EXPECT_FALSE(outer->deviceBackupDestinationsOverlap(*device(u"/media/disk/Backups/Work"_s)));
    TLGenericDevice generic;
    EXPECT_FALSE(outer->deviceBackupDestinationsOverlap(generic));
    EXPECT_FALSE(generic.deviceBackupDestinationsOverlap(*outer));
}

namespace {

// A real file manager that cannot make paths (below the plan folder) longer than a limit.
class LimitedFileManager : public TLMountableDeviceFileManager {
public:
    explicit LimitedFileManager(qsizetype limit) : _limit(limit) {}
    bool createRecursiveDirectoryAtPath(const QString &path) override
    {
        // The length is checked first, so a path over the limit creates nothing on disk.
        return path.size() <= _limit && TLMountableDeviceFileManager::createRecursiveDirectoryAtPath(path);
    }

private:
    qsizetype _limit;
};

} // namespace

TEST_F(DeviceTest, ProbePathsHaveTheirLengthAndShape)
{
    // The total length includes the slash and the dot, which leaves 29 digits for a length of 31.
    const QString hidden = TLMountableDevice::probePath(31, 31, true);
    EXPECT_EQ(hidden.size(), 31);
    EXPECT_TRUE(hidden.startsWith(u"/."_s));
    EXPECT_EQ(hidden.count(u'/'), 1);
    struct Case {
        qsizetype length;
        qsizetype expectedLength;
        int components;
    };
    // A full component takes 32 characters, a slash and 31 digits. So 64 is two full ones, and 70
    // is two plus a slash and 5 digits. At 33 a single character is left, which would be a slash
    // without a name, so it is dropped and 32 remain; a length of 1 gives an empty path for the
    // same reason.
    for (const Case &c : {Case{64, 64, 2}, Case{70, 70, 3}, Case{33, 32, 1}, Case{1, 0, 0}, Case{0, 0, 0}}) {
        const QString path = TLMountableDevice::probePath(c.length, 31, false);
        EXPECT_EQ(path.size(), c.expectedLength) << c.length;
        EXPECT_EQ(path.count(u'/'), c.components) << c.length;
        for (const QString &component : path.split(u'/', Qt::SkipEmptyParts)) {
            EXPECT_LE(component.size(), 31);
            for (const QChar ch : component)
                EXPECT_TRUE(ch.isDigit());
        }
    }
    // The digits differ from call to call, so a probe is not likely to meet a folder that already
    // exists.
    EXPECT_NE(TLMountableDevice::probePath(64, 31, false), TLMountableDevice::probePath(64, 31, false));
}

TEST_F(DeviceTest, TheLongestPathIsMeasuredWithFoldersThatDoNotStay)
{
    const QString root = base + u"/Volume/Backups"_s;
    QDir().mkpath(root + u"/Tolvane/Docs"_s);
    const auto prepare = [&](TLMountableDeviceFileManager &manager) {
        manager.setRootPath(root);
        manager.setDeviceRootPath(u"Tolvane/Docs"_s);
    };
    struct Case {
        qsizetype limit;
        qsizetype rootLength;
        qsizetype deviceRootLength;
        quint32 expected;
    };
    // Each limit counts the 31 characters of the hidden folder plus the probe below it. The budget
    // of 929 is 29 components of 32 and one character left over, hence its probe of 928. With room
    // for only 927 that probe fails, and the result is 40 + 20 + 927 + 13 = 1000. When the whole
    // budget fits, the result is the full 1022 and not such a sum.
    const Case cases[] = {
        {100000, 40, 20, 1022},      // the whole budget fits
        {30, 40, 20, 0},             // not even the first hidden folder
        {31 + 500, 40, 20, 573},     // found at 500: 40 + 20 + 500 + 13
        {31 + 927, 40, 20, 1000},    // one short of the budget of 929 (whose probe is 928 long)
    };
    for (const Case &c : cases) {
        LimitedFileManager manager(c.limit);
        prepare(manager);
        // The root lengths are passed as plain numbers, so the expected values do not depend on
        // how long the temporary path really is.
        EXPECT_EQ(TLMountableDevice::measureMaxFilePathLength(manager, c.rootLength, c.deviceRootLength), c.expected)
            << c.limit;
        EXPECT_TRUE(testsupport::folderEntries(root + u"/Tolvane/Docs"_s).isEmpty()) << "probes are removed";
    }

    // Through the device: a real volume takes the whole budget.
    TLMountableDevice device;
    device.setDestinationDirectory(root);
    // With the default "Tolvane" component this points to the same folder that was created above.
    device.setDestinationDirectorySuffix(u"Docs"_s);
    EXPECT_EQ(device.retrieveMaxFilePathLength(), 1022u);
    EXPECT_TRUE(testsupport::folderEntries(root + u"/Tolvane/Docs"_s).isEmpty());
}

// --- Set-up panel

namespace {

class PanelTest : public DeviceTest {
protected:
    void TearDown() override
    {
        // The override is static and would carry over into later tests, so it is reset even for
        // tests that never set it.
        TLBundle::setRequiresTrustedOwners(std::nullopt);
        DeviceTest::TearDown();
    }

    // A bundle "<name>.bundle" holding the test panel module, with the given principal class.
    QString makeBundle(const QString &name, const QString &principalClass)
    {
        const QString bundle = base + u"/Plugins/"_s + name + u".bundle"_s;
        EXPECT_TRUE(QDir().mkpath(bundle + u"/Contents/MacOS"_s));
        // The principal class picks which class of the shared module is used, so one module serves
        // the working and the failing cases.
        const QVariantMap info{{u"CFBundleIdentifier"_s, QString(u"net.hvkestrove.test."_s + name)},
                               {u"CFBundleExecutable"_s, name},
                               {u"NSPrincipalClass"_s, principalClass}};
        EXPECT_TRUE(platform::plist::writeFile(bundle + u"/Contents/Info.plist"_s, info));
        // Each bundle gets its own copy, named after the bundle with ".so" added, while
        // CFBundleExecutable holds the name without it.
        EXPECT_TRUE(QFile::copy(testsupport::buildPath(QStringLiteral(TL_TEST_PANEL_MODULE_PATH)), bundle + u"/Contents/MacOS/"_s + name + u".so"_s));
        return bundle;
    }
};

} // namespace

TEST_F(PanelTest, ThePanelIsLoadedOnceFromItsBundle)
{
    AccountDevice device;
    device.panelPath = makeBundle(u"TestPanel"_s, u"TLTestPanel"_s);
    TLDeviceUIProtocol *ui = device.deviceUI();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->name(), u"Test panel"_s);
    EXPECT_TRUE(ui->hasCustomImage());
    EXPECT_EQ(ui->deviceRank(), 7);
    // The second request returns the same object, so the panel is made once per device.
    EXPECT_EQ(device.deviceUI(), ui);
}

TEST_F(PanelTest, APanelThatCannotBeMadeIsLoggedAndTriedAgain)
{
    testsupport::CaptureLogSink log(platform::LogLevel::Error);
    AccountDevice device;
    device.panelPath = base + u"/Plugins/Missing.bundle"_s;
    EXPECT_EQ(device.deviceUI(), nullptr);
    EXPECT_EQ(device.deviceUI(), nullptr);
    // Two requests, two messages: a failure is not remembered, and each call tries the bundle
    // again.
    EXPECT_EQ(log.texts(platform::LogLevel::Error).count(u"Unable to load the UI bundle at path "_s + device.panelPath), 2);

    struct Case {
        QString name;
        QString principalClass;
        QString expected;
    };
    const Case cases[] = {
        {u"NoClass"_s, u"TLNoSuchPanel"_s, u"Unable to get the principal class for UI bundle at path %1"_s},
        {u"OldPanel"_s, u"TLTestOldPanel"_s, u"Unable to get the principal class for UI bundle at path %1"_s},
        {u"Failing"_s, u"TLTestFailingPanel"_s, u"Unable instantiate the class named TLTestFailingPanel"_s},
    };
    for (const Case &c : cases) {
        // Removes the messages of the previous case, as the first two expect the same wording.
        log.clear();
        AccountDevice other;
        other.panelPath = makeBundle(c.name, c.principalClass);
        EXPECT_EQ(other.deviceUI(), nullptr) << qPrintable(c.name);
        // The third expected text has no %1, so arg() returns it unchanged and the path plays no
        // part there.
        EXPECT_TRUE(log.texts(platform::LogLevel::Error).contains(c.expected.arg(other.panelPath)))
            << qPrintable(log.texts(platform::LogLevel::Error).join(u'\n'));
    }

    // Once the bundle is there, the next request loads it.
    device.panelPath = makeBundle(u"Late"_s, u"TLTestPanel"_s);
    EXPECT_NE(device.deviceUI(), nullptr);
}

TEST_F(PanelTest, CodeThatOthersCanChangeIsNotLoadedWhereOwnersAreChecked)
{
    // Turns the owner check on explicitly, so the test does not depend on the default in force
    // where it runs.
    TLBundle::setRequiresTrustedOwners(true);
    AccountDevice device;
    device.panelPath = makeBundle(u"Writable"_s, u"TLTestPanel"_s);
    // 0775 lets the group write to the folder that holds the module; whoever can write there could
    // replace the code, so the load is refused.
    ASSERT_EQ(::chmod(QFile::encodeName(device.panelPath + u"/Contents/MacOS"_s).constData(), 0775), 0);
    EXPECT_EQ(device.deviceUI(), nullptr);
    // The bundle object can still be created; the refusal comes from load(), which also gives the
    // reason.
    const std::shared_ptr<TLBundle> bundle = TLBundle::bundleWithPath(device.panelPath);
    ASSERT_NE(bundle, nullptr);
    QString reason;
    EXPECT_FALSE(bundle->load(QString(), &reason));
    EXPECT_TRUE(reason.startsWith(u"Refusing to load"_s)) << qPrintable(reason);

    // Files made by the test belong to the user running it, so the successful load is only
    // expected when that user is root.
    if (::geteuid() == 0) {
        // As root, the same bundle with safe modes loads.
        ASSERT_EQ(::chmod(QFile::encodeName(device.panelPath + u"/Contents/MacOS"_s).constData(), 0755), 0);
        // The device that was refused before is asked again and now loads its panel, with nothing
        // changed but the folder's mode.
        EXPECT_NE(device.deviceUI(), nullptr);
    }
}
