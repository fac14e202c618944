// The main window end to end: a real X window on an Xvfb server the test starts itself, the real
// daemon on the drive service's private bus, the real drive service with one simulated drive on a
// machine of the test's (SimulatedDriveSystem), and the window FrontParlorController makes. Tab
// clicks walk Home, Backup, Retrieve and Settings; each screen's screenshot is kept in test-images,
// matched against the window's offscreen rendering, and checked at the places the window's layout
// fixes (the raised tab's left edge, the drive strip's frame, y up in the tab view). With the drive
// taken away, Backup and Retrieve are refused with one "Frog" each while Home and Settings switch.
// The throttling and the lifted global pause the window sets at start are read back from the daemon.

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/VolumeScan.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/restore-browser/HVRestoreController.h"
#include "app/restore-browser/widgets/HVCardView.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/ScreenState.h"
#include "app/views/controls/TabView.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/DriveServiceProcess.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/SimulatedDriveSystem.h"
#include "testsupport/XvfbApplication.h"
#include "uikit/GradButton.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using namespace hvapp;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

EcoSystemController &inventory() { return EcoSystemController::sharedEcoSystemController(); }

// The process's surroundings, made once: the X server and its application, a scratch folder as the
// root prefix and the home folder, the drive service and its bus (also the system bus of the
// process, for the window's own calls), the machine, and the daemon on that bus with the engine
// client's proxy.
struct Surroundings {
    testsupport::XvfbServer server{1280, 1024};
    QString folder;
    std::optional<testsupport::DriveServiceProcess> service;
    std::optional<testsupport::SimulatedDriveSystem> machine;
    std::optional<QDBusConnection> connection;
    std::optional<testsupport::DaemonProcess> daemon;
    platform::NotificationCenter *center = nullptr;
    TLDaemonNotificationsDispatcher *dispatcher = nullptr;
    TLDaemonProxy *proxy = nullptr;
    QString failure;

    bool start()
    {
        static char name[] = "app_mainwindow_xvfb_tests";
        if (!testsupport::startXcbApplication(server, name))
            return fail(QStringLiteral("Xvfb or its xcb application did not start"));
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/kestrove-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return fail(QStringLiteral("mkdtemp failed"));
        folder = QString::fromLocal8Bit(pattern);
        platform::Paths::setRootPrefix(folder + QStringLiteral("/root"));
        // The tally counts the home folder's categories: an empty one.
        QDir().mkpath(folder + QStringLiteral("/home"));
        ::setenv("HOME", QFile::encodeName(folder + QStringLiteral("/home")).constData(), 1);
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        platform::ui::UserDefaults::standard().setStorePath(folder + QStringLiteral("/UserDefaults.plist"));
        platform::ui::UserDefaults::standard().registerDefaults(BaseWindowController::registeredDefaults());

        service.emplace(testsupport::buildPath(QStringLiteral(HVDM_SERVICE_PROGRAM)),
                        testsupport::buildPath(QStringLiteral(HVDM_SIMCONTROL_PROGRAM)), platform::Paths::rootPrefix());
        if (!service->start())
            return fail(QStringLiteral("the drive service did not listen:\n") + service->outputText());
        // Before anything asks for the system bus: the window's and the inventory's own calls go to
        // the private one.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", service->bus().address().toLocal8Bit().constData(), 1);
        // The machine before the inventory, whose disk watcher it installs.
        machine.emplace(folder + QStringLiteral("/machine"));
        if (!KVInfoController::shared())
            return fail(QStringLiteral("no drive client"));

        connection.emplace(service->bus().connect(QStringLiteral("engine-client")));
        daemon.emplace(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)), folder + QStringLiteral("/daemon-root"),
                       service->bus().address(), *connection);
        if (!daemon->start() || !daemon->waitForStartupDone())
            return fail(QStringLiteral("the daemon did not start:\n") + daemon->logText());
        center = new platform::NotificationCenter;
        dispatcher = new TLDaemonNotificationsDispatcher(TLDaemonNotificationsDispatcher::inlineExecutor());
        proxy = new TLDaemonProxy(*connection, *center, *dispatcher);
        BWCCat_Tolvane::useDaemonProxy(proxy);
        if (!BWCCat_Tolvane::sharedDaemonProxyConnection())
            return fail(QStringLiteral("the engine client has no daemon connection"));
        FrontParlorController::useNoticeDispatcher(dispatcher);

        // The inventory scans the machine and merges the service's drives.
        inventory().setPasses([] {
            DriveInventory scanned = VolumeScan::scan();
            VolumeScan::merge(scanned, VolumeScan::attachedDrives());
            return scanned;
        });
        return true;
    }

    bool fail(const QString &why)
    {
        failure = why;
        return false;
    }

    // The daemon and the service stopped (each run's sanitizer report checked), the folder gone.
    void stop()
    {
        FrontParlorController::useNoticeDispatcher(nullptr);
        BWCCat_Tolvane::useDaemonProxy(nullptr);
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
        daemon.reset();
        if (service && service->isRunning())
            EXPECT_EQ(service->stop(20000), 0);
        service.reset();
        machine.reset();
        platform::Paths::setRootPrefix(QString());
        if (!folder.isEmpty())
            std::system(QByteArray("rm -rf '" + QFile::encodeName(folder) + "'").constData());
        folder.clear();
    }

    // Asked past the window, on the daemon's bus.
    TLDaemonCommandsClient::CallResult ask(const QString &member) const
    {
        const TLDaemonCommandsClient probe(*connection);
        return probe.callMember(member, {});
    }
};

