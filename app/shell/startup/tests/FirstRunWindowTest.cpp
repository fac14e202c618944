// The first-run window in the test process, on the test's Xvfb server: the real form "OnBoard", the
// process's inventory with its scan replaced by the test's drives, the welcome animation. Each page
// is shown as a person sees it (screenshots in test-images, checked for what shows and for clipped
// texts); the mouse walks the transitions; the animation's requests and calls are read back.

#include "app/drives/inventory/DriveInventory.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/strip/DriveRecord.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/shell/startup/MeridelController.h"
#include "app/shell/startup/OB01Controller.h"
#include "app/shell/startup/OB01View.h"
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/HVFramelessDialogController.h"
#include "app/shell/startup/WelcomeAnimationView.h"
#include "app/shell/startup/tests/StartupTestApplication.h"
#include "engine/model/filters/TLFileCategoryFilter.h"
#include "helper-tool/tests/FakePrograms.h"
#include "installer/controller/InstallerController.h"
#include "installer/manifest/InstallManifest.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/fs/SystemRoots.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVHelpViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QJsonArray>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

using namespace hvapp;

// The tests name their expected texts by key and look them up in the same bundle as the window
// does, so a reworded string breaks no test. The lookup needs the folder and language that
// SetUpTestSuite sets.
QString text(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// A whole disk "sdb" with one partition "sdb1", mounted under the volume name. The inventory files
// the record under the disk's name, so the key in setDrives must stay equal to bsdname.
DriveRecordPtr makerVolume()
{
    QVariantMap values;
    values.insert(RecordKey::bsdname(), QStringLiteral("sdb"));
    values.insert(RecordKey::bsdnodename(), QStringLiteral("sdb1"));
    values.insert(RecordKey::volume(), QStringLiteral("HVDrive"));
    values.insert(RecordKey::mountpoint(), QStringLiteral("/media/HVDrive"));
    values.insert(RecordKey::productid(), QStringLiteral("0x1234"));
    values.insert(RecordKey::serial(), QStringLiteral("HVSIM1"));
    values.insert(RecordKey::capacity(), 0);
    return DriveRecord::make(values);
}

// An optical drive has no partitions here, so disk name and node name are both "sr0". The record
// has no mount point, serial or capacity, and its conformsTo value "CD" sets it apart from the
// disk above.
DriveRecordPtr virtualCD()
{
    QVariantMap values;
    values.insert(RecordKey::bsdname(), QStringLiteral("sr0"));
    values.insert(RecordKey::bsdnodename(), QStringLiteral("sr0"));
    values.insert(RecordKey::volume(), QStringLiteral("HV Kestrove"));
    values.insert(RecordKey::conformsTo(), QStringLiteral("CD"));
    return DriveRecord::make(values);
}

// Base of the three fixtures in this file. It makes a fresh controller and a loaded, exposed
// window for each test, while the bundle, defaults, inventory and daemon proxy belong to the whole
// process. What a test changes in those has to be put back, or the next test starts from it.
class FirstRunWindowTest : public ::testing::Test {
protected:
    // GoogleTest calls this once for each suite, and the two derived fixtures inherit it, so the
    // body can run several times in one process. The function-local statics are built on the first
    // call and reused after that, which keeps one prefix and one proxy for all suites.
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(startuptest::display().empty());
        // Static, so the folder lives until the process ends. The process-wide paths and the
        // defaults store set below keep pointing into it between suites.
        static QTemporaryDir prefix;
        // Set before anything asks for a path. InstallWalkTest installs under this prefix and also
        // deletes whole folders such as /opt and /etc below it, so those fixtures rely on the
        // prefix being in place.
        platform::Paths::setRootPrefix(prefix.path());
        QDir().mkpath(prefix.path() + QStringLiteral("/home"));
        ::setenv("HOME", qPrintable(prefix.path() + QStringLiteral("/home")), 1);
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        // A fixed language keeps the text widths checked by expectTidy the same on every machine.
        // The countdown pattern in the installation test is written in English too and would not
        // match another language.
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        // The store goes under the prefix, so a run neither reads nor changes the preferences of
        // the account it runs in.
        platform::ui::UserDefaults::standard().setStorePath(prefix.path() + QStringLiteral("/UserDefaults.plist"));
        platform::ui::UserDefaults::standard().registerDefaults(BaseWindowController::registeredDefaults());
        // The engine client's daemon proxy on a bus no daemon is on, its start-up wait made.
        static auto *center = new platform::NotificationCenter;
        static auto *notices = new TLDaemonNotificationsDispatcher(TLDaemonNotificationsDispatcher::inlineExecutor());
        // The bus address names a socket that does not exist, so the connection fails and the
        // proxy works without a daemon. Proxy, center and dispatcher are heap objects that are not
        // deleted, so they outlive every controller and screen that may still refer to them.
        static auto *proxy = new TLDaemonProxy(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/kestrove-test-bus"), QStringLiteral("no-daemon")),
            *center, *notices);
        // The wait is made here, with one millisecond for both durations, before the proxy is
        // handed on. That way it is not left for the first test that needs the connection.
        proxy->connectionAfterStartupWait(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
        BWCCat_Tolvane::useDaemonProxy(proxy);
    }

    void SetUp() override
    {
        // The hook captures this fixture, so it must not outlive the test. The hook it replaces is
        // kept and TearDown puts it back.
        _previousSound = platform::ui::SystemSound::setHook([this](const QString &name) { sounds << name; });
        // The inventory is filled before the controller exists, so the form is loaded with a drive
        // and its virtual CD already known. Tests that need another state call setDrives again.
        setDrives(true);
        MeridelController::setProductIndexSource([]() -> unsigned { return 1; });
        controller = std::make_unique<MeridelController>();
        // The tests start from a first run. An installation left under the shared prefix by
        // another test would show up here, which is why InstallWalkTest removes its own.
        ASSERT_FALSE(controller->installComplete());
        EcoSystemController::sharedEcoSystemController().setDelegate(controller.get());
        // The form is loaded by its name on the next line, so it has to be registered under that
        // name first. Only after the load does window() have something to return.
        MeridelController::registerOnBoard();
        ASSERT_TRUE(platform::ui::InterfaceRegistry::instance().load(QStringLiteral("OnBoard"), controller.get()));
        ASSERT_NE(controller->window(), nullptr);
        controller->loadLicence();
        // shoot() copies an area of the screen, not the widget, so the window stands at a fixed
        // place where its 720 by 560 pixels can lie wholly on the screen.
        controller->window()->move(20, 20);
        controller->window()->show();
        // Mouse events and screen grabs need a window the X server has really mapped. A failure
        // here is fatal, and GoogleTest then skips the test body but still runs TearDown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    }

    void TearDown() override
    {
        // The controller goes first, because the checks after it are about what its destruction
        // leaves behind: a strip that still exists and an inventory whose delegate is cleared, not
        // left pointing at the dead controller.
        controller.reset();
        // The strip stays the inventory's when the window goes.
        EXPECT_NE(EcoSystemController::ecoSystemView(), nullptr);
        EXPECT_EQ(EcoSystemController::sharedEcoSystemController().delegate(), nullptr);
        MeridelController::setProductIndexSource(nullptr);
        platform::ui::SystemSound::setHook(_previousSound);
    }

    // The inventory as a scan finds a maker drive, with its virtual CD or without; its scans find
    // the same.
    void setDrives(bool withVirtualCD)
    {
        // The flag is captured by value because the inventory keeps this function for later scans,
        // after setDrives has returned. Each call builds new dictionaries and records, so a scan's
        // result shares none with an earlier one.
        const auto passes = [withVirtualCD] {
            DriveInventory inventory;
            inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
            inventory.fNonKvDeviceDict = std::make_shared<DeviceDictionary>();
            inventory.fKvDeviceDict->insert(QStringLiteral("sdb"), {makerVolume()});
            // Without the CD this dictionary stays as DriveInventory's constructor leaves it,
            // while the maker drive itself is still found. That is the state in which the welcome
            // page's choices are refused.
            if (withVirtualCD) {
                inventory.fKvVCDDeviceDict = std::make_shared<DeviceDictionary>();
                inventory.fKvVCDDeviceDict->insert(QStringLiteral("sr0"), {virtualCD()});
            }
            return inventory;
        };
        EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
        // setPasses covers the scans still to come, setInventory the present state. Giving both
        // the same function keeps a scan during a test from changing the drives. The target volume
        // is selected last, since it is picked from the inventory just set.
        inventory.setPasses(passes);
        inventory.setInventory(passes());
        inventory.autoSelectTargetVolume();
    }

    QWidget *outlet(const char *name) const { return controller->outlet(QString::fromLatin1(name)); }
    // isVisibleTo ignores whether the window itself is shown, so the answer is about the page
    // alone. An outlet the form lacks counts as not shown, so names in a hidden list must match
    // the form exactly for their check to say anything.
    bool shown(const char *name) const { return outlet(name) && outlet(name)->isVisibleTo(controller->window()); }
    // The help view controller is shared by the process, and its flow tag holds the localized
    // value of the page's key. Tests therefore compare it with text(key), not with the key.
    QString helpTag() const { return Util::helpViewController()->flowTag(); }
    QString heading() const { return controller->outlet<QLabel>(QStringLiteral("_welcomeText"))->text(); }

    // The ASSERT lines leave only this helper, not the calling test, which goes on with its next
    // check. Events are processed after the click so that posted work is done before the caller
    // reads the state. If the click opens a modal dialog, this call returns only after the dialog
    // has closed.
    void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        QTest::mouseMove(widget, widget->rect().center());
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        QCoreApplication::processEvents();
    }
    // Looks the name up in the first-run window. Parts of the backup screen belong to another
    // controller and go through click(part(name)) instead.
    void click(const char *name) { click(outlet(name)); }

    // The window as the X server shows it, kept in test-images.
    QImage shoot(const QString &name)
    {
        QWidget *window = controller->window();
        // The event loop runs for 200 ms so that pending paints reach the server before the
        // picture is taken.
        QTest::qWait(200);
        // Window 0 is the whole screen, so the picture shows what stands at the window's place,
        // including anything that covers it. Rendering the widget itself would hide such a fault.
        const QImage image = window->screen()
                                 ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        image.save(testsupport::imageOutputFolder() + QStringLiteral("/first-run-") + name + QStringLiteral(".png"));
        return image;
    }

    // Every shown text label of the window holds its text in its width (no clipping), and no two
    // shown buttons overlap.
    void expectTidy()
    {
        QList<QWidget *> buttons;
        for (QWidget *widget : controller->window()->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(controller->window()))
                continue;
            // Labels that wrap are left out, since a text wider than the label is normal for them.
            // For the others the text's advance in the label's own font must fit in its width.
            if (auto *label = qobject_cast<QLabel *>(widget); label && !label->wordWrap() && !label->text().isEmpty())
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->objectName().toStdString();
            // The window's own buttons (the strip's drive buttons are the strip's).
            if (auto *button = qobject_cast<hvui::GradButton *>(widget); button && !button->objectName().isEmpty()) {
                // The font comes from the button's cell, not from the widget, and 8 pixels are
                // kept free beside the text. A button 100 pixels wide may so carry a text of at
                // most 92.
                if (button->cell() && !button->text().isEmpty())
                    EXPECT_LE(QFontMetrics(button->cell()->stringAttributes()).horizontalAdvance(button->text()) + 8, button->width())
                        << button->objectName().toStdString();
                buttons << button;
            }
        }
        // Starting j at i + 1 compares each pair once and no button with itself.
        for (int i = 0; i < buttons.size(); ++i)
            for (int j = i + 1; j < buttons.size(); ++j) {
                // The buttons can have different parents, so their own positions are not
                // comparable. Both rectangles are mapped to the window first. Buttons that only
                // touch pass: one covering columns 0 to 9 does not intersect one that starts at
                // 10.
                const QRect a(buttons[i]->mapTo(controller->window(), QPoint()), buttons[i]->size());
                const QRect b(buttons[j]->mapTo(controller->window(), QPoint()), buttons[j]->size());
                EXPECT_FALSE(a.intersects(b)) << buttons[i]->objectName().toStdString() << " over " << buttons[j]->objectName().toStdString();
            }
    }

    std::unique_ptr<MeridelController> controller;
    // Names of the sounds played during the test, in order. The hook set in SetUp fills it.
    QStringList sounds;

private:
    platform::ui::SystemSound::Hook _previousSound;
};

