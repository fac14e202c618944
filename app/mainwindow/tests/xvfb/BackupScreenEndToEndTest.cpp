// The Home and Backup screens end to end: the real window under Xvfb driven by the mouse, the real
// daemon on the drive service's private bus, the real drive service with one simulated drive whose
// volume is a real folder with a small ext4 volume mounted over it (so the daemon sees a volume
// there), and a generated home whose categories the window's tally counts and the plans back up.
// Screenshots go to test-images as mainwindow-backup-*.png.

#include "app/drives/flows/tests/xvfb/UnlockFlowScreenTest.h"

#include "app/drives/strip/EcoSystemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/ScreenState.h"
#include "app/views/controls/HVTableView.h"
#include "app/views/controls/SegmentControl.h"
#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/BackupComparison.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/LoopVolume.h"
#include "app/mainwindow/tests/WindowDaemonServices.h"
#include "app/mainwindow/tests/WindowShots.h"
#include "testsupport/ThreadGate.h"
#include "testsupport/TreeGenerator.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>

#include <sys/statvfs.h>

namespace backupscreen {

using namespace flowtest;
using namespace hvapp;

using testsupport::LoopVolume;

// The categories the generated home fills, and their folders below it (a category whose folders
// are all missing never completes).
const QList<std::pair<QString, QString>> kFilledFolders{{QStringLiteral("Documents"), QStringLiteral("Documents")},
                                                        {QStringLiteral("Mail"), QStringLiteral("Library/Mail")},
                                                        {QStringLiteral("Movies"), QStringLiteral("Movies")},
                                                        {QStringLiteral("Music"), QStringLiteral("Music")},
                                                        {QStringLiteral("Pictures"), QStringLiteral("Pictures")}};

class BackupScreenTest : public FlowScreenTest {
protected:
    void SetUp() override
    {
        FlowScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        // The session's own folders: its desktop is where the XDG user-dirs file says.
        const QString session = tempPath(QStringLiteral("session"));
        ASSERT_TRUE(QDir().mkpath(session + QStringLiteral("/.config")));
        ::setenv("HOME", QFile::encodeName(session).constData(), 1);
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(session + QStringLiteral("/.config")).constData(), 1);
        writeFile(QStringLiteral("session/.config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
        home = platform::Paths::root(platform::Paths::Root::Home);
        ASSERT_TRUE(QDir().mkpath(home));

        auto &defaults = platform::ui::UserDefaults::standard();
        defaults.setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        defaults.registerDefaults(BaseWindowController::registeredDefaults());
        // What the application's start-up fills: the categories' presets below this home.
        BWCCat_Tolvane::sharedInclusions().clear();
        BWCCat_Tolvane::sharedExclusions().clear();
        BWCCat_Tolvane::fillStartupFilterTables();

        services.start(service->bus(), tempPath(QStringLiteral("daemon-root")));
        if (HasFatalFailure())
            return;
    }

    void TearDown() override
    {
        mainWindow.reset();
        robot.reset();
        BWCCat_Tolvane::releaseSharedFileTally();
        services.stop();
        volumeFs.reset();
        FlowScreenTest::TearDown();
    }

    // Small files in each filled category, big ones in Documents.
    void makeHome(int files, int bigFiles, qint64 bigBytes)
    {
        testsupport::TreeGenerator generator(75);
        testsupport::TreeShape shape;
        shape.folders = 3;
        shape.depth = 2;
        shape.specialEntries = false;
        for (const auto &[category, folder] : kFilledFolders) {
            shape.files = files;
            shape.bigFiles = folder == QLatin1StringView("Documents") ? bigFiles : 0;
            shape.bigFileMinBytes = shape.bigFileMaxBytes = bigBytes;
            const auto made = generator.generate(home + u'/' + folder, shape);
            ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u'\n').toStdString();
        }
    }

