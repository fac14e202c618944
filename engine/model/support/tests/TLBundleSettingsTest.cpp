/*
 * Checks the settings read from the framework's Info.plist, along with the classes that forward to
 * them or build on them. Tests point the reader at a fixture, a temporary file or a missing path,
 * and the fixture class removes that override afterwards. Most settings are read afresh at each
 * call, whereas the versioning instance keeps what it read first. The photo-sharing key and secret
 * come from a separate file whose permissions matter.
 */
#include "engine/model/support/TLBundleSettings.h"

#include "engine/model/support/FLickr.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/NSVendorSettings.h"
#include "engine/model/support/NSVersioning.h"
#include "engine/model/support/TLVersioningUtils.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/Fixtures.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "platform/core/Paths.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace {

// Relative to the source tree; sourcePath and readFixture resolve it. The tests below expect
// version 2.3.4, build 517 and build type beta from it.
const QString kFixture = QStringLiteral("engine/model/support/tests/data/Info.plist");

// Points the framework at another Info.plist for one test.
class BundleSettingsTest : public testsupport::TempDirTest {
protected:
    // The override lasts until the next call or TearDown, so one test may switch files several
    // times.
    void use(const QString &path) { TLBundleSettings::setInfoPlistPathForTesting(path); }
    void TearDown() override
    {
        // Without this the override would outlive the test and point later ones, such as the
        // generated-file test, at the wrong Info.plist.
        TLBundleSettings::setInfoPlistPathForTesting(QString());
        TempDirTest::TearDown();
    }
};

// The Info.plist the build generated lies beside the loaded library and is found from it.
TEST(TLBundleSettings, GeneratedInfoPlistIsFoundBesideTheLibrary)
{
    // This test uses no override, so it sees the path that the framework works out for itself.
    const QString path = TLBundleSettings::infoPlistPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
    // The filter matches part of a name, so a library file with a version suffix counts too.
    EXPECT_TRUE(QFileInfo(path).dir().entryList().filter(QStringLiteral("libTolvaneKit")).size() > 0);

    const QString build = TLBundleSettings::build();
    EXPECT_FALSE(build.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.")).match(TLBundleSettings::version()).hasMatch())
        << qPrintable(TLBundleSettings::version());
    EXPECT_TRUE(TLBundleSettings::version().endsWith(u'.' + build));
    EXPECT_EQ(TLBundleSettings::stringForKey(QStringLiteral("CFBundleName")), QStringLiteral("TolvaneKit"));
}

TEST_F(BundleSettingsTest, ReadsEachKeyAsStored)
{
    use(testsupport::sourcePath(kFixture));
    EXPECT_EQ(TLBundleSettings::build(), QStringLiteral("517"));
    EXPECT_EQ(TLBundleSettings::version(), QStringLiteral("2.3.4.517"));
    EXPECT_EQ(TLBundleSettings::buildType(), QStringLiteral("beta"));
    EXPECT_EQ(TLBundleSettings::internetDiskHost(), QStringLiteral("disk.example.net"));
    // Forwarders answer the same.
    EXPECT_EQ(NSVersioning::build(), QStringLiteral("517"));
    EXPECT_EQ(NSVersioning::version(), QStringLiteral("2.3.4.517"));
    EXPECT_EQ(NSVendorSettings::buildType(), QStringLiteral("beta"));
    EXPECT_EQ(NSVendorSettings::internetDiskHost(), QStringLiteral("disk.example.net"));
}

// A wrong type, a missing key and a missing file all answer null, so a caller cannot tell them
// apart by the result.
TEST_F(BundleSettingsTest, AbsentOrMistypedKeysAnswerNull)
{
    use(testsupport::sourcePath(kFixture));
    EXPECT_TRUE(TLBundleSettings::internetDiskUserDomain().isNull()); // stored as a number
    EXPECT_TRUE(NSVendorSettings::internetDiskUserDomain().isNull());

    use(testsupport::sourcePath(QStringLiteral("engine/model/support/tests/data/InfoWithoutBuild.plist")));
    EXPECT_TRUE(TLBundleSettings::build().isNull());
    EXPECT_TRUE(TLBundleSettings::version().isNull()); // never "2.3.4." with a missing half

    // The path lies in the temporary folder and nothing creates it, so the whole dictionary is
    // absent here, not just one key.
    use(tempPath(QStringLiteral("missing.plist")));
    EXPECT_TRUE(TLBundleSettings::buildType().isNull());
    EXPECT_TRUE(TLBundleSettings::version().isNull());
}

// Rewrites the same path twice without calling use() again, so a value kept from an earlier read
// would still answer "beta".
TEST_F(BundleSettingsTest, ReadAgainAtEveryCall)
{
    const QString path = writeFile(QStringLiteral("Info.plist"), testsupport::readFixture(kFixture));
    use(path);
    EXPECT_EQ(TLBundleSettings::buildType(), QStringLiteral("beta"));
    writeFile(QStringLiteral("Info.plist"), QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                      "<key>BuildType</key><string>final</string></dict></plist>"));
    EXPECT_EQ(TLBundleSettings::buildType(), QStringLiteral("final"));
    // A file that no longer parses gives null; the last good value is not kept.
    writeFile(QStringLiteral("Info.plist"), QByteArray("not a property list"));
    EXPECT_TRUE(TLBundleSettings::buildType().isNull());
}