// The pages as the states' table shows them: what is shown, the texts, the help tag, the strip; each
// page's screenshot kept and checked for clipping and overlaps.
TEST_F(FirstRunWindowTest, EachStateShowsItsPanelsAsThePersonSeesThem)
{
    // One row of the table. The state picks the page and the tag the path that led to it, which
    // shows in the help page: state 5 has the INST3A page with tag 9 here, but INST3C with tag 8
    // on the settings path.
    struct Page {
        int state;
        int tag;
        std::vector<const char *> shownNames;
        std::vector<const char *> hiddenNames;
        const char *help;
        bool strip;
    };
    // State 3 is left to the tests that reach it by mouse. Rows 6 and 7 use the same panel, and
    // their lists differ in the buttons: the cancelled page offers exit and back to start, the
    // completed one only the way on to the backup.
    const std::vector<Page> pages = {
        {0, 0, {"_flashView", "_skipAndInstallBtn", "_infoBtn", "_guidanceText"}, {"_eulaView", "_buttonView", "_installBtn", "_backToWelcomeBtn", "_infoFieldText"}, "WELCOME_INFO_URL_WELC1A", false},
        {1, 0, {"_infoFieldText", "_backToWelcomeBtn", "_installBtn"}, {"_eulaView", "_buttonView", "_skipAndInstallBtn"}, "INSTALL_INFO_URL_INST1A", true},
        {4, 1, {"_eulaView", "_eulaViewAcceptBtn", "_eulaViewBackToStartBtn"}, {"_buttonView", "_installBtn", "_backToWelcomeBtn", "_infoFieldText"}, "INSTALL_INFO_URL_INST1A", true},
        {5, 9, {"_buttonView", "_btnViewProgBar", "_btnViewProgText", "_btnViewCancelInstallBtn"}, {"_eulaView", "_btnViewExitBtn", "_btnViewContToBackupBtn", "_btnViewBackToStartBtn", "_btnViewInstallCompleteText"}, "INSTALL_INFO_URL_INST3A", true},
        {6, 9, {"_buttonView", "_btnViewInstallCompleteText", "_btnViewExitBtn", "_btnViewBackToStartBtn"}, {"_btnViewProgBar", "_btnViewProgText", "_btnViewCancelInstallBtn", "_btnViewContToBackupBtn"}, "INSTALL_INFO_URL_INST3A", true},
        {7, 9, {"_buttonView", "_btnViewInstallCompleteText", "_btnViewContToBackupBtn"}, {"_btnViewProgBar", "_btnViewExitBtn", "_btnViewBackToStartBtn", "_btnViewContToHomeBtn", "_btnViewContSetupBtn", "_btnViewCancelInstallBtn"}, "INSTALL_INFO_URL_INST3A", true},
    };
    controller->configureIBOFlashView();
    for (const Page &page : pages) {
        SCOPED_TRACE(page.state);
        // The tag is set before the state change, because the page's help tag depends on it.
        controller->setStateTag(page.tag);
        // On the mouse's path the welcome animation is gone once a choice is made. Here the states
        // are set directly and no choice is clicked, so the test hides it itself.
        if (page.state != 0)
            controller->flashView()->hide();
        controller->doStateChange(page.state);
        for (const char *name : page.shownNames)
            EXPECT_TRUE(shown(name)) << name;
        for (const char *name : page.hiddenNames)
            EXPECT_FALSE(shown(name)) << name;
        EXPECT_EQ(helpTag(), text(page.help));
        EXPECT_EQ(EcoSystemController::ecoSystemView()->isVisible(), page.strip);
        expectTidy();
        const QImage image = shoot(QStringLiteral("state-%1").arg(page.state));
        // The strip, where shown, spans the window's width 222 below the top (y up), 140 high.
        if (page.strip)
            EXPECT_EQ(EcoSystemController::ecoSystemView()->geometry(), QRect(0, 222 - 140, 720, 140));
        // The form keeps one size on all pages. The strip's rectangle above starts at row 222 -
        // 140 = 82 and ends at row 221 of these 560.
        EXPECT_EQ(image.size(), QSize(720, 560));
    }
    // The loop ends on the completed page, so the cancelled page is entered again to read its text
    // from the label both pages share.
    controller->doStateChange(6);
    EXPECT_EQ(controller->outlet<QLabel>(QStringLiteral("_btnViewInstallCompleteText"))->text(),
              text("INSTALL_LABEL_INSTALLATIONCANCELEDSUCCESSFULLY"));
    // The licence is the bundle's text, plain.
    EXPECT_TRUE(controller->outlet<QTextBrowser>(QStringLiteral("_eulaWebView"))->toPlainText().startsWith(QStringLiteral("HV Kestrove licence agreement")));
}

