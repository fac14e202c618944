// The drive settings in the main window end to end: the real daemon on the drive service's private
// bus, the real drive service with two simulated drives (one with a label display; one whose
// product and firmware cannot hide the virtual CD), the machine the inventory scans, and the real
// window under Xvfb driven by mouse clicks. Each screen's screenshot is kept in the build folder's
// test-images.

#include "app/drives/flows/tests/xvfb/UnlockFlowScreenTest.h"

#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/settings/DriveSettingsHub.h"
#include "app/settings/RegistrationForm.h"
#include "app/settings/SoftwareUpdateCheck.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/ScreenState.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/DaemonProcess.h"
#include "app/mainwindow/tests/WindowDaemonServices.h"
#include "app/mainwindow/tests/WindowShots.h"
#include "testsupport/HttpsTestServer.h"
#include "testsupport/StandInPolkit.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QFileInfo>
#include <QLineEdit>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>

using namespace flowtest;
using namespace hvapp;

namespace {

class DriveSettingsScreenTest : public FlowScreenTest {
protected:
    void SetUp() override
    {
        FlowScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        auto &defaults = platform::ui::UserDefaults::standard();
        defaults.setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        defaults.registerDefaults(BaseWindowController::registeredDefaults());
        services.start(service->bus(), tempPath(QStringLiteral("daemon-root")));
        if (HasFatalFailure())
            return;

        // HVSIM1: a model with a label display whose firmware can hide the virtual CD; its quick
        // test lasts 12 s. HVSIM2: a model without one, its firmware too old to hide it.
        ASSERT_TRUE(attachDrive(1, QStringLiteral("A2"), QStringLiteral("0x1040")));
        ASSERT_TRUE(attachDrive(2, QStringLiteral("A1"), QStringLiteral("0x1000")));

        mainWindow = FrontParlorController::make();
        ASSERT_NE(mainWindow, nullptr);
        QWidget *top = mainWindow->window();
        top->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        QApplication::setActiveWindow(top);
        ASSERT_TRUE(testsupport::spinUntil([] { return inventory().fSavedItem() && inventory().savedButtonVolumeStillMounted(); }, 20000))
            << "the strip chose no drive: " << volumes().join(u' ').toStdString();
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
        services.stop();
        FlowScreenTest::TearDown();
    }

    bool attachDrive(int n, const QString &row, const QString &firmware)
    {
        const QString disk = QStringLiteral("hvsimdisk%1").arg(n);
        udisks->addBlock({disk, {}, QStringLiteral("gpt"), {}, {}});
        if (!service->attach({QStringLiteral("disk=") + disk, QStringLiteral("serial=HVSIM%1").arg(n), QStringLiteral("product=") + row,
                              QStringLiteral("firmware=") + firmware, QStringLiteral("selftest=12,600")}))
            return false;
        machine->addDrive({disk, {}, QStringLiteral("0A0%1").arg(row.right(1)), QStringLiteral("Roamcase Zenthe"),
                           {{QStringLiteral("Backup%1").arg(n), {}}}});
        plugged.insert(disk);
        udisks->addBlock({disk + QStringLiteral("s1"), disk, QStringLiteral("ext4"), QStringLiteral("Backup%1").arg(n),
                          {machine->mountPointOf(disk + QStringLiteral("s1"))}});
        return true;
    }

