/*
 * Follows drive conditions from a simulated drive through the device manager to the status file,
 * the client updates and the user notices. The fixture tests list drives with addDrive, then call
 * rebuild or tick and look at the written property list, what the hooks collected or the fake
 * notifier. Ticks are called by hand except in the thread test, where a fake clock sets the pace.
 * The last test takes the notice table alone, with no drive.
 */
#include "drive-service/devices/tests/DriveTestSupport.h"

#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/HVDeviceChecker.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/HVStatusFile.h"
#include "drive-service/devices/Notifier.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempDirTest.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace hvdm;
using namespace hvdm::test;

namespace {

// Records notices instead of showing them. show fills both lists under one lock, so they stay
// equal in length and order; the readers return copies, which a later notice does not change.
class FakeNotifier final : public Notifier {
public:
    struct Shown {
        QString header;
        QString message;
        Level level;
    };
    void show(const QString &header, const QString &message, Level level) override
    {
        std::lock_guard lock(mutex);
        shown.append(header);
        details.append({header, message, level});
    }
    QStringList notices()
    {
        std::lock_guard lock(mutex);
        return shown;
    }
    QList<Shown> everything()
    {
        std::lock_guard lock(mutex);
        return details;
    }
    std::mutex mutex;
    QStringList shown;
    QList<Shown> details;
};

class HVDeviceCheckerTest : public testsupport::TempDirTest {
protected:
    // A B1 drive over a simulated drive, listed; its disk "sd<letter>".
    SimulatedDrive *addDrive(char letter, const QByteArray &row = "B1")
    {
        SimulatedDrive::Identity drive = simulatedIdentity();
        // The letter tells the drives apart and keeps the serial number at 16 characters: 'b'
        // gives SERIAL00000000b0.
        drive.serialNumber = QByteArray("SERIAL00000000") + letter + '0';
        auto simulated = std::make_unique<SimulatedDrive>(tempPath(QStringLiteral("drive-%1.plist").arg(QLatin1Char(letter))), drive, clock);
        // Taken before the move: the drive is handed over in AddDevice, and the test reaches it
        // through this pointer to set conditions and inject failures.
        SimulatedDrive *pointer = simulated.get();
        DeviceIdentity identity = deviceIdentity(DriveProductTable::productIdOfRow(row));
        identity.diskName = QByteArray("sd") + letter;
        identity.cdName = "Unknown";
        devices.AddDevice(identity, std::move(simulated));
        return pointer;
    }
    QVariantMap statusFile() { return platform::plist::readDictionaryFile(statusPath()); }
    QString statusPath() const { return tempPath(QStringLiteral("support/HVKestrove/HVDMStatus.plist")); }

    // Declared before devices, so destroyed after it: the simulated drives listed there keep a
    // reference to this clock.
    testsupport::FakeClock clock;
    HVDeviceManager devices;
    FakeNotifier notifier;
};

} // namespace