// The welcome's set-up button leads to the settings information page; install without the licence
// accepted shows the licence (tag 4); back resets the tag to 3, so the same path shows the licence
// with the settings help page again.
TEST_F(FirstRunWindowTest, TheSettingsPathWalksToTheLicenceAndBack)
{
    // No path was chosen before, so the tag is still 0. The choice moves it to 3 together with the
    // state.
    click(controller->flashView()->customizeButton());
    EXPECT_EQ(controller->state(), 3);
    EXPECT_EQ(controller->stateTag(), 3);
    EXPECT_EQ(heading(), text("GENERIC_LABEL_DRIVESETTINGS"));
    EXPECT_EQ(helpTag(), text("INSTALL_INFO_URL_INST1C"));
    EXPECT_FALSE(controller->flashView()->isVisible());

    // The licence is not yet accepted, so the install button leads to the licence and not to the
    // installation. The tag goes from 3 to 4, while the help page stays that of the settings path.
    click("_installBtn");
    EXPECT_EQ(controller->state(), 4);
    EXPECT_EQ(controller->stateTag(), 4);
    EXPECT_EQ(helpTag(), text("INSTALL_INFO_URL_INST1C"));

    // Back goes to state 0 but leaves the tag at 3, not at 0. The second walk below thus starts
    // from another tag than the first and must still end at state 4 with tag 4.
    click("_eulaViewBackToStartBtn");
    EXPECT_EQ(controller->state(), 0);
    EXPECT_EQ(controller->stateTag(), 3);
    EXPECT_TRUE(controller->flashView()->isVisible());
    EXPECT_FALSE(EcoSystemController::ecoSystemView()->isVisible());

    click(controller->flashView()->customizeButton());
    click("_installBtn");
    EXPECT_EQ(controller->state(), 4);
    EXPECT_EQ(controller->stateTag(), 4);

    // Accepted: the installation starts on the settings path (tag 8).
    click("_eulaViewAcceptBtn");
    EXPECT_TRUE(controller->eulaAccepted());
    EXPECT_EQ(controller->stateTag(), 8);
    EXPECT_EQ(controller->state(), 5);
    EXPECT_EQ(helpTag(), text("INSTALL_INFO_URL_INST3C"));
    // "Basso" is the sign of a refused choice. With the virtual CD present neither of the two
    // choices made here was refused.
    EXPECT_TRUE(sounds.isEmpty());
}

