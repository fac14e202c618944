/*
 * Lays out plug-in bundles in a temporary folder and checks which device classes are found there,
 * which are skipped with a logged error, and what devices come out of them. The bundles hold
 * copies of one compiled test module and differ in their path and in the identifier and principal
 * class their Info.plist names. Two kinds of identifier are in play: the bundle identifier names a
 * plug-in for TLPluginManager, while the class id picks the class in TLDevicesFactory. Bundles
 * have to be in place before the factory or manager meant to find them is made. The last tests
 * cover credentials fetched from the keychain and the factory shared by the whole process.
 */
#include "engine/destinations/TLDevicesFactory.h"

#include "engine/destinations/TLExternalHardDiskDevice.h"
#include "engine/destinations/TLPluginManager.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "engine/model/support/TLBundle.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The class ids expected from the test module's classes. Lookup minds the case, so the capitals
// have to stay.
const QString kInternalDiskId = u"F9BA1ECF-BE2B-4C7C-8975-D8470DE94CD4"_s;
// Both TLTestServerDevice and TLTestServerDeviceCopy answer with this id, which is how two
// plug-ins come to share one class id below.
const QString kServerId = u"12AC8995-2DBC-47E7-B90B-FA83D0239C8F"_s;

// A plug-in folder in the test's folder, filled with bundles of the test plug-in module.
class DevicesFactoryTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because tempDir() is needed on the next line.
        TempDirTest::SetUp();
        // Resolves symbolic links, since bundle paths and logged paths are later compared with
        // this one as plain text.
        plugins = QDir(tempDir()).canonicalPath() + u"/Plugins"_s;
        // A fatal failure in SetUp() keeps the test body from running without its folder.
        ASSERT_TRUE(QDir().mkpath(plugins));
    }
    void TearDown() override
    {
        // The setting is static and would carry over into later tests. Resetting it here also
        // works when an ASSERT has left the test body early.
        TLBundle::setRequiresTrustedOwners(std::nullopt);
        TempDirTest::TearDown();
    }

    // "<plugins>/<relative>.bundle" naming `principal`; no identifier when `identifier` is null.
    QString bundle(const QString &relative, const QString &identifier, const QString &principal)
    {
        const QString path = plugins + u'/' + relative + u".bundle"_s;
        // Only the last part names the executable: "Servers/Remote/Server" gives the folder
        // Servers/Remote/Server.bundle and the module Contents/MacOS/Server.so inside it.
        const QString executable = QFileInfo(relative).fileName();
        // EXPECT is used throughout this helper because ASSERT can't be used in a function that
        // returns a value.
        EXPECT_TRUE(QDir().mkpath(path + u"/Contents/MacOS"_s));
        QVariantMap info{{u"CFBundleExecutable"_s, executable}, {u"NSPrincipalClass"_s, principal}};
        // Tests for null, not for empty: an empty but non-null string would still be written as
        // the identifier.
        if (!identifier.isNull())
            info.insert(u"CFBundleIdentifier"_s, identifier);
        EXPECT_TRUE(platform::plist::writeFile(path + u"/Contents/Info.plist"_s, info));
        // QFile::copy() doesn't overwrite, so a relative path can be used once per test. As each
        // bundle has its own copy, changing the owner of one module leaves the others alone.
        EXPECT_TRUE(QFile::copy(testsupport::buildPath(QStringLiteral(TL_TEST_DEVICE_PLUGINS_PATH)), path + u"/Contents/MacOS/"_s + executable + u".so"_s));
        return path;
    }

    // Absolute path without a trailing slash, set in SetUp().
    QString plugins;
};

} // namespace

