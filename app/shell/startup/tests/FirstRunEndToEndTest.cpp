// The first run end to end, as a person walks it: the first-run window under the test's Xvfb server
// driven by the mouse, the real privileged file tool behind a fake pkexec (root, as CI runs) with a
// recording systemctl and udevadm and a recording helper request, under the test's root prefix; the
// real backup daemon on the drive service's private system bus, the real drive service with a
// simulated drive carrying a virtual CD (SimulatedDriveSystem), its volume a small ext4 file system
// loop-mounted over the volume's folder so the daemon's plans find a volume there; a generated home
// whose categories the tally counts and the first backup copies.

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/VolumeScan.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/mainwindow/tests/WindowDaemonServices.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/shell/startup/MeridelController.h"
#include "app/shell/startup/OB01Controller.h"
#include "app/shell/startup/WelcomeAnimationView.h"
#include "app/shell/startup/tests/StartupTestApplication.h"
#include "app/views/controls/SegmentControl.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "helper-tool/tests/FakePrograms.h"
#include "installer/controller/InstallerController.h"
#include "installer/manifest/InstallManifest.h"
#include "platform/core/Paths.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/BackupComparison.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DriveServiceProcess.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/Paths.h"
#include "testsupport/SimulatedDriveSystem.h"
#include "testsupport/TreeGenerator.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVFramelessDialogController.h"

#include <QApplication>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <unistd.h>

namespace firstrune2e {

using namespace hvapp;
using installer::InstallManifest;
using platform::Paths;

EcoSystemController &inventory() { return EcoSystemController::sharedEcoSystemController(); }

using testsupport::LoopVolume;

// Clicks button 2 in each modal dialog that shows, and counts them.
class DialogContinuer {
public:
    DialogContinuer()
    {
        _timer.setInterval(50);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
        _timer.start();
    }
    int clicked() const { return _clicked; }

private:
    void tick()
    {
        QWidget *window = QApplication::activeModalWidget();
        if (!window || !window->isVisible() || window == _last)
            return;
        for (hvui::GradButton *button : window->findChildren<hvui::GradButton *>()) {
            auto *dialog = qobject_cast<hvui::HVFramelessDialogController *>(button->cell()->target());
            if (!dialog)
                continue;
            _last = window;
            ++_clicked;
            QTest::mouseClick(dialog->fButton2(), Qt::LeftButton, {}, dialog->fButton2()->rect().center());
            return;
        }
    }
    QPointer<QWidget> _last;
    int _clicked = 0;
    QTimer _timer;
};

const QStringList kFilledFolders{QStringLiteral("Documents"), QStringLiteral("Music"), QStringLiteral("Pictures")};

class FirstRunEndToEndTest : public ::testing::Test {
protected:
    // First: it outlives every other member.
    QTemporaryDir _folder;

    void SetUp() override
    {
        ASSERT_FALSE(startuptest::display().empty()) << "no X server";
        ASSERT_TRUE(_folder.isValid());
        root = _folder.path() + QStringLiteral("/root");
        Paths::setRootPrefix(root);
        home = Paths::root(Paths::Root::Home);
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(QDir().mkpath(Paths::root(Paths::Root::Temp)));
        ::setenv("HOME", QFile::encodeName(home).constData(), 1);
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        platform::ui::UserDefaults::standard().setStorePath(_folder.path() + QStringLiteral("/UserDefaults.plist"));
        platform::ui::UserDefaults::standard().registerDefaults(BaseWindowController::registeredDefaults());

        service.emplace(testsupport::buildPath(QStringLiteral(HVDM_SERVICE_PROGRAM)),
                        testsupport::buildPath(QStringLiteral(HVDM_SIMCONTROL_PROGRAM)), root);
        ASSERT_TRUE(service->start()) << service->outputText().toStdString();
        // Before anything asks for the system bus: the inventory's own calls go to the private one.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", service->bus().address().toLocal8Bit().constData(), 1);
        // The machine before the inventory, whose disk watcher it installs.
        machine.emplace(_folder.path() + QStringLiteral("/machine"));
        ASSERT_NO_FATAL_FAILURE(attach());
        machine->addDrive({QStringLiteral("hvsimdisk1"), QStringLiteral("hvsimcd1"), QStringLiteral("0B01"), QStringLiteral("Roamcase Corva"),
                           {{QStringLiteral("Backup"), {}}}});
        volume = machine->mountPointOf(QStringLiteral("hvsimdisk1s1"));
        ASSERT_FALSE(volume.isEmpty());
        ASSERT_NE(KVInfoController::shared(), nullptr);
        inventory().setPasses([] { return EcoSystemController::scanAndMerge(); });
        inventory().setInventory(EcoSystemController::scanAndMerge());
        inventory().autoSelectTargetVolume();

        services.start(service->bus(), _folder.path() + QStringLiteral("/daemon-root"));
        if (HasFatalFailure())
            return;
        OB01Controller::useNoticeDispatcher(services.dispatcher.get());
    }