    // The Settings tab, then the drive settings of the drive of that serial number.
    void openHubOf(const QString &serial)
    {
        ASSERT_TRUE(testsupport::spinUntil([&] { return inventory().volumeDictWithSerialNumber(serial) != nullptr; }, 20000));
        inventory().setFTargetVolumeDict(inventory().volumeDictWithSerialNumber(serial));
        click(mainWindow->fSettingsTabButton());
        ASSERT_EQ(mainWindow->fSelectedScreen, kFPARLOR_SETTINGS_SCREEN_MAIN);
        inventory().setFTargetVolumeDict(inventory().volumeDictWithSerialNumber(serial));
        mainWindow->pickDiskImage();
        auto *advanced = mainWindow->outlet<hvui::GradButton>(QStringLiteral("fAdvancedDeviceSettingsButton"));
        ASSERT_NE(advanced, nullptr);
        advanced->setFDisabledFlag(false);
        click(advanced);
        waitForFade();
        ASSERT_EQ(mainWindow->fSelectedScreen, kFPARLOR_SETTINGS_SCREEN_ADVANCED_DEVICE);
    }
    void waitForFade()
    {
        ASSERT_TRUE(testsupport::spinUntil([this] { return !mainWindow->fDoAnimDraw(); }, 5000));
        QTest::qWait(50);
    }
    hvui::GradButton *grad(const char *name) const { return mainWindow->outlet<hvui::GradButton>(QString::fromLatin1(name)); }
    template <class T>
    T *element(const char *name) const
    {
        return mainWindow->outlet<T>(QString::fromLatin1(name));
    }
    void clickPage(const char *button)
    {
        click(grad(button));
        waitForFade();
    }
    void click(QAbstractButton *button)
    {
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTest::qWait(100);
    }
    void click(hvui::GradButton *button) { click(static_cast<QAbstractButton *>(button)); }
    // A box or a radio cell: on its indicator, at its left.
    void clickIndicator(QAbstractButton *button)
    {
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        QTest::qWait(100);
    }
    QString guidance() const { return mainWindow->guidanceText()->text(); }

    // The screen as the person sees it, kept under its name, compared with the window's rendering.
    void shootScreen(const char *name) { mainwindowtest::shootAndMatchWindow(mainWindow->window(), QString::fromLatin1(name)); }
    static double yOf(const QWidget *widget) { return platform::ui::YUpGeometry::frameOf(widget).origin.y; }

