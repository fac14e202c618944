// The drive label and security pages in the main window end to end: the real daemon on the drive
// service's private bus, the real drive service with a simulated drive with a label display, the
// machine the inventory scans, and the real window under Xvfb driven by mouse and keys. What the
// pages wrote is read back from the drive through a client of the test's own. Each page's
// screenshot is kept in the build folder's test-images.

#include "app/drives/flows/tests/xvfb/UnlockFlowScreenTest.h"

#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/settings/DriveSettingsHub.h"
#include "app/settings/LabelPage.h"
#include "app/settings/SecurityPages.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/ScreenState.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/plist/PropertyList.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/DaemonProcess.h"
#include "app/mainwindow/tests/WindowDaemonServices.h"
#include "app/mainwindow/tests/WindowShots.h"

#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

using namespace flowtest;
using namespace hvapp;

namespace {

// Drives the label and security pages with real input and checks each write through a second
// client, so a page that only claims success still fails. SetUp builds the stack from the bottom
// up: daemon, simulated disk, window, client, and then openHub walks to the device settings page
// where both tests start. press and fadeOver go in pairs wherever a click changes the page. The
// sounds list, the guidance line and the drive's stored values are the evidence, and the tests
// clear the sounds between steps so that each check counts only its own step.
class LabelAndSecurityScreenTest : public FlowScreenTest {
protected:
    void SetUp() override
    {
        // An ASSERT inside a called function leaves only that function, so SetUp has to ask for a
        // fatal failure itself, here and after services.start, before it builds on what those
        // calls made.
        FlowScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        auto &defaults = platform::ui::UserDefaults::standard();
        // The store is moved into the test's temporary folder before the window exists, so nothing
        // the window reads or writes as a preference reaches another test's values.
        defaults.setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        defaults.registerDefaults(BaseWindowController::registeredDefaults());
        services.start(service->bus(), tempPath(QStringLiteral("daemon-root")));
        if (HasFatalFailure())
            return;

        // HVSIM1: a model with a 12-character label display.
        const QString disk = QStringLiteral("hvsimdisk1");
        // The same disk name goes to three places: the block device list, the drive service and
        // the machine. The partition entry comes last because its mount point is asked of the
        // machine, which must have the drive and its volume Backup1 by then.
        udisks->addBlock({disk, {}, QStringLiteral("gpt"), {}, {}});
        ASSERT_TRUE(service->attach({QStringLiteral("disk=") + disk, QStringLiteral("serial=HVSIM1"), QStringLiteral("product=A2"),
                                     QStringLiteral("firmware=0x1040")}));
        machine->addDrive({disk, {}, QStringLiteral("0A02"), QStringLiteral("Roamcase Zenthe"), {{QStringLiteral("Backup1"), {}}}});
        plugged.insert(disk);
        udisks->addBlock({disk + QStringLiteral("s1"), disk, QStringLiteral("ext4"), QStringLiteral("Backup1"),
                          {machine->mountPointOf(disk + QStringLiteral("s1"))}});

        // The window opens with the drive already attached, and SetUp then waits up to 20 seconds
        // for the strip to choose it on its own.
        mainWindow = FrontParlorController::make();
        ASSERT_NE(mainWindow, nullptr);
        QWidget *top = mainWindow->window();
        top->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
        QApplication::setActiveWindow(top);
        ASSERT_TRUE(testsupport::spinUntil([] { return inventory().fSavedItem() && inventory().savedButtonVolumeStillMounted(); }, 20000))
            << "the strip chose no drive: " << volumes().join(u' ').toStdString();
        // The tabs are clicked next, so this waits until not one of them is disabled; a click on a
        // disabled tab would leave the window where it is.
        ASSERT_TRUE(testsupport::spinUntil(
            [this] {
                for (hvui::GradButton *button : mainWindow->fTabButtonArray())
                    if (button->fDisabledFlag())
                        return false;
                return true;
            },
            20000));
        drive = KVInfoController::create();
        ASSERT_NE(drive, nullptr);
        // Stays last in SetUp: a fatal failure in openHub returns here, and the framework then
        // skips the test body but still runs TearDown.
        openHub();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the client and the window go while the daemon
        // still runs, then the services stop, and the base class clears its own part last.
        drive.reset();
        mainWindow.reset();
        services.stop();
        FlowScreenTest::TearDown();
    }