Surroundings *g_surroundings = nullptr;

Surroundings *surroundings()
{
    if (!g_surroundings) {
        g_surroundings = new Surroundings;
        g_surroundings->start();
    }
    return g_surroundings;
}

// The window's client area as the X server shows it.
QImage shoot(QWidget *window)
{
    QTest::qWait(300);
    return window->screen()
        ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

class MainWindowEndToEndTest : public ::testing::Test {
protected:
    // Kept for the process (its X server and application); the programs stop after the last test.
    static void TearDownTestSuite()
    {
        if (g_surroundings)
            g_surroundings->stop();
    }

    void SetUp() override
    {
        Surroundings *s = surroundings();
        ASSERT_TRUE(s->failure.isEmpty()) << s->failure.toStdString();
        // One drive of the maker with a mounted volume, on the service and on the machine.
        if (!attached) {
            ASSERT_TRUE(s->service->attach({QStringLiteral("disk=hvsimdisk1"), QStringLiteral("cd=hvsimcd1"),
                                            QStringLiteral("serial=HVSIM1"), QStringLiteral("product=B1"),
                                            QStringLiteral("capacity=2000398934016"), QStringLiteral("firmware=0x1031")}));
            s->machine->addDrive({QStringLiteral("hvsimdisk1"), QStringLiteral("hvsimcd1"), QStringLiteral("0B01"),
                                  QStringLiteral("Roamcase Corva"), {{QStringLiteral("Backup"), {}}}});
            attached = true;
        }
        // The service tells the drive's details a moment after it was attached.
        ASSERT_TRUE(testsupport::spinUntil([] {
            const DriveInventory scanned = EcoSystemController::scanAndMerge();
            return scanned.fKvDeviceDict && !scanned.fKvDeviceDict->isEmpty();
        }, 20000)) << "the inventory never saw the drive";
        _previousSound = platform::ui::SystemSound::setHook([this](const QString &name) { sounds << name; });
        QCursor::setPos(1270, 1010);
    }

    void TearDown() override
    {
        window.reset();
        platform::ui::SystemSound::setHook(_previousSound);
    }

    void open()
    {
        window = FrontParlorController::make();
        ASSERT_NE(window, nullptr);
        QWidget *top = window->window();
        top->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        // The key window's look (an inactive one is washed over).
        top->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(top));
        ASSERT_TRUE(testsupport::spinUntil([this] { return !window->fDoAnimDraw(); }, 10000));
    }

    // A drive's notices (its volume mounted or gone) disable the tabs until the refresh they bring,
    // two seconds later, is done: waits for it.
    void waitForTheDrivesNotices()
    {
        QTest::qWait(2500);
        ASSERT_TRUE(testsupport::spinUntil(
            [this] {
                for (hvui::GradButton *button : window->fTabButtonArray())
                    if (button->fDisabledFlag())
                        return false;
                return true;
            },
            20000))
            << "a tab stays disabled";
    }

    // A tab button clicked with the mouse, and the fade it starts run to its end.
    void click(hvui::GradButton *button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_TRUE(testsupport::spinUntil([this] { return !window->fDoAnimDraw(); }, 10000));
        // The selected tab is drawn by the tab view: its button goes.
        if (window->fSelectedTab() == button->tag())
            EXPECT_TRUE(button->isHidden()) << button->objectName().toStdString();
    }

    // The screen as shot, kept as mainwindow-<name>.png, and as the window renders it offscreen.
    QImage shootScreen(const QString &name)
    {
        QWidget *top = window->window();
        const QImage shot = shoot(top);
        shot.save(testsupport::imageOutputFolder() + QStringLiteral("/mainwindow-") + name + QStringLiteral(".png"));
        const QImage offscreen = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
        offscreen.save(testsupport::imageOutputFolder() + QStringLiteral("/mainwindow-") + name + QStringLiteral("-offscreen.png"));
        EXPECT_EQ(shot.size(), offscreen.size());
        EXPECT_TRUE(testsupport::imagesMatch(shot, offscreen, 8, shot.width() * shot.height() / 200,
                                             QStringLiteral("mainwindow-") + name));
        return shot;
    }

    // Where the tab view's y-up point lies in the window's image (y down).
    QPoint inWindow(double x, double yUp) const
    {
        TabView *tabs = window->fTabView();
        return tabs->mapTo(window->window(), QPoint(int(x), tabs->height() - 1 - int(yUp)));
    }

    // The raised tab's left edge in the screenshot: the outline's grey at x, its white inner edge
    // one to the right, and neither one to the left (the window's background there), on the
    // tab's middle row (15 below the tab view's top + 10).
    void expectRaisedTabAt(const QImage &shot, int x)
    {
        TabView *tabs = window->fTabView();
        const int row = tabs->mapTo(window->window(), QPoint(0, 25)).y();
        const int left = tabs->mapTo(window->window(), QPoint(x, 0)).x();
        const QColor outline = QColor::fromRgbF(0.302, 0.302, 0.302);
        EXPECT_TRUE(testsupport::pixelNear(shot, {left, row}, outline, 6)) << "raised tab at " << x;
        EXPECT_TRUE(testsupport::pixelNear(shot, {left + 1, row}, Qt::white, 6)) << "its inner edge";
        EXPECT_FALSE(testsupport::pixelNear(shot, {left - 1, row}, outline, 30)) << "nothing of the tab left of " << x;
    }

    // The strip's frame, y up in the tab view, whether it draws gauges, and where it lies in the
    // window (the screenshot's coordinates).
    void expectStrip(double y, double height, bool gauges)
    {
        EcoSystemView *strip = inventory().fEcoSystemView();
        ASSERT_NE(strip, nullptr);
        EXPECT_TRUE(strip->isVisible());
        EXPECT_EQ(strip->parentWidget(), window->fTabView());
        EXPECT_EQ(YUpGeometry::frameOf(strip), CGRect(0, y, window->fTabView()->width(), height));
        EXPECT_EQ(strip->fDrawGauges(), gauges);
        const QPoint topLeft = inWindow(0, y + height - 1);
        EXPECT_EQ(strip->mapTo(window->window(), QPoint(0, 0)), topLeft);

        // What the strip draws lies there, as the window renders it (the screenshot matches that):
        // the pixels of the tab view that change when it is hidden all lie in that frame.
        QWidget *top = window->window();
        const QRect tabs(window->fTabView()->mapTo(top, QPoint(0, 0)), window->fTabView()->size());
        const QImage with = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
        strip->hide();
        const QImage without = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
        strip->show();
        QRect changed;
        for (int py = tabs.top(); py <= tabs.bottom(); ++py)
            for (int px = tabs.left(); px <= tabs.right(); ++px)
                if (with.pixel(px, py) != without.pixel(px, py))
                    changed |= QRect(px, py, 1, 1);
        const QRect frame(topLeft, QSize(int(window->fTabView()->width()), int(height)));
        EXPECT_FALSE(changed.isEmpty()) << "the strip draws nothing";
        EXPECT_TRUE(frame.contains(changed)) << "the strip draws outside its frame";
        // Its pictures' row begins right below its top edge (3 points), so a strip moved down shows.
        EXPECT_LE(changed.top() - frame.top(), 8) << "the strip's drawing begins " << changed.top() - frame.top() << " below its top";
    }

    int selectedTab() const { return window->fSelectedTab(); }
    // The tab view's top 45 points as drawn: the panel's edge, the raised tab, the tab buttons.
    QImage tabHeaderImage() const
    {
        return window->fTabView()->grab(QRect(0, 0, window->fTabView()->width(), 45)).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Every element of the tab view shown, with its frame (y down), and the strip's gauges.
    QStringList layoutOfTheTabView() const
    {
        QStringList lines;
        for (QWidget *child : window->fTabView()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisible()) {
                const QRect r = child->geometry();
                lines << QStringLiteral("%1 %2 (%3, %4, %5, %6)")
                             .arg(child->objectName(), QString::fromLatin1(child->metaObject()->className()))
                             .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
            }
        lines << QStringLiteral("gauges %1").arg(inventory().fEcoSystemView()->fDrawGauges());
        return lines;
    }

    static inline bool attached = false;
    QStringList sounds;
    std::unique_ptr<FrontParlorController> window;

private:
    platform::ui::SystemSound::Hook _previousSound;
};

TEST_F(MainWindowEndToEndTest, TabClicksWalkHomeBackupRetrieveAndSettingsEachAsPlacedAndAsRendered)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // The simulated drive is the target; Backup and Retrieve can be chosen.
    ASSERT_NO_FATAL_FAILURE(waitForTheDrivesNotices());
    EXPECT_EQ(inventory().fTargetVolumeDict()->string(QStringLiteral("volume")), QStringLiteral("Backup"));

    // Home.
    EXPECT_EQ(selectedTab(), 0);
    EXPECT_EQ(window->selectedScreen(), kFPARLOR_HOME_SCREEN);
    QImage shot = shootScreen(QStringLiteral("home"));
    expectRaisedTabAt(shot, 79);
    expectStrip(68, 550, true);

    // Backup.
    ASSERT_NO_FATAL_FAILURE(click(window->fBackupTabButton()));
    EXPECT_EQ(selectedTab(), 1);
    EXPECT_EQ(window->selectedScreen(), kFPARLOR_BACKUP_SCREEN);
    shot = shootScreen(QStringLiteral("backup"));
    expectRaisedTabAt(shot, 212);
    expectStrip(68, 550, true);

    // Retrieve.
    ASSERT_NO_FATAL_FAILURE(click(window->fRetrieveTabButton()));
    EXPECT_EQ(selectedTab(), 2);
    EXPECT_EQ(window->selectedScreen(), kFPARLOR_RESTORE_SCREEN);
    shot = shootScreen(QStringLiteral("retrieve"));
    expectRaisedTabAt(shot, 10 + 71 + 262);
    expectStrip(478, 140, false);

    // Settings.
    ASSERT_NO_FATAL_FAILURE(click(window->fSettingsTabButton()));
    EXPECT_EQ(selectedTab(), 3);
    EXPECT_EQ(window->selectedScreen(), kFPARLOR_SETTINGS_SCREEN_MAIN);
    shot = shootScreen(QStringLiteral("settings"));
    expectRaisedTabAt(shot, 10 + 71 + 393);
    expectStrip(478, 140, false);
    EXPECT_TRUE(sounds.isEmpty()) << sounds.join(QLatin1Char(' ')).toStdString();
}

