// The erase as a person meets it: through the kit's dialog in an X window, and through a sender in
// the test standing for the settings page's erase part, against the real drive service with a
// simulated drive, udisks2's and polkit's stand-ins on the private system bus, and the machine the
// inventory scans. Screenshots are kept as test-images/erase-*.png.

#include "app/drives/flows/tests/xvfb/UnlockFlowScreenTest.h"

#include "app/drives/flows/EraseSender.h"
#include "platform/core/Paths.h"
#include "testsupport/StandInPolkit.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace flowtest;

namespace {

// The settings page's erase part as the test stands for it: a real window with the page's
// progress label and status line; the indicator's calls and the guidance texts are recorded.
class PageSender final : public hvapp::EraseSender {
public:
    // addWidget makes both labels children of the page, so they are shown with it and can be
    // looked at as part of a real window.
    PageSender()
    {
        auto *layout = new QVBoxLayout(&page);
        layout->addWidget(&status);
        layout->addWidget(&progress);
        page.resize(460, 120);
        page.move(500, 20);
        page.show();
    }
    QLabel *progressLabel() override { return &progress; }
    QLabel *statusLine() override { return &status; }
    // Writes the text twice: tests read the latest one from the status line, and the whole series,
    // by its "guidance " prefix, from the recorded calls.
    void setGuidanceText(const QString &text) override
    {
        calls << QStringLiteral("guidance ") + text;
        status.setText(text);
    }
    void setupIndeterminateDiagnosticsProgressIndicator() override { calls << QStringLiteral("indicator up"); }
    void takeDownDiagnosticsProgressIndicator() override { calls << QStringLiteral("indicator down"); }

    // Declared before the labels, so it is destroyed after them. They leave their parent first,
    // and the page's destructor finds no child that it would delete a second time.
    QWidget page;
    QLabel status;
    QLabel progress;
    // One list for the indicator and the texts, so that a test can check their order as well as
    // their presence.
    QStringList calls;
};

// Counts its paints; a timer asks it to paint every 100 ms.
class PaintCounter final : public QWidget {
public:
    // update() only asks for a paint; the paint event comes when the event loop turns. An erase
    // that blocked the window's thread would therefore leave the count where it was.
    PaintCounter()
    {
        resize(40, 40);
        move(0, 700);
        show();
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { update(); });
        _timer.start(100);
    }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Counted before the colour is chosen: the first paint is red, the second blue, so each
        // paint changes the picture.
        ++paints;
        QPainter(this).fillRect(rect(), paints % 2 ? Qt::red : Qt::blue);
    }

private:
    QTimer _timer;
};