    // HVSIM1 with its volume "Backup"; with `volumeBytes`, an ext4 volume of that size over the volume's
    // folder, so that the daemon's plans find a volume mounted there (false: it cannot be mounted).
    // A volume of its own: the daemon's watcher lists no tmpfs.
    bool attachDrive(qint64 volumeBytes)
    {
        const QString disk = QStringLiteral("hvsimdisk1");
        udisks->addBlock({disk, {}, QStringLiteral("gpt"), {}, {}});
        if (!service->attach({QStringLiteral("disk=") + disk, QStringLiteral("serial=HVSIM1"), QStringLiteral("product=B1")}))
            return false;
        machine->addDrive({disk, {}, QStringLiteral("0B01"), QStringLiteral("Roamcase Corva"), {{QStringLiteral("Backup"), {}}}});
        plugged.insert(disk);
        volume = machine->mountPointOf(disk + QStringLiteral("s1"));
        udisks->addBlock({disk + QStringLiteral("s1"), disk, QStringLiteral("ext4"), QStringLiteral("Backup"), {volume}});
        if (volumeBytes > 0) {
            volumeFs.emplace(tempPath(QStringLiteral("volume.img")), volume, volumeBytes);
            if (!volumeFs->isMounted()) {
                volumeError = volumeFs->error();
                volumeFs.reset();
                return false;
            }
        }
        return true;
    }

    void openWindow()
    {
        mainWindow = FrontParlorController::make();
        ASSERT_NE(mainWindow, nullptr);
        QWidget *top = mainWindow->window();
        top->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        QApplication::setActiveWindow(top);
        ASSERT_TRUE(testsupport::spinUntil([] { return inventory().fSavedItem() && inventory().savedButtonVolumeStillMounted(); }, 20000))
            << "the strip chose no drive: " << volumes().join(u' ').toStdString();
        ASSERT_NO_FATAL_FAILURE(waitForTabs());
        robot.emplace();
    }
    void waitForTabs()
    {
        ASSERT_TRUE(testsupport::spinUntil(
            [this] {
                for (hvui::GradButton *button : mainWindow->fTabButtonArray())
                    if (button->fDisabledFlag())
                        return false;
                return true;
            },
            20000))
            << "a tab stays disabled";
    }
    // The tally's end, as the window shows it.
    void waitForTally(const char *guidanceKey)
    {
        ASSERT_TRUE(testsupport::spinUntil([&] { return BWCCat_Tolvane::tallyIsComplete() && guidance() == text(guidanceKey); }, 120000))
            << "the guidance reads " << guidance().toStdString();
    }
    void clickTab(hvui::GradButton *button)
    {
        flowtest::click(button);
        ASSERT_TRUE(testsupport::spinUntil([this] { return !mainWindow->fDoAnimDraw(); }, 10000));
        QTest::qWait(100);
    }
    void clickSegment(int segment)
    {
        SegmentControl *control = mainWindow->fBackupPauseSegmentControl;
        ASSERT_TRUE(control && control->isVisible());
        flowtest::click(control->button(segment));
        QTest::qWait(100);
    }
    void clickDisclosure()
    {
        QAbstractButton *disclosure = mainWindow->_fAdvancedDisclosure;
        ASSERT_TRUE(disclosure && disclosure->isVisible());
        QTest::mouseClick(disclosure, Qt::LeftButton, {}, QPoint(6, disclosure->height() / 2));
        QTest::qWait(100);
    }
    QString guidance() const { return mainWindow->guidanceText()->text(); }
    int pressedSegment() const { return mainWindow->fBackupPauseSegmentControl->pressedState(); }

    TLDaemonConnection &daemonConnection() { return *services.proxy->daemonProxy(); }
    // The user's product plans on the volume.
    QList<TLBackupPlanInfo> targetPlans()
    {
        QList<TLBackupPlanInfo> plans;
        for (const TLBackupPlanInfo &plan : daemonConnection().registeredBackupPlans())
            if (BWCCat_Tolvane::isProductPlanId(plan.id()) && plan.deviceInfo().value(QString(TLDeviceMountPath)).toString() == volume)
                plans << plan;
        return plans;
    }
    std::optional<TLBackupPlanInfo> planOf(const QString &category)
    {
        for (const TLBackupPlanInfo &plan : targetPlans())
            if (BWCCat_Tolvane::categoryNameFromBackupPlanID(plan.id()) == category)
                return plan;
        return std::nullopt;
    }
    // Whether the daemon has every target plan paused (true) or every one running (false).
    bool everyPlan(bool paused)
    {
        const QList<TLBackupPlanInfo> plans = targetPlans();
        if (plans.size() != 6)
            return false;
        for (const TLBackupPlanInfo &plan : plans) {
            const auto properties = daemonConnection().backupPlanPropertiesForId(plan.id());
            if (!properties || (properties->pauseState() != 0) != paused)
                return false;
        }
        return true;
    }
    QString planStates()
    {
        QString states;
        for (const TLBackupPlanInfo &plan : targetPlans()) {
            const auto p = daemonConnection().backupPlanPropertiesForId(plan.id());
            states += QStringLiteral("%1: connected %2 backup %3 pause %4 errors %5 cause %6\n")
                          .arg(plan.id())
                          .arg(p ? p->connected() : -1)
                          .arg(p ? int(p->backupState()) : -1)
                          .arg(p ? int(p->pauseState()) : -1)
                          .arg(p ? p->backupPlanErrors() : 0)
                          .arg(p ? p->deviceDisconnectedCause() : 0);
        }
        return states;
    }

