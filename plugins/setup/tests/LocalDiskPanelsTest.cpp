// The external- and internal-drive panels against real folders, which a fixture mount table and
// sysfs tree present as lying on an internal disk, an external (USB) disk or a disk image.
#include "plugins/setup/tests/SetupPanelsTestSupport.h"

#include "engine/destinations/TLDeviceSettingsProtocol.h"
#include "platform/fs/SystemRoots.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/ScopedTmpfs.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using setuptest::Kind;
using Sequence = TLDeviceSetupWindow::Sequence;

namespace {

// The order is used: presentAs() takes the value as an index into disks, which SetUp() fills as
// internal, external, image.
enum class Disk { Internal, External, Image };

// Both texts of the alert in one string, message first and informative text after the bar, the
// form in which takeAlert() is compared.
const QString kExternalWriteAlert =
    u"The selected destination is invalid. | The destination you have selected cannot be written. Please select another location or verify that the destination is not located on a read only media."_s;

// Gives the device number as "major:minor", for example "8:209", the form used both in the third
// field of a mountinfo line and for the link names under sysfs dev/block.
QString deviceOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return u"%1:%2"_s.arg(major(st.st_dev)).arg(minor(st.st_dev));
}

// The folders are real, so writing and reading them is genuine; only the answer to which disk they
// lie on comes from the fixture files. A test calls presentAs() to rewrite those files and can so
// change the disk beneath a window that is already open.
class LocalDiskPanelsTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        if (!setuptest::hasDisplay())
            GTEST_SKIP() << "no X server";
        TempDirTest::SetUp();
        // Resolved of links once, because the same string goes into the mount table, the folder
        // field and the expected mount points.
        base = QDir(tempDir()).canonicalPath();
        folder = base + u"/vol/Backups"_s;
        QDir().mkpath(folder);
        roots.mountInfoPath = base + u"/mountinfo"_s;
        roots.sysfsRoot = base + u"/sys"_s;
        testsupport::SysfsFixture sysfs(roots.sysfsRoot);
        disks[0] = sysfs.disk(sysfs.device(u"pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0"_s, u"scsi"_s),
                              u"sdkw"_s, 8, 200, {{u"removable"_s, u"0"_s}});
        sysfs.device(u"pci0000:00/0000:00:14.0/usb2/2-1"_s, u"usb"_s);
        // This disk reports removable 0 just like the internal one, so that flag cannot tell them
        // apart; the USB port in its device path does.
        const QString usb = sysfs.disk(sysfs.device(u"pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0"_s, u"scsi"_s),
                                       u"sdkx"_s, 8, 208, {{u"removable"_s, u"0"_s}});
        // The volume lies on a partition, so the USB ancestry has to be found above the
        // partition's own disk.
        disks[1] = sysfs.partition(usb, u"sdkx1"_s, 8, 209);
        // A loop device with a backing file is how Linux presents a mounted disk image.
        disks[2] = sysfs.virtualDisk(u"loop5"_s, 7, 5, {{u"loop/backing_file"_s, u"/home/ann/disk.img"_s}});
        scoped = std::make_unique<platform::fs::ScopedSystemRoots>(roots);
        presentAs(Disk::External);
    }
    void TearDown() override { scoped.reset(); }

    // "<base>/vol" becomes a volume of the disk (by its device number where sysfs can know it, by
    // its mount's source in any case); extra lines are added to the mount table as they are.
    void presentAs(Disk disk, const QString &extraMounts = QString())
    {
        const QString path = disks[static_cast<int>(disk)];
        // The last path component becomes the mount source, so a path ending in "sdkx1" gives
        // "/dev/sdkx1".
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        // The true device number of the temporary folder, since a stat of the folder under test
        // returns that one whatever the fixture says.
        const QString device = deviceOf(base);
        const QString devLink = roots.sysfsRoot + u"/dev/block/"_s + device;
        // The link from an earlier call has to go first, as tests present the same volume as
        // several disks in turn.
        QFile::remove(devLink);
        // Major number 0 belongs to file systems without a block device of their own, such as
        // tmpfs, and sysfs has no dev/block entry for them. On such a temporary folder the mount
        // source alone names the disk.
        if (!device.startsWith(u"0:"_s))
            testsupport::SysfsFixture(roots.sysfsRoot).link(devLink, path);
        QFile file(roots.mountInfoPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Mount 21 is a child of the root mount 20 and has the same device number, so the two
        // differ only by mount point. The folder "<base>/vol/Backups" lies under both, and the
        // deeper one, "<base>/vol", is the expected answer.
        file.write(u"20 1 %1 / / rw - ext4 /dev/%3 rw\n21 20 %1 / %2/vol rw - ext4 /dev/%3 rw\n"_s.arg(device, base, name).toUtf8());
        file.write(extraMounts.toUtf8());
    }

    QString base;
    QString folder;
    QString disks[3];
    platform::fs::SystemRoots roots;
    std::unique_ptr<platform::fs::ScopedSystemRoots> scoped;
};

} // namespace