TEST_F(BundleSettingsTest, LandingAddressCarriesPageLanguageVersionAndBuildType)
{
    ::setenv("LANGUAGE", "de_DE", 1);
    use(testsupport::sourcePath(kFixture));
    // LANGUAGE comes before the other locale variables, so lang is de-DE whatever the machine's
    // locale. The version and build type come from the fixture.
    EXPECT_EQ(NSCommonTolvaneLocations::tolvanePennantLandingURL(QStringLiteral("photosignup")),
              QStringLiteral("http://landing.example.net/landing.php?pg=photosignup&lang=de-DE&vers=2.3.4.517"
                             "&os=Mac&buildtype=beta&prod=pennant-mac"));
    // Without a configured host there is no address to open.
    use(testsupport::sourcePath(QStringLiteral("engine/model/support/tests/data/InfoWithoutBuild.plist")));
    EXPECT_TRUE(NSCommonTolvaneLocations::tolvanePennantLandingURL(QStringLiteral("forgotpassword")).isNull());
    ::unsetenv("LANGUAGE");
}

// One test only touches the process-wide instance: once made it stays for the process.
TEST_F(BundleSettingsTest, VersioningUtilsRetriesUntilTheInfoPlistCanBeRead)
{
    // The flag lives as long as the process, like the instance. On a repeated run in the same
    // process, exchange returns true and the test is skipped, because the first expectation of
    // nullptr could no longer hold.
    static bool ranInThisProcess = false;
    if (std::exchange(ranInThisProcess, true))
        GTEST_SKIP() << "the instance is made once per process";
    // Must exist before the failing call, whose message it has to catch.
    testsupport::CaptureLogSink log;
    use(tempPath(QStringLiteral("missing.plist")));
    // The failure has to come first: once an instance is made, a missing file no longer matters.
    // It also needs that nothing earlier in this process made the instance.
    EXPECT_EQ(TLVersioningUtils::sharedInstance(), nullptr);
    EXPECT_TRUE(log.texts(platform::LogLevel::Error).contains(QStringLiteral("Cannot retrieve versioning information")));

    use(testsupport::sourcePath(kFixture));
    TLVersioningUtils *utils = TLVersioningUtils::sharedInstance();
    // An assertion and not an expectation, since the lines below dereference the pointer.
    ASSERT_NE(utils, nullptr);
    // This is the short version alone; TLBundleSettings::version() would add the build.
    EXPECT_EQ(utils->version(), QStringLiteral("2.3.4"));
    EXPECT_EQ(utils->buildNumber(), QStringLiteral("517"));

    // Read once: a later change of the file does not reach the instance.
    use(tempPath(QStringLiteral("missing.plist")));
    EXPECT_EQ(TLVersioningUtils::sharedInstance(), utils);
    EXPECT_EQ(utils->buildNumber(), QStringLiteral("517"));
}