    void TearDown() override
    {
        controller.reset();
        MeridelController::useInstallerSetup({});
        OB01Controller::useNoticeDispatcher(nullptr);
        BWCCat_Tolvane::releaseSharedFileTally();
        services.stop();
        volumeFs.reset();
        if (service && service->isRunning())
            EXPECT_EQ(service->stop(20000), 0);
        service.reset();
        machine.reset();
        Paths::setRootPrefix(QString());
    }

    // HVSIM1 with its virtual CD on the service's bus; its details come a moment later.
    void attach()
    {
        ASSERT_TRUE(service->attach({QStringLiteral("disk=hvsimdisk1"), QStringLiteral("cd=hvsimcd1"), QStringLiteral("serial=HVSIM1"),
                                     QStringLiteral("product=B1"), QStringLiteral("capacity=2000398934016"), QStringLiteral("firmware=0x1031")}));
        ASSERT_TRUE(testsupport::spinUntil([] {
            const DriveInventory scanned = EcoSystemController::scanAndMerge();
            return scanned.fKvDeviceDict && !scanned.fKvDeviceDict->isEmpty();
        }, 20000)) << "the inventory never saw the drive";
    }

    // The first-run window as the application's start-up opens it.
    void openFirstRun()
    {
        controller = std::make_unique<MeridelController>();
        inventory().setDelegate(controller.get());
        MeridelController::registerOnBoard();
        ASSERT_TRUE(platform::ui::InterfaceRegistry::instance().load(QStringLiteral("OnBoard"), controller.get()));
        ASSERT_NE(controller->window(), nullptr);
        controller->loadLicence();
        controller->window()->move(20, 20);
        controller->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    }

