/*
 * Exercises drive objects against a simulated drive, from password handling and mode pages to
 * self-tests, block storage and concurrent use. A call on HVDevice goes through a recording
 * transport, which keeps the command for inspection, to the simulated drive, which answers it and
 * holds its state in a file in the test's folder. Building another device over the same file plays
 * a power cycle: passwords and stored blocks carry over, the unlocked state does not. The manager
 * tests at the end bring their own transport or none.
 */
#include "drive-service/devices/tests/DriveTestSupport.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempDirTest.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace hvdm;
using namespace hvdm::test;

namespace {

class HVDeviceTest : public testsupport::TempDirTest {
protected:
    // A device of the row over a simulated drive whose state lives in the test's folder; a second
    // call is the same drive powered again.
    std::unique_ptr<HVDevice> makeDevice(const QByteArray &row = "B1", std::uint16_t firmware = 0x1031)
    {
        // The raw pointers are taken before each unique_ptr is moved on, because the returned
        // device ends up owning the transport, which owns the drive. They are valid while that
        // device lives, and a later call points them at the newer pair.
        auto drive = std::make_unique<SimulatedDrive>(stateFile(), simulatedIdentity(), clock);
        drivePointer = drive.get();
        auto recording = std::make_unique<RecordingTransport>(std::move(drive));
        transport = recording.get();
        auto device = std::make_unique<HVDevice>(deviceIdentity(DriveProductTable::productIdOfRow(row), firmware),
                                                 std::move(recording), 1);
        // Initialize runs before the log is cleared, so commands it sends do not count and
        // sent().at(0) is the test's own first command.
        EXPECT_EQ(device->Initialize(), 0);
        transport->clear();
        return device;
    }
    QString stateFile() const { return tempPath(QStringLiteral("drive/state.plist")); }
    // Byte 3 of the status is the state the tests compare: 0 no password, 1 locked, 2 unlocked, 6
    // attempts used up. The query is itself a command and lands in the recording, which matters to
    // tests that count or index commands.
    std::uint8_t securityState(HVDevice &device)
    {
        std::uint8_t status[32] = {};
        EXPECT_EQ(device.EncryptGetStatus(status), 0);
        return status[3];
    }

    testsupport::FakeClock clock;
    SimulatedDrive *drivePointer = nullptr;
    RecordingTransport *transport = nullptr;
};

const std::uint8_t kKey[32] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'k', 'e', 'y'};
const std::uint8_t kOtherKey[32] = {'w', 'r', 'o', 'n', 'g'};

} // namespace