TEST_F(DevicesFactoryTest, ABundlesClassIsKnownByItsIdentifierAndMakesDevices)
{
    bundle(u"InternalDisk"_s, u"net.hvkestrove.plugin.internal"_s, u"TLTestInternalDisk"_s);
    const TLDevicesFactory factory(plugins);
    // The order counts: the engine's own class comes first, the plug-ins' classes after it.
    EXPECT_EQ(factory.knownDeviceClassIds(), (QStringList{QString(kTLExternalHardDiskDeviceClassId), kInternalDiskId}));

    const TLDeviceClass *internal = factory.classForDeviceClassId(kInternalDiskId);
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->className(), u"TLTestInternalDisk"_s);
    // Three numbers packed into one: 1 << 20 is 1048576 and 2 << 16 is 131072, which with 3 makes
    // 1179651.
    EXPECT_EQ(internal->version(), (1u << 20) + (2u << 16) + 3u);

    std::unique_ptr<TLGenericDevice> device = factory.instanceFromDictionary({
        {u"classId"_s, kInternalDiskId},
        {u"instanceId"_s, u"5E1A3B7C-0000-4000-8000-000000000001"_s},
        {u"destinationDirectory"_s, u"/srv/backups"_s},
        {u"mountPath"_s, u"/"_s},
        {u"destinationDirectorySuffix"_s, u"Docs"_s},
    });
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->deviceClassId(), kInternalDiskId);
    EXPECT_EQ(device->instanceId(), u"5E1A3B7C-0000-4000-8000-000000000001"_s);
    // The plug-in's class isn't declared here, so its file manager is reached through the engine's
    // base class.
    auto *mounted = dynamic_cast<TLMountableDevice *>(device.get());
    ASSERT_NE(mounted, nullptr) << "a plug-in's class derives from the engine's";
    // The suffix "Docs" from the dictionary ends the root path, while the mount path and
    // "/srv/backups" don't appear in it.
    EXPECT_EQ(mounted->mountableFileManager()->deviceRootPath(), u"Tolvane/Docs"_s);
    // The settings have to name the class id, as that is the key instanceFromDictionary() chooses
    // the class by.
    EXPECT_EQ(device->querySettings().value(u"classId"_s), kInternalDiskId);

    std::unique_ptr<TLGenericDevice> plain = factory.instanceForDeviceClassId(kInternalDiskId);
    ASSERT_NE(plain, nullptr);
    // No instance id was given, so the device has to come with one: 36 characters is a UUID's text
    // without braces, 32 hex digits and 4 hyphens.
    EXPECT_EQ(plain->instanceId().size(), 36);

    // The external-drive class comes with the engine.
    std::unique_ptr<TLGenericDevice> external =
        factory.instanceFromDictionary({{u"classId"_s, u"B83DFF32-C663-4C3D-B81F-55072E2F4745"_s}});
    ASSERT_NE(external, nullptr);
    // A dictionary with nothing but the class id is enough to make a device.
    EXPECT_NE(dynamic_cast<TLExternalHardDiskDevice *>(external.get()), nullptr);
}

TEST_F(DevicesFactoryTest, UnknownOrMissingClassIdentifiersMakeNothing)
{
    bundle(u"InternalDisk"_s, u"net.hvkestrove.plugin.internal"_s, u"TLTestInternalDisk"_s);
    const TLDevicesFactory factory(plugins);
    // Starts after the factory is made, so that messages from the search for plug-ins don't add to
    // the four counted below.
    testsupport::CaptureLogSink log(platform::LogLevel::Error);

    EXPECT_EQ(factory.instanceFromDictionary({{u"classId"_s, kInternalDiskId.toLower()}}), nullptr)
        << "identifiers are compared with their case";
    EXPECT_EQ(factory.instanceFromDictionary({{u"instanceId"_s, u"x"_s}, {u"password"_s, u"hunter2"_s}}), nullptr);
    EXPECT_EQ(factory.instanceForDeviceClassId(u"nothing"_s), nullptr);
    EXPECT_EQ(factory.classForDeviceClassId(QString()), nullptr);

    const QStringList errors = log.texts(platform::LogLevel::Error);
    // One error for each of the four calls, in call order. Asserted, because the lines below index
    // into the list.
    ASSERT_EQ(errors.size(), 4);
    EXPECT_TRUE(errors[0].startsWith(u"Unable to create an instance for dictionary "_s));
    EXPECT_TRUE(errors[1].startsWith(u"Dictionary doesn't contains classId key. Dictionary is "_s));
    EXPECT_FALSE(errors[1].contains(u"hunter2"_s)) << "a logged dictionary is masked";
    EXPECT_EQ(errors[2], u"Unable to create an instance for classId nothing"_s);
    // The text ends in a space because the class id asked for is empty.
    EXPECT_EQ(errors[3], u"Unable to get the Class for classId "_s);

    // A plug-in folder that doesn't exist leaves the engine's own class as the only one.
    const TLDevicesFactory empty(plugins + u"/missing"_s);
    EXPECT_EQ(empty.knownDeviceClassIds(), QStringList{QString(kTLExternalHardDiskDeviceClassId)});
}