// The skip link: the settings path with the install headings and the skip path's help pages.
TEST_F(FirstRunWindowTest, TheSkipLinkTakesTheInstallOnlyPath)
{
    // The skip path shares state 3 with the settings path, so the state alone does not tell them
    // apart. The flag skipToFrontParlor does, and heading and help page follow it.
    click("_skipAndInstallBtn");
    EXPECT_TRUE(controller->skipToFrontParlor());
    EXPECT_EQ(controller->state(), 3);
    EXPECT_EQ(heading(), text("GENERIC_LABEL_INSTALL"));
    EXPECT_EQ(helpTag(), text("INSTALL_INFO_URL_INST1B"));
    click("_installBtn");
    EXPECT_EQ(helpTag(), text("INSTALL_INFO_URL_INST2B"));
    // Jumps to the completed page without an installation, since only the choice of its buttons is
    // tested: on the skip path the way on leads home and not to the set-up.
    controller->doStateChange(7);
    EXPECT_TRUE(shown("_btnViewContToHomeBtn"));
    EXPECT_FALSE(shown("_btnViewContSetupBtn"));
    EXPECT_EQ(helpTag(), text("INSTALL_INFO_URL_INST3B"));
}

// Without a virtual CD of the maker's drives both choices play "Basso" and stay on the welcome.
TEST_F(FirstRunWindowTest, WithoutAVirtualCDAChoicePlaysBassoAndStays)
{
    // Replaces the inventory that SetUp filled, with the window already shown. The choices have to
    // look at the inventory at the time of the click.
    setDrives(false);
    click(controller->flashView()->backUpButton());
    click(controller->flashView()->customizeButton());
    // One sound for each refused choice. The tag is checked as well as the state, because an
    // accepted settings choice would have set it to 3.
    EXPECT_EQ(sounds, QStringList({QStringLiteral("Basso"), QStringLiteral("Basso")}));
    EXPECT_EQ(controller->state(), 0);
    EXPECT_EQ(controller->stateTag(), 0);
    EXPECT_TRUE(controller->flashView()->isVisible());
}

// Installed with the licence accepted, the settings choice opens the first-run drive settings
// screen, which tells the controller that the user has visited the settings.
TEST_F(FirstRunWindowTest, AnInstalledChoiceOpensTheFirstRunDriveSettings)
{
    // The flags are set by hand, so no installer runs. Both are needed: without them the same
    // click leads to the information page, as the settings path test shows.
    controller->setInstallComplete(true);
    controller->setEulaAccepted(true);
    click(controller->flashView()->customizeButton());
    ASSERT_NE(controller->windowController(), nullptr);
    EXPECT_TRUE(controller->windowController()->window()->isVisible());
    EXPECT_TRUE(controller->userHasVisitedSettings());
}

// The ten requests after every inventory update, in order, with the battery flag from the sysfs
// fixture; the calls matched without regard to case, set-up first.
TEST_F(FirstRunWindowTest, TheAnimationGetsItsTenRequestsAfterEveryUpdateAndItsCallsAreMatched)
{
    // A small copy of the sysfs layout with one power supply. Its type file ends in a newline, as
    // the kernel's own files do, so the reader has to cope with that.
    QTemporaryDir sysfs;
    QDir().mkpath(sysfs.path() + QStringLiteral("/class/power_supply/BAT0"));
    QFile type(sysfs.path() + QStringLiteral("/class/power_supply/BAT0/type"));
    ASSERT_TRUE(type.open(QIODevice::WriteOnly));
    type.write("Battery\n");
    type.close();
    // The roots are process-wide. The old value is kept here and put back after the loop, so that
    // later tests do not read the power supplies from a folder that is gone.
    const platform::fs::SystemRoots previous = platform::fs::SystemRoots::current();
    for (const bool battery : {true, false}) {
        SCOPED_TRACE(battery);
        platform::fs::SystemRoots roots = previous;
        // The folder "none" is not created, so the second pass looks for power supplies where
        // there are none and expects the flag "0".
        roots.sysfsRoot = battery ? sysfs.path() : sysfs.path() + QStringLiteral("/none");
        platform::fs::SystemRoots::setCurrent(roots);
        // Two updates in a row show that the whole set is sent again and not just once. The list
        // is cleared before each update; otherwise the second would count 20 requests.
        for (int update = 0; update < 2; ++update) {
            controller->flashView()->clearRequests();
            controller->ecoSystemUpdate(nullptr);
            const auto &requests = controller->flashView()->requests();
            ASSERT_EQ(requests.size(), 10);
            EXPECT_EQ(requests[0].first, QStringLiteral("setHardwareType"));
            EXPECT_EQ(requests[0].second.value(0), battery ? QStringLiteral("1") : QStringLiteral("0"));
            EXPECT_EQ(requests[1], qMakePair(QStringLiteral("setBackUpButton"), QStringList{text("WELCOME_BUTTON_BACKUP")}));
            EXPECT_EQ(requests[2], qMakePair(QStringLiteral("setCustomizeButton"), QStringList{text("WELCOME_BUTTON_SETUPDRIVE")}));
            const char *keys[] = {"WELCOME_ANIMATION_BACKUPSEQUENCE_1", "WELCOME_ANIMATION_BACKUPSEQUENCE_2", "WELCOME_ANIMATION_BACKUPSEQUENCE_3",
                                  "WELCOME_ANIMATION_CUSTOMIZESEQUENCE_1", "WELCOME_ANIMATION_CUSTOMIZESEQUENCE_2",
                                  "WELCOME_ANIMATION_CUSTOMIZESEQUENCE_3", "WELCOME_ANIMATION_WELCOMETOHVKESTROVE"};
            // Requests 0 to 2 are the hardware type and the two button texts, so the seven strings
            // follow at 3 to 9: three for the backup sequence, three for the customize sequence
            // and the welcome text last.
            for (int i = 0; i < 7; ++i)
                EXPECT_EQ(requests[3 + i], qMakePair(QStringLiteral("setTextString"), QStringList{QString::fromLatin1(keys[i]), text(keys[i])}));
        }
    }
    platform::fs::SystemRoots::setCurrent(previous);
    EXPECT_EQ(controller->flashView()->backUpButton()->text(), text("WELCOME_BUTTON_BACKUP"));

    // Calls: neither word does nothing; either in any case; both run set-up, then back-up.
    struct Call {
        // The last row proves the order. Set-up alone ends at state 3 with tag 3, back-up alone at
        // state 1 with tag 0. A text with both words ends at 1 and 0, so back-up ran last; the
        // other order would end at 3 and 3.
        const char *text;
        int state;
        int tag;
    } calls[] = {{"hello", 0, 0}, {"SetUp", 3, 3}, {"BACKUP", 1, 0}, {"doBackUpAndSETUP", 1, 0}};
    for (const Call &call : calls) {
        SCOPED_TRACE(call.text);
        // Returning to the welcome page can leave the tag at 3, as the settings path test shows.
        // The tag is therefore cleared after the return and not before it.
        controller->doBackToWelcomeFromLicense(nullptr);
        controller->setStateTag(0);
        EXPECT_EQ(controller->welcomeAnimationCall(controller->flashView(), QString::fromLatin1(call.text)), QString::fromLatin1(call.text));
        EXPECT_EQ(controller->state(), call.state);
        EXPECT_EQ(controller->stateTag(), call.tag);
    }
}