    mainwindowtest::WindowDaemonServices services;
    std::unique_ptr<FrontParlorController> mainWindow;
};

TEST_F(DriveSettingsScreenTest, TheLabelModelsHubAndItsPages)
{
    openHubOf(QStringLiteral("HVSIM1"));
    ASSERT_EQ(mainWindow->fProductIndex(), 2u) << mainWindow->fPid().toStdString();
    // The label page first, the label button above six others.
    EXPECT_FALSE(mainWindow->outlet(QStringLiteral("fLabelSettingsView"))->isHidden());
    EXPECT_FALSE(grad("_deviceSettingsBtnLabel")->isHidden());
    const char *column[] = {"_deviceSettingsBtnSecurity", "_deviceSettingsBtnRegister", "_deviceSettingsBtnDiagnostics",
                            "_deviceSettingsBtnSleepTime", "_deviceSettingsBtnDriveErase", "_deviceSettingsBtnHideVCD"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(yOf(grad(column[i])), 403 - 33 * i) << column[i];
    shootScreen("settings-hub-label-model");

    // Diagnostics: SMART passes; the quick test shows its bar and text, pressing again cancels it.
    clickPage("_deviceSettingsBtnDiagnostics");
    EXPECT_FALSE(mainWindow->outlet(QStringLiteral("fDiagnosticsSettingsView"))->isHidden());
    shootScreen("settings-diagnostics");
    click(grad("fDiagnosticsSmartStatusButton"));
    EXPECT_TRUE(testsupport::spinUntil([this] { return guidance() == text("SETTINGS_NOTIFICATION_QUICKSMARTSTATUSPASSED"); }, 10000))
        << guidance().toStdString();
    click(grad("fDiagnosticsTestDriveQuickButton"));
    auto *bar = element<QProgressBar>("_progBarDiag");
    auto *line = element<QLabel>("fDiagnosticsProgressLabelTF");
    EXPECT_TRUE(testsupport::spinUntil([&] { return bar->isVisible() && line->isVisible() && !line->text().isEmpty(); }, 8000));
    EXPECT_EQ(line->text().section(u' ', 0, 2), text("SETTINGS_NOTIFICATION_RUNNINGQUICKDRIVETEST_MAC").section(u' ', 0, 2));
    EXPECT_EQ(grad("fDiagnosticsTestDriveQuickButton")->text(), text("GENERIC_BUTTON_CANCEL"));
    shootScreen("settings-diagnostics-running");
    click(grad("fDiagnosticsTestDriveQuickButton"));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !bar->isVisible(); }, 8000));
    EXPECT_EQ(guidance(), text("SETTINGS_NOTIFICATION_QUICKDRIVETESTCANCELED"));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return grad("fDiagnosticsTestDriveQuickButton")->text() == text("SETTINGS_BUTTON_QUICKDRIVETEST"); }, 8000));
    EXPECT_EQ(mainWindow->driveSettingsHub()->diagnostics().runnerCount(), 1);

    // Erase: the box gates the button (nothing is erased here).
    clickPage("_deviceSettingsBtnDriveErase");
    auto *box = element<QAbstractButton>("fEraseDriveIUnderstandCB");
    EXPECT_TRUE(grad("fEraseDriveButton")->fDisabledFlag());
    clickIndicator(box);
    EXPECT_FALSE(grad("fEraseDriveButton")->fDisabledFlag());
    shootScreen("settings-erase");

    // Sleep timer: 45 minutes, then never, each read back from the drive when the page reopens.
    for (int index : {3, 5}) {
        clickPage("_deviceSettingsBtnSleepTime");
        auto *menu = element<QComboBox>("fSleepTimerSetTimePU");
        menu->setCurrentIndex(index);
        click(grad("fSleepTimerSetTimeButton"));
        EXPECT_EQ(guidance(), text("SETTINGS_NOTIFICATION_TIMERHASBEENSET"));
        menu->setCurrentIndex(0);
        clickPage("_deviceSettingsBtnDiagnostics");
        clickPage("_deviceSettingsBtnSleepTime");
        EXPECT_EQ(menu->currentIndex(), index);
    }
    shootScreen("settings-sleep");

    // The virtual CD: hidden and shown again; each reopening shows the drive's state, Apply disabled.
    clickPage("_deviceSettingsBtnHideVCD");
    auto *matrix = element<QWidget>("fHideVCDMatrix");
    auto *apply = grad("fHideVCDApplyButton");
    auto cell = [&](int row) { return matrix->findChild<QRadioButton *>(QStringLiteral("cell%1").arg(row)); };
    EXPECT_EQ(yOf(matrix), 382);
    EXPECT_TRUE(mainWindow->outlet(QStringLiteral("_hideVCDInfo2TF"))->isHidden());
    EXPECT_TRUE(cell(0)->isChecked());
    EXPECT_TRUE(apply->fDisabledFlag());
    shootScreen("settings-vcd-upper");
    for (int row : {1, 0}) {
        clickIndicator(cell(row));
        EXPECT_FALSE(apply->fDisabledFlag()) << row;
        click(apply);
        waitForFade();
        EXPECT_TRUE(cell(row)->isChecked()) << row;
        EXPECT_TRUE(apply->fDisabledFlag()) << row;
        int state = -1;
        QVariantMap error;
        EXPECT_EQ(KVInfoController::shared()->ConfigGetCDDeviceStateforBSDName(QStringLiteral("HVSIM1"), state, error), 0);
        EXPECT_EQ(state, row == 1 ? 1 : 0);
    }
    // A page asked for while the page fades in (the Apply of a quick hand) is ignored: the page
    // being brought in stays on the screen.
    clickPage("_deviceSettingsBtnSleepTime");
    click(grad("_deviceSettingsBtnHideVCD"));
    ASSERT_TRUE(mainWindow->fDoAnimDraw());
    mainWindow->doStateChange(kFPARLOR_SETTINGS_SCREEN_HIDE_VCD);
    waitForFade();
    EXPECT_TRUE(mainWindow->outlet(QStringLiteral("fHideVCDView"))->isVisible());
    EXPECT_TRUE(matrix->isVisible());
    // With a password the choice is disabled.
    QVariantMap error;
    ASSERT_EQ(KVInfoController::shared()->SetPasswordforBSDName(QStringLiteral("HVSIM1"), QString::fromLatin1(kPassword), error), 0);
    clickPage("_deviceSettingsBtnSleepTime");
    clickPage("_deviceSettingsBtnHideVCD");
    EXPECT_FALSE(matrix->isEnabled());
    EXPECT_TRUE(apply->fDisabledFlag());
    EXPECT_TRUE(sounds.isEmpty()) << sounds.join(u' ').toStdString();
}

