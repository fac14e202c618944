// The main window end to end: the real daemon on the drive service's private bus, the real drive
// service with one simulated drive whose volume is mounted on the machine the inventory scans,
// and the real window under Xvfb, driven by mouse clicks on its tab buttons. Each screen's
// screenshot is kept in the build folder's test-images.

#include "app/drives/flows/tests/xvfb/UnlockFlowScreenTest.h"

#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/restore-browser/HVRestoreController.h"
#include "app/restore-browser/widgets/HVCardView.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/views/controls/TabView.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/DaemonProcess.h"

#include <QDir>
#include <QLabel>

using namespace flowtest;
using namespace hvapp;

namespace {

class MainWindowEndToEndTest : public FlowScreenTest {
protected:
    void SetUp() override
    {
        FlowScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        auto &defaults = platform::ui::UserDefaults::standard();
        defaults.setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        defaults.registerDefaults(BaseWindowController::registeredDefaults());

        // The daemon on the service's bus, as the window's engine client and its control see it.
        connection = std::make_unique<QDBusConnection>(service->bus().connect(QStringLiteral("engine-client")));
        daemon = std::make_unique<testsupport::DaemonProcess>(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)),
                                                              tempPath(QStringLiteral("daemon-root")), service->bus().address(), *connection);
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER)),
                                                                 tempPath(QStringLiteral("daemon-root")), QStringLiteral("FSPlugins"));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
        dispatcher = std::make_unique<TLDaemonNotificationsDispatcher>(TLDaemonNotificationsDispatcher::inlineExecutor());
        proxy = std::make_unique<TLDaemonProxy>(*connection, center, *dispatcher);
        BWCCat_Tolvane::useDaemonProxy(proxy.get());
        ASSERT_TRUE(BWCCat_Tolvane::sharedDaemonProxyConnection());
        control = std::make_unique<BusDaemonControl>();
        FrontParlorController::useDaemonControl(control.get());
        FrontParlorController::useNoticeDispatcher(dispatcher.get());

        // One simulated drive, its volume mounted.
        ASSERT_TRUE(attach(1));
        machine->addDrive({QStringLiteral("hvsimdisk1"), {}, QStringLiteral("0B01"), QStringLiteral("Roamcase Corva"),
                           {{QStringLiteral("Backup1"), {}}}});
        plugged.insert(QStringLiteral("hvsimdisk1"));

        mainWindow = FrontParlorController::make();
        ASSERT_NE(mainWindow, nullptr);
        QWidget *top = mainWindow->window();
        top->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        QApplication::setActiveWindow(top);
        // The strip chose the drive.
        ASSERT_TRUE(testsupport::spinUntil([] { return inventory().fSavedItem() && inventory().savedButtonVolumeStillMounted(); }, 20000))
            << "the strip chose no drive: " << volumes().join(u' ').toStdString();
        // The volume's mount notice holds the tabs disabled until the inventory's next refresh.
        ASSERT_TRUE(testsupport::spinUntil(
            [this] {
                for (hvui::GradButton *button : mainWindow->fTabButtonArray())
                    if (button->fDisabledFlag())
                        return false;
                return true;
            },
            20000));
        QTest::qWait(300);
    }
    void TearDown() override
    {
        mainWindow.reset();
        FrontParlorController::useDaemonControl(nullptr);
        FrontParlorController::useNoticeDispatcher(nullptr);
        control.reset();
        BWCCat_Tolvane::useDaemonProxy(nullptr);
        proxy.reset();
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
        daemon.reset();
        connection.reset();
        FlowScreenTest::TearDown();
    }

    // The screen as the person sees it, kept as mainwindow-<name>.png, and as the window renders it.
    QImage shootScreen(const char *name)
    {
        QTest::qWait(400);
        QWidget *top = mainWindow->window();
        const QImage shot = top->screen()->grabWindow(0, top->x(), top->y(), top->width(), top->height()).toImage()
                                .convertToFormat(QImage::Format_RGB32);
        shot.save(testsupport::imageOutputFolder() + QStringLiteral("/mainwindow-%1.png").arg(QString::fromLatin1(name)));
        return shot;
    }

    // The raised tab's left edge in the tab view's coordinates, read off the screenshot: on the
    // row 10 points below the tab view's top, the first pixel from the left that differs clearly
    // from the window's face there.
    int raisedTabLeftEdge(const QImage &shot)
    {
        TabView *tabs = mainWindow->fTabView();
        const QPoint origin = tabs->mapTo(mainWindow->window(), QPoint(0, 0));
        const int row = origin.y() + 10;
        const QColor face = shot.pixelColor(origin.x() + 40, row);
        for (int x = origin.x() + 41; x < origin.x() + tabs->width(); ++x) {
            const QColor pixel = shot.pixelColor(x, row);
            if (std::abs(pixel.red() - face.red()) + std::abs(pixel.green() - face.green()) + std::abs(pixel.blue() - face.blue()) > 30)
                return x - origin.x();
        }
        return -1;
    }

    void click(hvui::GradButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTest::qWait(100);
    }

    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<testsupport::DaemonProcess> daemon;
    platform::NotificationCenter center;
    std::unique_ptr<TLDaemonNotificationsDispatcher> dispatcher;
    std::unique_ptr<TLDaemonProxy> proxy;
    std::unique_ptr<BusDaemonControl> control;
    std::unique_ptr<FrontParlorController> mainWindow;
};

