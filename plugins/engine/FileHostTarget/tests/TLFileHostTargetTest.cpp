// The FTP plug-in as the daemon meets it: its bundle, built into the build tree's plug-in
// folder, loaded by a devices factory pointed at that folder, its devices talking to a local
// FTP server.
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLGenericDevice.h"
#include "platform/core/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FtpTestServer.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <typeinfo>

using namespace Qt::StringLiterals;
using testsupport::FtpTestServer;

namespace {

// Written out rather than taken from the plug-in, so the tests notice a changed id.
const QString kFtpClassId = u"12AC8995-2DBC-47E7-B90B-FA83D0239C8F"_s;
// Ties three things together: the device made from the dictionary, the settings file that marks
// the plan folder as its own, and the credentials removed at the end of the keychain test.
const QString kFtpPlanInstance = u"6B1D2C3E-4F50-4A61-8B72-9C83D4E5F607"_s;
const QString kFtpPluginsFolder = testsupport::buildPath(QStringLiteral(FILE_HOST_TARGET_PLUGINS_FOLDER));

// Counts "DeviceConnected" and "DeviceDisconnected" of one device.
class DeviceNotices {
public:
    // The device is passed as sender, so notices of other devices in the same process are not
    // counted. The object must be destroyed before its device, which declaring it later ensures.
    explicit DeviceNotices(const TLGenericDevice *device)
    {
        auto &center = platform::NotificationCenter::defaultCenter();
        _tokens[0] = center.addObserver(this, QString(kTLDeviceConnectedNotification), device, [this](const auto &) { ++connected; });
        _tokens[1] = center.addObserver(this, QString(kTLDeviceDisconnectedNotification), device, [this](const auto &) { ++disconnected; });
    }
    ~DeviceNotices()
    {
        // The callbacks capture this and would write to a dead object if they stayed registered.
        for (auto token : _tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    // Atomic because a lost connection is announced from a thread of the file manager while the
    // test thread reads the count.
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};

private:
    platform::NotificationCenter::Token _tokens[2] = {0, 0};
};

class FileHostTargetTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The host is port 1 of the local machine until startServer() replaces it, so a test that
        // never starts a server has no working login.
        dictionary = {
            {u"classId"_s, kFtpClassId},
            {u"instanceId"_s, kFtpPlanInstance},
            {u"destinationDirectory"_s, u"backups"_s},
            {u"destinationDirectorySuffix"_s, u"Docs"_s},
            {u"host"_s, u"127.0.0.1:1"_s},
            {u"userName"_s, QString::fromLatin1(FtpTestServer::kUser)},
            {u"password"_s, QString::fromLatin1(FtpTestServer::kPassword)},
            {u"creatorUID"_s, QVariant(501)},
            {u"creatorGID"_s, QVariant(20)},
        };
    }
    // Call it before making a device, because the device copies the host out of the dictionary.
    // False means that no server could be started or the plan folder could not be made.
    bool startServer()
    {
        if (!FtpTestServer::available())
            return false;
        server = std::make_unique<FtpTestServer>(tempPath(u"server"_s), tempPath(u"ftp"_s));
        if (!server->start())
            return false;
        dictionary[u"host"_s] = server->host();
        return QDir().mkpath(server->root() + u"/backups/Docs"_s);
    }

    QVariantMap dictionary;
    std::unique_ptr<FtpTestServer> server;
};

} // namespace

TEST_F(FileHostTargetTest, TheFactoryFindsTheBundleAndMakesFtpDevicesFromTheirDictionaries)
{
    const TLDevicesFactory factory(kFtpPluginsFolder);
    const TLDeviceClass *ftp = factory.classForDeviceClassId(kFtpClassId);
    ASSERT_NE(ftp, nullptr);
    EXPECT_EQ(ftp->className(), u"TLFileHostTarget"_s);
    std::unique_ptr<TLGenericDevice> device = factory.instanceFromDictionary(dictionary);
    ASSERT_NE(device, nullptr);
    const TLGenericDevice &made = *device;
    // Compares the end of the mangled name, which is the length and the name,
    // "16TLFileHostTarget".
    EXPECT_TRUE(QLatin1String(typeid(made).name()).endsWith(QLatin1String("TLFileHostTarget")));
    EXPECT_EQ(device->instanceId(), kFtpPlanInstance);
    EXPECT_EQ(device->retrieveMaxFilePathLength(), 255u);
    // This is the file manager's own rootPath(), not the device's, which would be "backups/Docs"
    // for this dictionary.
    EXPECT_EQ(device->deviceFileManager()->rootPath(), QString());
    const QVariantMap settings = device->querySettings();
    for (const QString &key : {u"host"_s, u"destinationDirectory"_s, u"userName"_s, u"password"_s, u"creatorUID"_s, u"creatorGID"_s})
        EXPECT_EQ(settings.value(key), dictionary.value(key)) << qPrintable(key);
    EXPECT_EQ(settings.value(u"classId"_s), kFtpClassId);
    EXPECT_FALSE(device->description().contains(QString::fromLatin1(FtpTestServer::kPassword)));
    EXPECT_TRUE(device->UIPluginPath().endsWith(u"FileHostTarget.bundle/Contents/Resources/FileHostPanel.bundle"_s));

    // The version from the bundle's Info.plist.
    const QVariantMap info = platform::plist::readDictionaryFile(testsupport::buildPath(QStringLiteral(FILE_HOST_TARGET_INFO_PLIST)));
    const QStringList parts = info.value(u"CFBundleShortVersionString"_s).toString().split(u'.');
    ASSERT_GE(parts.size(), 2);
    const quint32 build = info.value(u"CFBundleVersion"_s).toString().toUInt();
    // Version "2.5" with build 7 gives 2097152 + 327680 + 7 = 2424839.
    EXPECT_EQ(ftp->version(), (parts[0].toUInt() << 20) + (parts[1].toUInt() << 16) + build);
    EXPECT_EQ(ftp->versionString(), u"Version %1 (%2)"_s.arg(info.value(u"CFBundleShortVersionString"_s).toString()).arg(build));
}