// Request texts that are no invoke documents change nothing; a text argument with markup in it is
// kept as plain text.
TEST(WelcomeAnimationViewTest, RequestsAreReadAsXmlAndTextsStayPlain)
{
    ASSERT_FALSE(startuptest::display().empty());
    // The view is used alone, without controller, form or fixture, so nothing but the calls below
    // can add requests to its list.
    WelcomeAnimationView view;
    EXPECT_FALSE(view.callFunction(QStringLiteral("not xml")));
    // Well-formed and with a known name, but the argument is an int where this request takes a
    // string.
    EXPECT_FALSE(view.callFunction(QStringLiteral("<invoke name=\"setBackUpButton\"><arguments><int>1</int></arguments></invoke>")));
    EXPECT_FALSE(view.callFunction(QStringLiteral("<invoke name=\"unknown\"><arguments><string>x</string></arguments></invoke>")));
    // The text comes from an entity that the document itself declares. Such a request is refused
    // as a whole, not carried out with the entity replaced or left empty.
    EXPECT_FALSE(view.callFunction(QStringLiteral("<!DOCTYPE x [<!ENTITY e \"boom\">]><invoke name=\"setBackUpButton\"><arguments><string>&e;</string></arguments></invoke>")));
    // A refused request is not recorded either, so the list stays empty after four of them.
    EXPECT_TRUE(view.requests().isEmpty());
    // Reading the XML turns the escaped signs back into real angle brackets. The button must then
    // show the tags as characters, with no bold text.
    EXPECT_TRUE(view.callFunction(QStringLiteral("<invoke name=\"setBackUpButton\"><arguments><string>&lt;b&gt;Back&lt;/b&gt; up</string></arguments></invoke>")));
    EXPECT_EQ(view.backUpButton()->text(), QStringLiteral("<b>Back</b> up"));
    EXPECT_FALSE(view.loadMovie(QStringLiteral("/nonexistent/WelcomeAnimation.png")));
    EXPECT_TRUE(view.loadMovie(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)) + QStringLiteral("/Resources/WelcomeAnimation.png")));
}

// The post-install set-up: the inventory's state by tag each time, the category filters made once
// per run (a second call replaces none); the two exclusions by their stored forms.
TEST_F(FirstRunWindowTest, PostInstallMakesTheCategoryFiltersOnceWithTheTwoExclusions)
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // The tag decides the delegate state that doPostInstall gives the inventory: 9, the backup
    // path, gives 22, and 8, the settings path, gives 24 below.
    controller->setStateTag(9);
    controller->doPostInstall();
    EXPECT_EQ(inventory.fDelegateState(), 22);
    // Copies of the maps, taken before the second call, so that the maps after it can be compared
    // with them.
    const auto inclusions = BWCCat_Tolvane::sharedInclusions();
    const auto exclusions = BWCCat_Tolvane::sharedExclusions();
    ASSERT_EQ(exclusions.size(), BWCCat_Tolvane::defaultCatNameArray().size());
    ASSERT_FALSE(inclusions.isEmpty());
    controller->setStateTag(8);
    controller->doPostInstall();
    EXPECT_EQ(inventory.fDelegateState(), 24);
    for (const QString &category : BWCCat_Tolvane::defaultCatNameArray()) {
        SCOPED_TRACE(category.toStdString());
        EXPECT_EQ(BWCCat_Tolvane::sharedInclusions().value(category), inclusions.value(category));
        const TLBackupFilterList now = BWCCat_Tolvane::sharedExclusions().value(category);
        // Fatal, because the at() calls below need both entries.
        ASSERT_EQ(now.size(), 2);
        // The lists hold pointers, so this compares the objects and not their contents. A second
        // call that built equal but new filters would fail here.
        EXPECT_EQ(now.at(0), exclusions.value(category).at(0));
        EXPECT_EQ(now.at(1), exclusions.value(category).at(1));
        const QVariantMap vm = now.at(0)->toDictionary(false);
        const QVariantMap mail = now.at(1)->toDictionary(false);
        EXPECT_EQ(now.at(0)->filterClassId(), TLFileCategoryFilter::classId());
        EXPECT_EQ(vm.value(TLBackupFilter_Extensions).toStringList(),
                  (QStringList{QStringLiteral("vmwarevm"), QStringLiteral("vmdk"), QStringLiteral("vmem"), QStringLiteral("hdd"),
                               QStringLiteral("mem"), QStringLiteral("vhd")}));
        EXPECT_TRUE(vm.value(TLBackupFilter_IncludeBundles).toBool());
        EXPECT_EQ(now.at(0)->name(), QStringLiteral("virtual machine file extensions"));
        EXPECT_FALSE(now.at(0)->isInclusion());
        EXPECT_EQ(now.at(1)->filterClassId(), TLFileCategoryFilter::classId());
        // A four-letter code is kept as one number with the first letter in the highest byte: 'O'
        // is 0x4F, 'P' 0x50, 'I' 0x49 and 'M' 0x4D.
        EXPECT_EQ(mail.value(TLBackupFilter_CreatorCode).toUInt(), 0x4F50494Du); // 'OPIM'
        EXPECT_EQ(mail.value(TLBackupFilter_FileTypes).toList().value(0).toUInt(), 0x4F454442u); // 'OEDB'
        EXPECT_FALSE(mail.value(TLBackupFilter_IncludeBundles).toBool());
        EXPECT_EQ(now.at(1)->name(), QStringLiteral("Entourage Database file"));
        EXPECT_FALSE(now.at(1)->isInclusion());
    }
}

// ---- the first-run backup screen ----