    GaugeView *destinationGauge() const { return inventory().visibleTargetDestinationGauge(); }
    QStringList destinationPanel() const { return mainWindow->destinationSideDetail()->getDataArray(); }

    // The screen as the person sees it, kept as mainwindow-<name>.png, matched with the rendering.
    void shootScreen(const char *name)
    {
        mainwindowtest::shootAndMatchWindow(mainWindow->window(), QStringLiteral("mainwindow-") + QString::fromLatin1(name));
    }

    QString home;
    QString volume;
    QString volumeError;
    std::optional<LoopVolume> volumeFs;
    mainwindowtest::WindowDaemonServices services;
    std::unique_ptr<FrontParlorController> mainWindow;
    std::optional<DialogRobot> robot;
};

// Run creates the plans and the daemon backs the home up while the gauges and panels follow; the
// destination then matches the sources. Pause asks first: "continue" pauses nothing, "stop" pauses
// every plan. The Shift-click's plan-state file follows on the XDG desktop from one timer.
TEST_F(BackupScreenTest, RunBacksTheHomeUpAndPauseAsksThenPausesEveryPlan)
{
    ASSERT_NO_FATAL_FAILURE(makeHome(25, 3, 3 << 20));
    if (!attachDrive(qint64(96) << 20))
        GTEST_SKIP() << volumeError.toStdString();
    // Files on the volume besides the backups.
    ASSERT_TRUE(testsupport::TreeGenerator::writeBytes(volume + QStringLiteral("/Earlier things"), QByteArray(8 << 20, 'e')));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    // The tally's end replaces the guidance it showed.
    ASSERT_NO_FATAL_FAILURE(waitForTally("HOME_NOTIFICATION_WELCOME"));

    ASSERT_NO_FATAL_FAILURE(clickTab(mainWindow->fBackupTabButton()));
    ASSERT_EQ(mainWindow->fSelectedScreen, kFPARLOR_BACKUP_SCREEN);
    EXPECT_EQ(guidance(), text("BACKUP_NOTIFICATION_READYTOBACKUP"));
    EXPECT_EQ(pressedSegment(), 0) << "no plan runs yet";
    // The destination gauge's "Versions" block shows, empty: the other files on the volume are
    // no backup's versions.
    GaugeView *destination = destinationGauge();
    ASSERT_NE(destination, nullptr);
    GaugeElementView *used = destination->gaugeElement()[6];
    EXPECT_EQ(used->pendingBytes(), 0u);
    EXPECT_TRUE(used->isVisibleTo(mainWindow->window()));
    EXPECT_GT(used->height(), 0);
    EXPECT_TRUE(targetPlans().isEmpty());

    clickSegment(1);
    EXPECT_EQ(pressedSegment(), 1);
    ASSERT_EQ(targetPlans().size(), 6) << services.daemon->logText().right(6000).toStdString();
    // Running: at least one category under way or stored, before the end.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            for (const auto &filled : kFilledFolders)
                if (destination->backupStateForCategory(filled.first) > 0)
                    return true;
            return false;
        },
        60000))
        << planStates().toStdString();
    shootScreen("backup-running");
    // The progress line stands below the buttons row's divider (y 54 up to 57 in the tab view).
    EXPECT_LE(platform::ui::YUpGeometry::frameOf(mainWindow->_progTextBackup).maxY(), 54);
    // The end: every plan resumed (2 s apart) and done, and the panel tells it.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            if (!everyPlan(false))
                return false;
            for (const TLBackupPlanInfo &plan : targetPlans())
                if (const auto properties = daemonConnection().backupPlanPropertiesForId(plan.id()); !properties || properties->backupState() != 2)
                    return false;
            return destinationPanel().contains(QStringLiteral("accomplished"));
        },
        240000))
        << destinationPanel().join(u'|').toStdString() << "\n" << planStates().toStdString();
    EXPECT_EQ(pressedSegment(), 1);
    EXPECT_EQ(guidance(), text("BACKUP_NOTIFICATION_BACKUPSUCCESS"));
    // The filled categories' blocks in the backed-up colours, with what was stored.
    for (const auto &[category, folder] : kFilledFolders) {
        SCOPED_TRACE(category.toStdString());
        const int index = int(BWCCat_Tolvane::defaultCatNameArray().indexOf(category));
        GaugeElementView *block = destination->gaugeElement()[size_t(index)];
        EXPECT_EQ(destination->backupStateForCategory(category), 2);
        EXPECT_GT(block->storedBytes(), 0u);
        EXPECT_EQ(block->elementStore()->subscheme(), 30u);
        EXPECT_TRUE(block->isVisibleTo(mainWindow->window()));
    }
    shootScreen("backup-done");

    // The destination holds the sources.
    for (const QString &category : {QStringLiteral("Documents"), QStringLiteral("Music")}) {
        SCOPED_TRACE(category.toStdString());
        const std::optional<TLBackupPlanInfo> plan = planOf(category);
        ASSERT_TRUE(plan);
        const QString folder = plan->deviceInfo().value(QString(TLDeviceDestinationDirectory)).toString() + u'/' + plan->name();
        const testsupport::ComparisonResult result = testsupport::BackupTree(folder).compare(home + u'/' + category, {});
        EXPECT_TRUE(result.matches()) << result.summary().toStdString();
        EXPECT_GT(result.files, 0);
    }

    // Pause asks; "continue" keeps every plan running and Run pressed.
    robot->then([](hvui::HVFramelessDialogController &dialog) { flowtest::click(dialog.fButton1()); });
    clickSegment(0);
    EXPECT_TRUE(robot->done());
    EXPECT_EQ(robot->sessionsSeen(), 1);
    EXPECT_EQ(pressedSegment(), 1);
    QTest::qWait(500);
    EXPECT_TRUE(everyPlan(false)) << planStates().toStdString();
    // "stop" pauses every plan.
    robot->then([](hvui::HVFramelessDialogController &dialog) { flowtest::click(dialog.fButton2()); });
    clickSegment(0);
    EXPECT_TRUE(robot->done());
    EXPECT_EQ(pressedSegment(), 0);
    EXPECT_TRUE(testsupport::spinUntil([&] { return everyPlan(true); }, 20000)) << planStates().toStdString();
    // Pausing until the plans' threads have stopped (see below).
    for (const TLBackupPlanInfo &plan : targetPlans())
        EXPECT_TRUE(testsupport::spinUntil([&] { return daemonConnection().isPaused(plan.id()); }, 20000)) << plan.id().toStdString();
    EXPECT_EQ(robot->unexpected(), 0);

    // Every plan is paused against its preference: the Shift-click's file tells. A plain click
    // starts nothing; two Shift-clicks start one timer.
    auto *hidden = mainWindow->outlet<QPushButton>(QStringLiteral("hiddenStateOfPlansButton"));
    ASSERT_NE(hidden, nullptr);
    sounds.clear();
    QTest::mouseClick(hidden, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
    EXPECT_EQ(mainWindow->planStateDebugTimer(), nullptr);
    QTest::mouseClick(hidden, Qt::LeftButton, Qt::ShiftModifier, QPoint(0, 0));
    QPointer<QTimer> timer = mainWindow->planStateDebugTimer();
    ASSERT_NE(timer, nullptr);
    QTest::mouseClick(hidden, Qt::LeftButton, Qt::ShiftModifier, QPoint(0, 0));
    EXPECT_EQ(mainWindow->planStateDebugTimer(), timer.data());
    EXPECT_EQ(mainWindow->findChildren<QTimer *>().count(timer.data()), 1);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 60000);
    EXPECT_EQ(sounds, (QStringList{QStringLiteral("Glass"), QStringLiteral("Glass")}));
    const QString file = tempPath(QStringLiteral("session/Schreibtisch/TolvanePlanAnomolies"));
    EXPECT_EQ(BWCCat_Tolvane::anomalyFilePath(), file);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    timer->setInterval(50); // the test's wait, not a minute
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(file); }, 20000));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString dump = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(dump.startsWith(QStringLiteral("Anomalies"))) << dump.toStdString();
    EXPECT_EQ(dump.count(QStringLiteral("NON MATCHING PAUSE STATE")) % 6, 0) << dump.toStdString();
    EXPECT_GE(dump.count(QStringLiteral("NON MATCHING PAUSE STATE")), 6) << dump.toStdString();
    // The timer goes with the window.
    mainWindow.reset();
    EXPECT_TRUE(timer.isNull());
}

