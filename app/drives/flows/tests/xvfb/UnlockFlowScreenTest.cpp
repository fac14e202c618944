// The unlock flow as a person meets it: the real dialog in an X window, typed into and clicked,
// against the real drive service with a simulated drive locked by its password, the machine the
// inventory scans, and udisks2's stand-in on the private system bus. Screenshots are kept as
// test-images/unlock-*.png.

#include "app/drives/flows/tests/xvfb/UnlockFlowScreenTest.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/StandInPolkit.h"
#include "uikit/HVStaticMethods.h"

#include <QLabel>
#include <QTextDocument>

using namespace flowtest;

namespace {

// Adds nothing to the base; it gives these tests a suite name of their own.
class UnlockFlowScreenTest : public FlowScreenTest {};

// The flow shows the password dialog again after a wrong password, so the robot has one step for
// each showing. Both run inside unlockDeviceIfNeeded, which returns only when the flow is over.
TEST_F(UnlockFlowScreenTest, AWrongPasswordShowsItsTextsThenTheRightOneUnlocksAndMountsTheNamedDisk)
{
    ASSERT_TRUE(attachLocked(1));
    const hvapp::DriveRecordPtr record = target(QStringLiteral("HVSIM1"));
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->string(hvapp::RecordKey::bsdname()).startsWith(QStringLiteral("Unknown"))) << "the locked drive presents no disk";

    DialogRobot robot;
    robot.then([](hvui::HVFramelessDialogController &dialog) {
        EXPECT_EQ(dialog.state(), 0);
        shoot(dialog, QStringLiteral("unlock-asked"));
        typePassword(dialog, QStringLiteral("wrong horse"));
        click(dialog.fButton2());
    });
    robot.then([this](hvui::HVFramelessDialogController &dialog) {
        const QColor red = hvui::HVStaticMethods::redColor();
        const QColor grey = hvui::HVStaticMethods::gray70Color();
        // Three runs of text: the error in red, two spaces without a colour, and the request in
        // grey. The password label below is built the same way with the colours swapped.
        EXPECT_EQ(dialog.attributedGuidanceText(),
                  (hvui::AttributedText{{text("UNLOCK_NOTIFICATION_PASSWORDINVALID"), red}, {QStringLiteral("  "), {}},
                                        {text("UNLOCK_NOTIFICATION_REENTERPASSWORD"), grey}}));
        EXPECT_EQ(dialog.attributedPasswordLabel(),
                  (hvui::AttributedText{{text("GENERIC_LABEL_PASSWORD"), grey}, {QStringLiteral("  "), {}},
                                        {text("GENERIC_ERROR_PASSWORDINVALID"), red}}));
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
        // Both lines fit their fields on one line: nothing clipped.
        for (QLabel *label : {dialog.guidanceText(), dialog.textField(QStringLiteral("_passwordLabel"))}) {
            // The labels hold HTML, whose tags would be measured as text. Passing it through a
            // document leaves only the characters a person sees.
            QTextDocument shown;
            shown.setHtml(label->text());
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown.toPlainText()), label->contentsRect().width())
                << shown.toPlainText().toStdString();
        }
        shoot(dialog, QStringLiteral("unlock-wrong-password"));
        typePassword(dialog, QString::fromLatin1(kPassword));
        click(dialog.fButton2());
    });
    EXPECT_EQ(window->unlockDeviceIfNeeded(), 1);
    EXPECT_TRUE(robot.done());
    EXPECT_EQ(robot.unexpected(), 0);
    // The window's value is still 1 when the flow ends, while the service already answers 2. Ask
    // the service for the drive's current state.
    EXPECT_EQ(window->fSecurityState(), 1);
    EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")), 2);
    // The record had no disk name before the unlock, so the mount can only follow once the name is
    // known; it is asked for exactly once.
    EXPECT_EQ(mounts(), QStringList{QStringLiteral("Mount hvsimdisk1s1")}) << "once the service named the disk";
    EXPECT_TRUE(inventory().automaticallySelectItem());

    // The mount's notice refreshes the inventory once the flow has ended; it lists the volume.
    ASSERT_TRUE(testsupport::spinUntil([&] { return volumes().contains(QStringLiteral("Backup1")); }, 20000))
        << volumes().join(QLatin1Char(',')).toStdString();
}

