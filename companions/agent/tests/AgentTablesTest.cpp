// The agent's tables: its menus, the notice's dictionary form, the alert preferences and the image
// helpers of engine/ui.
#include "companions/agent/menus/TLAlertUserDefaults.h"
#include "companions/agent/menus/TLStatusItemController.h"
#include "companions/agent/menus/TLStatusItemMenu.h"
#include "companions/agent/notices/TLDesktopNotice.h"
#include "companions/agent/notices/TLDesktopNoticeCenter.h"
#include "companions/agent/tests/AgentTestApplication.h"
#include "engine/ui/NSCatImage.h"
#include "platform/plist/PropertyList.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInNotifications.h"
#include "testsupport/TempDirTest.h"

#include <QAction>
#include <QDir>
#include <QMenu>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class AgentTablesTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because tempPath below relies on it.
        TempDirTest::SetUp();
        // A QApplication must exist before the first QMenu is built. Later tests get the same one
        // back.
        agenttest::application();
        // An agent bundle of the test's own: Info.plist and Resources/UserDefaults.plist.
        bundle = tempPath(u"Agent"_s);
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-built bundle.
        ASSERT_TRUE(QDir().mkpath(bundle + u"/Resources"_s));
        ASSERT_TRUE(platform::plist::writeFile(bundle + u"/Info.plist"_s, QVariantMap{{u"CFBundleIdentifier"_s, u"com.hvn.kestrove.agent"_s}}));
        platform::ui::MainBundle::setFolder(bundle);
        TLAlertUserDefaults::defaults().setStorePath(tempPath(u"agent-defaults.plist"_s));
    }

    // Kept as a field because the preference test adds its UserDefaults.plist to this folder
    // later.
    QString bundle;
};

TEST_F(AgentTablesTest, TheStatusMenuListsItsLinesWithTheirTagsAndTheChoiceMenuItsFour)
{
    std::unique_ptr<QMenu> menu(TLStatusItemMenu::statusItemMenu(nullptr, {}));
    QStringList lines;
    for (QAction *action : menu->actions())
        lines << (action->isSeparator() ? u"-"_s : QString::number(tlagent::tagOf(*action)) + u' ' + action->text());
    // Tags follow the position in the menu and separators use up a number: the one after "1
    // Restore Files" takes 2, so the next entry is 3, and the second takes 6, which makes the last
    // entry 7.
    EXPECT_EQ(lines, (QStringList{u"0 Start Background Service"_s, u"1 Restore Files"_s, u"-"_s, u"3 Disable Notifications"_s,
                                  u"4 Auto Delete"_s, u"5 Pause All Backups"_s, u"-"_s, u"7 Open Tolvane Backup"_s}));
    // Tag 0 finds the first entry, never a separator.
    EXPECT_EQ(tlagent::itemWithTag(*menu, 0)->text(), u"Start Background Service"_s);
    // 2 is the position of a separator, so the lookup gives null and callers must be ready for
    // that.
    EXPECT_EQ(tlagent::itemWithTag(*menu, 2), nullptr);
    EXPECT_TRUE(tlagent::itemWithTag(*menu, 4)->isCheckable());

    // Declared before the menu whose handler captures it by reference, so it outlives that menu.
    QStringList chosen;
    std::unique_ptr<QMenu> choices(TLDesktopNoticeAlertsMenu::noticeMenu(nullptr, [&](QAction *a) {
        chosen << QString::number(tlagent::tagOf(*a));
    }));
    QStringList titles;
    for (QAction *action : choices->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{u"A file fails to be backed up"_s, u"A file fails to be restored"_s, u"Safeguarding files"_s,
                                   u"A file was restored"_s}));
    // trigger() acts like a click and runs the handler before it returns, so the result can be
    // read at once. Index 2 is "Safeguarding files", whose tag is also 2.
    choices->actions().at(2)->trigger();
    EXPECT_EQ(chosen, QStringList{u"2"_s});
}