    void openHub()
    {
        const QString serial = QStringLiteral("HVSIM1");
        // The inventory fills in its own time, so the drive's dictionary is awaited before it is
        // used as the target; the lookup gives null until then.
        ASSERT_TRUE(testsupport::spinUntil([&] { return inventory().volumeDictWithSerialNumber(serial) != nullptr; }, 20000));
        inventory().setFTargetVolumeDict(inventory().volumeDictWithSerialNumber(serial));
        press(mainWindow->fSettingsTabButton());
        ASSERT_EQ(mainWindow->fSelectedScreen, kFPARLOR_SETTINGS_SCREEN_MAIN);
        // Set a second time after the tab click, so that the steps below start with HVSIM1 as the
        // target whatever the click did to it.
        inventory().setFTargetVolumeDict(inventory().volumeDictWithSerialNumber(serial));
        mainWindow->pickDiskImage();
        auto *advanced = gradOf("fAdvancedDeviceSettingsButton");
        ASSERT_NE(advanced, nullptr);
        // The flag is cleared by hand, so these tests say nothing about when the window itself
        // enables this button.
        advanced->setFDisabledFlag(false);
        press(advanced);
        fadeOver();
        ASSERT_EQ(mainWindow->fSelectedScreen, kFPARLOR_SETTINGS_SCREEN_ADVANCED_DEVICE);
    }
    // Returns almost at once if no animation is running, so it must follow the click that starts
    // one. The extra 50 ms let events queued at the animation's end be handled before the page is
    // checked.
    void fadeOver()
    {
        ASSERT_TRUE(testsupport::spinUntil([this] { return !mainWindow->fDoAnimDraw(); }, 5000));
        QTest::qWait(50);
    }
    // Outlets are looked up by name at run time. A name changed in the window still compiles here
    // and shows up only when the test runs.
    hvui::GradButton *gradOf(const char *name) const { return mainWindow->outlet<hvui::GradButton>(QString::fromLatin1(name)); }
    template <class T>
    T *part(const char *name) const
    {
        return mainWindow->outlet<T>(QString::fromLatin1(name));
    }
    QWidget *page(const char *name) const { return mainWindow->outlet(QString::fromLatin1(name)); }
    // The visibility check names the button in the failure message. The 100 ms wait runs the event
    // loop, so work the click has queued can be done before the caller looks at the result.
    void press(QAbstractButton *button)
    {
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTest::qWait(100);
    }
    // For check boxes and radio buttons: Qt takes clicks only on the indicator and its text, and
    // the centre of a widget wider than its text can miss both. Eight pixels from the left edge at
    // half height lands on the indicator.
    void pressIndicator(QAbstractButton *button)
    {
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        QTest::qWait(100);
    }
    // A click into the field, its text replaced by what the keys type.
    void typeInto(const char *name, const QString &keys)
    {
        auto *field = part<QLineEdit>(name);
        ASSERT_NE(field, nullptr) << name;
        ASSERT_TRUE(field->isVisible() && field->isEnabled()) << name;
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        // Emptied by a real key press before typing, so the field's own input handling sees each
        // change, and an empty string for the keys leaves an empty field.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, keys);
    }
    // Rows are found by object name: row 1 is "cell1". In the test below, row 1 goes with a new
    // password and row 0 with removing the password.
    QRadioButton *radioRow(int row) const
    {
        return page("fChangeSecurityRadioButtons")->findChild<QRadioButton *>(QStringLiteral("cell%1").arg(row));
    }
    // The label page the simulated drive keeps (its state file; the one drive of the test).
    static QByteArray displayedLabelPage()
    {
        const QDir folder(platform::Paths::at(platform::Paths::Root::State, QStringLiteral("HVKestrove/HVDMService/SimulatedDrives")));
        const QStringList files = folder.entryList({QStringLiteral("*.plist")}, QDir::Files);
        // With no state file, or more than one, the result is empty, as it is when the file has no
        // Label entry. Callers must therefore rule out an empty result before comparing two pages.
        if (files.size() != 1)
            return {};
        QString error;
        return platform::plist::readDictionaryFile(folder.filePath(files.first()), &error).value(QStringLiteral("Label")).toByteArray();
    }
    QString guidanceNow() const { return mainWindow->guidanceText()->text(); }
    // Gives -1 when the answer carries no state, which matches neither value the test expects: 2
    // while a password is set and 0 when there is none.
    int securityState()
    {
        QVariantMap info, error;
        drive->GetEncryptionStatusforBSDName(QStringLiteral("HVSIM1"), info, error);
        return info.value(QStringLiteral("SecurityState"), -1).toInt();
    }
    void shoot(const char *name) { mainwindowtest::shootAndMatchWindow(mainWindow->window(), QString::fromLatin1(name)); }