// Runs the event loop until the condition holds or the bound passes; whether it held.
template <typename F>
bool waitUntil(F &&condition, int milliseconds)
{
    // The condition is asked before the deadline, so one that already holds succeeds even with a
    // bound of 0, and it is asked once more after the last wait. Between two looks the event loop
    // runs for 20 ms, which lets timers and the installer's events go on.
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Clicks, in each modal dialog that shows, the button the next step names (1 or 2), and keeps the
// dialogs' states in the order they showed.
class DialogClicker {
public:
    // Must exist before the click that opens the dialogs, since that click does not return while
    // they are open. The timer keeps firing in the dialog's own event loop and answers from there.
    explicit DialogClicker(std::vector<int> buttons) : _buttons(std::move(buttons))
    {
        _timer.setInterval(50);
        // The connection has no context object and captures this, which works because the timer is
        // a member and ends with the clicker.
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
        _timer.start();
    }
    int clicked() const { return _next; }

private:
    void tick()
    {
        QWidget *window = QApplication::activeModalWidget();
        // A dialog can stay visible for a while after its click, so the one answered last is
        // passed over. When the list of steps is used up, further dialogs are left alone.
        if (!window || !window->isVisible() || window == _last || _next >= int(_buttons.size()))
            return;
        for (hvui::GradButton *button : window->findChildren<hvui::GradButton *>()) {
            // The dialog's controller is found through its buttons: a button whose cell has such a
            // controller as target leads to both choices. Other buttons in the window are skipped.
            auto *dialog = qobject_cast<hvui::HVFramelessDialogController *>(button->cell()->target());
            if (!dialog)
                continue;
            // The window is noted and the step taken before the click. The click can open the next
            // dialog, and this function may then be entered again before mouseClick returns.
            _last = window;
            hvui::GradButton *chosen = _buttons[_next++] == 1 ? dialog->fButton1() : dialog->fButton2();
            QTest::mouseClick(chosen, Qt::LeftButton, {}, chosen->rect().center());
            return;
        }
    }
    std::vector<int> _buttons;
    int _next = 0;
    // A QPointer turns null when the dialog is deleted, so a later dialog that gets the same
    // address is not taken for the one already answered.
    QPointer<QWidget> _last;
    QTimer _timer;
};

// Opens the first-run backup screen on top of the base fixture's window. The tally is held open by
// switches, so the tests decide when it ends.
class OB01ScreenTest : public FirstRunWindowTest {
protected:
    void SetUp() override
    {
        FirstRunWindowTest::SetUp();
        // The flag is static and shared by the process. It must be false before doOB01, so that
        // the screen opens while files are still being found.
        BWCCat_Tolvane::setTallyIsComplete(false);
        // A look every 20 ms keeps the waiting short. TearDown sets 0 again and clears the
        // scanning function, so neither setting reaches another suite.
        OB01Controller::useTallyPollMs(20);
        OB01Controller::useTallyScanning([] { return true; });
        controller->setEulaAccepted(true);
        controller->setInstallComplete(true);
        controller->doOB01(controller.get());
        // The controller keeps the screen under its base type, and this pointer does not own it.
        // The cast gives null if another screen was opened, and the assertion after it then stops
        // the test.
        screen = dynamic_cast<OB01Controller *>(controller->windowController());
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen->window()));
    }
    void TearDown() override
    {
        OB01Controller::useTallyScanning({});
        OB01Controller::useTallyPollMs(0);
        FirstRunWindowTest::TearDown();
        BWCCat_Tolvane::setTallyIsComplete(false);
    }

    // Like outlet(), but for the backup screen; showing() and guidance() likewise read the screen
    // and not the first-run window.
    QWidget *part(const char *name) const { return screen->outlet(QString::fromLatin1(name)); }
    bool showing(const char *name) const { return part(name) && part(name)->isVisibleTo(screen->window()); }
    QString guidance() const { return screen->guidanceText()->text(); }

    QImage shootScreen(const QString &name)
    {
        QWidget *window = screen->window();
        QTest::qWait(200);
        const QImage image = window->screen()
                                 ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        image.save(testsupport::imageOutputFolder() + QStringLiteral("/first-run-backup-") + name + QStringLiteral(".png"));
        return image;
    }

    // The simple view's layout.
    void expectSimpleLayout()
    {
        EXPECT_EQ(screen->window()->width(), OB01Controller::kSimpleWidth);
        EXPECT_FALSE(screen->contentView()->drawGroupingHighlight());
        EXPECT_FALSE(showing("fDirectoryView"));
        EXPECT_FALSE(showing("fApplyBackupButton"));
        EXPECT_FALSE(showing("fRevertBackupButton"));
        // The frame is measured with y upwards, so 476 is the distance of the control's lower edge
        // from the bottom of its parent, not from the top.
        const platform::ui::CGRect disclosure = platform::ui::YUpGeometry::frameOf(part("fAdvancedDisclosure"));
        EXPECT_EQ(disclosure.origin.x, 261);
        EXPECT_EQ(disclosure.origin.y, 476);
    }

    OB01Controller *screen = nullptr;
};

// Finding files while the tally runs, ready at its end; the advanced view opened and closed again
// by the mouse; the three looks as screenshots.
TEST_F(OB01ScreenTest, TheStatesFollowTheTallyAndTheAdvancedViewTogglesBack)
{
    EXPECT_EQ(screen->fSelectedScreen, OB01Controller::kInventoryScreen);
    EXPECT_EQ(screen->fHeadingTextField->text(), text("GENERIC_LABEL_BACKUP"));
    EXPECT_EQ(guidance(), text("HOME_NOTIFICATION_FINDINGFILES"));
    EXPECT_EQ(helpTag(), text("BACKUP_INFO_URL_BCKP1A"));
    EXPECT_TRUE(screen->registeredForNotices());
    expectSimpleLayout();
    const QImage finding = shootScreen(QStringLiteral("26"));
    EXPECT_EQ(finding.width(), OB01Controller::kSimpleWidth);

    // The tally ends: the end call comes after the flag is set.
    BWCCat_Tolvane::setTallyIsComplete(true);
    // Called directly, in place of the daemon's notice, and after the flag because the screen
    // should find the tally complete when it is told of the end.
    screen->finishTally();
    EXPECT_EQ(screen->fSelectedScreen, OB01Controller::kReadyScreen);
    EXPECT_EQ(guidance(), text("BACKUP_NOTIFICATION_READYTOBACKUP"));
    // Either of the two help pages is accepted here; the test does not fix which one the ready
    // screen picks.
    EXPECT_TRUE(helpTag() == text("BACKUP_INFO_URL_FP_BCKP2A") || helpTag() == text("BACKUP_INFO_URL_FP_BCKP3A")) << helpTag().toStdString();
    EXPECT_EQ(screen->fStartBackupButton()->text(), text("BACKUP_BUTTON_CONTINUETOHOME"));
    EXPECT_EQ(EcoSystemController::sharedEcoSystemController().fDelegateState(), 22);
    expectSimpleLayout();
    shootScreen(QStringLiteral("27-simple"));

    click(part("fAdvancedDisclosure"));
    EXPECT_TRUE(screen->fInAdvancedState);
    EXPECT_EQ(screen->window()->width(), OB01Controller::kAdvancedWidth);
    EXPECT_TRUE(screen->contentView()->drawGroupingHighlight());
    EXPECT_TRUE(showing("fDirectoryView"));
    EXPECT_TRUE(showing("fApplyBackupButton"));
    EXPECT_TRUE(showing("fRevertBackupButton"));
    EXPECT_EQ(guidance(), text("BACKUP_NOTIFICATION_SELECTCONTENTTOBACKUP"));
    // The inventory is told of the view as well: 22 in the simple view, 23 in the advanced one.
    EXPECT_EQ(EcoSystemController::sharedEcoSystemController().fDelegateState(), 23);
    const QImage advanced = shootScreen(QStringLiteral("27-advanced"));
    EXPECT_EQ(advanced.width(), OB01Controller::kAdvancedWidth);

    // The same control closes the view again. Width, highlight, hidden parts and the control's own
    // place must all return to the simple layout.
    click(part("fAdvancedDisclosure"));
    EXPECT_FALSE(screen->fInAdvancedState);
    expectSimpleLayout();
    EXPECT_EQ(guidance(), text("BACKUP_NOTIFICATION_READYTOBACKUP"));
}