// Helpers for the tests below, which all work on the simulated drive with the serial HVSIM1.
class EraseFlowScreenTest : public FlowScreenTest {
protected:
    // Sets one answer for the authorisation requests that follow. The flag is captured by value
    // because the answer runs after this method has returned.
    void grant(bool granted)
    {
        service->polkit()->authority().setAnswer(
            [granted](const QDBusMessage &call, const testsupport::AuthorityRequest &) { return testsupport::grantOrDeny(call, granted); });
    }
    // The file is named after the serial's bytes in lower-case hex: HVSIM1 gives
    // 485653494d31.plist. A file that can't be opened reads as empty, so a caller comparing two
    // readings must first make sure that one of them holds something.
    QByteArray stateFile() const
    {
        // Where the service keeps the simulated drive's state, under the test's root.
        QFile file(platform::Paths::at(platform::Paths::Root::State, QStringLiteral("HVKestrove/HVDMService/SimulatedDrives/%1.plist")
                                                                         .arg(QString::fromLatin1(QByteArrayLiteral("HVSIM1").toHex()))));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Asks the service anew at each call. In these tests it is 2 for the unlocked drive with a
    // password and 0 once the data key was reset.
    int securityState() const { return hvapp::Util::encryptionStatusWithClient(KVInfoController::shared(), QStringLiteral("HVSIM1")); }
    QString hint() const
    {
        QString stored;
        KVInfoController::shared()->GetPasswordHintforBSDName(QStringLiteral("HVSIM1"), stored);
        return stored;
    }
    // The stand-in's changes to the disk (listings left out).
    QStringList diskCalls() const { return udisks->calls(); }
};

// The refusal comes first in the erase, before a plan is paused or the disk unmounted. The test
// compares the state from before and after in each place the erase could have changed: the disk
// calls, the drive's state file, the plans and the security state.
TEST_F(EraseFlowScreenTest, ARefusedAuthorisationChangesNothingAndAsksNothingOfTheDriveOrTheDiskManager)
{
    ASSERT_TRUE(attachUnlockedWithVolume(1));
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    // Drops what attaching the drive and its volume recorded, so that the list holds the erase's
    // own calls alone.
    udisks->clearCalls();
    const QByteArray before = stateFile();
    // Without this, two unreadable state files would compare as equal and the later check would
    // prove nothing.
    ASSERT_FALSE(before.isEmpty());
    grant(false);
    PageSender sender;
    EXPECT_EQ(window->doEraseDriveApply(sender), -3);
    EXPECT_FALSE(window->eraseDriveIsUnderway());
    EXPECT_EQ(sender.status.text(), text("UNABLE_TO_AUTHORIZE"));
    EXPECT_EQ(service->polkit()->authority().requests().size(), 1u);
    EXPECT_EQ(service->polkit()->authority().requests().front().actionId, QStringLiteral("com.hvkestrove.hvdmservice.reset-data-key"));
    EXPECT_EQ(service->polkit()->authority().requests().front().subjectKind, QStringLiteral("unix-process"));
    EXPECT_EQ(diskCalls(), QStringList());
    EXPECT_EQ(stateFile(), before) << "the drive was not touched";
    EXPECT_TRUE(window->planCalls.isEmpty()) << "no plan was chosen, paused or removed";
    EXPECT_EQ(securityState(), 2);
}

// presentEraseDialog returns only when the dialog has ended, so the robot's step and the timer
// that looks at the progress are both set up before it and run inside it.
TEST_F(EraseFlowScreenTest, TheDialogErasesADriveWithItsDiskPresentAndLaysDownOneNamedVolume)
{
    ASSERT_TRUE(attachUnlockedWithVolume(1));
    // A hint is stored first, so that finding it empty at the end shows that the erase removed it.
    ASSERT_EQ(KVInfoController::shared()->setPasswordHintforBSDName(QStringLiteral("HVSIM1"), QStringLiteral("a horse")), 0);
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    udisks->clearCalls();
    grant(true);
    // Two plans, of which one is running: both must be removed in the end, whether or not they
    // ran.
    window->planIds = {QStringLiteral("Kestrove_Documents_1"), QStringLiteral("Kestrove_Music_1")};
    window->running = {QStringLiteral("Kestrove_Music_1")};
    DialogRobot robot;
    hvui::HVFramelessDialogController *shown = nullptr;
    robot.then([&shown](hvui::HVFramelessDialogController &dialog) {
        EXPECT_EQ(dialog.state(), 2);
        EXPECT_FALSE(dialog.fButton1()->isEnabled()) << "erase waits for the warning's box";
        // A check box takes clicks on its mark and text only. The point 8 pixels from the left at
        // half height hits the mark, however wide the widget is.
        QTest::mouseClick(dialog.fWarningCB(), Qt::LeftButton, {}, QPoint(8, dialog.fWarningCB()->height() / 2));
        EXPECT_TRUE(dialog.fButton1()->isEnabled());
        shoot(dialog, QStringLiteral("erase-asked"));
        // Set before the click that begins the erase, so that the timer can find the dialog while
        // the erase is running.
        shown = &dialog;
        click(dialog.fButton1());
    });
    // The dialog as it shows the erase's progress, once its text says the volume is being made.
    QImage progress;
    // Looks at the dialog every 20 ms. Until the robot's step has set the pointer it does nothing,
    // and after the first picture it stops checking, as the image is no longer null.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (shown && progress.isNull() && shown->window()->isVisible()
            && shown->guidanceText()->text() == text("GENERIC_NOTIFICATION_CREATINGVOLUME"))
        {
            // Taken from the screen, not rendered from the widget, so the picture shows what the X
            // window really displayed at that moment.
            progress = shown->window()->screen()->grabWindow(0, shown->window()->x(), shown->window()->y(),
                                                             shown->window()->width(), shown->window()->height()).toImage();
            // The indicator and the text on one line, side by side, inside the window, over no panel.
            const QRect bar = shown->fProgressIndicator()->geometry();
            const QRect label = shown->guidanceText()->geometry();
            EXPECT_TRUE(shown->fProgressIndicator()->isVisible());
            // QRect::right() is x + width - 1, so the 1 leads to the first pixel after the bar and
            // the 5 is the gap. A bar at x 10 with width 16 has right() 25, and the label must
            // begin at 31.
            EXPECT_EQ(label.x(), bar.right() + 1 + 5);
            // The bar's middle height must fall within the label's height, which puts the two on
            // one line.
            EXPECT_TRUE(label.contains(QPoint(label.x(), bar.center().y())));
            EXPECT_LE(label.right(), shown->window()->width());
            EXPECT_FALSE(bar.intersects(shown->currentPanel()->geometry()));
            // The text's own width must not exceed the label's, or its end would be cut off.
            EXPECT_LE(shown->guidanceText()->fontMetrics().horizontalAdvance(shown->guidanceText()->text()), label.width());
        }
    });
    watch.start(20);
    // A delay of 600 ms leaves the 20 ms timer about 30 ticks in which to catch the text.
    slowFormatMs = 600;
    // -2 says that the dialog ended with an erase. It doesn't say that the new volume was made: a
    // failed format gives the same answer.
    EXPECT_EQ(window->presentEraseDialog(2), -2);
    watch.stop();
    ASSERT_FALSE(progress.isNull()) << "the dialog showed the volume being made";
    progress.save(testsupport::imageOutputFolder() + QStringLiteral("/erase-creating-volume.png"));
    EXPECT_TRUE(robot.done());
    EXPECT_FALSE(window->eraseDriveIsUnderway());
    EXPECT_EQ(window->fProductIndex(), 5u);
    // The order matters: the old volume is unmounted before the disk is formatted, and the new
    // partition is mounted last.
    EXPECT_EQ(diskCalls(), (QStringList{QStringLiteral("Unmount hvsimdisk1s1"), QStringLiteral("Format hvsimdisk1 gpt"),
                                        QStringLiteral("CreatePartitionAndFormat hvsimdisk1 ext4 Roamcase"),
                                        QStringLiteral("Mount hvsimdisk1s1")}));
    EXPECT_EQ(securityState(), 0) << "no password after the key reset";
    EXPECT_TRUE(hint().isEmpty()) << "the hint went with the password";
    // The number at the end of each entry goes from 2 to 0, which places the removal after the key
    // reset.
    EXPECT_EQ(window->planCalls, (QStringList{QStringLiteral("pause Kestrove_Documents_1,Kestrove_Music_1 2"),
                                              QStringLiteral("remove Kestrove_Documents_1,Kestrove_Music_1 0")}))
        << "paused while the drive was unlocked, removed once its key was reset";
    EXPECT_TRUE(sounds.isEmpty());
    // The inventory learns of the new volume from a later refresh, so the list is polled for up to
    // 20 seconds.
    ASSERT_TRUE(testsupport::spinUntil([&] { return volumes().contains(QStringLiteral("Roamcase")); }, 20000))
        << volumes().join(QLatin1Char(',')).toStdString();
}