// The names are spelled out in full, so a change to the shared prefix or to a single name fails
// here.
TEST(TLBundleSettings, InterProcessNames)
{
    EXPECT_EQ(TLBundleSettings::daemonDO(), QStringLiteral("VUDozivaDOD_TolvaneDaemonConnection"));
    EXPECT_EQ(TLBundleSettings::daemonDN(), QStringLiteral("VUDozivaDOD_TolvaneDaemonNotification"));
    EXPECT_EQ(TLBundleSettings::clientRestoreWindowQueryFocusedNotification(),
              QStringLiteral("VUDozivaDOD_TolvanePennantRestoreWindowQueryFocusedNotification"));
    EXPECT_EQ(TLBundleSettings::clientOpenRestoreBackupPlanWindowNotification(),
              QStringLiteral("VUDozivaDOD_TolvanePennantOpenRestoreBackupPlanWindowNotification"));
}

// The photo-sharing key and secret are no build settings: an Info.plist that names them is not
// read for them; the photo sites' settings file is, and a file others may change is not.
TEST_F(BundleSettingsTest, ThePhotoSharingKeyAndSecretComeFromThePhotoSitesSettingsFile)
{
    // This file offers well-formed values under the right key names, so a null answer below shows
    // that the place is refused and not the content.
    const QString info = tempPath(QStringLiteral("Info.plist"));
    ASSERT_TRUE(platform::plist::writeFile(info, QVariantMap{{QStringLiteral("FlickrAPIKey"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                                                             {QStringLiteral("FlickrSharedSecret"), QStringLiteral("0123456789abcdef")}}));
    use(info);
    // Moves the system preferences folder under the temporary one, where no PhotoSites.plist
    // exists yet; hence the two null answers.
    platform::Paths::setRootPrefix(tempPath(QStringLiteral("root")));
    EXPECT_TRUE(FLickr::flickrApiKey().isNull());
    EXPECT_TRUE(FLickr::flickrSharedSecret().isNull());

    const QString settings = platform::Paths::systemPreferences() + QStringLiteral("/PhotoSites.plist");
    ASSERT_TRUE(QDir().mkpath(platform::Paths::systemPreferences()));
    // The values differ from those in the Info.plist, so a match shows which file was read.
    ASSERT_TRUE(platform::plist::writeFile(settings, QVariantMap{{QStringLiteral("FlickrAPIKey"), QStringLiteral("fedcba9876543210fedcba9876543210")},
                                                                 {QStringLiteral("FlickrSharedSecret"), QStringLiteral("fedcba9876543210")}}));
    // Giving a file to root takes privilege, so this test has to run as root.
    ASSERT_EQ(::chown(QFile::encodeName(settings).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0600), 0);
    EXPECT_EQ(FLickr::flickrApiKey(), QStringLiteral("fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(FLickr::flickrSharedSecret(), QStringLiteral("fedcba9876543210"));

    // Readable by all is accepted (every user's set-up panels read it); writable by others is not.
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    EXPECT_EQ(FLickr::flickrApiKey(), QStringLiteral("fedcba9876543210fedcba9876543210"));
    // 0664 differs from 0644 only in the group's write bit, so that bit alone is enough for
    // refusal. The contents are unchanged, which shows that the permissions are checked again at
    // each call.
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0664), 0);
    EXPECT_TRUE(FLickr::flickrApiKey().isNull());
    EXPECT_TRUE(FLickr::flickrSharedSecret().isNull());
    platform::Paths::setRootPrefix(QString());
}

} // namespace