TEST_F(MainWindowEndToEndTest, WithTheDriveTakenAwayBackupAndRetrieveAreRefusedWithAFrogAndHomeAndSettingsStillSwitch)
{
    Surroundings *s = surroundings();
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(waitForTheDrivesNotices());

    // The drive taken away: the service's removal event refreshes the inventory.
    s->machine->removeDrive(QStringLiteral("hvsimdisk1"));
    ASSERT_TRUE(s->service->detach(QStringLiteral("HVSIM1")));
    attached = false;
    ASSERT_TRUE(testsupport::spinUntil([] { return inventory().fTargetVolumeDict() == nullptr; }, 20000))
        << "the inventory still has the drive";
    // Without a drive of the maker Backup and Retrieve are disabled; Home and Settings are not.
    QTest::qWait(2500);
    ASSERT_TRUE(testsupport::spinUntil(
        [this] {
            return window->fBackupTabButton()->fDisabledFlag() && window->fRetrieveTabButton()->fDisabledFlag()
                   && !window->fHomeTabButton()->fDisabledFlag() && !window->fSettingsTabButton()->fDisabledFlag();
        },
        20000));
    sounds.clear();

    const int screen = window->selectedScreen();
    const CGRect title = window->fTabView()->fTabRect();
    // What the tab view shows: its elements and the tab header as drawn (the gauges below show the
    // machine's free space as it changes, the tally's bar keeps moving).
    const QStringList shown = layoutOfTheTabView();
    const QImage before = tabHeaderImage();
    for (hvui::GradButton *refused : {window->fBackupTabButton(), window->fRetrieveTabButton()}) {
        SCOPED_TRACE(refused->objectName().toStdString());
        sounds.clear();
        window->selectTab(refused);
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Frog")});
        EXPECT_FALSE(window->fDoAnimDraw()) << "a fade began";
        EXPECT_EQ(selectedTab(), 0);
        EXPECT_EQ(window->selectedScreen(), screen);
        EXPECT_EQ(window->fTabView()->fTabRect(), title);
        EXPECT_TRUE(window->fHomeTabButton()->isHidden());
        QTest::qWait(100);
        EXPECT_EQ(layoutOfTheTabView(), shown);
        EXPECT_TRUE(testsupport::imagesMatch(tabHeaderImage(), before, 8, 0, QStringLiteral("mainwindow-refused-header")));
    }
    const QImage shot = shootScreen(QStringLiteral("home-no-drive"));
    expectRaisedTabAt(shot, 79);

    // Settings and Home still switch, clicked; Backup is refused from Settings too.
    sounds.clear();
    ASSERT_NO_FATAL_FAILURE(click(window->fSettingsTabButton()));
    EXPECT_EQ(selectedTab(), 3);
    EXPECT_EQ(window->selectedScreen(), kFPARLOR_SETTINGS_SCREEN_MAIN);
    expectStrip(478, 140, false);
    window->selectTab(window->fBackupTabButton());
    EXPECT_EQ(selectedTab(), 3);
    ASSERT_NO_FATAL_FAILURE(click(window->fHomeTabButton()));
    EXPECT_EQ(selectedTab(), 0);
    EXPECT_EQ(window->selectedScreen(), kFPARLOR_HOME_SCREEN);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Frog")});
}