TEST_F(AgentTablesTest, ANoticeSurvivesItsDictionaryFormAndMissingNumbersReadZeroAndNo)
{
    TLDesktopNotice notice(u"BackupTransferNotification"_s);
    notice.setTitle(u"HV Kestrove"_s);
    notice.setDescription(u"safeguarding <a> & b to Mail"_s);
    // The explicit length keeps the trailing zero byte. Without it QByteArray would stop at the
    // zero and hold three bytes instead of four.
    notice.setIconData(QByteArray("II*\0", 4));
    notice.setPriority(-2);
    notice.setIsSticky(true);
    notice.setClickContext(u"context"_s);
    notice.setIdentifier(u"disconnect"_s);
    EXPECT_EQ(TLDesktopNotice(notice.toDictionary()), notice);

    const TLDesktopNotice bare(QVariantMap{{QString(TLDesktopNotice_Name), u"X"_s}});
    EXPECT_EQ(bare.priority(), 0);
    EXPECT_FALSE(bare.isSticky());
    // isNull is stricter than isEmpty: a missing description must stay a null string, not turn
    // into an empty one.
    EXPECT_TRUE(bare.description().isNull());
    // Unset fields are left out of the dictionary altogether rather than stored as empty values.
    const QVariantMap form = TLDesktopNotice(u"X"_s).toDictionary();
    EXPECT_FALSE(form.contains(QString(TLDesktopNotice_Title)));
    EXPECT_FALSE(form.contains(QString(TLDesktopNotice_IconData)));
}

TEST_F(AgentTablesTest, TheRegistryKeepsTheLastNoticeOfANameAndPostsNothingForAnUnknownOne)
{
    // A connection name that was never opened gives an unconnected bus, which shows that the
    // registry itself works without one.
    TLDesktopNoticeCenter centre{QDBusConnection(u"none"_s)};
    // Both keys are present even when nothing is registered, each with an empty list.
    EXPECT_EQ(centre.registrationDictionaryForService(),
              (QVariantMap{{u"AllNotifications"_s, QStringList()}, {u"DefaultNotifications"_s, QStringList()}}));
    centre.addNotificationWithName(u"A"_s, u"first"_s);
    centre.addNotificationWithName(u"A"_s, u"second"_s);
    centre.addNotificationWithName(u"B"_s, u"b"_s);
    ASSERT_NE(centre.notificationWithName(u"A"_s), nullptr);
    EXPECT_EQ(centre.notificationWithName(u"A"_s)->title(), u"second"_s);
    // A was added twice but is listed once: the second notice took the place of the first.
    EXPECT_EQ(centre.registrationDictionaryForService().value(u"AllNotifications"_s).toStringList(), (QStringList{u"A"_s, u"B"_s}));
    centre.removeNotificationWithName(u"B"_s);
    EXPECT_EQ(centre.notificationWithName(u"B"_s), nullptr);
    centre.postNotificationWithName(u"never-registered"_s); // no bus, no crash, nothing sent
    // The ampersands of the new entities must not be escaped again, or "<" would end as "&amp;lt;"
    // instead of "&lt;".
    EXPECT_EQ(TLDesktopNoticeCenter::escapedBody(u"<b>x</b> & y"_s), u"&lt;b&gt;x&lt;/b&gt; &amp; y"_s);
}

TEST_F(AgentTablesTest, APreferenceWriteKeepsTheOtherKeysAndAMissingKeyFallsBackToTheBundle)
{
    // SetUp has already set the bundle folder, so these defaults count only if they are read at
    // lookup time or later, not when the folder is set.
    ASSERT_TRUE(platform::plist::writeFile(bundle + u"/Resources/UserDefaults.plist"_s,
                                           QVariantMap{{u"alertsPreferences"_s,
                                                        QVariantMap{{u"alertBackupCompleted"_s, true}, {u"alertRestoreCompleted"_s, false}}}}));
    EXPECT_TRUE(TLAlertUserDefaults::fileBackupAlert()) << "from the bundle";
    EXPECT_FALSE(TLAlertUserDefaults::doNotShowNotices()) << "in neither: NO";

    TLAlertUserDefaults::setDoNotShowNotifications(true);
    TLAlertUserDefaults::setFileFailsToBeBackedUpAlert(true);
    TLAlertUserDefaults::setFileFailsToBeRestoredAlert(false);
    // The opposite of the bundle's value for alertBackupCompleted, so the later read can tell
    // which of the two sources won.
    TLAlertUserDefaults::setFileBackupAlert(false);
    TLAlertUserDefaults::setFileRestoredAlert(true);
    // Reads the file itself instead of asking the class, which proves that each setter reached the
    // disk and kept the keys written before it.
    const QVariantMap stored = platform::plist::readDictionaryFile(tempPath(u"agent-defaults.plist"_s)).value(u"alertsPreferences"_s).toMap();
    EXPECT_EQ(stored, (QVariantMap{{u"alertDoNotShowAlerts"_s, true}, {u"alertFileFailsToBeBackedUp"_s, true},
                                   {u"alertFileFailsToBeRestored"_s, false}, {u"alertBackupCompleted"_s, false},
                                   {u"alertRestoreCompleted"_s, true}}));
    EXPECT_TRUE(TLAlertUserDefaults::doNotShowNotices());
    EXPECT_FALSE(TLAlertUserDefaults::fileBackupAlert()) << "the own domain over the bundle";

    EXPECT_THROW(platform::ui::UserDefaults::domain(u"../elsewhere"_s), std::invalid_argument);
}