TEST_F(DriveSettingsScreenTest, TheModelWithoutALabelAndWithoutVirtualCDHiding)
{
    openHubOf(QStringLiteral("HVSIM2"));
    ASSERT_EQ(mainWindow->fProductIndex(), 1u) << mainWindow->fPid().toStdString();
    EXPECT_TRUE(grad("_deviceSettingsBtnLabel")->isHidden());
    EXPECT_EQ(yOf(grad("_deviceSettingsBtnSecurity")), 436);
    EXPECT_EQ(yOf(grad("_deviceSettingsBtnHideVCD")), 271);
    shootScreen("settings-hub-no-label-model");

    clickPage("_deviceSettingsBtnHideVCD");
    auto *matrix = element<QWidget>("fHideVCDMatrix");
    EXPECT_EQ(yOf(matrix), 156);
    EXPECT_EQ(yOf(element<QWidget>("_hideVCDHorizontalRule")), 208);
    EXPECT_FALSE(mainWindow->outlet(QStringLiteral("_hideVCDInfo2TF"))->isHidden());
    EXPECT_FALSE(mainWindow->outlet(QStringLiteral("_hideVCDDownloadFirmwareButton"))->isHidden());
    EXPECT_FALSE(matrix->isEnabled());
    EXPECT_TRUE(grad("fHideVCDApplyButton")->fDisabledFlag());
    shootScreen("settings-vcd-lower");

    // The drive taken away before Set: no success text, "Basso".
    clickPage("_deviceSettingsBtnSleepTime");
    machine->removeDrive(QStringLiteral("hvsimdisk2"));
    plugged.remove(QStringLiteral("hvsimdisk2"));
    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk2")));
    sounds.clear();
    element<QComboBox>("fSleepTimerSetTimePU")->setCurrentIndex(3);
    mainWindow->driveSettingsHub()->sleepTimer().doSleepTimeApply();
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
    EXPECT_EQ(guidance(), text("SETTINGS_ERROR_TIMERNOTSET"));
}