// Runs each of the six kind and sequence pairs through all three disks, then through a missing
// folder and an empty field. One window stays open per pair, so the controller must judge the disk
// afresh at every validation.
TEST_F(LocalDiskPanelsTest, EachControllerAcceptsTheKindsOfDiskItsChecksAllow)
{
    struct Case { Kind kind; Sequence sequence; bool internal; bool external; bool image; };
    // Two rows break the pattern of their kind: reattaching an external drive refuses a disk image
    // that adding and changing accept, and changing an internal drive accepts every disk.
    const Case cases[] = {
        {Kind::External, Sequence::Add, false, true, true},
        {Kind::External, Sequence::Change, false, true, true},
        {Kind::External, Sequence::Reattach, false, true, false},
        {Kind::Internal, Sequence::Add, true, false, false},
        {Kind::Internal, Sequence::Change, true, true, true},
        {Kind::Internal, Sequence::Reattach, true, false, false},
    };
    // Index 0 is the external panel's text and index 1 the internal panel's, matching the choice
    // made in the loop.
    const QString wrongDisk[2] = {
        u"The selected destination is invalid. | The destination you have selected is not located on an external hard disk. Please select another location."_s,
        u"The selected destination is invalid. | The destination you have selected is not located on an internal hard disk. Please select another location."_s,
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(&c - cases));
        setuptest::ShownWindow shown(setuptest::panel(c.kind), c.sequence,
                                     setuptest::entries({{u"destinationDirectory"_s, folder}, {u"mountPath"_s, QString(base + u"/vol"_s)}}));
        TLDeviceSettingsProtocol *controller = shown.controller();
        ASSERT_NE(controller, nullptr);
        const std::pair<Disk, bool> answers[] = {{Disk::Internal, c.internal}, {Disk::External, c.external}, {Disk::Image, c.image}};
        for (const auto &[disk, accepted] : answers) {
            SCOPED_TRACE(int(disk));
            presentAs(disk);
            EXPECT_EQ(controller->validateSettings(), accepted);
            // Taken after every validation, accepted or not, so an unexpected alert is noticed in
            // the round that raised it.
            const QString alert = shown.takeAlert();
            EXPECT_EQ(alert, accepted ? QString() : wrongDisk[c.kind == Kind::External ? 0 : 1]);
            // The probe leaves nothing behind.
            EXPECT_FALSE(QFileInfo::exists(folder + u"/.TolvaneTmp"_s));
        }
        // The last round used the disk image, which some pairs refuse; the mount point must read
        // the same after a refusal as after a success.
        EXPECT_EQ(controller->deviceSettings().value(u"mountPath"_s), QString(base + u"/vol"_s));

        // A folder that is not there, and no folder at all.
        shown.field("folderField")->setText(base + u"/vol/missing"_s);
        // Changing an internal drive is the one pair that passes with a folder that does not
        // exist.
        const bool internalChange = c.kind == Kind::Internal && c.sequence == Sequence::Change;
        EXPECT_EQ(controller->validateSettings(), internalChange);
        EXPECT_EQ(shown.takeAlert(), internalChange ? QString()
                                                    : u"The selected destination doesn't exist. | You must select an existing destination directory before continuing."_s);
        // An empty field fails for all six pairs, including the one that accepts a missing folder.
        shown.field("folderField")->clear();
        EXPECT_FALSE(controller->validateSettings());
        EXPECT_EQ(shown.takeAlert(), u"No destination directory selected. | You must select a destination directory before continuing."_s);
    }
}