    // The privileged work as InstallWalkTest does it: the real tool behind a fake pkexec that counts
    // its starts, a recording systemctl and udevadm, a recording helper request.
    void useRecordingInstaller()
    {
        const QString bin = _folder.path() + QStringLiteral("/bin");
        _bin = bin;
        helpertool::fakes::writeProgram(bin, QStringLiteral("systemctl"), helpertool::fakes::kRecordingSystemctl);
        helpertool::fakes::writeProgram(bin, QStringLiteral("udevadm"), helpertool::fakes::kRecordingSystemctl);
        const QString body = QStringLiteral("#!/bin/sh\necho start >> '%1/starts'\nPKEXEC_UID=$(id -u) HVKESTROVE_ROOT='%2' PATH='%3':/usr/bin:/bin exec \"$@\"\n")
                                 .arg(_folder.path(), root, bin);
        const QString pkexec = helpertool::fakes::writeProgram(_folder.path() + QStringLiteral("/pkexec"), QStringLiteral("pkexec"), body.toUtf8());
        MeridelController::useInstallerSetup([this, pkexec] {
            installer::InstallerSetup setup;
            setup.toolSource = testsupport::buildPath(QStringLiteral(KESTROVE_BRANNOCK_PATH));
            setup.resourcesFolder = testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)) + QStringLiteral("/Resources");
            setup.bundleFolder = testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)) + QStringLiteral("/HV Kestrove.app");
            setup.pkexecPath = pkexec;
            setup.helperRequest = [this](const QString &command, const QString &label) {
                helperCalls.append(command + u' ' + label);
                return 0;
            };
            return setup;
        });
    }

    int passwordRequests() const
    {
        QFile file(_folder.path() + QStringLiteral("/starts"));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }

    QStringList toolCalls() const
    {
        QStringList lines;
        for (const QJsonObject &call : helpertool::fakes::recordedCalls(_bin)) {
            QString line = call.value(QStringLiteral("program")).toString().section(u'/', -1);
            for (const QJsonValue &arg : call.value(QStringLiteral("args")).toArray())
                line += u' ' + arg.toString();
            lines.append(line);
        }
        return lines;
    }

    void makeHome()
    {
        const QStringList errors = testsupport::TreeGenerator(80).fillHome(home, kFilledFolders);
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }

    void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        QTest::mouseMove(widget, widget->rect().center());
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        QCoreApplication::processEvents();
    }
    void click(const char *name) { click(controller->outlet(QString::fromLatin1(name))); }

    void shoot(QWidget *window, const QString &name)
    {
        QTest::qWait(200);
        window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height()).toImage()
            .save(testsupport::imageOutputFolder() + QStringLiteral("/first-run-e2e-") + name + QStringLiteral(".png"));
    }

    TLDaemonConnection &daemonConnection() { return *services.proxy->daemonProxy(); }
    // The user's category plans on the drive's volume, as the daemon lists them on the bus.
    QList<TLBackupPlanInfo> targetPlans()
    {
        QList<TLBackupPlanInfo> plans;
        for (const TLBackupPlanInfo &plan : daemonConnection().registeredBackupPlans())
            if (BWCCat_Tolvane::isProductPlanId(plan.id()) && plan.deviceInfo().value(QString(TLDeviceMountPath)).toString() == volume)
                plans << plan;
        return plans;
    }
    bool everyPlanDone()
    {
        const QList<TLBackupPlanInfo> plans = targetPlans();
        if (plans.isEmpty())
            return false;
        for (const TLBackupPlanInfo &plan : plans) {
            const auto properties = daemonConnection().backupPlanPropertiesForId(plan.id());
            if (!properties || properties->backupState() != 2)
                return false;
        }
        return true;
    }

    QString planStates()
    {
        QString states;
        for (const TLBackupPlanInfo &plan : targetPlans()) {
            const auto p = daemonConnection().backupPlanPropertiesForId(plan.id());
            states += QStringLiteral("%1: connected %2 backup %3 pause %4 errors %5\n")
                          .arg(plan.id())
                          .arg(p ? p->connected() : -1)
                          .arg(p ? int(p->backupState()) : -1)
                          .arg(p ? int(p->pauseState()) : -1)
                          .arg(p ? p->backupPlanErrors() : 0);
        }
        return states;
    }

    QString root;
    QString home;
    QString volume;
    std::optional<testsupport::DriveServiceProcess> service;
    std::optional<testsupport::SimulatedDriveSystem> machine;
    std::optional<LoopVolume> volumeFs;
    mainwindowtest::WindowDaemonServices services;
    std::unique_ptr<MeridelController> controller;
    QStringList helperCalls;
    QString _bin;
};