// The erase through the page: the box gates the button; the drive's key is reset (its password
// gone, a new key-reset enabler), the disk unmounted, given one ext4 partition and mounted; the
// tabs come back enabled.
TEST_F(DriveSettingsScreenTest, TheErasePageErasesTheDriveAndGivesTheWindowBack)
{
    const auto status = [] {
        QVariantMap info, error;
        KVInfoController::shared()->GetEncryptionStatusforBSDName(QStringLiteral("HVSIM1"), info, error);
        return info;
    };
    QVariantMap error;
    ASSERT_EQ(KVInfoController::shared()->SetPasswordforBSDName(QStringLiteral("HVSIM1"), QString::fromLatin1(kPassword), error), 0);
    const QString enablerBefore = status().value(QStringLiteral("KeyResetEnabler")).toString();
    service->polkit()->authority().setAnswer(
        [](const QDBusMessage &call, const testsupport::AuthorityRequest &) { return testsupport::grantOrDeny(call, true); });
    openHubOf(QStringLiteral("HVSIM1"));
    clickPage("_deviceSettingsBtnDriveErase");
    hvui::GradButton *erase = grad("fEraseDriveButton");
    EXPECT_TRUE(erase->fDisabledFlag());
    click(erase);
    EXPECT_TRUE(udisks->calls().filter(QStringLiteral("Unmount")).isEmpty()) << "a disabled button erases nothing";
    clickIndicator(element<QAbstractButton>("fEraseDriveIUnderstandCB"));
    ASSERT_FALSE(erase->fDisabledFlag());
    udisks->clearCalls();
    // While the erase runs, the tabs, the erase and the back buttons are disabled.
    QStringList enabledDuring;
    int samples = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!mainWindow->eraseDriveIsUnderway())
            return;
        ++samples;
        QList<hvui::GradButton *> buttons = mainWindow->fTabButtonArray();
        buttons << erase << grad("fBackToMainSettingsButton");
        for (hvui::GradButton *button : buttons)
            if (!button->fDisabledFlag())
                enabledDuring << button->objectName();
    });
    watch.start(20);
    slowFormatMs = 600;
    click(erase);
    watch.stop();
    EXPECT_GT(samples, 0);
    EXPECT_TRUE(enabledDuring.isEmpty()) << enabledDuring.join(u' ').toStdString();
    EXPECT_EQ(udisks->calls(), (QStringList{QStringLiteral("Unmount hvsimdisk1s1"), QStringLiteral("Format hvsimdisk1 gpt"),
                                            QStringLiteral("CreatePartitionAndFormat hvsimdisk1 ext4 Deskvault"),
                                            QStringLiteral("Mount hvsimdisk1s1")}))
        << guidance().toStdString() << " / " << element<QLabel>("fDiagnosticsProgressLabelTF")->text().toStdString();
    EXPECT_EQ(status().value(QStringLiteral("SecurityState")).toInt(), 0) << "no password after the key reset";
    EXPECT_NE(status().value(QStringLiteral("KeyResetEnabler")).toString(), enablerBefore);
    for (hvui::GradButton *button : mainWindow->fTabButtonArray())
        EXPECT_FALSE(button->fDisabledFlag()) << button->objectName().toStdString();
    EXPECT_FALSE(erase->fDisabledFlag());
    EXPECT_FALSE(grad("fBackToMainSettingsButton")->fDisabledFlag());
    shootScreen("settings-erase-done");
}

} // namespace

namespace {

// The software pages in the real window: each page by its button, the number of versions applied
// through the engine client to the real daemon (which has no plan here: the setting is still
// stored), the throttling box and the current-folder label.
TEST_F(DriveSettingsScreenTest, TheSoftwarePagesByTheirButtons)
{
    click(mainWindow->fSettingsTabButton());
    ASSERT_EQ(mainWindow->fSelectedScreen, kFPARLOR_SETTINGS_SCREEN_MAIN);
    mainWindow->doStateChange(kFPARLOR_SETTINGS_SCREEN_ADVANCED);
    waitForFade();
    EXPECT_FALSE(mainWindow->outlet(QStringLiteral("fSpecDepthView"))->isHidden());
    auto *depth = element<QLineEdit>("fDepthTF");
    EXPECT_EQ(depth->text(), QStringLiteral("5"));
    depth->selectAll();
    QTest::keyClicks(depth, QStringLiteral("7"));
    click(grad("fApplyDepthButton"));
    EXPECT_EQ(platform::ui::UserDefaults::standard().valueForKeyPath(QStringLiteral("values.KestroveDepthSettingKey")).toInt(), 7);
    shootScreen("settings-software-depth");

    clickPage("fSysSettingsThrottlingButton");
    EXPECT_EQ(BaseWindowController::sharedSelectedSoftwareSetting(), 10);
    EXPECT_FALSE(mainWindow->outlet(QStringLiteral("fSpecThrottlingView"))->isHidden());
    shootScreen("settings-software-throttling");

    // The setting's folder is made when the page opens.
    const QString folder = tempPath(QStringLiteral("Retrieved Contents"));
    ASSERT_TRUE(platform::ui::UserDefaults::standard().setValue(QStringLiteral("KestroveRestoreFolderSettingKey"), folder));
    clickPage("fSysSettingsFolderButton");
    EXPECT_EQ(BaseWindowController::sharedSelectedSoftwareSetting(), 2);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    auto *label = element<QLabel>("fRecoverFolderLabelTF");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains(SoftwareSettingsPages::expandedRestoreFolder())) << label->text().toStdString();
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    EXPECT_EQ(element<QLineEdit>("fRestorePathTF")->text(), SoftwareSettingsPages::expandedRestoreFolder());
    EXPECT_FALSE(grad("fApplyFolderButton")->fDisabledFlag());
    shootScreen("settings-software-folder");