TEST_F(AgentTablesTest, ThumbnailsKeepProportionsAndNeverGrow)
{
    struct Case {
        QSize image, target, expected;
    };
    // The scale is the smaller of 128/width and 128/height, but at most 1. For 300 by 200 that is
    // 128/300, giving a height of 85.33, cut to 85. The 100 by 50 image would need enlarging and
    // so stays as it is.
    for (const Case &c : {Case{{1000, 500}, {128, 128}, {128, 64}}, Case{{100, 50}, {128, 128}, {100, 50}},
                          Case{{300, 200}, {128, 128}, {128, 85}}, Case{{200, 300}, {128, 128}, {85, 128}}}) {
        QImage image(c.image, QImage::Format_ARGB32);
        image.fill(Qt::red);
        EXPECT_EQ(NSCatImage::thumbnailWithSize(image, c.target).size(), c.expected) << c.image.width() << "x" << c.image.height();
        // The same through a file.
        const QString path = tempPath(QStringLiteral("i%1x%2.png").arg(c.image.width()).arg(c.image.height()));
        ASSERT_TRUE(image.save(path));
        EXPECT_EQ(NSCatImage::imageWithPath(path, c.target).size(), c.expected);
    }
    // A file that exists but cannot be decoded gives the same null image as a missing file.
    writeFile(u"not-an-image.png"_s, "plain words");
    EXPECT_TRUE(NSCatImage::imageWithPath(tempPath(u"not-an-image.png"_s), {128, 128}).isNull());
    EXPECT_TRUE(NSCatImage::imageWithPath(tempPath(u"missing.png"_s), {128, 128}).isNull());
}

