// How a process meets the panels: through the devices' panel paths, or by name, as real bundles.
#include "plugins/setup/tests/SetupPanelsTestSupport.h"

#include "engine/destinations/TLDeviceSettingsProtocol.h"
#include "engine/destinations/TLDeviceUIProtocol.h"
#include "engine/destinations/TLGenericDevice.h"
#include "testsupport/CaptureLogSink.h"

#include <QFileInfo>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using setuptest::Kind;

// Loads the panels from their bundles and checks what a process gets from them: names, ranks,
// pictures and controllers. A panel is reached through its kind's device or by name, and repeated
// requests must give the same panel, picture and controllers. The online disk's picture is
// compared pixel by pixel with the FTP panel's, which serves as its base. A name without a bundle
// must give a null panel and an error in the log, and the window must cope with that null.
TEST(PanelLoadingTest, EachKindsPanelComesFromItsBundleWithItsNameRankAndPicture)
{
    if (!setuptest::hasDisplay())
        GTEST_SKIP() << "no X server";
    struct Case { Kind kind; QString pathEnd; QString name; qint32 rank; bool custom; };
    const Case cases[] = {
        {Kind::External, u"/Resources/TetheredDiskPanel.bundle"_s, u"External Drive"_s, 3, false},
        {Kind::Internal, u"BuiltinDiskTarget.bundle/Contents/Resources/BuiltinDiskPanel.bundle"_s, u"Internal Drive"_s, 5, false},
        {Kind::Ftp, u"FileHostTarget.bundle/Contents/Resources/FileHostPanel.bundle"_s, u"FTP Server"_s, 6, false},
        {Kind::Online, QString(), u"Online Disk"_s, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(setuptest::kindName(c.kind)));
        // A kind without a device has no plugin path to check; its panel is still tested below.
        if (TLGenericDevice *device = setuptest::device(c.kind)) {
            // Only the end of the path is compared, since its beginning depends on where the
            // program is installed.
            EXPECT_TRUE(device->UIPluginPath().endsWith(c.pathEnd)) << qPrintable(device->UIPluginPath());
            EXPECT_TRUE(QFileInfo(device->UIPluginPath() + u"/Contents/Info.plist"_s).isFile());
        }
        TLDeviceUIProtocol *panel = setuptest::panel(c.kind);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel, setuptest::panel(c.kind)); // kept by its device
        EXPECT_EQ(panel->name(), c.name);
        EXPECT_FALSE(panel->deviceDescription().isEmpty());
        EXPECT_FALSE(panel->deviceDescription().contains(u"Plugin Description"_s));
        EXPECT_EQ(panel->deviceRank(), c.rank);
        EXPECT_EQ(panel->hasCustomImage(), c.custom);
        const QImage image = panel->deviceImage();
        EXPECT_EQ(image.size(), QSize(128, 128));
        // Copies of a QImage share the cache key while a newly drawn one gets its own, so equal
        // keys mean the picture was not drawn again.
        EXPECT_EQ(panel->deviceImage().cacheKey(), image.cacheKey()); // made once

        // One controller per call kind, the same on every request, each a settings controller.
        QObject *add = panel->newDeviceController();
        QObject *change = panel->changeDeviceController();
        QObject *reattach = panel->reattachDeviceController();
        // Fatal if one is null, because two null pointers would pass the equality checks below.
        ASSERT_TRUE(add && change && reattach);
        EXPECT_EQ(panel->newDeviceController(), add);
        EXPECT_EQ(panel->changeDeviceController(), change);
        EXPECT_EQ(panel->reattachDeviceController(), reattach);
        EXPECT_NE(add, change);
        EXPECT_NE(change, reattach);
        for (QObject *controller : {add, change, reattach}) {
            TLDeviceSettingsProtocol *settings = settingsControllerOfObject(controller);
            ASSERT_NE(settings, nullptr);
            EXPECT_NE(settings->settingsView(), nullptr);
        }
    }
}

TEST(PanelLoadingTest, TheOnlineDisksPictureCarriesItsBadgeInTheBottomLeftCorner)
{
    if (!setuptest::hasDisplay())
        GTEST_SKIP() << "no X server";
    const QImage badged = setuptest::panel(Kind::Online)->deviceImage();
    const QImage plain = setuptest::panel(Kind::Ftp)->deviceImage();
    // The badge is 48 × 48 at the origin corner (bottom left); the rest is the file-server icon.
    int differingInBadge = 0;
    int differingElsewhere = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const bool differs = badged.pixel(x, y) != plain.pixel(x, y);
            // Rows of a QImage count downwards from the top, so the bottom 48 rows start at 128 -
            // 48 = 80. Pixel (0, 127) belongs to the badge area, (0, 0) does not.
            if (x < 48 && y >= 80)
                differingInBadge += differs;
            else
                differingElsewhere += differs;
        }
    }
    // More than 1152 of the 2304 badge pixels must differ. Not all have to, as a badge pixel may
    // be transparent or match the icon beneath, but outside the badge a single difference fails
    // the test.
    EXPECT_GT(differingInBadge, 48 * 48 / 2);
    EXPECT_EQ(differingElsewhere, 0);
}

TEST(PanelLoadingTest, AMissingBundleIsLoggedAndGivesNone)
{
    if (!setuptest::hasDisplay())
        GTEST_SKIP() << "no X server";
    testsupport::CaptureLogSink log;
    EXPECT_EQ(TLDeviceSetupWindow::panelNamed(u"NoSuchPanel"_s), nullptr);
    // A name that climbs out of the directory also gives null and logs its own error, which makes
    // two in total.
    EXPECT_EQ(TLDeviceSetupWindow::panelNamed(u"../NoSuchPanel"_s), nullptr);
    const QStringList errors = log.texts(platform::LogLevel::Error);
    // Fatal on a wrong count, because the lines below index into the list.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith(u"Unable to load the UI bundle at path "_s));
    EXPECT_TRUE(errors[0].endsWith(u"/Resources/NoSuchPanel.bundle"_s));

    // A window with no panel shows nothing to confirm.
    TLDeviceSetupWindow window(nullptr, TLDeviceSetupWindow::Sequence::Add);
    EXPECT_FALSE(window.hasController());
    EXPECT_FALSE(window.okButton()->isEnabled());
}