TEST_F(FileHostTargetTest, ThePlanFolderOnTheServerAndMissingSettings)
{
    const TLDevicesFactory factory(kFtpPluginsFolder);
    // Without a server only the path cases are left out; the missing password below is still
    // tested.
    if (startServer()) {
        // Where a file of the plan lands, below the account's login folder.
        struct Case {
            const char *folder;
            const char *suffix;
            const char *root;
        };
        // A nullptr leaves the key out of the dictionary instead of storing an empty string.
        // "/a/b/" loses its outer slashes, and the last case has neither part, so its file lands
        // in the login folder itself.
        for (const Case &c : {Case{"backups", "Docs", "backups/Docs"}, Case{nullptr, "Docs", "Docs"}, Case{"/a/b/", nullptr, "a/b"},
                              Case{nullptr, nullptr, ""}}) {
            QVariantMap d = dictionary;
            d.remove(u"destinationDirectory"_s);
            d.remove(u"destinationDirectorySuffix"_s);
            if (c.folder)
                d.insert(u"destinationDirectory"_s, QString::fromLatin1(c.folder));
            if (c.suffix)
                d.insert(u"destinationDirectorySuffix"_s, QString::fromLatin1(c.suffix));
            // Cases without a folder log a warning when the settings are attached, so the sink has
            // to exist before the device is made.
            testsupport::CaptureLogSink quiet;
            std::unique_ptr<TLGenericDevice> device = factory.instanceFromDictionary(d);
            ASSERT_NE(device, nullptr);
            device->connect();
            ASSERT_TRUE(device->isConnected()) << c.root;
            // For the file manager "/" is the plan's folder, so this creates "a/b" and "Docs",
            // which startServer() did not make.
            ASSERT_TRUE(device->deviceFileManager()->createRecursiveDirectoryAtPath(u"/"_s)) << c.root;
            ASSERT_TRUE(device->deviceFileManager()->createFile(u"probe"_s, "p")) << c.root;
            // The extra slash is added only for a non-empty root, so the last case gives "<server
            // root>/probe" without a doubled slash.
            const QString landed = server->root() + u'/' + QString::fromLatin1(c.root) + (c.root[0] ? u"/probe"_s : u"probe"_s);
            EXPECT_TRUE(QFile::exists(landed)) << c.root;
            QFile::remove(landed);
        }
    }

    QVariantMap noPassword = dictionary;
    noPassword.remove(u"password"_s);
    // Made before the device, since the warning is logged while the factory attaches the settings.
    testsupport::CaptureLogSink log;
    std::unique_ptr<TLGenericDevice> device = factory.instanceFromDictionary(noPassword);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(log.contains(u"nil password while attaching settings"_s));
    // The field was never set and is still null, so querySettings() leaves the key out.
    EXPECT_FALSE(device->querySettings().contains(u"password"_s));
    // With the server running this is a login lacking its password; without it the host is still
    // port 1. Either way the device must stay unconnected.
    device->connect();
    EXPECT_FALSE(device->isConnected());
}