TEST_F(HVDeviceTest, PasswordsSetUnlockChangeAndRemoveAsADriveDoes)
{
    auto device = makeDevice();
    EXPECT_EQ(securityState(*device), 0);
    transport->clear();
    ASSERT_EQ(device->EncryptArm(10, kKey), 0);
    EXPECT_EQ(securityState(*device), 2);
    // The key goes at byte 40 of the 72-byte page, set-password bit on.
    const SentCommand arm = transport->sent().at(0);
    EXPECT_EQ(arm.cdb.toHex(), QByteArray("c1e20000000000004800"));
    ASSERT_EQ(arm.data.size(), 72);
    EXPECT_EQ(arm.data.at(0), 0x45);
    EXPECT_EQ(arm.data.at(3), 0x01);
    EXPECT_EQ(arm.data.at(7), 10);
    EXPECT_EQ(arm.data.mid(40, 10), QByteArray("secret-key"));

    device = makeDevice(); // powered again: locked
    EXPECT_EQ(securityState(*device), 1);
    // The result packs four fields, lowest byte first: task status, sense key, additional sense
    // code and its qualifier. A qualifier of 0x80 or more makes the word negative, hence the cast
    // to unsigned before the last shift.
    const std::int32_t wrong = device->EncryptUnlock(5, kOtherKey);
    EXPECT_EQ(wrong & 0xFF, kStatusCheckCondition);
    EXPECT_EQ((wrong >> 8) & 0xFF, kSenseIllegalRequest);
    EXPECT_EQ((wrong >> 16) & 0xFF, kAscSecurityError);
    EXPECT_EQ((std::uint32_t(wrong) >> 24) & 0xFF, kAscqWrongKey);
    EXPECT_EQ(device->EncryptUnlock(10, kKey), 0);
    EXPECT_EQ(securityState(*device), 2);

    const std::uint8_t newKey[32] = {'n', 'e', 'w'};
    // One length covers both keys, so newKey counts as ten bytes, its three letters and seven
    // zeros, and the removal below passes 10 as well. The refused change must leave kKey in force,
    // or the next line would fail.
    EXPECT_NE(device->EncryptChangePassword(5, kOtherKey, newKey), 0);
    EXPECT_EQ(device->EncryptChangePassword(10, kKey, newKey), 0);
    EXPECT_NE(device->EncryptDisArm(10, kKey), 0);
    EXPECT_EQ(device->EncryptDisArm(10, newKey), 0);
    EXPECT_EQ(securityState(*device), 0);
    EXPECT_EQ(device->EncryptArm(33, kKey), -1) << "a key longer than 32 bytes is refused before any command";

    // The state file keeps no key in clear, and nobody else may read it.
    QFile state(stateFile());
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_FALSE(state.readAll().contains("secret"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(stateFile()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(HVDeviceTest, FiveFailedUnlocksLeaveTheDriveRefusingUntilPoweredAgain)
{
    auto device = makeDevice();
    ASSERT_EQ(device->EncryptArm(10, kKey), 0);
    device = makeDevice();
    // Attempts 1 to 4 leave the drive locked, state 1, and the fifth turns it to 6. The status
    // query between attempts must not add to the count, or 6 would come early.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_NE(device->EncryptUnlock(5, kOtherKey), 0) << attempt;
        EXPECT_EQ(securityState(*device), attempt < 5 ? 1 : 6) << attempt;
    }
    EXPECT_NE(device->EncryptUnlock(10, kKey), 0) << "the right key no longer unlocks";
    // Power cycling clears the exhausted state but keeps the password: the drive is back at 1, not
    // 0, and takes the right key.
    device = makeDevice();
    EXPECT_EQ(securityState(*device), 1);
    EXPECT_EQ(device->EncryptUnlock(10, kKey), 0);
}

TEST_F(HVDeviceTest, RefusedKeysAnswerAWrongKeyOrAttemptsRunOutAsTheApplicationReadsThem)
{
    // The result words: CHECK CONDITION, ILLEGAL REQUEST, security error, and the qualifier.
    constexpr std::int32_t kWrongKey = 0x40740502;
    constexpr std::int32_t kAttemptsExceeded = std::int32_t(0x80740502u);
    constexpr std::int32_t kNotAllowed = 0x71740702; // DATA PROTECT: not allowed in this state
    const std::uint8_t newKey[32] = {'n', 'e', 'w'};
    enum class Before { Nothing, PowerAgain };
    struct Step {
        const char *what;
        Before before;
        std::function<std::int32_t(HVDevice &)> run;
        std::int32_t word;
        std::uint8_t stateAfter;
    };
    // The returned lambda copies the pointer, because the parameter it came from is gone by the
    // time the step runs.
    auto unlock = [](const std::uint8_t *key) { return [key](HVDevice &d) { return d.EncryptUnlock(10, key); }; };
    auto wrongUnlock = [](HVDevice &d) { return d.EncryptUnlock(5, kOtherKey); };
    // The steps run in order on one drive state, so moving or inserting a row can change what
    // later rows should expect. The change refused while locked does not use up an unlock attempt:
    // four wrong keys after it still answer as wrong, and the fifth runs out.
    const Step steps[] = {
        {"set the password", Before::Nothing, [](HVDevice &d) { return d.EncryptArm(10, kKey); }, 0, 2},
        {"change with a wrong key", Before::Nothing, [&](HVDevice &d) { return d.EncryptChangePassword(5, kOtherKey, newKey); },
         kWrongKey, 2},
        {"remove with a wrong key", Before::Nothing, [](HVDevice &d) { return d.EncryptDisArm(5, kOtherKey); }, kWrongKey, 2},
        {"set a password again", Before::Nothing, [](HVDevice &d) { return d.EncryptArm(10, kKey); }, kNotAllowed, 2},
        {"change while locked", Before::PowerAgain, [&](HVDevice &d) { return d.EncryptChangePassword(10, kKey, newKey); },
         kNotAllowed, 1},
        {"unlock with a wrong key, 1", Before::Nothing, wrongUnlock, kWrongKey, 1},
        {"unlock with a wrong key, 2", Before::Nothing, wrongUnlock, kWrongKey, 1},
        {"unlock with a wrong key, 3", Before::Nothing, wrongUnlock, kWrongKey, 1},
        {"unlock with a wrong key, 4", Before::Nothing, wrongUnlock, kWrongKey, 1},
        {"the unlock that uses up the attempts", Before::Nothing, wrongUnlock, kAttemptsExceeded, 6},
        {"the right key after them", Before::Nothing, unlock(kKey), kAttemptsExceeded, 6},
        {"a wrong key after them", Before::Nothing, wrongUnlock, kAttemptsExceeded, 6},
        {"the right key again", Before::Nothing, unlock(kKey), kAttemptsExceeded, 6},
        {"powered again, the right key", Before::PowerAgain, unlock(kKey), 0, 2},
        // The count starts over after an unlock: four more wrong keys are still only wrong.
        {"locked again, a wrong key", Before::PowerAgain, wrongUnlock, kWrongKey, 1},
        {"the right key ends the count", Before::Nothing, unlock(kKey), 0, 2},
        {"and four more wrong keys", Before::PowerAgain,
         [&](HVDevice &d) {
             // Three unlocks are checked here and the fourth becomes the step's own result. If the
             // single wrong key from two rows back still counted, this fourth would be number five
             // and answer kAttemptsExceeded.
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(d.EncryptUnlock(5, kOtherKey), kWrongKey);
             return d.EncryptUnlock(5, kOtherKey);
         },
         kWrongKey, 1},
        {"the fifth", Before::Nothing, wrongUnlock, kAttemptsExceeded, 6},
        // A data-key reset is the other way out: no password, and nothing to unlock.
        {"the data key reset", Before::Nothing, [](HVDevice &d) { return d.EncryptResetKey(0); }, 0, 0},
        {"unlock without a password", Before::Nothing, unlock(kKey), kNotAllowed, 0},
        {"a new password", Before::Nothing, [&](HVDevice &d) { return d.EncryptArm(3, newKey); }, 0, 2},
        {"powered again, its key", Before::PowerAgain, [&](HVDevice &d) { return d.EncryptUnlock(3, newKey); }, 0, 2},
    };
    auto device = makeDevice();
    for (const Step &step : steps) {
        // makeDevice finishes, Initialize included, before the assignment destroys the old device,
        // so for a moment two drives share the state file.
        if (step.before == Before::PowerAgain)
            device = makeDevice();
        EXPECT_EQ(step.run(*device), step.word) << step.what;
        EXPECT_EQ(securityState(*device), step.stateAfter) << step.what;
    }
}

TEST_F(HVDeviceTest, KeyResetSendsTheDrivesEnablerAndLeavesItWithoutPassword)
{
    auto device = makeDevice();
    ASSERT_EQ(device->EncryptArm(10, kKey), 0);
    // Keeps the enabler, bytes 8 to 11 of the status, which the second reset command has to carry.
    // The drive replaces it on a reset, so this copy works once and then serves as the stale one
    // below.
    std::uint8_t before[32] = {};
    ASSERT_EQ(device->EncryptGetStatus(before), 0);
    transport->clear();
    ASSERT_EQ(device->EncryptResetKey(0xA5A5A5A5), 0);
    const QList<SentCommand> sent = transport->sent();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.at(1).cdb.mid(2, 4), QByteArray(reinterpret_cast<const char *>(before + 8), 4));
    EXPECT_EQ(sent.at(1).data.mid(8, 32), QByteArray(32, char(0xA5)));
    std::uint8_t after[32] = {};
    ASSERT_EQ(device->EncryptGetStatus(after), 0);
    EXPECT_EQ(after[3], 0);
    EXPECT_NE(QByteArray(reinterpret_cast<const char *>(after + 8), 4), QByteArray(reinterpret_cast<const char *>(before + 8), 4));

    // A reset with another enabler is refused by the drive.
    std::uint8_t page[40] = {0x45};
    // Built by hand and sent straight to the transport, since EncryptResetKey has no parameter for
    // the enabler. The 0x28 in byte 8 is 40, the size of the page: 8 bytes ahead of a 32-byte key.
    DriveCommand stale;
    stale.cdb = {0xC1, 0xE3, before[8], before[9], before[10], before[11], 0, 0, 0x28, 0};
    stale.cdbLength = 10;
    stale.direction = DataDirection::ToDrive;
    stale.data = page;
    stale.length = sizeof page;
    EXPECT_EQ(transport->run(stale).taskStatus, kStatusCheckCondition);
}

TEST_F(HVDeviceTest, FailuresCountByStatusOrSenseAsEachCommandSays)
{
    auto device = makeDevice();
    const auto senseOnly = makeSense(kSenseIllegalRequest, 0x24);
    // Unlock, set and change password fail only on a task status.
    drivePointer->injectOutcome(kStatusGood, senseOnly);
    // This drive has no password and would refuse the unlock by itself, so the 0 shows that the
    // injected outcome replaces its answer and that the sense data is ignored.
    EXPECT_EQ(device->EncryptUnlock(3, kKey), 0);
    // Any other command fails on a sense key too, with the packed word.
    drivePointer->injectOutcome(kStatusGood, senseOnly);
    std::uint8_t status[32] = {1, 2, 3};
    // Task status 0x00, sense key 0x05, code 0x24 and a zero qualifier give 0x00240500, a failure
    // although the status is good.
    EXPECT_EQ(device->EncryptGetStatus(status), std::int32_t(0x00240500));
    EXPECT_EQ(status[0], 1) << "a failed read leaves the output as it was";
    // A command that could not run answers -1.
    drivePointer->injectOutcome(DriveOutcome::kCouldNotRun, {});
    EXPECT_EQ(device->DiagStartShortTest(), -1);
    // The second step of a two-step operation is skipped when the first fails.
    transport->clear();
    drivePointer->injectOutcome(kStatusCheckCondition, senseOnly);
    // Setting the timer reads the mode page and then writes it, so a single recorded command means
    // the write was not sent after the failed read.
    EXPECT_NE(device->ConfigSetDriveSleepTimer(10), 0);
    EXPECT_EQ(transport->sent().size(), 1);
}

TEST_F(HVDeviceTest, SleepTimerWritesTenthsOfSecondsAndTheStandbyBit)
{
    auto device = makeDevice();
    ASSERT_EQ(device->ConfigSetDriveSleepTimer(10), 0);
    const QList<SentCommand> sent = transport->sent();
    ASSERT_EQ(sent.size(), 2);
    // The first command is MODE SENSE(6), the second MODE SELECT(6). Both name 0x10, or 16 bytes:
    // a 4-byte parameter header, the page's code and length bytes, and the 0x0A bytes that the
    // length announces.
    EXPECT_EQ(sent.at(0).cdb.toHex(), QByteArray("1a081a001000"));
    EXPECT_EQ(sent.at(1).cdb.toHex(), QByteArray("151100001000"));
    const QByteArray page = sent.at(1).data;
    ASSERT_EQ(page.size(), 16);
    EXPECT_EQ(page.left(4), QByteArray(4, '\0'));
    EXPECT_EQ(std::uint8_t(page.at(4)), 0x1A);
    EXPECT_EQ(std::uint8_t(page.at(5)), 0x0A);
    EXPECT_EQ(page.at(7) & 0x01, 1);
    // Ten minutes are 600 seconds, or 6000 tenths, which is 0x1770 in big-endian order. Offset 12
    // in the data is byte 8 of the page, after the 4-byte header.
    EXPECT_EQ(page.mid(12, 4).toHex(), QByteArray("00001770"));
    std::uint8_t minutes = 0;
    ASSERT_EQ(device->ConfigGetDriveSleepTimer(&minutes), 0);
    EXPECT_EQ(minutes, 10);

    transport->clear();
    ASSERT_EQ(device->ConfigSetDriveSleepTimer(0), 0);
    EXPECT_EQ(transport->sent().at(1).data.at(7) & 0x01, 0);
    ASSERT_EQ(device->ConfigGetDriveSleepTimer(&minutes), 0);
    EXPECT_EQ(minutes, 0);
}

TEST_F(HVDeviceTest, ModePagesOfTheVirtualCdAndTheDisplay)
{
    auto device = makeDevice();
    std::uint8_t value = 9;
    ASSERT_EQ(device->getCDDeviceState(&value), 0);
    EXPECT_EQ(value, 0);
    // Setter and getter have opposite senses: setting 0 reads back as 1, and setting 1 reads back
    // as 0, the value a new drive starts with.
    ASSERT_EQ(device->setCDDeviceState(0), 0);
    ASSERT_EQ(device->getCDDeviceState(&value), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(device->setCDDeviceState(1), 0);
    ASSERT_EQ(device->getCDDeviceState(&value), 0);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(device->setDisplayMode(1), 0);
    ASSERT_EQ(device->getDisplayMode(&value), 0);
    EXPECT_EQ(value, 1);

    const std::uint8_t label[32] = {'M', 'y', ' ', 'D', 'r', 'i', 'v', 'e'};
    transport->clear();
    ASSERT_EQ(device->ConfigSetLabelDisplay(label), 0);
    ASSERT_EQ(transport->sent().size(), 2);
    EXPECT_EQ(transport->sent().at(1).data.mid(12, 8), QByteArray("My Drive"));
}

TEST_F(HVDeviceTest, VirtualCdSwitchQueryFollowsTheFirmwareGateOfTheRow)
{
    struct Case {
        const char *row;
        std::uint16_t firmware;
        bool sent;
    };
    // The pairs for A1 and A3 sit on both sides of the gate: 0x1030 and 0x1031, then 0x1004 and
    // 0x1005. B4 sends the query even at firmware 0x0001.
    const Case cases[] = {{"A1", 0x1030, false}, {"A1", 0x1031, true}, {"A3", 0x1004, false},
                          {"A3", 0x1005, true},  {"B4", 0x0001, true}};
    for (const Case &c : cases) {
        auto device = makeDevice(c.row, c.firmware);
        std::uint8_t supported = 7;
        // Firmware below the gate is not an error: the call returns 0 and writes 0 over the 7
        // without sending anything.
        EXPECT_EQ(device->IsCDDisableSupported(&supported), 0);
        EXPECT_EQ(transport->sent().size(), c.sent ? 1 : 0) << c.row << " " << c.firmware;
        EXPECT_EQ(supported, c.sent ? 1 : 0) << c.row << " " << c.firmware;
    }
}

TEST_F(HVDeviceTest, SelfTestsAdvanceOnTheClock)
{
    auto device = makeDevice();
    std::uint8_t smart[512] = {};
    ASSERT_EQ(device->DiagGetSmartData(smart), 0);
    // Byte 363 reads 0x00 both before a test has run and after one completes, so the in-progress
    // check between the two is what shows that a test was started.
    EXPECT_EQ(smart[363], 0x00);
    ASSERT_EQ(device->DiagStartShortTest(), 0);
    ASSERT_EQ(device->DiagGetSmartData(smart), 0);
    EXPECT_EQ(smart[363] & 0xF0, 0xF0) << "in progress";
    clock.advance(std::chrono::seconds(121));
    ASSERT_EQ(device->DiagGetSmartData(smart), 0);
    EXPECT_EQ(smart[363], 0x00) << "completed";

    ASSERT_EQ(device->DiagStartExtTest(), 0);
    // The extended test must still be running after 60 seconds for the abort to leave 0x10 and not
    // the 0x00 of a completed run.
    clock.advance(std::chrono::seconds(60));
    ASSERT_EQ(device->DiagAbortTest(), 0);
    ASSERT_EQ(device->DiagGetSmartData(smart), 0);
    EXPECT_EQ(smart[363], 0x10) << "aborted by the host";

    std::uint16_t status = 0;
    ASSERT_EQ(device->DiagGetSmartStatus(&status), 0);
    EXPECT_EQ(status, 0xC24F);
}

TEST_F(HVDeviceTest, BlockStoreSurvivesPoweringTheDriveAgain)
{
    auto device = makeDevice();
    std::uint8_t capacity[12] = {};
    ASSERT_EQ(device->GetHandyStoreCapacity(capacity), 0);
    // The block count is the first big-endian 32-bit field of the 12 bytes. Sixteen blocks are
    // numbered 0 to 15, so the read of block 16 at the end is just past them.
    EXPECT_EQ(loadBig32(capacity), 16u);
    std::uint8_t block[512];
    for (int i = 0; i < 512; ++i)
        block[i] = std::uint8_t(i * 7);
    transport->clear();
    ASSERT_EQ(device->WriteHandyStore(2, block), 0);
    EXPECT_EQ(transport->sent().at(0).cdb.toHex(), QByteArray("da000000000200000100"));
    device = makeDevice();
    std::uint8_t read[512] = {};
    ASSERT_EQ(device->ReadHandyStore(2, read), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(read), 512), QByteArray(reinterpret_cast<const char *>(block), 512));
    EXPECT_NE(device->ReadHandyStore(16, read), 0) << "past the store's last block";
}

TEST_F(HVDeviceTest, SerialNumbersComeFromTheEnclosureAndTheRowsForm)
{
    auto device = makeDevice();
    DeviceInfoBlock block;
    device->GetDeviceDetails(block);
    EXPECT_EQ(block.serialNumber, QByteArray("HVSIM00000000042"));
    EXPECT_EQ(block.firstPartSerial, QByteArray("WD-PART1")) << "leading spaces removed";
    EXPECT_EQ(block.secondPartSerial, QByteArray("WD-PART2"));
    EXPECT_EQ(block.connectionWord, 0x20000u);
    EXPECT_EQ(block.mainNodeId, 1u);
    // A device answers to its disk name, its CD name and its serial number as whole strings: sdx1
    // does not match sdx, and neither does an empty name.
    EXPECT_TRUE(device->IsDevice("sdx"));
    EXPECT_TRUE(device->IsDevice("sr7"));
    EXPECT_TRUE(device->IsDevice("HVSIM00000000042"));
    EXPECT_FALSE(device->IsDevice(""));
    EXPECT_FALSE(device->IsDevice("sdx1"));

    // The same text decodes by product row. A1 takes it as hex pairs, 0x57 0x43 0x41 giving W, C
    // and A, while B4 keeps the characters as they are.
    EXPECT_EQ(DriveProductTable::decodeSerial(DriveProductTable::product(DriveProductTable::productIdOfRow("A1")), "574341"),
              QByteArray("WCA"));
    EXPECT_EQ(DriveProductTable::decodeSerial(DriveProductTable::product(DriveProductTable::productIdOfRow("B4")), "574341"),
              QByteArray("574341"));
    EXPECT_EQ(DriveProductTable::product(0xFFFF).statusName, QByteArray("Roamcase "));
}

TEST_F(HVDeviceTest, TheButtonStaysPressedWhileHeldAndCompletesWhenReleased)
{
    auto device = makeDevice("B1");
    drivePointer->setButtonHeld(true);
    // The upper 16 bits hold 2 and the lower ones the button state: 1 while held, 2 once released,
    // and 0 for the portable drive below.
    EXPECT_EQ(device->CheckDeviceButtonStatus(), 2 * 65536 + 1);
    EXPECT_EQ(transport->sent().size(), 5) << "five reads while held";
    drivePointer->setButtonHeld(false);
    EXPECT_EQ(device->CheckDeviceButtonStatus(), 2 * 65536 + 2);
    auto portable = makeDevice("A1");
    // makeDevice has pointed drivePointer and transport at the portable drive, so the hold applies
    // to that one and the empty log is its own.
    drivePointer->setButtonHeld(true);
    EXPECT_EQ(portable->CheckDeviceButtonStatus(), 2 * 65536);
    EXPECT_TRUE(transport->sent().isEmpty()) << "portable drives have no front button";
}

namespace {

// A transport that notes when two commands are inside it at once.
class OverlapDetector final : public DriveTransport {
public:
    DriveOutcome run(const DriveCommand &) override
    {
        // fetch_add returns the count before the increment: 0 means this thread is alone inside, 1
        // that another has not left yet. A separate read and increment could let two threads both
        // see 0.
        if (_inside.fetch_add(1) != 0)
            _overlapped = true;
        // The pause widens the window in which a second thread could enter; without it an overlap
        // could go unnoticed.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        _inside.fetch_sub(1);
        ++_runs;
        DriveOutcome outcome;
        outcome.taskStatus = 0;
        return outcome;
    }
    std::atomic<int> _inside{0};
    std::atomic<bool> _overlapped{false};
    std::atomic<int> _runs{0};
};

} // namespace

TEST(HVDeviceManagerTest, TwoThreadsNeverOverlapOnOneDrive)
{
    HVDeviceManager devices;
    auto detector = std::make_unique<OverlapDetector>();
    OverlapDetector *watch = detector.get();
    ASSERT_TRUE(devices.AddDevice(test::deviceIdentity(DriveProductTable::productIdOfRow("B1")), std::move(detector)));
    const int before = watch->_runs;
    auto work = [&devices](int kind) {
        for (int i = 0; i < 40; ++i) {
            auto device = devices.findByName("sdx");
            // A fatal assertion returns from the lambda, so a failed lookup ends this thread's
            // loop and not the whole test.
            ASSERT_TRUE(device);
            if (kind == 0)
                device->ConfigSetDriveSleepTimer(5);
            else
                device->CheckDeviceButtonStatus();
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_FALSE(watch->_overlapped.load());
    // Read after both joins, when the count is final. Two loops of 40 make 80 calls, so more than
    // 80 commands means some calls sent several, as a timer change does with its read and write.
    EXPECT_GT(watch->_runs - before, 80);
}

TEST(HVDeviceManagerTest, MainNodeIdsAreNeverZeroAndRemovalLeavesRunningCommandsTheirDevice)
{
    HVDeviceManager devices;
    // A null transport still gives a device that has an id and can be found; it reports interface
    // state 1 and answers commands with -1.
    auto first = devices.AddDevice(test::deviceIdentity(0x1), nullptr);
    DeviceIdentity other = test::deviceIdentity(0x1);
    other.diskName = "sdy";
    other.cdName = "sr8";
    auto second = devices.AddDevice(other, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->mainNodeId(), 0u);
    EXPECT_NE(first->mainNodeId(), second->mainNodeId());
    EXPECT_EQ(devices.findByName("sdy"), second);
    EXPECT_EQ(devices.findByMainNodeId(first->mainNodeId()), first);
    EXPECT_EQ(first->interfaceState(), 1u) << "no command channel";
    EXPECT_EQ(first->DiagStartShortTest(), -1);
    // Removal by id works once; the repeated call answers false and leaves the other device in
    // place. The pointer in first keeps its object alive after the manager has let go.
    EXPECT_TRUE(devices.RemoveDevice(first->mainNodeId()));
    EXPECT_FALSE(devices.RemoveDevice(first->mainNodeId()));
    EXPECT_EQ(devices.count(), 1u);
    EXPECT_EQ(devices.findByName("sdx"), nullptr);
    EXPECT_EQ(first->DiagStartShortTest(), -1) << "a holder of the removed device may still use it";
}