// Continue with no backup started and no visit to the settings: dialog 16, whose first button
// leaves the screen as it is; then 16 and 15 (a model without a label), on to the main window,
// waiting for the held tally with the strip's spinner from the seventh look.
TEST_F(OB01ScreenTest, ContinueRunsItsDialogsInARowAndWaitsForTheTally)
{
    // The tally is ended once to make the screen ready, then the flag is cleared again. The screen
    // so offers to continue while the tally counts as unfinished, which is what makes it wait
    // later on.
    BWCCat_Tolvane::setTallyIsComplete(true);
    screen->finishTally();
    BWCCat_Tolvane::setTallyIsComplete(false);
    {
        // The braces end this clicker before the next one starts, so two timers do not answer the
        // same dialog.
        DialogClicker clicker({1});
        click(screen->fStartBackupButton());
        EXPECT_EQ(screen->dialogsRun(), QList<int>{16});
        EXPECT_TRUE(screen->window()->isVisible());
        EXPECT_TRUE(screen->registeredForNotices());
        EXPECT_FALSE(screen->waitingForTally());
    }
    {
        DialogClicker clicker({2, 2});
        click(screen->fStartBackupButton());
        // The list is that of the last click only: 16 from the first click is not kept in front,
        // or it would read 16, 16, 15.
        EXPECT_EQ(screen->dialogsRun(), (QList<int>{16, 15}));
    }
    ASSERT_TRUE(screen->waitingForTally());
    EXPECT_FALSE(screen->registeredForNotices());
    EXPECT_FALSE(screen->window()->isEnabled());
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // With a look every 20 ms the seventh comes after roughly 140 ms. The bound of ten seconds is
    // there for slow machines and is not the expected time.
    ASSERT_TRUE(waitUntil([&] { return screen->tallyPolls() >= OB01Controller::kSpinnerPoll; }, 10000));
    EXPECT_TRUE(inventory.fRefreshProgressIndicatorIsActive());
    BWCCat_Tolvane::setTallyIsComplete(true);
    ASSERT_TRUE(waitUntil([&] { return !screen->waitingForTally(); }, 10000));
    EXPECT_FALSE(inventory.fRefreshProgressIndicatorIsActive());
    EXPECT_FALSE(screen->window()->isVisible());
    // The pointer is only compared here and not followed, because the screen need not exist any
    // more once the controller has moved on.
    ASSERT_TRUE(waitUntil([&] { return controller->windowController() != screen; }, 10000));
}

// The last destination drive gone: back to the welcome page, the screen kept; the backup path
// again shows it ready and registered with the daemon's notices once more.
TEST_F(OB01ScreenTest, LosingTheLastDestinationReturnsToTheWelcomeAndTheScreenComesBack)
{
    EXPECT_TRUE(screen->registeredForNotices());
    // Calls the screen's handler directly; the inventory still holds the drive, which is why the
    // backup path can be taken again right after.
    screen->zeroDestinationDrives(nullptr);
    EXPECT_EQ(controller->state(), 0);
    EXPECT_FALSE(screen->window()->isVisible());
    EXPECT_TRUE(controller->window()->isVisible());
    controller->doBackup(nullptr);
    // The same object as before, not a new screen, so the test's pointer stays good for the checks
    // that follow.
    EXPECT_EQ(controller->windowController(), screen);
    EXPECT_TRUE(screen->window()->isVisible());
    EXPECT_EQ(screen->fSelectedScreen, OB01Controller::kReadyScreen);
    EXPECT_TRUE(screen->registeredForNotices());
}

// ---- the installation, walked by the mouse ----

// The first-run window's install path with the real privileged tool behind a fake pkexec (root, as
// CI runs) under the suite's root prefix, a recording systemctl and udevadm and a recording helper
// request; the build's two archives.
class InstallWalkTest : public FirstRunWindowTest {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before the base SetUp has run, so there is no controller then.
        // TearDown is still called and has to allow for that.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the privileged file tool acts only as root";
        ASSERT_TRUE(_folder.isValid());
        ASSERT_TRUE(QDir().mkpath(platform::Paths::root(platform::Paths::Root::Temp)));
        _bin = _folder.path() + QStringLiteral("/bin");
        // Both programs are the same recording script. The calls can be told apart afterwards
        // because each record holds the name of the program that was called.
        helpertool::fakes::writeProgram(_bin, QStringLiteral("systemctl"), helpertool::fakes::kRecordingSystemctl);
        helpertool::fakes::writeProgram(_bin, QStringLiteral("udevadm"), helpertool::fakes::kRecordingSystemctl);
        // Adds one line to "starts" for each run, then replaces itself with the command it was
        // given. It sets PKEXEC_UID as the real program does, passes the root prefix on, and puts
        // the folder with the fakes first in PATH so that they are found before the system's
        // tools.
        const QString body = QStringLiteral("#!/bin/sh\necho start >> '%1/starts'\nPKEXEC_UID=$(id -u) HVKESTROVE_ROOT='%2' PATH='%3':/usr/bin:/bin exec \"$@\"\n")
                                 .arg(_folder.path(), platform::Paths::rootPrefix(), _bin);
        const QString pkexec = helpertool::fakes::writeProgram(_folder.path() + QStringLiteral("/pkexec"), QStringLiteral("pkexec"), body.toUtf8());
        // Set before the base SetUp, which makes the controller. The lambda captures this fixture,
        // so TearDown takes it back.
        MeridelController::useInstallerSetup([this, pkexec] {
            installer::InstallerSetup setup;
            setup.toolSource = testsupport::buildPath(QStringLiteral(KESTROVE_BRANNOCK_PATH));
            setup.resourcesFolder = testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)) + QStringLiteral("/Resources");
            setup.bundleFolder = testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)) + QStringLiteral("/HV Kestrove.app");
            setup.pkexecPath = pkexec;
            // Records "command label" and reports success with 0, so no real helper is loaded or
            // unloaded.
            setup.helperRequest = [this](const QString &command, const QString &label) {
                helperCalls.append(command + u' ' + label);
                return 0;
            };
            return setup;
        });
        FirstRunWindowTest::SetUp();
    }
    void TearDown() override
    {
        MeridelController::useInstallerSetup({});
        if (controller)
            FirstRunWindowTest::TearDown();
        // The suite's prefix loses the installation again, so the other tests find a first run.
        for (const char *folder : {"/opt", "/etc", "/usr", "/var/opt"})
            QDir(platform::Paths::rootPrefix() + QString::fromLatin1(folder)).removeRecursively();
    }
    // How often the fake pkexec was run, which stands for the number of password requests. No file
    // means that it was not run at all, hence 0.
    int starts() const
    {
        QFile file(_folder.path() + QStringLiteral("/starts"));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    QStringList toolCalls() const
    {
        QStringList lines;
        for (const QJsonObject &call : helpertool::fakes::recordedCalls(_bin)) {
            // Keeps the part after the last slash, so a call of /some/folder/bin/systemctl with
            // enable, -- and a unit reads "systemctl enable -- unit", whatever the temporary
            // folder is called.
            QString line = call.value(QStringLiteral("program")).toString().section(u'/', -1);
            for (const QJsonValue &arg : call.value(QStringLiteral("args")).toArray())
                line += u' ' + arg.toString();
            lines.append(line);
        }
        return lines;
    }

    QStringList helperCalls;

private:
    // GoogleTest makes a new fixture object for each test, so starts, recorded calls and programs
    // begin empty every time.
    QTemporaryDir _folder;
    QString _bin;
};