// Welcome, back up, install, accept; the installation completes with every row in place; continue
// to the backup screen, start, continue: the category plans on the daemon, the first backup's files
// on the drive's volume as in the home, the main window in front.
TEST_F(FirstRunEndToEndTest, AFirstRunInstallsBacksUpAndEndsInTheMainWindow)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the privileged file tool and the loop mount need root";
    volumeFs.emplace(_folder.path() + QStringLiteral("/volume.img"), volume, qint64(64) << 20);
    if (!volumeFs->isMounted())
        GTEST_SKIP() << volumeFs->error().toStdString();
    ASSERT_NO_FATAL_FAILURE(makeHome());
    // The start-up's first run makes the categories' missing folders (Movies, Library/Mail), marked.
    MeridelController::makeMissingCategoryPaths();
    useRecordingInstaller();
    ASSERT_NO_FATAL_FAILURE(openFirstRun());
    ASSERT_FALSE(controller->installComplete());
    EXPECT_EQ(controller->state(), 0);

    click(controller->flashView()->backUpButton());
    ASSERT_EQ(controller->state(), 1);
    click("_installBtn");
    ASSERT_EQ(controller->state(), 4);
    click("_eulaViewAcceptBtn");
    ASSERT_EQ(controller->state(), 5);
    ASSERT_TRUE(testsupport::spinUntil([this] { return controller->state() != 5; }, 300000));
    ASSERT_EQ(controller->state(), 7);
    shoot(controller->window(), QStringLiteral("install-complete"));

    // Every row in place, the uninstaller too (the pairs' owners and modes are InstallSequenceTest's), the units
    // enabled, the drive service started, the daemon loaded, udev reloaded; one password.
    EXPECT_TRUE(controller->installer()->missingComponents().isEmpty()) << qPrintable(controller->installer()->missingComponents().join(u'\n'));
    for (const QString &entry : {Paths::at(Paths::Root::Autostart, QStringLiteral("com.hvn.kestrovetraybeacon.desktop")),
                                 Paths::at(Paths::Root::Autostart, QStringLiteral("com.hvn.kestrove.agent.desktop")),
                                 Paths::at(Paths::Root::DesktopEntries, QStringLiteral("com.hvn.kestrove.desktop")),
                                 Paths::at(Paths::Root::DesktopEntries, QStringLiteral("com.hvn.kestrovetraybeacon.desktop")),
                                 Paths::at(Paths::Root::DesktopEntries, QStringLiteral("com.hvn.kestroveuninstaller.desktop")),
                                 Paths::at(Paths::Root::Programs, QStringLiteral("HV Kestrove Uninstaller.app/Contents/MacOS/HVKestroveUninstaller"))}) {
        EXPECT_TRUE(QFileInfo(entry).isFile()) << qPrintable(entry);
        EXPECT_EQ(QFileInfo(entry).ownerId(), 0u) << qPrintable(entry);
    }
    const QStringList calls = toolCalls();
    for (const char *expected : {"systemctl enable -- hvdmservice.service", "systemctl enable -- hvkestroved.service", "udevadm control --reload"})
        EXPECT_TRUE(calls.contains(QString::fromLatin1(expected))) << expected << "\n" << qPrintable(calls.join(u'\n'));
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const QString &c) { return c.startsWith(QStringLiteral("systemctl start")) && c.contains(QStringLiteral("hvdmservice.service")); }))
        << qPrintable(calls.join(u'\n'));
    EXPECT_EQ(helperCalls.value(helperCalls.size() - 1), QStringLiteral("load com.Halvorn.HVKestroveD"));
    EXPECT_LE(passwordRequests(), 2);
    EXPECT_EQ(passwordRequests(), 1);

    // The installation removed the running service's socket folder with the earlier layout and had
    // systemd start the service again (recorded): the test does what systemd would, and the drive
    // is on its bus again.
    EXPECT_EQ(service->stop(20000), 0);
    ASSERT_TRUE(service->start()) << service->outputText().toStdString();
    ASSERT_NO_FATAL_FAILURE(attach());

    click("_btnViewContToBackupBtn");
    auto *screen = dynamic_cast<OB01Controller *>(controller->windowController());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen->window()));
    EXPECT_FALSE(controller->window()->isVisible());
    // The tally finds the home's files: ready.
    ASSERT_TRUE(testsupport::spinUntil([screen] { return screen->fSelectedScreen == OB01Controller::kReadyScreen && BWCCat_Tolvane::tallyIsComplete(); }, 120000))
        << "screen " << screen->fSelectedScreen << ", tally complete " << BWCCat_Tolvane::tallyIsComplete();
    ASSERT_TRUE(testsupport::spinUntil([] { return inventory().fTargetVolumeDict() != nullptr; }, 20000)) << "the inventory chose no target";
    EXPECT_TRUE(targetPlans().isEmpty());
    shoot(screen->window(), QStringLiteral("backup-ready"));

    // Start: the plans of the target drive are made and run to their end.
    SegmentControl *run = screen->fBackupPauseSegmentControl;
    ASSERT_NE(run, nullptr);
    click(run->button(1));
    EXPECT_TRUE(controller->userHasStartedBackup());
    ASSERT_TRUE(testsupport::spinUntil([this] { return targetPlans().size() == 6; }, 60000))
        << targetPlans().size() << "\n" << services.daemon->logText().right(6000).toStdString();
    ASSERT_TRUE(testsupport::spinUntil([this] { return everyPlanDone(); }, 240000)) << planStates().toStdString();
    for (const QString &category : kFilledFolders) {
        SCOPED_TRACE(category.toStdString());
        std::optional<TLBackupPlanInfo> plan;
        for (const TLBackupPlanInfo &candidate : targetPlans())
            if (BWCCat_Tolvane::categoryNameFromBackupPlanID(candidate.id()) == category)
                plan = candidate;
        ASSERT_TRUE(plan);
        const QString folder = plan->deviceInfo().value(QString(TLDeviceDestinationDirectory)).toString() + u'/' + plan->name();
        EXPECT_TRUE(folder.startsWith(volume + u'/')) << qPrintable(folder);
        const testsupport::ComparisonResult result = testsupport::BackupTree(folder).compare(home + u'/' + category, {});
        EXPECT_TRUE(result.matches()) << result.summary().toStdString();
        EXPECT_GT(result.files, 0);
    }

    // Continue: a backup was started, so no dialog 16; the drive settings were not visited, so 14
    // or 15, whose second button goes on; then the main window.
    {
        DialogContinuer continuer;
        click(screen->fStartBackupButton());
        ASSERT_TRUE(testsupport::spinUntil([this, screen] { return controller->windowController() != screen; }, 60000));
        EXPECT_EQ(continuer.clicked(), 1);
    }
    auto *mainWindow = dynamic_cast<FrontParlorController *>(controller->windowController());
    ASSERT_NE(mainWindow, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow->window()));
    EXPECT_TRUE(mainWindow->window()->isVisible());
    EXPECT_FALSE(controller->window()->isVisible());
    shoot(mainWindow->window(), QStringLiteral("main-window"));
}

// The last destination drive taken away on the first-run backup screen, as the hardware goes: the
// drive service's bus loses it (HVDMSimControl detach) and the machine its disk and volumes. The
// drive service's removal notice and the volumes' unmount notices refresh the inventory, which
// finds no drive of the maker: back to the welcome page.
TEST_F(FirstRunEndToEndTest, TheLastDriveDetachedReturnsTheBackupScreenToTheWelcomePage)
{
    ASSERT_NO_FATAL_FAILURE(openFirstRun());
    controller->setEulaAccepted(true);
    controller->setInstallComplete(true);
    controller->doOB01(controller.get());
    auto *screen = dynamic_cast<OB01Controller *>(controller->windowController());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen->window()));
    ASSERT_TRUE(testsupport::spinUntil([] { return inventory().fTargetVolumeDict() != nullptr; }, 20000)) << "the inventory chose no target";

    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
    machine->removeDrive(QStringLiteral("hvsimdisk1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->state() == 0 && !screen->window()->isVisible(); }, 30000))
        << "state " << controller->state();
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->windowController(), screen) << "the screen is kept";
}

} // namespace firstrune2e