// A full volume: a plan reports the disk full, and Pause pauses every plan at once, without asking.
TEST_F(BackupScreenTest, PauseWithTheVolumeFullPausesWithoutAsking)
{
    ASSERT_NO_FATAL_FAILURE(makeHome(3, 6, 1 << 20));
    if (!attachDrive(16 << 20))
        GTEST_SKIP() << volumeError.toStdString();
    {
        // A filler leaves 400 KiB: room for the plans' folders, and less than Documents holds; the
        // daemon says "no space" below 2 % of the volume free.
        struct statvfs info {};
        ASSERT_EQ(::statvfs(QFile::encodeName(volume).constData(), &info), 0);
        const qint64 free = qint64(info.f_bavail) * qint64(info.f_frsize);
        ASSERT_TRUE(testsupport::TreeGenerator::writeBytes(volume + QStringLiteral("/filler"), QByteArray(free - (400 << 10), 'f')));
    }
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(waitForTally("HOME_NOTIFICATION_WELCOME"));
    ASSERT_NO_FATAL_FAILURE(clickTab(mainWindow->fBackupTabButton()));
    clickSegment(1);
    ASSERT_EQ(targetPlans().size(), 6) << services.daemon->logText().right(6000).toStdString();
    // A notice of a plan without the no-space bit gives the flag back, so the test waits until the
    // daemon has let every plan's destination go for want of space: each plan's last notice then
    // carries the bit.
    const auto everyPlanHeldForSpace = [&] {
        const QList<TLBackupPlanInfo> plans = targetPlans();
        if (plans.size() != 6)
            return false;
        for (const TLBackupPlanInfo &plan : plans) {
            const auto properties = daemonConnection().backupPlanPropertiesForId(plan.id());
            if (!properties || properties->connected() || !(properties->deviceDisconnectedCause() & TLBackupPlanErrorNoSpace))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return everyPlanHeldForSpace() && !mainWindow->driveHasSpace(); }, 120000, 100))
        << destinationPanel().join(u'|').toStdString() << "\n" << planStates().toStdString();
    // The notices sent before the last answer are handled before the click.
    ASSERT_TRUE(everyPlanHeldForSpace());
    QCoreApplication::processEvents();
    ASSERT_FALSE(mainWindow->driveHasSpace()) << planStates().toStdString();
    EXPECT_EQ(destinationPanel().count(QStringLiteral("diskisfull")), 1) << destinationPanel().join(u'|').toStdString();
    EXPECT_EQ(guidance(), text("BACKUP_NOTIFICATION_PARTIALBACKUP"));
    shootScreen("backup-full");

    clickSegment(0);
    EXPECT_EQ(robot->sessionsSeen(), 0) << "the stop question was asked";
    EXPECT_EQ(pressedSegment(), 0);
    EXPECT_TRUE(testsupport::spinUntil([&] { return everyPlan(true); }, 20000)) << planStates().toStdString();
    // A plan asked to pause is pausing until its threads have stopped; on a busy machine that
    // outlasts the request's answer.
    for (const TLBackupPlanInfo &plan : targetPlans())
        EXPECT_TRUE(testsupport::spinUntil([&] { return daemonConnection().isPaused(plan.id()); }, 20000)) << plan.id().toStdString();
}