TEST_F(FileHostTargetTest, ThePasswordIsKeptInTheKeychainAndTheDeviceConnectsWithIt)
{
    if (!startServer())
        GTEST_SKIP() << "no local FTP server (python3-pyftpdlib, installed by ./dev setup)";
    const TLDevicesFactory factory(kFtpPluginsFolder);
    std::unique_ptr<TLGenericDevice> made = factory.instanceFromDictionary(dictionary);
    ASSERT_NE(made, nullptr);
    const QVariantMap stored = TLDeviceDictionary::storedForm(made->querySettings());
    EXPECT_FALSE(stored.contains(u"password"_s));
    // Searching the serialised text finds the password under any key, which the check on the one
    // key above cannot do.
    const QByteArray storedText = platform::plist::write(stored);
    EXPECT_FALSE(storedText.contains(FtpTestServer::kPassword));

    // The password comes back from the keychain here, so the login below proves that storing and
    // restoring work together.
    std::unique_ptr<TLGenericDevice> device = factory.instanceFromDictionary(TLDeviceDictionary::withCredentials(stored));
    ASSERT_NE(device, nullptr);
    DeviceNotices notices(device.get());
    device->connect();
    ASSERT_TRUE(device->isConnected());
    EXPECT_EQ(notices.connected, 1);
    EXPECT_TRUE(device->deviceFileManager()->createFile(u"hello"_s, "hi"));
    EXPECT_TRUE(QFile::exists(server->root() + u"/backups/Docs/hello"_s));

    // Connected already: announced again without a new login.
    server->clearCommands();
    // connect() skips the login when the flag is set but still reaches its notification. Clearing
    // the commands first keeps the USER of the original login out of the check.
    device->connect();
    EXPECT_EQ(notices.connected, 2);
    EXPECT_TRUE(server->commands().filter(u"USER"_s).isEmpty());

    device->disconnect();
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(notices.disconnected, 1);

    // The plan folder is recognised by its settings file: none yet, or one naming this device's
    // instance; one of another plan is not this plan's folder.
    EXPECT_TRUE(device->hasValidDeviceId());
    const QString settingsFile = server->root() + u"/backups/Docs/.TolvaneBackupPlanSettings.plist"_s;
    // connect() decides hasValidDeviceId() only when it logs in, so each version of this file is
    // written while the device is disconnected.
    ASSERT_TRUE(platform::plist::writeFile(settingsFile, QVariantMap{{u"DeviceInfo"_s, QVariantMap{{u"instanceId"_s, kFtpPlanInstance}}}}));
    device->connect();
    EXPECT_TRUE(device->hasValidDeviceId());
    device->disconnect();
    ASSERT_TRUE(platform::plist::writeFile(settingsFile, QVariantMap{{u"DeviceInfo"_s, QVariantMap{{u"instanceId"_s, u"another"_s}}}}));
    device->connect();
    EXPECT_FALSE(device->hasValidDeviceId());
    // Removes the keychain entry that storedForm() made for this instance, so that it does not
    // outlast the test.
    TLDeviceDictionary::removeCredentials(kFtpPlanInstance);
}

TEST_F(FileHostTargetTest, ALostConnectionDisconnectsOnlyItsOwnDeviceOnce)
{
    if (!startServer())
        GTEST_SKIP() << "no local FTP server (python3-pyftpdlib, installed by ./dev setup)";
    const TLDevicesFactory factory(kFtpPluginsFolder);
    std::unique_ptr<TLGenericDevice> device = factory.instanceFromDictionary(dictionary);
    QVariantMap otherDictionary = dictionary;
    // The second device uses the same server, account and folder but is not given the first one's
    // identity.
    otherDictionary.remove(u"instanceId"_s);
    std::unique_ptr<TLGenericDevice> other = factory.instanceFromDictionary(otherDictionary);
    ASSERT_TRUE(device && other);
    DeviceNotices notices(device.get());
    DeviceNotices otherNotices(other.get());
    device->connect();
    other->connect();
    ASSERT_TRUE(device->isConnected() && other->isConnected());

    server->kill();
    // The results are ignored; using the dead connection is what makes the first device's file
    // manager notice the loss. The repeats check that further failures add no further notices. The
    // other device is left idle, so its manager has nothing to report.
    for (int i = 0; i < 3; ++i)
        device->deviceFileManager()->createFile(u"x%1"_s.arg(i), "x");
    // Waits at most 500 times 10 ms, about 5 seconds, because the notice comes from another
    // thread.
    for (int i = 0; i < 500 && notices.disconnected == 0; ++i)
        QThread::msleep(10);
    // Leaves time for a second, unwanted notice to arrive before the count is compared with 1.
    QThread::msleep(100);
    EXPECT_EQ(notices.disconnected, 1);
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(otherNotices.disconnected, 0);
    EXPECT_TRUE(other->isConnected());

    // The server back: the next connect logs in again.
    ASSERT_TRUE(server->start());
    // The device still holds the host it was given at the start, so this relies on the restarted
    // server answering at the same address.
    device->connect();
    EXPECT_TRUE(device->isConnected());
    EXPECT_TRUE(device->deviceFileManager()->existsDirectory(u"/"_s));
}