TEST_F(HVDeviceCheckerTest, StatusFileDescribesEachDriveByPosition)
{
    addDrive('b');
    SimulatedDrive *second = addDrive('c', "A1");
    const std::uint8_t key[4] = {'k', 'e', 'y', '!'};
    // Setting a password takes this drive's Encryption Status to 2, so the two entries differ and
    // a mix-up between them would show.
    ASSERT_EQ(devices.findByName("sdc")->EncryptArm(4, key), 0);
    HVStatusFile file(statusPath());
    ASSERT_EQ(file.rebuild(devices.devices()), 0);
    const QVariantMap root = statusFile();
    ASSERT_EQ(root.keys(), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    const QVariantMap first = root.value(QStringLiteral("0")).toMap();
    EXPECT_EQ(first.value(QStringLiteral("Device")).toString(), QStringLiteral("Deskvault Corva"));
    EXPECT_EQ(first.value(QStringLiteral("Serial Number:")).toString(), QStringLiteral("SERIAL00000000b0"));
    EXPECT_EQ(first.value(QStringLiteral("Device BSD Name:")).toString(), QStringLiteral("sdb"));
    EXPECT_EQ(first.value(QStringLiteral("Device CD BSD Name:")).toString(), QStringLiteral("unknown"));
    EXPECT_EQ(first.value(QStringLiteral("Encryption Status:")).toInt(), 0);
    EXPECT_EQ(first.value(QStringLiteral("Used Space:")).toInt(), 0);
    EXPECT_FALSE(first.contains(QStringLiteral("RAID Status"))) << "single-drive products have none";
    const QVariantMap other = root.value(QStringLiteral("1")).toMap();
    EXPECT_EQ(other.value(QStringLiteral("Device")).toString(), QStringLiteral("Roamcase Corva"));
    EXPECT_EQ(other.value(QStringLiteral("Encryption Status:")).toInt(), 2);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(statusPath()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // Temperature conditions: 1 is written 0, one not read -1; a security read that fails -1.
    struct Case {
        std::uint8_t condition;
        bool readFails;
        int written;
    };
    auto device = devices.findByName("sdc");
    for (const Case c : {Case{0, false, 0}, Case{1, false, 0}, Case{2, false, 2}, Case{0, true, -1}}) {
        second->setTemperatureCondition(c.condition);
        // The injected outcome is used up by the next command to this drive, so it has to come
        // right before CheckTemperatureCondition; the entry then shows the result that check left
        // behind.
        if (c.readFails)
            second->injectOutcome(DriveOutcome::kCouldNotRun, {});
        device->CheckTemperatureCondition();
        EXPECT_EQ(HVStatusFile::deviceEntry(*device).value(QStringLiteral("Temperature Condition")).toInt(), c.written)
            << int(c.condition);
        // The file itself holds the signed number, as its readers take it.
        ASSERT_EQ(file.rebuild(devices.devices()), 0);
        // toLongLong lets a value stored as 4294967295 stand out, where toInt could narrow it to
        // -1.
        const QVariant written = statusFile().value(QStringLiteral("1")).toMap().value(QStringLiteral("Temperature Condition"));
        EXPECT_EQ(written.toLongLong(), c.written) << int(c.condition) << " in the file";
    }
    // Encryption Status is read from the drive while the entry is built, so this failure strikes
    // inside deviceEntry, with no check call before it.
    second->injectOutcome(DriveOutcome::kCouldNotRun, {});
    EXPECT_EQ(HVStatusFile::deviceEntry(*device).value(QStringLiteral("Encryption Status:")).toInt(), -1);
    // Drive 0's entry is built first: its security read succeeds, drive 1's fails.
    second->injectOutcome(DriveOutcome::kCouldNotRun, {});
    ASSERT_EQ(file.rebuild(devices.devices()), 0);
    EXPECT_EQ(statusFile().value(QStringLiteral("1")).toMap().value(QStringLiteral("Encryption Status:")).toLongLong(), -1);
    EXPECT_EQ(statusFile().value(QStringLiteral("0")).toMap().value(QStringLiteral("Encryption Status:")).toLongLong(), 0);
    QFile xml(statusPath());
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    // Looked at as text because a number of 2^64 - 1 could turn back into -1 when it is read as a
    // signed value.
    const QByteArray text = xml.readAll();
    EXPECT_TRUE(text.contains("<integer>-1</integer>")) << "written as -1, never as 255 or 2^64 - 1";
    EXPECT_FALSE(text.contains("<integer>255</integer>"));

    // A product id outside the table: "Roamcase " and no temperature condition.
    addDrive('d', QByteArray());
    ASSERT_EQ(file.rebuild(devices.devices()), 0);
    const QVariantMap unknown = statusFile().value(QStringLiteral("2")).toMap();
    EXPECT_EQ(unknown.value(QStringLiteral("Device")).toString(), QStringLiteral("Roamcase "));
    EXPECT_FALSE(unknown.contains(QStringLiteral("Temperature Condition")));
    EXPECT_EQ(unknown.value(QStringLiteral("Device BSD Name:")).toString(), QStringLiteral("sdd"));
}

TEST_F(HVDeviceCheckerTest, StatusFileIsWrittenOnlyOnChangeAndAFailedWriteIsTriedAgain)
{
    addDrive('b');
    // The support folder is a file: the write fails.
    writeFile(QStringLiteral("support/HVKestrove"), "not a folder");
    // One object serves the whole test, as it remembers between calls what it last wrote.
    HVStatusFile file(statusPath());
    // A failed write must not be remembered as done; otherwise the next rebuild would find the
    // content unchanged and leave the file missing.
    EXPECT_EQ(file.rebuild(devices.devices()), 1);
    QFile::remove(tempPath(QStringLiteral("support/HVKestrove")));
    EXPECT_EQ(file.rebuild(devices.devices()), 0) << "the same content is written now";
    ASSERT_TRUE(QFileInfo::exists(statusPath()));
    const auto inode = QFileInfo(statusPath()).fileTime(QFileDevice::FileModificationTime);
    // Replacing a file by a new one changes its inode, so an equal inode shows that this one was
    // left in place.
    struct stat before {};
    ::stat(QFile::encodeName(statusPath()).constData(), &before);
    EXPECT_EQ(file.rebuild(devices.devices()), 0);
    struct stat after {};
    ::stat(QFile::encodeName(statusPath()).constData(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "unchanged content is not written again";
    Q_UNUSED(inode);

    // A drive without a command channel holds the file back; no drive removes it.
    DeviceIdentity silent = deviceIdentity(0x1);
    silent.diskName = "sdz";
    devices.AddDevice(silent, nullptr);
    // A result of 1 does not say why there is no new file: it stands for a failed write, a drive
    // that cannot be read and an empty list, where the old file is deleted as well.
    EXPECT_EQ(file.rebuild(devices.devices()), 1);
    EXPECT_EQ(file.rebuild({}), 1);
    EXPECT_FALSE(QFileInfo::exists(statusPath()));
}

TEST_F(HVDeviceCheckerTest, FullPassSendsUpdatesWithAClientAndShowsAHeatNoticeOnce)
{
    SimulatedDrive *drive = addDrive('b');
    drive->setTemperatureCondition(2);
    HVStatusFile file(statusPath());
    QList<DeviceInfoBlock> updates;
    std::atomic<bool> client{true};
    // The hooks capture locals by reference, which therefore have to be declared before the
    // checker that calls them.
    HVDeviceChecker::Hooks hooks;
    hooks.clientPresent = [&client] { return client.load(); };
    hooks.deviceUpdated = [&updates](const DeviceInfoBlock &block) { updates.append(block); };
    HVDeviceChecker checker(devices, file, notifier, clock, hooks);
    checker.tick(); // the first tick is a full pass
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates.first().diskName, QByteArray("sdb"));
    EXPECT_TRUE(QFileInfo::exists(statusPath()));
    ASSERT_EQ(notifier.notices().size(), 1);
    EXPECT_TRUE(notifier.notices().first().startsWith(QStringLiteral("SERIAL00000000b0 has become too hot")));
    client = false;
    // Enough ticks for one more full pass, still at condition 2: without a client no block is
    // sent, and the notice is not repeated, while the status file keeps its entry.
    for (std::uint32_t i = 0; i < HVDeviceChecker::kFullPassTick; ++i)
        checker.tick();
    EXPECT_EQ(updates.size(), 1) << "no client, no update";
    EXPECT_EQ(notifier.notices().size(), 1) << "once per attachment";
    EXPECT_EQ(statusFile().value(QStringLiteral("0")).toMap().value(QStringLiteral("Temperature Condition")).toInt(), 2);
}

TEST_F(HVDeviceCheckerTest, ACompletedPressIsHandedOverOnAButtonTick)
{
    SimulatedDrive *drive = addDrive('b');
    HVStatusFile file(statusPath());
    QList<std::shared_ptr<HVDevice>> presses;
    HVDeviceChecker::Hooks hooks;
    // The other hooks stay empty; calling an empty std::function throws, so the checker has to
    // test for that before use.
    hooks.buttonPressed = [&presses](std::shared_ptr<HVDevice> device) { presses.append(device); };
    HVDeviceChecker checker(devices, file, notifier, clock, hooks);
    checker.tick(); // full pass
    drive->setButtonHeld(true);
    // Counting the full pass as tick 0, the button is read at ticks 5 and 10: the fifth tick here
    // sees it held, and after the release four ticks pass before the next read finds it free.
    for (int i = 0; i < 5; ++i)
        checker.tick();
    EXPECT_TRUE(presses.isEmpty()) << "held: pressed, not yet completed";
    drive->setButtonHeld(false);
    for (int i = 0; i < 4; ++i)
        checker.tick();
    EXPECT_TRUE(presses.isEmpty()) << "the button is read every fifth tick";
    checker.tick();
    ASSERT_EQ(presses.size(), 1);
    EXPECT_EQ(presses.first(), devices.findByName("sdb"));
    // The low 16 bits hold the button state; they are back at 0 after the hand-over, so the same
    // press is not reported twice.
    EXPECT_EQ(devices.findByName("sdb")->CheckDeviceButtonStatus() & 0xFFFF, 0) << "acted on: idle again";
}

TEST_F(HVDeviceCheckerTest, TheThreadTicksOnTheClockAndStopsWhenAsked)
{
    addDrive('b');
    HVStatusFile file(statusPath());
    HVDeviceChecker checker(devices, file, notifier, clock, {});
    checker.start();
    EXPECT_TRUE(checker.running());
    bool written = false;
    // The fake clock stands still unless advanced, and the thread may not be waiting yet, so the
    // step is repeated. The real sleep gives the thread time to run; 500 rounds of 10 ms limit the
    // wait to about 5 seconds.
    for (int i = 0; i < 500 && !written; ++i) {
        clock.advance(std::chrono::milliseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        written = QFileInfo::exists(statusPath());
    }
    EXPECT_TRUE(written) << "the first tick, a full pass, writes the status file";
    checker.stop();
    EXPECT_FALSE(checker.running());
}

TEST(NoticeTableTest, EachCodeShowsItsTextsAtItsLevelAndIsLoggedAndOtherCodesShowNothing)
{
    const QString raid = QStringLiteral(" has a problem.");
    const QString raidMessage = QStringLiteral("Run HV Mirrorhold for more details and contact technical support for help.");
    const QString inUse = QStringLiteral(" is in use and cannot be powered off.");
    const QString hot = QStringLiteral(" has become too hot and will automatically shut itself down in less than 4 minutes if it "
                                       "does not cool sufficiently.");
    using Level = Notifier::Level;
    // Codes 1 to 5, 7 and 9 share one text and differ in level: 5 is a Caution, the others Stop.
    // The silent rows sit beside the known codes, such as 31 and 33 around 32, so that a range
    // check that is too wide fails. Their level is not compared.
    const struct {
        int code;
        QString suffix; // empty: nothing shown
        QString message;
        Level level;
    } cases[] = {
        {1, raid, raidMessage, Level::Stop},
        {2, raid, raidMessage, Level::Stop},
        {3, raid, raidMessage, Level::Stop},
        {4, raid, raidMessage, Level::Stop},
        {5, raid, raidMessage, Level::Caution},
        {7, raid, raidMessage, Level::Stop},
        {9, raid, raidMessage, Level::Stop},
        {32, inUse, QStringLiteral("Try quitting applications and try again."), Level::Caution},
        {48, hot, QStringLiteral("Please safely remove your drive as soon as possible."), Level::Stop},
        {0, {}, {}, Level::Caution},
        {6, {}, {}, Level::Caution},
        {8, {}, {}, Level::Caution},
        {10, {}, {}, Level::Caution},
        {31, {}, {}, Level::Caution},
        {33, {}, {}, Level::Caution},
        {47, {}, {}, Level::Caution},
        {49, {}, {}, Level::Caution},
        {-1, {}, {}, Level::Caution},
    };
    for (const auto &c : cases) {
        // A new notifier and log per code, so counts start at 0 and a line left by the code before
        // cannot satisfy the check.
        FakeNotifier notifier;
        testsupport::CaptureLogSink log;
        Notify(notifier, QStringLiteral("Deskvault Corva"), c.code);
        const QList<FakeNotifier::Shown> shown = notifier.everything();
        // The same line is expected for every code that shows a notice, 32 and 48 included,
        // although its words speak of an array.
        const QString line = QStringLiteral("HVDriveManager received non-zero Array Status: %1, on Drive 'Deskvault Corva'").arg(c.code);
        if (c.suffix.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty()) << c.code;
            EXPECT_FALSE(log.contains(QStringLiteral("Array Status"))) << c.code;
            continue;
        }
        ASSERT_EQ(shown.size(), 1) << c.code;
        EXPECT_EQ(shown.first().header, QStringLiteral("Deskvault Corva") + c.suffix) << c.code;
        EXPECT_EQ(shown.first().message, c.message) << c.code;
        EXPECT_EQ(shown.first().level, c.level) << c.code;
        EXPECT_TRUE(log.contains(line)) << c.code;
    }
}
