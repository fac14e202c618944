// The internal-disk plug-in as the daemon meets it: its bundle, built into the build tree's
// plug-in folder, loaded by a devices factory pointed at that folder.
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLMountableDevice.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {

// Spelled out here rather than taken from TLInternalHardDiskDevice::classId(), so a changed id in
// the plug-in makes these tests fail.
const QString kInternalDiskClassId = u"F9BA1ECF-BE2B-4C7C-8975-D8470DE94CD4"_s;
// Goes into both the device dictionary and the settings file in the plan folder; the expectation
// that hasValidDeviceId() is true is made for this matching pair.
const QString kPlanInstance = u"3C9E1F20-7A4B-4D6E-9F81-2B5C7D0E4A16"_s;
const QString kPluginsFolder = testsupport::buildPath(QStringLiteral(BUILTIN_DISK_TARGET_PLUGINS_FOLDER));

// A folder destination "<test folder>/Internal/Backups" holding the plan folder
// "Tolvane/Photos", whose settings file names the plan's device; disk events come from a fake
// watcher and are run by the test.
class InternalDiskTest : public testsupport::TempDirTest {
protected:
    // answers() delivers posted events through QCoreApplication, which needs an application
    // object, so one is made before the first test runs.
    static void SetUpTestSuite() { testsupport::coreApplication(); }

    void SetUp() override
    {
        // The base must run first, because tempDir() is used on the next line and canonicalPath()
        // returns an empty string for a folder that does not exist.
        TempDirTest::SetUp();
        volume = QDir(tempDir()).canonicalPath() + u"/Internal"_s;
        const QString planFolder = volume + u"/Backups/Tolvane/Photos"_s;
        ASSERT_TRUE(QDir().mkpath(planFolder));
        ASSERT_TRUE(platform::plist::writeFile(planFolder + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName(),
                                               QVariantMap{{u"DeviceInfo"_s, QVariantMap{{u"instanceId"_s, kPlanInstance}}}}));
        // The destination directory lies below the mount path, and the suffix names the plan
        // folder made above, so the device should end up at "Tolvane/Photos" under "Backups". The
        // 5, the false and the 1000 are read back from querySettings() later.
        dictionary = {
            {u"classId"_s, kInternalDiskClassId},
            {u"instanceId"_s, kPlanInstance},
            {u"destinationDirectory"_s, QString(volume + u"/Backups"_s)},
            {u"mountPath"_s, volume},
            {u"creatorUID"_s, QVariant(1000)},
            {u"creatorGID"_s, QVariant(1000)},
            {u"destinationDirectorySuffix"_s, u"Photos"_s},
            {u"numberOfVersions"_s, QVariant(5)},
            {u"keepUpVersions"_s, QVariant(false)},
        };
    }

    // What a device answers, through the engine's interfaces only, as it is made, connected
    // while its folder is no mount point, and connected again attached once its volume is
    // mounted there (then unmounted).
    QVariantMap answers(std::unique_ptr<TLGenericDevice> device)
    {
        // Takes ownership, so the device is gone on return and the next device asked meets only
        // the folder and the watcher.
        QVariantMap seen;
        auto *mounted = dynamic_cast<TLMountableDevice *>(device.get());
        EXPECT_NE(mounted, nullptr);
        // The failure is recorded with EXPECT because the ASSERT macros return without a value and
        // cannot be used in a function that returns a map. The empty map then fails the caller's
        // checks on the values.
        if (!mounted)
            return seen;
        QVariantMap settings = device->querySettings();
        // The class id is the one setting in which the two compared devices must differ, so it is
        // left out of the comparison.
        settings.remove(u"classId"_s);
        seen[u"settings"_s] = settings;
        seen[u"isConnectable"_s] = mounted->isConnectable();
        seen[u"fileManagerIsTheMountedOne"_s] = device->deviceFileManager() == mounted->mountableFileManager();
        seen[u"rootPath"_s] = mounted->mountableFileManager()->rootPath();
        seen[u"deviceRootPath"_s] = mounted->mountableFileManager()->deviceRootPath();
        const QString settingsFile = NSCommonTolvaneLocations::tolvanePennantSettingsFileName();
        seen[u"seesThePlanSettings"_s] = device->deviceFileManager()->existsFile(settingsFile);
        // A file that cannot be read shows up as empty bytes, which the caller rejects separately.
        seen[u"planSettings"_s] = device->deviceFileManager()->contentOfFile(settingsFile).value_or(QByteArray());
        seen[u"maxFilePathLength"_s] = device->retrieveMaxFilePathLength();

        // First attempt: the folder exists, but nothing is mounted there and the device has not
        // been marked attached, so it is expected to stay unconnected.
        device->connect();
        seen[u"connectedUnattached"_s] = device->isConnected();
        device->setIsAttached(true);
        // The mount path must be the same canonical string as "mountPath" in the dictionary. The
        // sixteen bytes are the volume's UUID, which volumeUUID() has to return unchanged.
        watcher->appear({u"nvme0n1p3"_s, volume, QByteArray::fromHex("00112233445566778899aabbccddeeff")});
        // No event loop runs in these tests, so the posted disk event is delivered by this call;
        // the steps after it rely on the mount having been seen.
        QCoreApplication::sendPostedEvents();
        // Disconnecting first makes the answer below come from a fresh connect(), whatever the
        // mount event did to the device.
        device->disconnect();
        device->connect();
        seen[u"connectedAttached"_s] = device->isConnected();
        seen[u"hasValidDeviceId"_s] = device->hasValidDeviceId();
        seen[u"volumeUUID"_s] = mounted->volumeUUID();
        // Only compared between the two devices; no particular value is expected of it.
        seen[u"attachedSettings"_s] = device->querySettings().value(u"deviceGUID"_s);
        // Named by the same disk name as in appear(). It also leaves the shared watcher without
        // the volume, so a second call of answers() starts unmounted like the first.
        watcher->disappear(u"nvme0n1p3"_s);
        QCoreApplication::sendPostedEvents();
        seen[u"connectedAfterUnmount"_s] = device->isConnected();
        return seen;
    }

    std::shared_ptr<testsupport::FakeDiskWatcher> watcher = std::make_shared<testsupport::FakeDiskWatcher>();
    // Declared after watcher because it is initialised from it; members are destroyed in reverse
    // order, so the installation ends before the fixture gives up its watcher.
    platform::fs::ScopedDiskWatcher installed{watcher};
    QString volume;
    QVariantMap dictionary;
};

// The class name of a device's dynamic type, from its mangled name.
bool isOfClass(const TLGenericDevice &device, const char *className)
{
    // A class outside any namespace is mangled as its name's length followed by the name, here
    // "24TLInternalHardDiskDevice", so comparing the end is enough. The reference makes typeid
    // report the object's dynamic type rather than TLGenericDevice.
    return QLatin1String(typeid(device).name()).endsWith(QLatin1String(className));
}

} // namespace