TEST_F(DevicesFactoryTest, DiscoveryWalksSubfoldersButNotBundlesAndLogsWhatItSkips)
{
    const QString internal = bundle(u"InternalDisk"_s, u"net.hvkestrove.plugin.internal"_s, u"TLTestInternalDisk"_s);
    bundle(u"Servers/Remote/Server"_s, u"net.hvkestrove.plugin.server"_s, u"TLTestServerDevice"_s);
    // Inside another bundle: not looked at.
    QDir().mkpath(internal + u"/Contents/Resources"_s);
    // Complete and with an identifier, so its place inside another bundle is the only reason for
    // it to be left out.
    bundle(u"InternalDisk.bundle/Contents/Resources/Nested"_s, u"net.hvkestrove.plugin.nested"_s, u"TLTestServerDevice"_s);
    bundle(u"NoIdentifier"_s, QString(), u"TLTestServerDevice"_s);
    // Has the right extension but no Info.plist or module.
    QDir().mkpath(plugins + u"/Broken.bundle"_s);
    // This bundle and the next two have identifiers, so the manager lists them; they drop out only
    // when the factory wants their class.
    bundle(u"Anonymous"_s, u"net.hvkestrove.plugin.anonymous"_s, u"TLTestAnonymousDevice"_s);
    bundle(u"Old"_s, u"net.hvkestrove.plugin.old"_s, u"TLTestOldDevice"_s);
    bundle(u"Missing"_s, u"net.hvkestrove.plugin.missing"_s, u"TLNoSuchClass"_s);
    // Two bundles with one identifier: the one found last (in name order) is kept.
    bundle(u"A/Same"_s, u"net.hvkestrove.plugin.same"_s, u"TLTestServerDevice"_s);
    // Names another principal class than A/Same does, so the factory's class list also shows which
    // of the two was kept.
    const QString later = bundle(u"B/Same"_s, u"net.hvkestrove.plugin.same"_s, u"TLTestServerDeviceCopy"_s);

    testsupport::CaptureLogSink log(platform::LogLevel::Error);
    const auto manager = TLPluginManager::pluginManagerWithPluginsPath(plugins, u"bundle"_s);
    // Six names from ten bundles: Nested, Broken and NoIdentifier are left out, and the two named
    // Same count once.
    EXPECT_EQ(manager->allKnownPluginNames(),
              (QStringList{u"net.hvkestrove.plugin.anonymous"_s, u"net.hvkestrove.plugin.internal"_s,
                           u"net.hvkestrove.plugin.missing"_s, u"net.hvkestrove.plugin.old"_s,
                           u"net.hvkestrove.plugin.same"_s, u"net.hvkestrove.plugin.server"_s}));
    EXPECT_EQ(manager->bundleForPluginNamed(u"net.hvkestrove.plugin.same"_s)->bundlePath(), later);
    EXPECT_EQ(manager->bundleForPluginNamed(u"net.hvkestrove.plugin.nested"_s), nullptr);
    QStringList errors = log.texts(platform::LogLevel::Error);
    EXPECT_TRUE(errors.contains(u"Failed to load: "_s + plugins + u"/Broken.bundle"_s)) << qPrintable(errors.join(u'\n'));
    EXPECT_TRUE(errors.contains(u"Plugin at path '"_s + plugins + u"/NoIdentifier.bundle' has no identifier"_s));

    // Drops the manager's messages, so that the ones checked next come from making the factory.
    log.clear();
    const TLDevicesFactory factory(plugins);
    // The engine's class plus three from plug-ins, in the order of the plug-in names: internal,
    // same, server. The last two share a class id and are both listed, not merged.
    EXPECT_EQ(factory.knownDeviceClassIds(), (QStringList{QString(kTLExternalHardDiskDeviceClassId), kInternalDiskId, kServerId, kServerId}));
    EXPECT_EQ(factory.knownDeviceClasses()[3]->className(), u"TLTestServerDevice"_s);
    EXPECT_EQ(factory.knownDeviceClasses()[2]->className(), u"TLTestServerDeviceCopy"_s);
    errors = log.texts(platform::LogLevel::Error);
    EXPECT_TRUE(errors.contains(u"Class named TLTestAnonymousDevice doesn't respond to the secret ;) selector"_s))
        << qPrintable(errors.join(u'\n'));
    // The whole text is compared, so it has to match the logged one to the letter. A class that
    // can't be had at all is reported differently from one that lacks the expected function, as
    // above.
    EXPECT_TRUE(errors.contains(u"Unable to get the pincipal class for plugin net.hvkestrove.plugin.old"_s));
    EXPECT_TRUE(errors.contains(u"Unable to get the pincipal class for plugin net.hvkestrove.plugin.missing"_s));

    // The plug-in manager makes an instance of a bundle's principal class by identifier.
    std::unique_ptr<TLGenericDevice> made = manager->instanceOfPluginNamed(u"net.hvkestrove.plugin.internal"_s);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->deviceClassId(), kInternalDiskId);
    log.clear();
    // An identifier nobody has and a known bundle without a usable class both give null, but each
    // has its own message.
    EXPECT_EQ(manager->instanceOfPluginNamed(u"net.hvkestrove.plugin.none"_s), nullptr);
    EXPECT_EQ(manager->instanceOfPluginNamed(u"net.hvkestrove.plugin.missing"_s), nullptr);
    EXPECT_EQ(log.texts(platform::LogLevel::Error),
              (QStringList{u"Unknown plugin for name net.hvkestrove.plugin.none"_s,
                           u"Unable to get the principal class for plugin named net.hvkestrove.plugin.missing"_s}));
    // The manager obtained without a path is a separate one and sees nothing of this test's
    // folder.
    EXPECT_TRUE(TLPluginManager::pluginManager()->allKnownPluginNames().isEmpty());
}