    clickPage("fSysSettingsPrefsButton");
    EXPECT_EQ(BaseWindowController::sharedSelectedSoftwareSetting(), 3);
    shootScreen("settings-software-preferences");
}


// ---- the update check and the registration page ----

// A bundle of the test's own whose sites are the local HTTPS server, reachable as "localhost".
void useWebBundle(const testsupport::HttpsTestServer &server, const QString &bundle)
{
    QDir().mkpath(bundle);
    QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleShortVersionString</key><string>3.1.4</string>";
    for (const char *key : {"HVProductSiteHost", "HVSupportSiteHost", "HVRegistrationSiteHost"})
        plist += QByteArray("<key>") + key + "</key><string>" + server.host().toUtf8() + "</string>";
    for (const char *key : {"HVUpdateReachabilityHost", "HVRegistrationReachabilityHost"})
        plist += QByteArray("<key>") + key + "</key><string>localhost</string>";
    plist += "<key>HVCertificateAuthorityFile</key><string>" + testsupport::HttpsTestServer::certificateAuthorityFile().toUtf8()
             + "</string></dict></plist>\n";
    QFile info(bundle + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(plist);
    info.close();
    QFile::link(platform::ui::MainBundle::folder() + QStringLiteral("/Resources"), bundle + QStringLiteral("/Resources"));
    platform::ui::MainBundle::setFolder(bundle);
}

// The update button by the mouse: the server names a newer version, the new-software dialog comes
// over the main window; "do not update" opens nothing and gives the button back.
TEST_F(DriveSettingsScreenTest, TheUpdateButtonShowsTheNewSoftwareDialogOverTheWindow)
{
    testsupport::HttpsTestServer server;
    ASSERT_TRUE(server.start());
    server.answer(QStringLiteral("default"), {.body = QStringLiteral("https://") + server.host() + QStringLiteral("/download/kestrove")});
    useWebBundle(server, tempPath(QStringLiteral("web-bundle")));
    click(mainWindow->fSettingsTabButton());
    ASSERT_EQ(mainWindow->fSelectedScreen, kFPARLOR_SETTINGS_SCREEN_MAIN);
    // The window's silent check is pending until the button cancels it.
    EXPECT_NE(mainWindow->updateCheck()->autoUpdateTimer(), nullptr);

    DialogRobot robot;
    int state = -1;
    robot.then([&](hvui::HVFramelessDialogController &dialog) {
        state = dialog.state();
        QTest::qWait(400);
        QScreen *screen = dialog.window()->screen();
        const QImage shot = screen->grabWindow(0, 0, 0, 1024, 768).toImage();
        shot.save(testsupport::imageOutputFolder() + QStringLiteral("/settings-update-new-software.png"));
        click(dialog.fButton1()); // do not update
    });
    QSignalSpy finished(mainWindow->updateCheck(), &SoftwareUpdateCheck::checkFinished);
    click(grad("fUpdateSoftwareButton"));
    EXPECT_EQ(mainWindow->updateCheck()->autoUpdateTimer(), nullptr);
    ASSERT_TRUE(finished.size() == 1 || finished.wait(30000));
    EXPECT_EQ(state, 11);
    EXPECT_EQ(robot.sessionsSeen(), 1);
    EXPECT_EQ(robot.unexpected(), 0);
    EXPECT_EQ(guidance(), platform::ui::MainBundle::localizedString(QStringLiteral("SETTINGS_NOTIFICATION_NEWSOFTWAREAVAILABLE")));
    EXPECT_FALSE(grad("fUpdateSoftwareButton")->fDisabledFlag());
    EXPECT_EQ(server.requests().size(), 1);
}

// The registration page by the mouse and the keyboard: with the e-mail address left empty, only its
// label shows the required-field message, the line reads the failure, and nothing is sent.
TEST_F(DriveSettingsScreenTest, TheRegistrationPageMarksTheEmptyEmailAddress)
{
    testsupport::HttpsTestServer server;
    ASSERT_TRUE(server.start());
    useWebBundle(server, tempPath(QStringLiteral("web-bundle")));
    openHubOf(QStringLiteral("HVSIM1"));
    clickPage("_deviceSettingsBtnRegister");
    ASSERT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 6);
    auto *first = element<QLineEdit>("fRegisterFirstNameTextField");
    ASSERT_TRUE(first->hasFocus());
    QTest::keyClicks(first, QStringLiteral("Ada"));
    QTest::mouseClick(element<QLineEdit>("fRegisterLastNameTextField"), Qt::LeftButton);
    QTest::keyClicks(element<QLineEdit>("fRegisterLastNameTextField"), QStringLiteral("Byron"));
    QSignalSpy finished(mainWindow->registrationForm(), &RegistrationForm::registrationFinished);
    click(grad("fSaveRegistrationButton"));
    ASSERT_TRUE(finished.size() == 1 || finished.wait(30000));
    EXPECT_EQ(finished.first().first().value<RegistrationForm::Outcome>(), RegistrationForm::Outcome::FieldsMissing);
    EXPECT_EQ(guidance(), platform::ui::MainBundle::localizedString(QStringLiteral("SETTINGS_ERROR_REGISTRATIONFAILED")));
    EXPECT_EQ(element<QLabel>("_regDriveEMailLabel")->textFormat(), Qt::RichText);
    EXPECT_EQ(element<QLabel>("_regDriveFirstNameLabel")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(server.requests().isEmpty());
    shootScreen("settings-registration-email-required");
}


// No connection to the registration host: the not-connected dialog over the registration page,
// dismissed by its button; nothing is sent.
TEST_F(DriveSettingsScreenTest, TheRegistrationWithoutAConnectionShowsTheNotConnectedDialog)
{
    testsupport::HttpsTestServer server;
    ASSERT_TRUE(server.start());
    useWebBundle(server, tempPath(QStringLiteral("web-bundle")));
    QFile info(tempPath(QStringLiteral("web-bundle/Info.plist")));
    ASSERT_TRUE(info.open(QIODevice::ReadWrite));
    QByteArray plist = info.readAll();
    plist.replace("<key>HVRegistrationReachabilityHost</key><string>localhost</string>",
                  "<key>HVRegistrationReachabilityHost</key><string>no-such-host.invalid</string>");
    info.resize(0);
    info.write(plist);
    info.close();
    openHubOf(QStringLiteral("HVSIM1"));
    clickPage("_deviceSettingsBtnRegister");
    QTest::keyClicks(element<QLineEdit>("fRegisterFirstNameTextField"), QStringLiteral("Ada"));

    DialogRobot robot;
    int state = -1;
    QString notice;
    robot.then([&](hvui::HVFramelessDialogController &dialog) {
        state = dialog.state();
        notice = dialog.guidancePlainText();
        QTest::qWait(400);
        const QImage shot = dialog.window()->screen()->grabWindow(0, 0, 0, 1024, 768).toImage();
        shot.save(testsupport::imageOutputFolder() + QStringLiteral("/settings-registration-not-connected.png"));
        click(dialog.fButton2());
    });
    QSignalSpy finished(mainWindow->registrationForm(), &RegistrationForm::registrationFinished);
    click(grad("fSaveRegistrationButton"));
    ASSERT_TRUE(finished.size() == 1 || finished.wait(30000));
    EXPECT_EQ(finished.first().first().value<RegistrationForm::Outcome>(), RegistrationForm::Outcome::NotConnected);
    EXPECT_EQ(state, 18);
    EXPECT_EQ(notice, platform::ui::MainBundle::localizedString(QStringLiteral("SETTINGS_BUTTON_GOTOREGISTERDRIVE")));
    EXPECT_EQ(robot.unexpected(), 0);
    EXPECT_EQ(guidance(), platform::ui::MainBundle::localizedString(QStringLiteral("SETTINGS_ERROR_NOTCONNECTED")));
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