TEST_F(InternalDiskTest, TheFactoryFindsTheBundleAndItsClassMakesInternalDiskDevices)
{
    // Each test makes its own factory on the same folder, so none depends on what another one
    // loaded.
    const TLDevicesFactory factory(kPluginsFolder);
    EXPECT_TRUE(factory.knownDeviceClassIds().contains(kInternalDiskClassId));
    const TLDeviceClass *internal = factory.classForDeviceClassId(kInternalDiskClassId);
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->className(), u"TLInternalHardDiskDevice"_s);
    EXPECT_EQ(internal->classId(), kInternalDiskClassId);

    std::unique_ptr<TLGenericDevice> fromDictionary = factory.instanceFromDictionary(dictionary);
    ASSERT_NE(fromDictionary, nullptr);
    // typeid evaluates its operand when the type is polymorphic, so it is given a plain reference
    // instead of a call through the unique_ptr.
    const TLGenericDevice &made = *fromDictionary;
    EXPECT_TRUE(isOfClass(made, "TLInternalHardDiskDevice")) << typeid(made).name();
    EXPECT_EQ(fromDictionary->deviceClassId(), kInternalDiskClassId);
    EXPECT_EQ(fromDictionary->querySettings().value(u"classId"_s), kInternalDiskClassId);
    EXPECT_EQ(fromDictionary->instanceId(), kPlanInstance);

    // Made from nothing, it has the defaults of any mounted-volume device and its own identity.
    std::unique_ptr<TLGenericDevice> plain = factory.instanceForDeviceClassId(kInternalDiskClassId);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(isOfClass(*plain, "TLInternalHardDiskDevice"));
    const TLMountableDevice reference;
    // The expected settings are the engine class's own defaults with just the two identity keys
    // replaced, so a default changed in TLMountableDevice needs no change here.
    QVariantMap expected = reference.querySettings();
    expected.insert(u"classId"_s, kInternalDiskClassId);
    expected.insert(u"instanceId"_s, plain->instanceId());
    EXPECT_EQ(plain->querySettings(), expected);
    // A UUID written without braces has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(plain->instanceId().size(), 36);
    EXPECT_NE(plain->instanceId(), reference.instanceId());
}