// The advanced view: opened while the tally still counts it keeps the guidance; closed, its
// disclosure rests at (261, 476). With plans, clearing Movies and Apply stores the preference on
// the daemon and marks Movies' blocks; Revert puts a later change back.
TEST_F(BackupScreenTest, TheAdvancedViewAppliesAndRevertsTheCategoriesChosen)
{
    ASSERT_NO_FATAL_FAILURE(makeHome(4, 0, 0));
    if (!attachDrive(qint64(32) << 20))
        GTEST_SKIP() << volumeError.toStdString();
    // The window's tally held in its first batch until the test lets it go.
    testsupport::ThreadGate gate;
    const std::shared_ptr<TLFileTally> shared = BWCCat_Tolvane::sharedFileTally();
    shared->setJobObserver([&](TLFileTallyJob &job) { job.setBatchObserver([&](const QString &, int) { gate.enter(); }); });
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(gate.awaitEntered());
    ASSERT_NO_FATAL_FAILURE(clickTab(mainWindow->fBackupTabButton()));
    EXPECT_EQ(guidance(), text("HOME_NOTIFICATION_FINDINGFILES"));
    QAbstractButton *disclosure = mainWindow->_fAdvancedDisclosure;
    using platform::ui::YUpGeometry;
    EXPECT_EQ(YUpGeometry::frameOf(disclosure).origin, (platform::ui::CGPoint{261, 476}));

    clickDisclosure();
    EXPECT_TRUE(mainWindow->fInAdvancedState);
    EXPECT_TRUE(disclosure->isChecked());
    EXPECT_EQ(guidance(), text("HOME_NOTIFICATION_FINDINGFILES")) << "the tally has not ended";
    EXPECT_EQ(inventory().fDelegateState(), kFPARLOR_BACKUP_ADVANCED_SCREEN);
    DirectoryView *table = mainWindow->fDirectoryView;
    ASSERT_TRUE(table->isVisible());
    EXPECT_TRUE(mainWindow->fApplyBackupButton->isVisible());
    EXPECT_TRUE(mainWindow->fRevertBackupButton->isVisible());
    ASSERT_EQ(table->rowCount(), 6);
    for (int row = 0; row < 6; ++row)
        EXPECT_TRUE(table->objectValue(QStringLiteral("selected"), row).toBool()) << "no plan: every category ticked";

    clickDisclosure();
    EXPECT_FALSE(mainWindow->fInAdvancedState);
    EXPECT_FALSE(table->isVisible());
    EXPECT_EQ(inventory().fDelegateState(), kFPARLOR_BACKUP_SCREEN);
    EXPECT_EQ(YUpGeometry::frameOf(disclosure).origin, (platform::ui::CGPoint{261, 476}));
    shootScreen("backup-closed-view");

    gate.open();
    shared->setJobObserver({});
    ASSERT_NO_FATAL_FAILURE(waitForTally("BACKUP_NOTIFICATION_READYTOBACKUP"));
    // After the tally the view speaks for itself, opened and closed.
    clickDisclosure();
    EXPECT_EQ(guidance(), text("BACKUP_NOTIFICATION_SELECTCONTENTTOBACKUP"));
    clickDisclosure();
    EXPECT_EQ(guidance(), text("BACKUP_NOTIFICATION_READYTOBACKUP"));

    clickSegment(1);
    ASSERT_EQ(targetPlans().size(), 6) << services.daemon->logText().right(6000).toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return everyPlan(false); }, 30000)) << planStates().toStdString();

    clickDisclosure();
    HVTableView *view = table->tableView();
    const auto clickBox = [&](int row) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, 0)).center());
        QTest::qWait(100);
    };
    const int movies = 3;
    const int music = 2;
    ASSERT_EQ(table->objectValue(QStringLiteral("name"), movies).toString(), QStringLiteral("Movies"));
    clickBox(movies);
    EXPECT_FALSE(table->objectValue(QStringLiteral("selected"), movies).toBool());
    EXPECT_FALSE(mainWindow->fApplyBackupButton->fDisabledFlag());
    shootScreen("backup-advanced");
    flowtest::click(mainWindow->fApplyBackupButton);
    QTest::qWait(200);
    EXPECT_EQ(robot->sessionsSeen(), 0);
    const std::optional<TLBackupPlanInfo> moviesPlan = planOf(QStringLiteral("Movies"));
    ASSERT_TRUE(moviesPlan);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const auto plan = daemonConnection().backupPlanInfoForId(moviesPlan->id());
            return plan && plan->deviceInfo().value(QStringLiteral("userInfo")).toMap().value(QStringLiteral("userPausePreference")).toInt() == 1;
        },
        20000));
    // Run is pressed: Movies pauses, the others run on.
    EXPECT_TRUE(testsupport::spinUntil([&] { return daemonConnection().isPaused(moviesPlan->id()); }, 20000));
    EXPECT_FALSE(daemonConnection().isPaused(planOf(QStringLiteral("Music"))->id()));
    EXPECT_TRUE(destinationGauge()->gaugeElement()[2]->isSelected()) << "Movies' block is marked";
    EXPECT_TRUE(inventory().visibleTargetSourceGauge()->gaugeElement()[2]->isSelected());

    // A later change, reverted: the table reads the plans again.
    clickBox(music);
    EXPECT_FALSE(table->objectValue(QStringLiteral("selected"), music).toBool());
    flowtest::click(mainWindow->fRevertBackupButton);
    QTest::qWait(200);
    EXPECT_TRUE(table->objectValue(QStringLiteral("selected"), music).toBool());
    EXPECT_FALSE(table->objectValue(QStringLiteral("selected"), movies).toBool());
    EXPECT_FALSE(destinationGauge()->gaugeElement()[3]->isSelected());
    EXPECT_EQ(robot->unexpected(), 0);
}

