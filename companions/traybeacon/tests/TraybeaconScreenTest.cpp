// The menu as a person sees it: a real menu under Xvfb, opened and followed with the mouse, and a
// screenshot of the drive lines kept under the build's test-images folder.
#include "companions/traybeacon/tests/TraybeaconFixture.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/XvfbApplication.h"

#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class TraybeaconScreenTest : public traybeacontest::TraybeaconFixture {
protected:
    void SetUp() override
    {
        static testsupport::XvfbServer server(800, 600);
        static char name[] = "traybeacon_tests";
        if (!QCoreApplication::instance())
            ASSERT_TRUE(testsupport::startXcbApplication(server, name));
        TraybeaconFixture::SetUp();
    }

    // The screen now, saved under that name; fails the test when it cannot be written.
    void saveScreen(const QString &name)
    {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QString path = testsupport::imageOutputFolder() + u'/' + name;
        EXPECT_TRUE(screen.save(path)) << path.toStdString();
    }
    // Every line of the menu is as wide as its text needs (nothing clipped).
    static void expectNoClipping(const QMenu *menu)
    {
        const QFontMetrics metrics(menu->font());
        for (const QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const QString shown = QString(action->text()).replace(u"&&"_s, u"&"_s);
            EXPECT_GE(menu->actionGeometry(const_cast<QAction *>(action)).width(), metrics.horizontalAdvance(shown))
                << shown.toStdString();
        }
    }
};

TEST_F(TraybeaconScreenTest, TheMenuShowsEachDrivesLinesAndOpensTheApplicationFromARaidDrive)
{
    QVariantMap raid{{u"Device"_s, u"Deskvault RAID 1 "_s}, {u"Serial Number:"_s, u"HVSIM2"_s}, {u"Used Space:"_s, 45},
                     {u"Encryption Status:"_s, 0}, {u"Temperature Condition"_s, 2}, {u"RAID Status"_s, 5},
                     {u"Device BSD Name:"_s, u"sdc"_s}, {u"Device CD BSD Name:"_s, u"unknown"_s}};
    QVariantMap locked = drive(1, u"unknown"_s, u"sr3"_s);
    locked.insert(u"Device"_s, u"Rock & <b>Roll</b> Roamcase"_s);
    writeStatus({{u"0"_s, drive(0)}, {u"1"_s, raid}, {u"2"_s, locked}});
    traybeacon::AppController::Setup s = setup();
    s.shortVersion = u"2.0"_s;
    s.copyright = u"Copyright <i>HV</i>"_s;
    makeController(std::move(s));
    ASSERT_NE(item(), nullptr);
    QMenu *menu = controller->menu();
    menu->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));

    // The mouse on the RAID drive's line opens its submenu.
    QAction *raidLine = driveLine(1);
    QTest::mouseMove(menu, menu->actionGeometry(raidLine).center());
    QMenu *sub = driveMenu(1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sub->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sub));
    expectNoClipping(menu);
    expectNoClipping(sub);
    EXPECT_FALSE(menu->geometry().intersects(sub->geometry().adjusted(4, 0, 0, 0))) << "the submenu stands beside the menu";
    saveScreen(u"traybeacon-menu-raid-drive.png"_s);

    // The locked drive's submenu, reached with the mouse.
    QTest::mouseMove(menu, menu->actionGeometry(driveLine(2)).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return driveMenu(2)->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(driveMenu(2)));
    expectNoClipping(driveMenu(2));
    saveScreen(u"traybeacon-menu-locked-drive.png"_s);

    // Back on the RAID drive, a click on its last line opens the application.
    QTest::mouseMove(menu, menu->actionGeometry(raidLine).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return sub->isVisible(); }, 10000));
    QAction *open = sub->actions().last();
    ASSERT_EQ(open->text(), u"Open HV Kestrove"_s);
    QTest::mouseMove(sub, sub->actionGeometry(open).center());
    QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(open).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !launches.isEmpty(); }, 10000));
    EXPECT_EQ(launches, QStringList{tempPath(u"HV Kestrove.app"_s)});

    // The About line opens the About window, its texts plain.
    menu->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction *about = menu->actions().first();
    QTest::mouseMove(menu, menu->actionGeometry(about).center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->aboutWindow() && controller->aboutWindow()->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->aboutWindow()));
    QStringList texts;
    for (const QLabel *label : controller->aboutWindow()->findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
        }
    }
    EXPECT_EQ(texts, (QStringList{u"Traybeacon"_s, u"Version 2.0"_s, u"Copyright <i>HV</i>"_s,
                                  u"Installed HV Kestrove: Cannot get Installed Kestrove Version"_s}));
    saveScreen(u"traybeacon-about.png"_s);
}

} // namespace