    mainwindowtest::WindowDaemonServices services;
    std::unique_ptr<FrontParlorController> mainWindow;
    std::unique_ptr<KVInfoController> drive; // the test's own client, for reading back
};

TEST_F(LabelAndSecurityScreenTest, TheLabelIsTypedPreviewedSavedAndReadBack)
{
    ASSERT_FALSE(page("fLabelSettingsView")->isHidden());
    typeInto("fEnterLabelTextField", QStringLiteral("abc"));
    // The field turns letters into capitals as they are typed, while the preview fills up to the
    // display's width: 3 letters and 9 spaces make 12.
    EXPECT_EQ(part<QLineEdit>("fEnterLabelTextField")->text(), QStringLiteral("ABC"));
    LabelPage &label = mainWindow->driveSettingsHub()->label();
    EXPECT_EQ(label.previewText(), QStringLiteral("ABC         "));
    ASSERT_NE(label.previewRow(), nullptr);
    EXPECT_TRUE(label.previewRow()->isVisible());
    // A full stop is refused with the beep.
    QTest::keyClicks(part<QLineEdit>("fEnterLabelTextField"), QStringLiteral("."));
    EXPECT_EQ(part<QLineEdit>("fEnterLabelTextField")->text(), QStringLiteral("ABC"));
    // Exactly one sound for one refused key. The list is then cleared because the check after Save
    // expects it to be empty.
    EXPECT_EQ(sounds, QStringList{QString()});
    sounds.clear();
    // Brought to the off state first, so that the next click switches it on whatever the page
    // started with, and Save has an inversion to write.
    auto *invert = part<QAbstractButton>("_invertLabelCB");
    if (invert->isChecked())
        pressIndicator(invert);
    pressIndicator(invert);
    ASSERT_TRUE(invert->isChecked());
    shoot("settings-label");

    // Read after typing but before Save, so a difference later can come only from the Save click
    // and not from the typing or the preview.
    const QByteArray before = displayedLabelPage();
    press(gradOf("_saveLabelButton"));
    EXPECT_EQ(guidanceNow(), text("SETTINGS_NOTIFICATION_LABELSAVED"));
    EXPECT_TRUE(sounds.isEmpty()) << sounds.join(u' ').toStdString();
    QString stored;
    EXPECT_EQ(drive->getDriveLabelFromHandyStoreForBSDName(QStringLiteral("HVSIM1"), stored), 0);
    // The stored label is the unpadded text; the spaces belong only to what the display receives.
    EXPECT_EQ(stored, QStringLiteral("ABC"));
    // Starts at -1 so that a call which leaves the value alone fails the comparison with 1.
    int inverted = -1;
    QVariantMap error;
    EXPECT_EQ(drive->GetDisplayModeforBSDName(QStringLiteral("HVSIM1"), inverted, error), 0);
    EXPECT_EQ(inverted, 1);
    // The display got the label padded to its twelve places: the same page as a padded label sent
    // by the test's client.
    const QByteArray saved = displayedLabelPage();
    // Without this check, two failed reads would count as equal pages in the comparison below.
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_NE(saved, before);
    // This overwrites the page on the drive, so it has to come after the saved page was read.
    ASSERT_EQ(drive->SetDriveLabelforBSDName(QStringLiteral("HVSIM1"), QStringLiteral("ABC         "), QString(), error), 0);
    EXPECT_EQ(displayedLabelPage(), saved);

    // The drive taken away before Save: the error, "Basso", and the text stays.
    typeInto("fEnterLabelTextField", QStringLiteral("gone"));
    // The drive leaves the machine's scan, the fixture's set and the service together. Save is
    // clicked right afterwards, with no wait for the window to notice, so the failure comes from
    // the write itself.
    machine->removeDrive(QStringLiteral("hvsimdisk1"));
    plugged.remove(QStringLiteral("hvsimdisk1"));
    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
    sounds.clear();
    press(gradOf("_saveLabelButton"));
    EXPECT_EQ(guidanceNow(), text("SETTINGS_ERROR_LABELNOTSAVED"));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
    EXPECT_EQ(part<QLineEdit>("fEnterLabelTextField")->text(), QStringLiteral("GONE"));
}

TEST_F(LabelAndSecurityScreenTest, APasswordIsSetChangedWithAWrongPasswordAndRemoved)
{
    press(gradOf("_deviceSettingsBtnSecurity"));
    fadeOver();
    ASSERT_FALSE(page("fSecuritySetSecurityView")->isHidden());
    EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 12);
    typeInto("fSetSecurityEnterPasswordTF", QString::fromLatin1(kPassword));
    typeInto("fSetSecurityConfirmPasswordTF", QString::fromLatin1(kPassword));
    // The italic tags are deliberate: they must come back from the drive unchanged and appear
    // literally on the change page.
    typeInto("fSetSecurityHintTF", QStringLiteral("<i>the stable</i>"));
    // Both passwords and the hint are already filled in, so when the button becomes enabled two
    // lines below, the tick alone is the cause.
    EXPECT_TRUE(gradOf("fSetSecuritySaveSecuritySettingsButton")->fDisabledFlag());
    pressIndicator(part<QAbstractButton>("fSetSecurityIUnderstandCB"));
    EXPECT_FALSE(gradOf("fSetSecuritySaveSecuritySettingsButton")->fDisabledFlag());
    shoot("settings-security-set");