// Unmounting is the last step that can still stop the erase without loss. When it is refused, the
// paused plans are resumed and the key stays as it was.
TEST_F(EraseFlowScreenTest, ABusyDiskStopsTheEraseBeforeTheKeyReset)
{
    ASSERT_TRUE(attachUnlockedWithVolume(1));
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    udisks->clearCalls();
    grant(true);
    udisks->refuse(QStringLiteral("Unmount"), QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), QStringLiteral("target is busy"));
    window->planIds = {QStringLiteral("Kestrove_Documents_1"), QStringLiteral("Kestrove_Music_1")};
    window->running = window->planIds;
    PageSender sender;
    // The same result as for a missing disk manager; the status line tells the two apart.
    EXPECT_EQ(window->doEraseDriveApply(sender), -101);
    EXPECT_EQ(window->planCalls, (QStringList{QStringLiteral("pause Kestrove_Documents_1,Kestrove_Music_1 2"),
                                              QStringLiteral("resume Kestrove_Documents_1,Kestrove_Music_1 2")}))
        << "running again, nothing removed";
    EXPECT_EQ(window->planIds.size(), 2);
    EXPECT_FALSE(window->eraseDriveIsUnderway());
    EXPECT_EQ(sender.status.text(), text("GENERIC_NOTIFICATION_DISKINUSE"));
    // The refused call is recorded too, and nothing follows it.
    EXPECT_EQ(diskCalls(), QStringList{QStringLiteral("Unmount hvsimdisk1s1")});
    EXPECT_EQ(securityState(), 2) << "the key was not reset";
}

// Here the failure comes after the key reset, so there is no way back: the security state is 0
// although no volume was made. The sender gets -102, while the dialog reports an erase and marks
// the failure by its sound.
TEST_F(EraseFlowScreenTest, AFailedFormatAnswersItsOwnResultAndTheDialogTellsTheDataIsGone)
{
    ASSERT_TRUE(attachUnlockedWithVolume(1));
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    grant(true);
    udisks->refuse(QStringLiteral("CreatePartitionAndFormat"), QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
                   QStringLiteral("mkfs failed"));
    PageSender sender;
    EXPECT_EQ(window->doEraseDriveApply(sender), -102);
    EXPECT_EQ(sender.calls.filter(QStringLiteral("guidance ")).last(), QStringLiteral("guidance ") + text("GENERIC_NOTIFICATION_CREATINGVOLUMEFAILED"));
    EXPECT_FALSE(sender.calls.contains(QStringLiteral("guidance ") + text("GENERIC_NOTIFICATION_DRIVEISERASED")));
    EXPECT_EQ(securityState(), 0) << "the data key was reset";

    // Through the dialog, the same failure is an erase with "Basso".
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    DialogRobot robot;
    robot.then([](hvui::HVFramelessDialogController &dialog) {
        QTest::mouseClick(dialog.fWarningCB(), Qt::LeftButton, {}, QPoint(8, dialog.fWarningCB()->height() / 2));
        click(dialog.fButton1());
    });
    EXPECT_EQ(window->presentEraseDialog(4), -2);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
}