// Hands both kinds the same settings map and checks which keys come back out: the external drive
// returns deviceGUID, the internal one drops it, and neither returns classId or instanceId.
TEST_F(LocalDiskPanelsTest, OnlyTheExternalDriveCarriesTheDeviceIdentifierItWasGiven)
{
    for (Kind kind : {Kind::External, Kind::Internal}) {
        setuptest::ShownWindow shown(setuptest::panel(kind), Sequence::Change, setuptest::entries({{u"destinationDirectory"_s, folder}}));
        TLDeviceSettingsProtocol *controller = shown.controller();
        const bool external = kind == Kind::External;
        // Never set by the panel itself.
        if (external)
            EXPECT_FALSE(controller->deviceSettings().contains(u"deviceGUID"_s));
        controller->setDeviceSettings({{u"deviceGUID"_s, u"6B1D2C3E-4F50"_s}, {u"classId"_s, u"other"_s}, {u"instanceId"_s, u"I"_s}});
        const QVariantMap settings = controller->deviceSettings();
        // A missing key yields an invalid QVariant, which is what the internal drive is compared
        // with.
        EXPECT_EQ(settings.value(u"deviceGUID"_s), external ? QVariant(u"6B1D2C3E-4F50"_s) : QVariant());
        // Keys of other owners are not carried over.
        EXPECT_FALSE(settings.contains(u"classId"_s));
        EXPECT_FALSE(settings.contains(u"instanceId"_s));
    }
}

// Covers the two things that can already sit under the probe's name: a plain leftover file, which
// must not stop the check and is gone afterwards, and a symbolic link, which must make it fail.
TEST_F(LocalDiskPanelsTest, TheProbeFileIsTruncatedAndRemovedAndALinkOfItsNameIsNeverFollowed)
{
    setuptest::ShownWindow shown(setuptest::panel(Kind::External), Sequence::Add, setuptest::entries({{u"destinationDirectory"_s, folder}}));
    TLDeviceSettingsProtocol *controller = shown.controller();
    const QString probe = folder + u"/.TolvaneTmp"_s;

    testsupport::TempDirTest::writeFile(u"vol/Backups/.TolvaneTmp"_s, "left by an earlier run");
    EXPECT_TRUE(controller->validateSettings());
    EXPECT_EQ(shown.takeAlert(), QString());
    EXPECT_FALSE(QFileInfo::exists(probe));

    // A link planted under the probe's name: the write fails, the file it names stays as it was.
    const QString elsewhere = writeFile(u"elsewhere.txt"_s, "someone else's data");
    // The link's target exists and is writable, so an open that followed the link would succeed
    // and empty that file.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(probe).constData()), 0);
    // Created before the validation so that the error logged during it is captured.
    testsupport::CaptureLogSink log;
    EXPECT_FALSE(controller->validateSettings());
    EXPECT_EQ(shown.takeAlert(), kExternalWriteAlert);
    QFile kept(elsewhere);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("someone else's data"));
    // The link itself must survive too: a probe that failed to open its file has nothing of its
    // own to remove.
    EXPECT_TRUE(QFileInfo(probe).isSymLink());
    // Error 40 is ELOOP on Linux, the result of opening a symbolic link with O_NOFOLLOW; it shows
    // that the link was the reason for the failure, not missing permissions.
    EXPECT_TRUE(log.texts(platform::LogLevel::Error)
                    .contains(u"Open failed with error 40 (Too many levels of symbolic links) when checking write access for removable drive"_s));
}