// The start commands reach the real daemon: throttling as the user's default says, and a daemon
// left globally paused by an earlier run runs again.
TEST_F(MainWindowEndToEndTest, TheDaemonGetsTheStoredThrottlingAndALeftOverGlobalPauseIsLifted)
{
    Surroundings *s = surroundings();
    for (const int throttling : {1, 0}) {
        SCOPED_TRACE(throttling);
        ASSERT_FALSE(s->ask(QStringLiteral("pause")).isError());
        ASSERT_TRUE(testsupport::spinUntil([s] { return s->ask(QStringLiteral("isPaused")).value().toBool(); }, 20000));
        platform::ui::UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveThrottlingSettingKey"), throttling);
        platform::ui::UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey"), 1);

        ASSERT_NO_FATAL_FAILURE(open());
        EXPECT_EQ(s->ask(QStringLiteral("isThrottling")).value(), QVariant(throttling == 1));
        EXPECT_TRUE(testsupport::spinUntil([s] { return !s->ask(QStringLiteral("isPaused")).value().toBool(); }, 20000));
        EXPECT_EQ(platform::ui::UserDefaults::standard().valueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey")).toInt(), 0);
        window.reset();
    }
}

// On the Retrieve screen the strip's bottom (y up 478) lies over the top of the flow's card (y up
// 60 to 520): no name under a strip picture may meet anything the shown card holds, on any of the
// flow's three cards.
TEST_F(MainWindowEndToEndTest, OnRetrieveTheStripsNamesClearEveryCard)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(waitForTheDrivesNotices());
    ASSERT_NO_FATAL_FAILURE(click(window->fRetrieveTabButton()));
    ASSERT_EQ(window->selectedScreen(), kFPARLOR_RESTORE_SCREEN);
    QWidget *top = window->window();
    QList<QRect> names;
    for (QLabel *label : inventory().fEcoSystemView()->findChildren<QLabel *>())
        if (label->isVisibleTo(top) && !label->text().isEmpty())
            names << QRect(label->mapTo(top, QPoint(0, 0)), label->size());
    ASSERT_GE(names.size(), 2) << "the source item's two lines";
    HVRestoreController &flow = HVRestoreController::instance();
    const char *const shots[] = {"retrieve-backups", "retrieve-destination", "retrieve-files"};
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        flow.switchUITo(mode);
        QWidget *card = flow.cardView()->cards().value(mode);
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(card->isVisibleTo(top));
        int seen = 0;
        for (QWidget *child : card->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisibleTo(top))
                continue;
            ++seen;
            const QRect frame(child->mapTo(top, QPoint(0, 0)), child->size());
            for (const QRect &name : names)
                EXPECT_FALSE(frame.intersects(name)) << child->metaObject()->className() << " at " << frame.x() << "," << frame.y()
                                                     << " " << frame.width() << "x" << frame.height() << " meets a name at "
                                                     << name.x() << "," << name.y() << " " << name.width() << "x" << name.height();
        }
        EXPECT_GT(seen, 0);
        shootScreen(QString::fromLatin1(shots[mode]));
    }
    flow.switchUITo(0);
}

// A daemon that went away answers nothing: each start command is answered false (logged, nothing
// raised to the window) and the window still opens. The daemon stays stopped for the rest of the
// program, so this comes last.
TEST_F(MainWindowEndToEndTest, WithTheDaemonGoneTheStartCommandsAnswerFalseAndTheWindowOpens)
{
    Surroundings *s = surroundings();
    ASSERT_EQ(s->daemon->stop(), 0) << s->daemon->logText().right(4000).toStdString();
    BusDaemonControl control;
    EXPECT_FALSE(control.enableThrottling(true));
    EXPECT_FALSE(control.isPaused());
    EXPECT_FALSE(control.resume());
    platform::ui::UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey"), 1);
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(window->selectedScreen(), kFPARLOR_HOME_SCREEN);
    EXPECT_EQ(platform::ui::UserDefaults::standard().valueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey")).toInt(), 0);
}

} // namespace