// The drive taken away under the Backup screen: Home, with Backup and Retrieve disabled; back, they
// are enabled. Its volume unmounted under the Backup screen: Settings.
TEST_F(BackupScreenTest, TheWindowFollowsTheDriveAndItsVolume)
{
    ASSERT_NO_FATAL_FAILURE(makeHome(2, 0, 0));
    ASSERT_TRUE(attachDrive(0));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(clickTab(mainWindow->fBackupTabButton()));
    ASSERT_EQ(mainWindow->fSelectedScreen, kFPARLOR_BACKUP_SCREEN);

    machine->removeDrive(QStringLiteral("hvsimdisk1"));
    plugged.remove(QStringLiteral("hvsimdisk1"));
    ASSERT_TRUE(service->detach(QStringLiteral("HVSIM1")));
    ASSERT_TRUE(testsupport::spinUntil([this] { return mainWindow->fSelectedTab() == 0 && mainWindow->fSelectedScreen == 0; }, 30000))
        << "tab " << mainWindow->fSelectedTab();
    EXPECT_TRUE(testsupport::spinUntil([this] {
        return mainWindow->fBackupTabButton()->fDisabledFlag() && mainWindow->fRetrieveTabButton()->fDisabledFlag();
    }, 10000));
    EXPECT_FALSE(mainWindow->fSettingsTabButton()->fDisabledFlag());
    EXPECT_TRUE(mainWindow->fHomeTabButton()->isHidden()) << "Home is the tab shown";
    EXPECT_FALSE(mainWindow->fBackupPauseSegmentControl->isVisible());
    shootScreen("backup-drive-gone");

    ASSERT_TRUE(attachDrive(0));
    ASSERT_NO_FATAL_FAILURE(waitForTabs());
    EXPECT_EQ(mainWindow->fSelectedTab(), 0);

    ASSERT_TRUE(testsupport::spinUntil([] { return inventory().savedButtonVolumeStillMounted(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(clickTab(mainWindow->fBackupTabButton()));
    ASSERT_EQ(mainWindow->fSelectedScreen, kFPARLOR_BACKUP_SCREEN);
    machine->unmount(QStringLiteral("hvsimdisk1s1"));
    ASSERT_TRUE(testsupport::spinUntil([this] { return mainWindow->fSelectedTab() == 3; }, 30000)) << "tab " << mainWindow->fSelectedTab();
    EXPECT_EQ(mainWindow->fSelectedScreen, kFPARLOR_SETTINGS_SCREEN_MAIN);
    EXPECT_TRUE(mainWindow->fBackupTabButton()->fDisabledFlag());
    EXPECT_TRUE(mainWindow->fRetrieveTabButton()->fDisabledFlag());
    EXPECT_TRUE(mainWindow->fSettingsTabButton()->isHidden()) << "Settings is the tab shown";
    shootScreen("backup-volume-gone");
    EXPECT_EQ(robot->unexpected(), 0);
}

// The software pages against the daemon: the number of versions is stored with no plan, and with
// plans it reaches every plan of the user; the throttling box switches the daemon's throttling.
TEST_F(BackupScreenTest, TheSoftwarePagesReachTheDaemon)
{
    ASSERT_NO_FATAL_FAILURE(makeHome(2, 0, 0));
    if (!attachDrive(qint64(16) << 20))
        GTEST_SKIP() << volumeError.toStdString();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    auto &defaults = platform::ui::UserDefaults::standard();
    auto *depth = mainWindow->outlet<QLineEdit>(QStringLiteral("fDepthTF"));
    auto *apply = mainWindow->outlet<hvui::GradButton>(QStringLiteral("fApplyDepthButton"));
    const auto setVersions = [&](const QString &number) {
        ASSERT_TRUE(depth->isVisible());
        QTest::mouseClick(depth, Qt::LeftButton);
        depth->selectAll();
        QTest::keyClicks(depth, number);
        flowtest::click(apply);
        QTest::qWait(100);
    };

    ASSERT_NO_FATAL_FAILURE(clickTab(mainWindow->fSettingsTabButton()));
    mainWindow->doStateChange(kFPARLOR_SETTINGS_SCREEN_ADVANCED);
    ASSERT_TRUE(testsupport::spinUntil([this] { return !mainWindow->fDoAnimDraw(); }, 5000));
    ASSERT_TRUE(targetPlans().isEmpty());
    ASSERT_NO_FATAL_FAILURE(setVersions(QStringLiteral("7")));
    EXPECT_EQ(defaults.valueForKeyPath(QStringLiteral("values.KestroveDepthSettingKey")).toInt(), 7) << "stored with no plan";

    // The plans, as Run would make them.
    mainWindow->engine().setFMountPath(volume);
    mainWindow->engine().setFPathPart1(volume);
    mainWindow->engine().threadedCreateBackupPlanSetForTarget();
    ASSERT_EQ(targetPlans().size(), 6) << services.daemon->logText().right(6000).toStdString();
    for (const int versions : {3, 7}) {
        SCOPED_TRACE(versions);
        ASSERT_NO_FATAL_FAILURE(setVersions(QString::number(versions)));
        EXPECT_EQ(defaults.valueForKeyPath(QStringLiteral("values.KestroveDepthSettingKey")).toInt(), versions);
        const QList<TLBackupPlanInfo> plans = targetPlans();
        EXPECT_EQ(plans.size(), 6);
        for (const TLBackupPlanInfo &plan : plans)
            EXPECT_EQ(plan.deviceInfo().value(QString(TLDeviceNumberOfVersions)).toInt(), versions) << plan.id().toStdString();
    }

    // Throttling follows the box on the daemon.
    flowtest::click(mainWindow->outlet<hvui::GradButton>(QStringLiteral("fSysSettingsThrottlingButton")));
    ASSERT_TRUE(testsupport::spinUntil([this] { return !mainWindow->fDoAnimDraw(); }, 5000));
    auto *box = mainWindow->outlet<QCheckBox>(QStringLiteral("_deviceSettingsCBThrottling"));
    ASSERT_TRUE(box->isVisible());
    for (const bool on : {!box->isChecked(), box->isChecked()}) {
        SCOPED_TRACE(on);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QTest::qWait(100);
        ASSERT_EQ(box->isChecked(), on);
        EXPECT_EQ(TLDaemonCommandsClient(*services.connection).callMember(QStringLiteral("isThrottling"), {}).value(), QVariant(on));
        EXPECT_EQ(defaults.valueForKeyPath(QStringLiteral("values.KestroveThrottlingSettingKey")).toInt(), on ? 1 : 0);
    }
}

} // namespace backupscreen