TEST_F(MainWindowEndToEndTest, TabClicksGoHomeBackupRetrieveSettings)
{
    EcoSystemView *strip = inventory().fEcoSystemView();
    const QImage home = shootScreen("home");
    EXPECT_EQ(mainWindow->fSelectedScreen, 0);
    // The panel body starts at 10 and the raised tab 69 further on; its outline is drawn
    // antialiased, so the first pixel that shows it clearly may be the next one.
    EXPECT_EQ(10 + TabView::raisedTabOffset(0), 79);
    EXPECT_NEAR(raisedTabLeftEdge(home), 79, 1);
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(strip).minY(), 68);

    const struct {
        hvui::GradButton *button;
        const char *name;
        int screen;
        int raisedTab;
        double stripY;
    } steps[] = {
        {mainWindow->fBackupTabButton(), "backup", 1, 212, 68},
        {mainWindow->fRetrieveTabButton(), "retrieve", 2, 10 + int(TabView::raisedTabOffset(2)), 478},
        {mainWindow->fSettingsTabButton(), "settings", 3, 10 + int(TabView::raisedTabOffset(3)), 478},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.button->isVisible());
        click(step.button);
        EXPECT_EQ(mainWindow->fSelectedScreen, step.screen);
        EXPECT_EQ(mainWindow->_fSelectedTab, step.screen);
        EXPECT_TRUE(step.button->isHidden());
        const QImage shot = shootScreen(step.name);
        EXPECT_EQ(10 + TabView::raisedTabOffset(step.screen), step.raisedTab);
        EXPECT_NEAR(raisedTabLeftEdge(shot), step.raisedTab, 1);
        EXPECT_EQ(platform::ui::YUpGeometry::frameOf(strip).minY(), step.stripY);
        // The screen shows what the window renders.
        const QImage rendered = mainWindow->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(testsupport::imagesMatch(shot, rendered, 8, shot.width() * shot.height() / 50,
                                             QStringLiteral("mainwindow-%1-rendered").arg(QString::fromLatin1(step.name))));
    }
    EXPECT_TRUE(sounds.isEmpty());
}