TEST_F(LocalDiskPanelsTest, AReadOnlyVolumeGivesTheWriteAlertAndNothingIsCreated)
{
    const QString readOnly = base + u"/ro"_s;
    QDir().mkpath(readOnly);
    testsupport::ScopedTmpfs tmpfs(readOnly, 1 << 20);
    // Mounting needs privileges that a test run may lack, so the test is skipped instead of
    // failing.
    if (!tmpfs.isMounted())
        GTEST_SKIP() << qPrintable(tmpfs.error());
    // The folder has to be made while the volume is still writable, before the remount below.
    QDir().mkpath(readOnly + u"/Backups"_s);
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(readOnly).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // The extra line gives the tmpfs its own device number and the external partition as its
    // source. The folder therefore passes as lying on an external disk, and the write probe is the
    // step that fails.
    presentAs(Disk::External, u"30 20 %1 / %2 ro - tmpfs /dev/sdkx1 ro\n"_s.arg(deviceOf(readOnly), readOnly));

    setuptest::ShownWindow shown(setuptest::panel(Kind::External), Sequence::Add,
                                 setuptest::entries({{u"destinationDirectory"_s, QString(readOnly + u"/Backups"_s)}}));
    EXPECT_FALSE(shown.controller()->validateSettings());
    EXPECT_EQ(shown.takeAlert(), kExternalWriteAlert);
    // Hidden entries are listed on purpose: the probe's name begins with a dot, and QDir would
    // leave it out by default.
    EXPECT_TRUE(QDir(readOnly + u"/Backups"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Drives the real chooser twice in one window, first cancelling and then confirming, and reads the
// outcome through deviceSettings().
TEST_F(LocalDiskPanelsTest, TheFolderChooserSetsTheFolderAndItsMountPointAndCancelChangesNothing)
{
    setuptest::ShownWindow shown(setuptest::panel(Kind::External), Sequence::Reattach, setuptest::entries());
    TLDeviceSettingsProtocol *controller = shown.controller();
    shown.field("folderField")->clear();
    // A recognisable old mount point, so that both keeping it after a cancel and replacing it
    // after a choice can be seen.
    controller->setDeviceSettings({{u"mountPath"_s, u"/media/old"_s}});

    const auto openChooser = [&]() -> QFileDialog * {
        auto *choose = shown.field<QPushButton>("chooseButton");
        QTest::mouseClick(choose, Qt::LeftButton);
        QFileDialog *chooser = nullptr;
        // EXPECT instead of ASSERT, because gtest's ASSERT macros need a function returning void;
        // callers check the returned pointer for null.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            chooser = shown.window().findChild<QFileDialog *>(u"folderChooser"_s);
            return chooser && chooser->isVisible();
        }));
        return chooser;
    };

    // Cancelled with Escape: folder and mount point as they were.
    QFileDialog *chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->windowModality() == Qt::WindowModal);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    QTest::keyClick(chooser, Qt::Key_Escape);
    // Waits until the chooser is destroyed, not just hidden, or the next search by the same object
    // name could return the old one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.window().findChild<QFileDialog *>(u"folderChooser"_s); }));
    EXPECT_EQ(controller->deviceSettings().value(u"destinationDirectory"_s), u""_s);
    EXPECT_EQ(controller->deviceSettings().value(u"mountPath"_s), u"/media/old"_s);

    // A folder entered into the chooser and confirmed with its "Select" button.
    chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    // This is the object name of the line edit inside Qt's own file dialog, so the test depends on
    // the chooser not being a native one.
    auto *name = chooser->findChild<QLineEdit *>(u"fileNameEdit"_s);
    ASSERT_NE(name, nullptr);
    name->setText(folder);
    auto *buttons = chooser->findChild<QDialogButtonBox *>();
    ASSERT_NE(buttons, nullptr);
    // The accepting button is Open or Save depending on the dialog's accept mode, so both are
    // tried.
    QPushButton *select = buttons->button(QDialogButtonBox::Open) ? buttons->button(QDialogButtonBox::Open) : buttons->button(QDialogButtonBox::Save);
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->text(), u"Select"_s);
    QTest::mouseClick(select, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.window().findChild<QFileDialog *>(u"folderChooser"_s); }));
    EXPECT_EQ(controller->deviceSettings().value(u"destinationDirectory"_s), folder);
    // The stale "/media/old" is replaced by the mount point that the fixture table gives for the
    // chosen folder.
    EXPECT_EQ(controller->deviceSettings().value(u"mountPath"_s), QString(base + u"/vol"_s));
    EXPECT_TRUE(controller->validateSettings());
}

TEST_F(LocalDiskPanelsTest, TheInternalDrivesDefaultFolderIsMadeInTheHomeFolder)
{
    // The tests' own home folder (setuptest::hasDisplay), in which the panel's first controller
    // made "Tolvane Backups".
    const QString expected = QDir::homePath() + u"/Tolvane Backups"_s;
    // Must stay ahead of the recursive removal: if the home folder is not the tests' temporary
    // one, the test stops here and nothing is deleted.
    ASSERT_TRUE(QDir::homePath().startsWith(u"/tmp/kestrove-setup-home-"_s));
    QDir(expected).removeRecursively();
    // A new device's panel makes its controllers anew, each loading its form.
    setuptest::ShownWindow shown(setuptest::freshPanel(Kind::Internal), Sequence::Add);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    presentAs(Disk::Internal);
    const QVariantMap settings = shown.controller()->deviceSettings();
    EXPECT_EQ(settings.value(u"destinationDirectory"_s), expected);
    EXPECT_FALSE(settings.value(u"mountPath"_s).toString().isEmpty());
}