// Five password dialogs are followed by the erase dialog within the same call. Cancelling that one
// gives -1, the same result as cancelling the password dialog.
TEST_F(UnlockFlowScreenTest, FiveWrongPasswordsLeaveTheDriveOutOfAttemptsAndTheEraseDialogsCancelAnswersMinusOne)
{
    ASSERT_TRUE(attachLocked(1));
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    DialogRobot robot;
    for (int attempt = 0; attempt < 5; ++attempt)
        robot.then([](hvui::HVFramelessDialogController &dialog) {
            EXPECT_EQ(dialog.state(), 0);
            typePassword(dialog, QStringLiteral("wrong horse"));
            click(dialog.fButton2());
        });
    robot.then([this](hvui::HVFramelessDialogController &dialog) {
        // The state tells the dialogs apart: 0 asks for the password, 2 offers the erase.
        EXPECT_EQ(dialog.state(), 2) << "the erase dialog, too many attempts";
        EXPECT_EQ(dialog.fButton2()->text(), text("GENERIC_BUTTON_CANCEL"));
        EXPECT_TRUE(sounds.contains(QStringLiteral("Sosumi")));
        shoot(dialog, QStringLiteral("unlock-too-many-attempts"));
        // In the erase dialog the second button cancels and the first erases; in the password
        // dialog the second unlocks and the first cancels.
        click(dialog.fButton2());
    });
    EXPECT_EQ(window->unlockDeviceIfNeeded(), -1);
    EXPECT_TRUE(robot.done());
    EXPECT_EQ(robot.unexpected(), 0);
    EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")), 6);
    // Four and not five: the fifth wrong password uses up the attempts and brings "Sosumi".
    EXPECT_EQ(sounds.count(QStringLiteral("Basso")), 4) << sounds.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(mounts().isEmpty());
    EXPECT_EQ(udisks->calls(), QStringList()) << "the erase was not asked for";
}

// The attempts are used up through the service, without a dialog, so that the flow starts with a
// drive already in state 6 and goes straight to the erase.
TEST_F(UnlockFlowScreenTest, ADriveAlreadyOutOfAttemptsGetsTheEraseDialogAtOnceAndItsEraseAnswersMinusTwo)
{
    ASSERT_TRUE(attachLocked(1));
    for (int attempt = 0; attempt < 5; ++attempt) {
        QVariantMap error;
        KVInfoController::shared()->UnlockDriveforBSDName(QStringLiteral("HVSIM1"), QStringLiteral("wrong horse"), error);
    }
    // The results of the attempts above are not looked at; this is what shows that they took
    // effect.
    ASSERT_EQ(hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")), 6);
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    service->polkit()->authority().setAnswer(
        [](const QDBusMessage &call, const testsupport::AuthorityRequest &) { return testsupport::grantOrDeny(call, true); });
    udisks->clearCalls();
    DialogRobot robot;
    robot.then([](hvui::HVFramelessDialogController &dialog) {
        EXPECT_EQ(dialog.state(), 2) << "no password dialog: the erase dialog at once";
        QTest::mouseClick(dialog.fWarningCB(), Qt::LeftButton, {}, QPoint(8, dialog.fWarningCB()->height() / 2));
        click(dialog.fButton1());
    });
    EXPECT_EQ(window->unlockDeviceIfNeeded(), -2);
    // One showing in all, so no password dialog came before the erase dialog.
    EXPECT_EQ(robot.sessionsSeen(), 1);
    // Here too the window keeps the state the flow met, 6, though the service answers 0 after the
    // erase.
    EXPECT_EQ(window->fSecurityState(), 6);
    EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")), 0);
    // No unmount comes first, because the locked drive had presented no disk.
    EXPECT_EQ(udisks->calls(), (QStringList{QStringLiteral("Format hvsimdisk1 gpt"), QStringLiteral("CreatePartitionAndFormat hvsimdisk1 ext4 Roamcase"),
                                            QStringLiteral("Mount hvsimdisk1s1")}));
    // The inventory forgets the old volume and chooses anew, once the flow has ended: the new volume.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // The target may be null while the inventory is choosing anew, so the pointer is checked
        // before the volume's name is read.
        const hvapp::DriveRecordPtr chosen = inventory().fTargetVolumeDict();
        return chosen && chosen->string(hvapp::RecordKey::volume()) == QStringLiteral("Roamcase");
    }, 20000)) << volumes().join(QLatin1Char(',')).toStdString();
}