TEST_F(MainWindowEndToEndTest, WithTheDriveDetachedBackupAndRetrieveOnlyPlayFrog)
{
    click(mainWindow->fSettingsTabButton());
    ASSERT_EQ(mainWindow->fSelectedScreen, 3);
    machine->removeDrive(QStringLiteral("hvsimdisk1"));
    plugged.remove(QStringLiteral("hvsimdisk1"));
    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
    ASSERT_TRUE(testsupport::spinUntil([] { return !inventory().savedButtonVolumeStillMounted(); }, 20000));
    QTest::qWait(500);

    for (hvui::GradButton *button : {mainWindow->fBackupTabButton(), mainWindow->fRetrieveTabButton()}) {
        sounds.clear();
        const int screen = mainWindow->fSelectedScreen;
        const int tab = mainWindow->_fSelectedTab;
        const platform::ui::CGRect title = mainWindow->fTabView()->fTabRect();
        mainWindow->selectTab(button);
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Frog")}) << button->tag();
        EXPECT_EQ(mainWindow->fSelectedScreen, screen);
        EXPECT_EQ(mainWindow->_fSelectedTab, tab);
        EXPECT_EQ(mainWindow->fTabView()->fTabRect(), title);
    }
    sounds.clear();
    click(mainWindow->fHomeTabButton());
    EXPECT_EQ(mainWindow->fSelectedScreen, 0);
    click(mainWindow->fSettingsTabButton());
    EXPECT_EQ(mainWindow->fSelectedScreen, 3);
    EXPECT_TRUE(sounds.isEmpty());
}

// The start commands reach the real daemon: throttling as the default says, and a daemon left
// globally paused runs again.
TEST_F(MainWindowEndToEndTest, TheDaemonGetsItsThrottlingAndIsResumed)
{
    const TLDaemonCommandsClient commands(*connection);
    const auto answer = [&](const char *member) { return commands.callMember(QString::fromLatin1(member), {}).value(); };
    EXPECT_EQ(answer("isThrottling"), QVariant(true));
    EXPECT_EQ(answer("isPaused"), QVariant(false));

    mainWindow.reset();
    platform::ui::UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveThrottlingSettingKey"), 0);
    ASSERT_FALSE(commands.callMember(QStringLiteral("pause"), {}, TLDaemonCommandsClient::kAuthorizationTimeoutMs).isError());
    ASSERT_TRUE(testsupport::spinUntil([&] { return answer("isPaused") == QVariant(true); }, 20000));
    mainWindow = FrontParlorController::make();
    ASSERT_NE(mainWindow, nullptr);
    EXPECT_EQ(answer("isThrottling"), QVariant(false));
    EXPECT_TRUE(testsupport::spinUntil([&] { return answer("isPaused") == QVariant(false); }, 20000));
    EXPECT_EQ(platform::ui::UserDefaults::standard().valueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey")).toInt(), 0);
}

// A daemon that went away answers nothing: each start command is answered false (logged, nothing
// raised to the window) and the window still opens.
TEST_F(MainWindowEndToEndTest, WithTheDaemonGoneTheStartCommandsAnswerFalseAndTheWindowOpens)
{
    mainWindow.reset();
    ASSERT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
    EXPECT_FALSE(control->enableThrottling(true));
    EXPECT_FALSE(control->isPaused());
    EXPECT_FALSE(control->resume());
    platform::ui::UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey"), 1);
    mainWindow = FrontParlorController::make();
    ASSERT_NE(mainWindow, nullptr);
    EXPECT_EQ(mainWindow->fSelectedScreen, 0);
    EXPECT_EQ(platform::ui::UserDefaults::standard().valueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey")).toInt(), 0);
}

// On the Retrieve screen the strip's bottom (y up 478) lies over the top of the flow's card (y up
// 60 to 520): no name under a strip picture may meet anything the shown card holds, on any of the
// flow's three cards.
TEST_F(MainWindowEndToEndTest, OnRetrieveTheStripsNamesClearEveryCard)
{
    click(mainWindow->fRetrieveTabButton());
    ASSERT_EQ(mainWindow->fSelectedScreen, 2);
    QWidget *top = mainWindow->window();
    EcoSystemView *strip = inventory().fEcoSystemView();
    QList<QRect> names;
    for (QLabel *label : strip->findChildren<QLabel *>())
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
                EXPECT_FALSE(frame.intersects(name)) << child->metaObject()->className() << " " << child->objectName().toStdString()
                                                     << " at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                                     << frame.height() << " meets a name at " << name.x() << "," << name.y()
                                                     << " " << name.width() << "x" << name.height();
        }
        EXPECT_GT(seen, 0);
        shootScreen(shots[mode]);
    }
    flow.switchUITo(0);
}

} // namespace