TEST_F(AgentTablesTest, ABadgeGoesToItsCornerAndAnUnknownLocationDrawsNone)
{
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QImage badge(10, 8, QImage::Format_ARGB32_Premultiplied);
    badge.fill(Qt::blue);
    // Location → the badge's top-left pixel in the painter's top-left coordinates.
    const QMap<int, QPoint> corners{{0, {0, 0}}, {1, {0, 22}}, {2, {30, 0}}, {3, {30, 22}}};
    for (auto it = corners.cbegin(); it != corners.cend(); ++it) {
        const QImage badged = NSCatImage::putBadge(image, badge, it.key(), badge.size());
        EXPECT_EQ(badged.pixelColor(it.value()), QColor(Qt::blue)) << "location " << it.key();
        // The badge's last pixel, 9 across and 7 down from its first. Together the two checks fix
        // both its place and its size.
        EXPECT_EQ(badged.pixelColor(it.value() + QPoint(9, 7)), QColor(Qt::blue)) << "location " << it.key();
        // The middle lies outside all four badge areas, so it must keep the image's white.
        EXPECT_EQ(badged.pixelColor(20, 15), QColor(Qt::white)) << "location " << it.key();
    }
    const QImage none = NSCatImage::putBadge(image, badge, 4, badge.size());
    // QImage equality also compares formats, so both sides are brought to one format and only the
    // pixels decide.
    EXPECT_EQ(none.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(AgentTablesTest, TheStatusItemIsMadeOnceAt22AndGoesAway)
{
    TLStatusItemController &controller = TLStatusItemController::sharedInstance();
    // Only observes the item. Ownership passes to the controller through the returned unique_ptr,
    // so this pointer is not used after destroyStatusItem.
    platform::ui::RecordingStatusItem *made = nullptr;
    controller.setFactory([&] {
        auto item = std::make_unique<platform::ui::RecordingStatusItem>();
        made = item.get();
        return item;
    });
    controller.destroyStatusItem(); // none shown: nothing
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::green);
    std::unique_ptr<QMenu> menu(TLStatusItemMenu::statusItemMenu(nullptr, {}));
    controller.setUpStatusItemWithImage(image, menu.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->image().size(), QSize(22, 22));
    EXPECT_EQ(made->image().pixelColor(11, 11), QColor(Qt::green));
    // A transparent corner shows that the 16 by 16 image was not stretched to 22 by 22. Centred,
    // it leaves a margin of (22 - 16) / 2 = 3 pixels on each side.
    EXPECT_EQ(made->image().pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(made->menu(), menu.get());
    QImage other(16, 16, QImage::Format_ARGB32);
    other.fill(Qt::red);
    // Red instead of green, so that a replaced image would show in the pixel check below.
    controller.setUpStatusItemWithImage(other, menu.get());
    EXPECT_EQ(made->shows(), 1) << "a second set-up changes nothing";
    EXPECT_EQ(made->image().pixelColor(11, 11), QColor(Qt::green));
    controller.destroyStatusItem();
    EXPECT_EQ(controller.statusItem(), nullptr);
}

} // namespace

namespace {

TEST_F(AgentTablesTest, TheIconUrgencyAndStickinessReachTheServiceAsItsHints)
{
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection service = bus.connect(u"stand-in"_s);
    testsupport::StandInNotifications standIn;
    // The object is registered before the service name is taken, so a caller that sees the name
    // also finds the object.
    ASSERT_TRUE(service.registerVirtualObject(QString::fromLatin1(testsupport::StandInNotifications::kPath), &standIn));
    ASSERT_TRUE(service.registerService(QString::fromLatin1(testsupport::StandInNotifications::kService)));
    TLDesktopNoticeCenter centre(bus.connect(u"agent"_s));
    EXPECT_TRUE(centre.isServiceRunning());
    EXPECT_TRUE(centre.isServiceInstalled());

    QImage icon(40, 30, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    struct Case {
        qint32 priority;
        bool sticky;
        QByteArray iconData;
        int urgency;
        qint32 expiry;
        bool image;
    };
    // Priorities -1, 0 and 2 become urgencies 0, 1 and 2. A sticky notice gets expiry 0, which
    // means it never expires, and the others get -1, which leaves the time to the service. Bytes
    // that are no image drop the image hint, yet the notice is still sent.
    const QList<Case> cases{{-1, false, {}, 0, -1, false},
                            {0, true, NSCatImage::tiffRepresentation(icon), 1, 0, true},
                            {2, false, QByteArray("not an image"), 2, -1, false}};
    for (const Case &c : cases) {
        centre.addNotificationWithName(u"Kind"_s, u"HV Kestrove"_s, u"text"_s, c.iconData);
        // Fetched again in each round, because registering "Kind" anew replaces the notice of the
        // round before. The setters below change the registered notice itself, which is what gets
        // posted.
        TLDesktopNotice *notice = centre.notificationWithName(u"Kind"_s);
        notice->setPriority(c.priority);
        notice->setIsSticky(c.sticky);
        notice->setIdentifier(QString::number(c.priority)); // each its own: nothing replaced
        // Taken before posting, since the answer arrives later through the event loop. The wait
        // then ends on exactly this posting's answer, and last() below is its notice.
        const int before = centre.answeredPostings();
        centre.postNotificationWithName(u"Kind"_s);
        ASSERT_TRUE(testsupport::spinUntil([&] { return centre.answeredPostings() == before + 1; }));
        const testsupport::StandInNotifications::Notice seen = standIn.notices().last();
        EXPECT_EQ(seen.urgency, c.urgency) << c.priority;
        EXPECT_EQ(seen.expiry, c.expiry) << c.priority;
        EXPECT_EQ(seen.hasImage, c.image) << c.priority;
        EXPECT_EQ(seen.replacesId, 0u);
        if (c.image)
            EXPECT_EQ(QSize(seen.imageWidth, seen.imageHeight), QSize(40, 30));
    }
    service.unregisterService(QString::fromLatin1(testsupport::StandInNotifications::kService));
    service.unregisterObject(QString::fromLatin1(testsupport::StandInNotifications::kPath));
}

} // namespace