// Back up, install, accept: the installing page with its countdown, then the completed page; the
// components in place and started with one password; on to the first-run backup screen.
TEST_F(InstallWalkTest, BackUpInstallAcceptInstallsEverythingAndGoesOnToTheBackupScreen)
{
    click(controller->flashView()->backUpButton());
    EXPECT_EQ(controller->state(), 1);
    click("_installBtn");
    EXPECT_EQ(controller->state(), 4);
    click("_eulaViewAcceptBtn");
    EXPECT_EQ(controller->state(), 5);
    EXPECT_EQ(controller->stateTag(), 9);
    // The countdown starts after the first pair: ten seconds at its first step.
    auto *progress = controller->outlet<QLabel>(QStringLiteral("_btnViewProgText"));
    const QRegularExpression countdown(QStringLiteral("^Estimated time remaining: (10|[0-9]) seconds$"));
    // The wait also ends when the page changes, because a quick installation may be over before a
    // matching text is seen. The picture is then left out and the test goes on. The bound is
    // 240000 ms, four minutes.
    ASSERT_TRUE(waitUntil([&] { return countdown.match(progress->text()).hasMatch() || controller->state() != 5; }, 240000));
    if (controller->state() == 5)
        shoot(QStringLiteral("installing"));
    ASSERT_TRUE(waitUntil([&] { return controller->state() != 5; }, 240000));
    // Leaving state 5 is not enough, as a cancelled installation leaves it too, for state 6. Only
    // 7 is the completed page.
    ASSERT_EQ(controller->state(), 7);
    EXPECT_TRUE(controller->installComplete());
    EXPECT_TRUE(shown("_btnViewContToBackupBtn"));
    EXPECT_TRUE(controller->installer()->missingComponents().isEmpty()) << qPrintable(controller->installer()->missingComponents().join(u'\n'));
    // One run of pkexec for the whole installation, so the person is asked for the password once.
    EXPECT_EQ(starts(), 1);
    // The whole list is compared, so the order counts: the helper is unloaded before it is loaded
    // again. The tool calls below are only looked for, in any order and among others.
    EXPECT_EQ(helperCalls, (QStringList{QStringLiteral("unload com.Halvorn.HVKestroveD"), QStringLiteral("load com.Halvorn.HVKestroveD")}));
    const QStringList calls = toolCalls();
    for (const char *expected : {"systemctl enable -- hvdmservice.service", "systemctl enable -- hvkestroved.service", "udevadm control --reload"})
        EXPECT_TRUE(calls.contains(QString::fromLatin1(expected))) << expected;
    shoot(QStringLiteral("install-complete"));
    expectTidy();

    click("_btnViewContToBackupBtn");
    auto *screen = dynamic_cast<OB01Controller *>(controller->windowController());
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->window()->isVisible());
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(EcoSystemController::sharedEcoSystemController().fDelegateState(), 22);
}

// A cancel while installing ends on the cancelled page; back to the welcome page, the same path
// installs again, asking for the password again, and completes.
TEST_F(InstallWalkTest, ACancelledInstallationEndsCancelledAndASecondAttemptAsksAgainAndCompletes)
{
    click(controller->flashView()->backUpButton());
    click("_installBtn");
    click("_eulaViewAcceptBtn");
    // The accepting click returns while the installation still runs in the event loop, which
    // leaves room for the cancel click. Fatal, since the rest makes no sense otherwise.
    ASSERT_EQ(controller->state(), 5);
    click("_btnViewCancelInstallBtn");
    ASSERT_TRUE(waitUntil([&] { return controller->state() == 6; }, 240000));
    EXPECT_TRUE(controller->installCancelled());
    EXPECT_FALSE(controller->installComplete());
    EXPECT_TRUE(shown("_btnViewBackToStartBtn"));
    EXPECT_TRUE(shown("_btnViewExitBtn"));
    EXPECT_FALSE(std::any_of(toolCalls().begin(), toolCalls().end(), [](const QString &c) { return c.startsWith(QStringLiteral("systemctl start")); }));
    EXPECT_FALSE(helperCalls.contains(QStringLiteral("load com.Halvorn.HVKestroveD")));
    const int firstStarts = starts();
    // The cancel may come before or after the password request, so 0 and 1 are both right. The
    // second attempt is therefore measured against this count and not against a fixed number.
    EXPECT_LE(firstStarts, 1);
    shoot(QStringLiteral("install-cancelled"));

    click("_btnViewBackToStartBtn");
    EXPECT_EQ(controller->state(), 0);
    // The way back clears the cancelled flag, so the second attempt does not start out as
    // cancelled.
    EXPECT_FALSE(controller->installCancelled());
    click(controller->flashView()->backUpButton());
    EXPECT_EQ(controller->state(), 1);
    click("_installBtn");
    // The licence was accepted in the first attempt and stays so, and the install button now leads
    // straight to state 5 without the licence page.
    EXPECT_EQ(controller->state(), 5);
    ASSERT_TRUE(waitUntil([&] { return controller->state() != 5; }, 240000));
    EXPECT_EQ(controller->state(), 7);
    EXPECT_EQ(starts(), firstStarts + 1);
    EXPECT_TRUE(helperCalls.contains(QStringLiteral("load com.Halvorn.HVKestroveD")));
}

} // namespace