TEST_F(DevicesFactoryTest, ABundleOthersCanChangeIsRefusedWhereOwnersAreChecked)
{
    bundle(u"InternalDisk"_s, u"net.hvkestrove.plugin.internal"_s, u"TLTestInternalDisk"_s);
    const QString unsafe = bundle(u"Shared/Server"_s, u"net.hvkestrove.plugin.server"_s, u"TLTestServerDevice"_s);
    // A folder between the plug-in folder and the bundle that its group may write to.
    ASSERT_EQ(::chmod(QFile::encodeName(plugins + u"/Shared"_s).constData(), 0775), 0);
    // Switched on before the factory is made, so that its search runs under the check. TearDown()
    // undoes it.
    TLBundle::setRequiresTrustedOwners(true);

    testsupport::CaptureLogSink log(platform::LogLevel::Error);
    const TLDevicesFactory factory(plugins);
    EXPECT_FALSE(factory.knownDeviceClassIds().contains(kServerId));
    EXPECT_TRUE(log.texts(platform::LogLevel::Error).contains(u"Unable to get the pincipal class for plugin net.hvkestrove.plugin.server"_s));
    // Giving a file to another user takes root's rights, so this half runs for root alone.
    if (::geteuid() == 0) {
        // As root the test's files are root's, so the safe bundle is still taken.
        EXPECT_TRUE(factory.knownDeviceClassIds().contains(kInternalDiskId));
        // Only the module changes hands; the Info.plist and the folders stay root's, so the
        // refusal below rests on the owner of the code file itself.
        ASSERT_EQ(::chown(QFile::encodeName(plugins + u"/InternalDisk.bundle/Contents/MacOS/InternalDisk.so"_s).constData(), 1, 1), 0);
        // A second factory, because the first took the class while the module was still root's.
        const TLDevicesFactory again(plugins);
        EXPECT_FALSE(again.knownDeviceClassIds().contains(kInternalDiskId)) << "code owned by another user";
    }
    (void)unsafe;
}

TEST_F(DevicesFactoryTest, DestinationCredentialsComeBackFromTheKeychain)
{
    bundle(u"Server"_s, u"net.hvkestrove.plugin.server"_s, u"TLTestServerDevice"_s);
    const TLDevicesFactory factory(plugins);
    const QString instance = u"5E1A3B7C-0000-4000-8000-000000000002"_s;
    // Filed under the instance id and the dictionary key, the pair by which the factory has to
    // find it again.
    TLPasswordUtils::addKeychainPassword(instance, u"password"_s, "from-the-keychain", TLPasswordUtils::WriteMode::AddNew);

    const QVariantMap stored{{u"classId"_s, kServerId}, {u"instanceId"_s, instance}, {u"host"_s, u"backup.example.net"_s},
                             {u"userName"_s, u"alice"_s}};
    std::unique_ptr<TLGenericDevice> device = factory.instanceFromDictionary(stored);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->querySettings().value(u"password"_s), u"from-the-keychain"_s);

    // A dictionary that brings its own credential keeps it.
    QVariantMap given = stored;
    given.insert(u"password"_s, u"typed-just-now"_s);
    // The keychain still holds "from-the-keychain", so this result shows that the dictionary's own
    // value comes first.
    EXPECT_EQ(factory.instanceFromDictionary(given)->querySettings().value(u"password"_s), u"typed-just-now"_s);
}

// The shared factory looks in the engine's plug-in folder, which the fixture moves under the
// test's folder.
class DevicesFactorySharedTest : public testsupport::TempDirTest {
};

TEST_F(DevicesFactorySharedTest, OneFactoryPerProcess)
{
    // Each thread writes a slot of its own, so no lock is needed; the joins make both writes
    // visible before they are compared.
    TLDevicesFactory *seen[2] = {nullptr, nullptr};
    // Two threads ask at about the same time, so the first use of the shared factory may be
    // contested.
    std::thread a([&] { seen[0] = &TLDevicesFactory::sharedInstance(); });
    std::thread b([&] { seen[1] = &TLDevicesFactory::sharedInstance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &TLDevicesFactory::sharedInstance());
    // Asks for the engine's class alone and leaves open what else the plug-in folder may add.
    EXPECT_TRUE(seen[0]->knownDeviceClassIds().contains(QString(kTLExternalHardDiskDeviceClassId)));
}