// A locked drive presents no disk, so its record has a name beginning with "Unknown" and there is
// nothing to unmount. The erase has to wait until the disk appears after the key reset, rebuilding
// the inventory while it waits.
TEST_F(EraseFlowScreenTest, ALockedDrivesDiskIsAwaitedWithoutAnUnmountAndTheWindowPaintsMeanwhile)
{
    ASSERT_TRUE(attachLocked(1));
    udisks->clearCalls();
    grant(true);
    int rebuilds = 0;
    // Counts each pass and then does the real scan, so that the erase can still find the disk when
    // it appears.
    inventory().setPasses([&] {
        ++rebuilds;
        hvapp::DriveInventory scanned = hvapp::VolumeScan::scan();
        hvapp::VolumeScan::merge(scanned, hvapp::VolumeScan::attachedDrives());
        return scanned;
    });
    PaintCounter painted;
    QTest::qWait(200);
    // After the refreshes of the drive's arrival, which choose no target for a locked drive.
    ASSERT_TRUE(target(QStringLiteral("HVSIM1"))->string(hvapp::RecordKey::bsdname()).startsWith(QStringLiteral("Unknown")));
    // Passes caused by the drive's arrival must not count towards the limit checked below.
    rebuilds = 0;
    const int paintsBefore = painted.paints;
    PageSender sender;
    EXPECT_EQ(window->doEraseDriveApply(sender), 0);
    // With one request every 100 ms, more than 5 new paints need about half a second of running
    // event loop during the call.
    EXPECT_GT(painted.paints, paintsBefore + 5) << "the window painted during the waits";
    EXPECT_GE(rebuilds, 1);
    EXPECT_LE(rebuilds, hvapp::BWCCat_Device::kDiskAppearanceRebuilds) << "one rebuild a second, 11 at most";
    EXPECT_EQ(diskCalls(), (QStringList{QStringLiteral("Format hvsimdisk1 gpt"), QStringLiteral("CreatePartitionAndFormat hvsimdisk1 ext4 Roamcase"),
                                        QStringLiteral("Mount hvsimdisk1s1")}))
        << "no unmount: the locked drive had no disk";
    EXPECT_EQ(securityState(), 0);
    EXPECT_EQ(sender.calls.filter(QStringLiteral("guidance ")).last(), QStringLiteral("guidance ") + text("GENERIC_NOTIFICATION_DRIVEISERASED"));
    EXPECT_EQ(sender.calls.first(), QStringLiteral("indicator up"));
    EXPECT_TRUE(sender.calls.contains(QStringLiteral("indicator down")));
}

// Both conditions are checked before the authorisation and before any plan is paused, so a person
// isn't asked for a password for an erase that can't begin.
TEST_F(EraseFlowScreenTest, NoDiskManagerOrAOneCharacterSerialChangeNothing)
{
    ASSERT_TRUE(attachUnlockedWithVolume(1));
    ASSERT_TRUE(target(QStringLiteral("HVSIM1")));
    grant(true);
    udisks->clearCalls();
    udisks->setOnBus(false);
    PageSender sender;
    EXPECT_EQ(window->doEraseDriveApply(sender), -101);
    EXPECT_EQ(sender.status.text(), text("GENERIC_NOTIFICATION_NODISKMANAGER"));
    EXPECT_TRUE(service->polkit()->authority().requests().empty()) << "checked before the authorisation";
    EXPECT_TRUE(window->planCalls.isEmpty());
    EXPECT_EQ(securityState(), 2);
    // Back on the bus, so that the next failure can come from the serial alone.
    udisks->setOnBus(true);

    // The disk name is a usable one; only the serial, a single character, is too short.
    inventory().setFTargetVolumeDict(hvapp::DriveRecord::make({{QStringLiteral("deviceSerialNumber"), QStringLiteral("H")},
                                                               {QStringLiteral("bsdname"), QStringLiteral("hvsimdisk1")}}));
    EXPECT_EQ(window->doEraseDriveApply(sender), -100);
    EXPECT_FALSE(window->eraseDriveIsUnderway());
    // Covers both attempts, as the requests were not cleared between them.
    EXPECT_TRUE(service->polkit()->authority().requests().empty());
    EXPECT_EQ(udisks->calls(), QStringList());
    EXPECT_EQ(securityState(), 2);
}

} // namespace