    press(gradOf("fSetSecuritySaveSecuritySettingsButton"));
    fadeOver();
    EXPECT_EQ(guidanceNow(), text("SETTINGS_NOTIFICATION_PASSWORDCHANGED"));
    EXPECT_TRUE(sounds.isEmpty()) << sounds.join(u' ').toStdString();
    EXPECT_EQ(securityState(), 2);
    QString hint;
    EXPECT_EQ(drive->GetPasswordHintforBSDName(QStringLiteral("HVSIM1"), hint), 0);
    EXPECT_EQ(hint, QStringLiteral("<i>the stable</i>"));
    // Through the gate to the change page.
    ASSERT_FALSE(page("fSecurityChangeSecurityView")->isHidden());

    // The secure page as the window has it, in front of the others: its button leads to the change page.
    for (const char *name : {"fSecurityChangeSecurityView", "fSecuritySetSecurityView", "fLabelSettingsView"})
        page(name)->hide();
    // Shown by hand after hiding the others, so both conditions checked after the click are false
    // beforehand and only the button can make them true.
    page("fSecurityYourDriveIsSecureView")->show();
    page("fSecurityYourDriveIsSecureView")->raise();
    shoot("settings-security-secure");
    press(gradOf("fYourDriveIsSecureChangeSecuritySettingsButton"));
    fadeOver();
    ASSERT_FALSE(page("fSecurityChangeSecurityView")->isHidden());
    EXPECT_TRUE(page("fSecurityYourDriveIsSecureView")->isHidden());