TEST_F(InternalDiskTest, ADeviceAnswersAsTheMountedVolumeDeviceMadeFromTheSameDictionary)
{
    const TLDevicesFactory factory(kPluginsFolder);
    // One device comes out of the plug-in through the factory, the other straight from the
    // engine's class; both go through the same steps, one after the other, on the same folder.
    const QVariantMap internal = answers(factory.instanceFromDictionary(dictionary));
    const QVariantMap mounted = answers(TLGenericDevice::deviceWithDictionary<TLMountableDevice>(dictionary));

    // Compared before the values, because value() gives an invalid QVariant for a missing key and
    // the loop walks the keys of one map only.
    ASSERT_EQ(internal.keys(), mounted.keys());
    for (const QString &key : internal.keys())
        EXPECT_EQ(internal.value(key), mounted.value(key)) << qPrintable(key);

    // The answers are those of a working destination, not two equal failures.
    EXPECT_EQ(internal.value(u"deviceRootPath"_s), u"Tolvane/Photos"_s);
    // rootPath is the destination directory itself; the part below it, "Tolvane/Photos", is
    // reported separately as deviceRootPath.
    EXPECT_EQ(internal.value(u"rootPath"_s), QString(volume + u"/Backups"_s));
    EXPECT_TRUE(internal.value(u"seesThePlanSettings"_s).toBool());
    EXPECT_FALSE(internal.value(u"planSettings"_s).toByteArray().isEmpty());
    EXPECT_GT(internal.value(u"maxFilePathLength"_s).toUInt(), 0u);
    EXPECT_FALSE(internal.value(u"isConnectable"_s).toBool()) << "a plain folder is no mount point";
    EXPECT_FALSE(internal.value(u"connectedUnattached"_s).toBool());
    EXPECT_TRUE(internal.value(u"connectedAttached"_s).toBool());
    EXPECT_TRUE(internal.value(u"hasValidDeviceId"_s).toBool());
    EXPECT_EQ(internal.value(u"volumeUUID"_s).toByteArray(), QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    EXPECT_FALSE(internal.value(u"connectedAfterUnmount"_s).toBool());
    const QVariantMap settings = internal.value(u"settings"_s).toMap();
    EXPECT_EQ(settings.value(u"numberOfVersions"_s), QVariant(5));
    EXPECT_EQ(settings.value(u"keepUpVersions"_s), QVariant(false));
    EXPECT_EQ(settings.value(u"creatorUID"_s), QVariant(1000));
}

TEST_F(InternalDiskTest, VersionAndVersionStringComeFromTheBundlesInfoPlist)
{
    // Expectations are computed from the property list the build uses, so a new version number
    // needs no edit here.
    const QVariantMap info = platform::plist::readDictionaryFile(testsupport::buildPath(QStringLiteral(BUILTIN_DISK_TARGET_INFO_PLIST)));
    const QString shortVersion = info.value(u"CFBundleShortVersionString"_s).toString();
    const QString build = info.value(u"CFBundleVersion"_s).toString();
    ASSERT_FALSE(shortVersion.isEmpty());
    ASSERT_FALSE(build.isEmpty());
    const QStringList parts = shortVersion.split(u'.');
    ASSERT_GE(parts.size(), 2);
    // Version "1.2" with build 34 gives 1048576 + 131072 + 34 = 1179682. A third part, as in
    // "1.2.3", is not counted. The fields stay apart only while the minor number is below 16 and
    // the build below 65536.
    const quint32 expected = (parts[0].toUInt() << 20) + (parts[1].toUInt() << 16) + build.toUInt();

    const TLDevicesFactory factory(kPluginsFolder);
    const TLDeviceClass *internal = factory.classForDeviceClassId(kInternalDiskClassId);
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->version(), expected);
    EXPECT_EQ(internal->version(), expected) << "kept once computed";
    EXPECT_EQ(internal->versionString(), u"Version "_s + shortVersion + u" ("_s + build + u')');

    // The same from threads asking at once.
    quint32 fromThreads[2] = {0, 0};
    // Each thread writes its own array element, and both are joined before the elements are read,
    // so the test itself adds no data race.
    std::thread a([&] { fromThreads[0] = internal->version(); });
    std::thread b([&] { fromThreads[1] = internal->version(); });
    a.join();
    b.join();
    EXPECT_EQ(fromThreads[0], expected);
    EXPECT_EQ(fromThreads[1], expected);
}

TEST_F(InternalDiskTest, TheSetUpPanelIsInTheBundlesResourcesAndItsPathNeverChanges)
{
    const TLDevicesFactory factory(kPluginsFolder);
    std::unique_ptr<TLGenericDevice> first = factory.instanceFromDictionary(dictionary);
    std::unique_ptr<TLGenericDevice> second = factory.instanceForDeviceClassId(kInternalDiskClassId);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    const QString path = first->UIPluginPath();
    // The plug-in derives its path from the loaded code, so the expected side resolves symbolic
    // links in the build folder too.
    EXPECT_EQ(path, QDir(kPluginsFolder).canonicalPath() + u"/BuiltinDiskTarget.bundle/Contents/Resources/BuiltinDiskPanel.bundle"_s);
    EXPECT_TRUE(path.endsWith(u"Resources/BuiltinDiskPanel.bundle"_s));
    EXPECT_EQ(first->UIPluginPath(), path);
    // A device made without a dictionary gives the same path, which shows that it depends on the
    // bundle and not on the device's settings.
    EXPECT_EQ(second->UIPluginPath(), path);
    // Checks the folder that contains the panel, not the panel bundle itself.
    EXPECT_TRUE(QFileInfo(path).dir().exists()) << "the bundle has its resource folder";

    // A mounted-volume device of the engine has no panel of its own.
    EXPECT_TRUE(TLMountableDevice().UIPluginPath().isNull());
}
