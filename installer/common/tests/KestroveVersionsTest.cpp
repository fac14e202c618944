// The update decision and the keep-catalogue decision as tables, and the version read from the
// installed application's Info.plist.
#include "installer/common/AppController.h"
#include "installer/common/KestroveVersions.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

namespace {

using installer::KestroveVersions;

TEST(KestroveVersionsTest, AnUpdateIsDueOnlyWhenTheCarriedVersionIsNewerAsAWhole)
{
    const struct {
        const char *installed;
        const char *carried;
        bool due;
    } cases[] = {
        {"v1.0.1.5", "v1.0.2.0", true},
        {"v1.0.2.0", "v1.0.2.0", false},
        // The first part that differs decides: a newer installation is never downgraded.
        {"v2.0.0.0", "v1.5.0.0", false},
        {"v1.9.9.9", "v2.0.0.0", true},
        {"v1.0.10.0", "v1.0.9.0", false},
        {"v1.0.9.0", "v1.0.10.0", true},
        // Letters around the first part's digits are ignored; a missing part counts 0.
        {"V1.0.2.0", "v1.0.2.0", false},
        {"1.0.2", "v1.0.2.0", false},
        {"1.0.2", "v1.0.2.1", true},
        {"v1.0.2.0b", "v1.0.2.0", false},
        {"notInstalled", "v1.0.0.0", true},
        {"notInstalled", "v0.0.0.0", false},
        {"", "v1.0.0.0", true},
    };
    for (const auto &c : cases) {
        // Names the failing row, since every row fails on the same source line.
        SCOPED_TRACE(std::string(c.installed) + " against " + c.carried);
        EXPECT_EQ(KestroveVersions::updateDue(QString::fromLatin1(c.installed), QString::fromLatin1(c.carried)), c.due);
    }
}

TEST(KestroveVersionsTest, TheCatalogueIsKeptFromVersion1_1_1_2On)
{
    const struct {
        const char *installed;
        bool keeps;
    } cases[] = {
        {"v1.1.1.2", true}, {"V1.1.1.2", true}, {"1.1.1.2", true}, {"v1.1.1.10", true}, {"v1.2", true}, {"v2.0.0.0", true},
        {"v1.1.0.9", false}, {"v1.1.1.1", false}, {"v1.1.1", false}, {"notInstalled", false}, {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.installed);
        EXPECT_EQ(KestroveVersions::keepsCatalogue(QString::fromLatin1(c.installed)), c.keeps);
    }
}

// The rows on either side of the limit are 10.4.7, refused, and 10.4.8, accepted. The third number
// matters only within 10.4: 10.3.9 is refused despite its 9, and 10.5.0 passes with a 0.
TEST(KestroveVersionsTest, TheStartUpGateRefusesSystemsOlderThan10_4_8)
{
    const struct {
        unsigned major, minor, bugFix;
        bool tooOld;
    } cases[] = {{10, 3, 9, true}, {10, 4, 7, true}, {10, 4, 8, false}, {10, 4, 11, false}, {10, 5, 0, false},
                 {10, 6, 8, false}, {11, 0, 0, false}, {9, 2, 0, false}};
    for (const auto &c : cases)
        EXPECT_EQ(installer::AppController::systemTooOld(c.major, c.minor, c.bugFix), c.tooOld) << c.major << "." << c.minor << "." << c.bugFix;
    // This system answers 10.6.8.
    EXPECT_TRUE(installer::AppController::passesStartupGate());
}

// GoogleTest wants one fixture class per suite name, so the tests that need a temporary folder
// cannot share the name used with plain TEST above.
class KestroveVersionsFileTest : public testsupport::TempDirTest {};

TEST_F(KestroveVersionsFileTest, TheInstalledVersionComesFromTheInfoPlistOrIsNotInstalled)
{
    const QString plist = writeFile(QStringLiteral("Info.plist"), R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleVersion</key><string>v1.0.1.5</string></dict></plist>
)");
    const KestroveVersions read = KestroveVersions::read(plist, QStringLiteral("v1.0.2.0"), QStringLiteral("1.0.2"));
    EXPECT_EQ(read.installed, QStringLiteral("v1.0.1.5"));
    EXPECT_TRUE(read.updateDue());
    EXPECT_FALSE(read.keepsCatalogue());
    // An absent file and one that cannot be parsed must end alike, as "notInstalled" and not as an
    // error. That value counts as zero, so the update is due in both cases.
    for (const QString &missing : {tempPath(QStringLiteral("none.plist")), writeFile(QStringLiteral("bad.plist"), "not a list")}) {
        const KestroveVersions none = KestroveVersions::read(missing, QStringLiteral("v1.0.2.0"), QString());
        EXPECT_EQ(none.installed, QStringLiteral("notInstalled"));
        EXPECT_TRUE(none.updateDue());
    }
}

// The build's application, once installed, is the version the build's updater carries: that
// updater finds nothing to do, and its ready screen would name both versions alike.
TEST(KestroveVersionsTest, TheApplicationTheUpdaterCarriesIsTheVersionItCarries)
{
    const QVariantMap updater = platform::plist::readDictionaryFile(testsupport::buildPath(QStringLiteral(HV_UPDATER_CONTENTS "/Info.plist")));
    const QString carried = updater.value(QStringLiteral("HVKestroveResourceVersion")).toString();
    // A key that is missing from the dictionary gives an empty string, so the test stops here
    // instead of comparing the applications with nothing.
    ASSERT_FALSE(carried.isEmpty());
    for (const char *application : {HV_APP_BUNDLE_FOLDER "/Contents/Info.plist", HV_UPDATER_CONTENTS "/Resources/HV Kestrove.app/Contents/Info.plist"}) {
        SCOPED_TRACE(application);
        const KestroveVersions read = KestroveVersions::read(testsupport::buildPath(QString::fromUtf8(application)), carried, QString());
        EXPECT_EQ(read.installed, carried);
        EXPECT_FALSE(read.updateDue());
    }
}

} // namespace