    // The stored hint, shown as plain text.
    press(gradOf("fChangeSecurityRevealHintButton"));
    EXPECT_EQ(part<QLabel>("fChangeSecurityHintTF")->text(), hint);
    // A label's text reads the same in either format, so the line above would not notice the hint
    // being drawn in italics; Qt's automatic detection would take these tags for rich text.
    EXPECT_EQ(part<QLabel>("fChangeSecurityHintTF")->textFormat(), Qt::PlainText);
    shoot("settings-security-hint");

    // A wrong current password: the drive refuses, the composed error and "Basso".
    typeInto("fChangeSecurityEnterOldPasswordTF", QStringLiteral("wrong horse"));
    // Row 1 is picked before the new password is typed, because typeInto requires an enabled field
    // and the other row disables the new-password field.
    pressIndicator(radioRow(1));
    typeInto("fChangeSecurityChangeNewPasswordTF", QStringLiteral("new horse"));
    typeInto("fChangeSecurityChangeVerifyPasswordTF", QStringLiteral("new horse"));
    press(gradOf("fChangeSecurityUpdateSecuritySettingsButton"));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
    EXPECT_EQ(guidanceNow(), text("UNLOCK_NOTIFICATION_PASSWORDINVALID"));
    // The expected text is built with the page's own function from the field's caption and the
    // error, so a changed layout of the two does not break the test.
    EXPECT_EQ(part<QLabel>("_changeSecurityOldPasswordLabel")->text(),
              SecurityPages::composedError(text("SETTINGS_LABEL_CURRENTPASSWORD"), text("GENERIC_ERROR_PASSWORDINVALID")));
    // A refusal leaves the typed text for correction and the drive's password in place.
    EXPECT_EQ(part<QLineEdit>("fChangeSecurityEnterOldPasswordTF")->text(), QStringLiteral("wrong horse"));
    EXPECT_EQ(securityState(), 2);

    // A 40-character paste into the new password leaves 25, with one "Basso".
    sounds.clear();
    auto *fresh = part<QLineEdit>("fChangeSecurityChangeNewPasswordTF");
    // Selected so that the paste replaces any text left from the refused try; otherwise fewer than
    // 25 of the pasted characters would fit. Of the 40, 15 are dropped, and the sound comes once,
    // not once for each.
    fresh->selectAll();
    QApplication::clipboard()->setText(QString(40, u'x'));
    QTest::keySequence(fresh, QKeySequence::Paste);
    EXPECT_EQ(fresh->text(), QString(25, u'x'));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
    shoot("settings-security-change");

    // Removed with the right password: the drive has none, and the set page comes back.
    sounds.clear();
    typeInto("fChangeSecurityEnterOldPasswordTF", QString::fromLatin1(kPassword));
    pressIndicator(radioRow(0));
    // The field held 25 characters just before this choice. State 0 after the update shows that
    // the password was removed and not replaced by them.
    EXPECT_FALSE(fresh->isEnabled());
    press(gradOf("fChangeSecurityUpdateSecuritySettingsButton"));
    fadeOver();
    EXPECT_EQ(guidanceNow(), text("SETTINGS_NOTIFICATION_PASSWORDREMOVE"));
    EXPECT_TRUE(sounds.isEmpty()) << sounds.join(u' ').toStdString();
    EXPECT_EQ(securityState(), 0);
    EXPECT_FALSE(page("fSecuritySetSecurityView")->isHidden());
}

} // namespace