// The service is stopped from within the robot's step, when the dialog is already up, so the loss
// is met only when the password is sent.
TEST_F(UnlockFlowScreenTest, TheServiceStoppedWhileTheDialogIsUpKeepsItOpenAndMountsNothing)
{
    ASSERT_TRUE(attachLocked(1));
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    DialogRobot robot;
    robot.then([this](hvui::HVFramelessDialogController &dialog) {
        EXPECT_EQ(service->stop(20000), 0);
        typePassword(dialog, QString::fromLatin1(kPassword));
        click(dialog.fButton2());
    });
    robot.then([this](hvui::HVFramelessDialogController &dialog) {
        EXPECT_EQ(dialog.state(), 0) << "the password dialog again";
        // The text speaks of a failed unlock, not of a wrong password, so a person isn't led to
        // doubt a password that was never checked.
        EXPECT_EQ(dialog.attributedGuidanceText(),
                  (hvui::AttributedText{{text("IDS_MESSAGE_UNLOCK_FAILED"), hvui::HVStaticMethods::redColor()}}));
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
        shoot(dialog, QStringLiteral("unlock-no-service"));
        click(dialog.fButton1());
    });
    EXPECT_EQ(window->unlockDeviceIfNeeded(), -1);
    EXPECT_TRUE(robot.done());
    EXPECT_EQ(robot.unexpected(), 0);
    EXPECT_TRUE(mounts().isEmpty());
}

// The drive that goes is the second one, not the target, so the dialog for HVSIM1 stays valid. A
// refresh under the open dialog could change the records the flow is working with, so it is held
// back and made up for afterwards.
TEST_F(UnlockFlowScreenTest, ADriveRemovedDuringTheDialogRefreshesTheInventoryOnceAfterIt)
{
    ASSERT_TRUE(attachLocked(1));
    ASSERT_TRUE(attach(2));
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    // Leaves out the refreshes caused by the two arrivals.
    refreshes = 0;
    DialogRobot robot;
    robot.then([this](hvui::HVFramelessDialogController &dialog) {
        // The service's "DRMV" arrives while the dialog runs.
        ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk2")));
        // Waits for proof that the notice has come in and was put off. Without it, a count of 0
        // could just mean that the notice was still on its way.
        ASSERT_TRUE(testsupport::spinUntil([&] { return inventory().refreshIsHeldBack(); }, 20000));
        EXPECT_EQ(refreshes, 0) << "not under the dialog";
        click(dialog.fButton1());
    });
    EXPECT_EQ(window->unlockDeviceIfNeeded(), -1);
    EXPECT_TRUE(robot.done());
    // Still 0 right after the call: the delayed refresh comes from the event loop, not from within
    // the flow.
    EXPECT_EQ(refreshes, 0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return refreshes > 0; }, 20000));
    // Half a second in which a second, unwanted refresh would show itself.
    QTest::qWait(500);
    EXPECT_EQ(refreshes, 1);
}

// Unlocking is the service's work and mounting the disk manager's. When the latter is absent, the
// unlock still counts as done, and the missing mount is only logged.
TEST_F(UnlockFlowScreenTest, WithoutTheDiskManagerTheUnlockedDriveIsNotMountedAndTheResultIsStillOne)
{
    ASSERT_TRUE(attachLocked(1));
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    udisks->setOnBus(false);
    testsupport::CaptureLogSink log;
    DialogRobot robot;
    robot.then([](hvui::HVFramelessDialogController &dialog) {
        typePassword(dialog, QString::fromLatin1(kPassword));
        click(dialog.fButton2());
    });
    EXPECT_EQ(window->unlockDeviceIfNeeded(), 1);
    EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")), 2);
    EXPECT_TRUE(udisks->calls().isEmpty());
    // The message names hvsimdisk1, so the flow had learned the disk's name before it gave up the
    // mount.
    EXPECT_TRUE(log.contains(QStringLiteral("No disk manager on the system bus: hvsimdisk1 is not mounted")));
}

// Two ways out before any dialog is shown. The robot has no steps and serves only to count the
// dialogs.
TEST_F(UnlockFlowScreenTest, NoDialogForARefreshingInventoryNorForAPasswordFreeDriveWithoutAVolume)
{
    ASSERT_TRUE(attach(2));
    ASSERT_TRUE(target(QStringLiteral("HVSIM2")));
    DialogRobot robot;
    inventory().setFRefreshProgressIndicatorIsActive(true);
    EXPECT_EQ(window->unlockDeviceIfNeeded(), -1) << "a refreshing inventory";
    // Must be put back, or the second call would end at the same check as the first.
    inventory().setFRefreshProgressIndicatorIsActive(false);
    EXPECT_EQ(window->unlockDeviceIfNeeded(), -4) << "no password, no volume";
    // -1 is also the answer to a cancelled dialog; the count of 0 shows that none was shown.
    EXPECT_EQ(robot.sessionsSeen(), 0);
    EXPECT_TRUE(sounds.isEmpty());
}

} // namespace
