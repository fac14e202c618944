// The security state of a drive by serial number against a service in the test (FakeDriveService)
// that answers "ESTS" with the state and the drive's error the test sets.

#include "app/drives/inventory/Util.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/client/tests/FakeDriveService.h"
#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/ServiceSocket.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace {

// Checks how a drive's security state travels from the service's reply to the caller. A test sets
// the result word, the state byte and whether the fake answers at all, then asks Util through a
// client connected to that fake. What comes back is compared along with the log, the sounds played
// and the number of requests sent. The fake must be listening before the client is created, and
// TearDown() releases them in the opposite order.
class SecurityStateTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        fake = std::make_unique<FakeDriveService>(hvdm::serviceSocketPath());
        ASSERT_TRUE(fake->listening());
        // An empty array stands for no answer: it is returned for other packet types and, when
        // answered is false, for status requests too.
        fake->setAnswer([this](const QByteArray &request) -> QByteArray {
            if (hvdm::PacketHeader::read(request.constData()).type != hvdm::packet::ESTS || !answered.load())
                return {};
            QByteArray reply = hvdm::makePacket(hvdm::packet::ESTS, 60);
            // The drive's error goes in at offset 24 and the state in byte 31, so a test can set
            // one without disturbing the other.
            hvdm::storeField(reply.data(), 24, word.load());
            reply[31] = char(state.load());
            return reply;
        });
        client = KVInfoController::create();
        ASSERT_TRUE(client);
        // Short bounds keep the test with the unanswered request from waiting long.
        client->connection().setBounds({1000ms, 1000ms, 1000ms});
        previousHook = platform::ui::SystemSound::setHook([this](const QString &name) { sounds << name; });
    }
    void TearDown() override
    {
        // The hook captures this fixture, so the previous one is put back before the fixture goes
        // away.
        platform::ui::SystemSound::setHook(previousHook);
        client.reset();
        fake.reset();
        TempDirTest::TearDown();
    }

    int statusRequests() const { return fake->requestCount(hvdm::packet::ESTS); }
    // The result word: status, sense key, code, qualifier.
    static std::uint32_t driveError(std::uint32_t key, std::uint32_t code, std::uint32_t qualifier)
    {
        // The low byte is the status, always 2 here. Key 5, code 0x74 and qualifier 0x80 give
        // 0x80740502.
        return 2u | (key << 8) | (code << 16) | (qualifier << 24);
    }

    std::unique_ptr<FakeDriveService> fake;
    std::unique_ptr<KVInfoController> client;
    platform::ui::SystemSound::Hook previousHook;
    QStringList sounds;
    // Atomic so the answer callback can read them while the test body changes them, whichever
    // thread the fake calls it on.
    std::atomic<std::uint32_t> word{0};
    std::atomic<int> state{0};
    std::atomic<bool> answered{true};
};

TEST_F(SecurityStateTest, TheDrivesStatesPassUnchangedAndTheUnknownOnesAreLogged)
{
    for (int value : {0, 1, 2, 3, 4, 5, 6, 7}) {
        // A new sink for each value, so a message logged for an earlier state cannot satisfy a
        // later check.
        testsupport::CaptureLogSink log;
        state.store(value);
        EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(client.get(), QStringLiteral("HVSIM1")), value);
        EXPECT_EQ(log.contains(QStringLiteral("Security state returned as unknown")), value >= 3 && value <= 5) << value;
    }
    EXPECT_TRUE(sounds.isEmpty());
    // Eight calls make eight requests: each one asks the service again, even for the same serial
    // number.
    EXPECT_EQ(statusRequests(), 8);
}

TEST_F(SecurityStateTest, SecurityErrorsPlayTheirSoundAndAnswerNotAvailable)
{
    // Sense key and code alone do not decide the outcome. With 5 and 0x74, qualifier 0x80 plays
    // "Sosumi", 0x40 and 0x81 play "Basso", and 0x71 stays silent. Each row still answers -1 and
    // logs the general error line.
    struct Case {
        std::uint32_t word;
        const char *sound; // null: none
        const char *logged;
    } cases[] = {
        {driveError(5, 0x74, 0x80), "Sosumi", "UNLOCK_LABEL_TOOMANYATTEMPTS"},
        {driveError(5, 0x74, 0x40), "Basso", "IDS_MESSAGE_UNLOCK_FAILED"},
        {driveError(5, 0x74, 0x81), "Basso", "IDS_MESSAGE_UNLOCK_FAILED"},
        {driveError(5, 0x74, 0x71), nullptr, nullptr},
        {driveError(2, 0x04, 0x00), nullptr, nullptr},
    };
    for (const Case &c : cases) {
        sounds.clear();
        testsupport::CaptureLogSink log;
        word.store(c.word);
        state.store(2); // the state byte of a refused request means nothing
        EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(client.get(), QStringLiteral("HVSIM1")), -1) << std::hex << c.word;
        EXPECT_TRUE(log.contains(QStringLiteral("GetEncryptionStatusforBSDName error")));
        EXPECT_EQ(sounds, c.sound ? QStringList{QString::fromLatin1(c.sound)} : QStringList()) << std::hex << c.word;
        if (c.logged) {
            const QString text = platform::ui::MainBundle::localizedString(QString::fromLatin1(c.logged));
            // An empty text could be found in any log, so the lookup must succeed before the
            // search means anything.
            ASSERT_FALSE(text.isEmpty()) << c.logged;
            EXPECT_TRUE(log.contains(text)) << c.logged;
        }
    }
}

TEST_F(SecurityStateTest, NoSerialNoClientAndAFailedExchangeAnswerNotAvailableSilently)
{
    EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(client.get(), QString()), -1);
    EXPECT_EQ(hvapp::Util::encryptionStatusForBDSName(QString()), -1);
    // Checked before the calls that follow, so the zero covers both calls made with an empty name.
    EXPECT_EQ(statusRequests(), 0) << "no serial, no request";
    EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(nullptr, QStringLiteral("HVSIM1")), -1);

    // The service does not answer: the exchange fails (its zero reply must not read as state 0).
    answered.store(false);
    state.store(0);
    EXPECT_EQ(hvapp::Util::encryptionStatusWithClient(client.get(), QStringLiteral("HVSIM1")), -1);
    EXPECT_TRUE(sounds.isEmpty());
}

TEST(SecurityStateTextTest, EachStateHasItsLogText)
{
    using hvapp::Util;
    EXPECT_EQ(Util::interpretSecurityState(0),
              QStringLiteral("Security state returned as SEC_STAT_EncryptionOff: password has not been set, unlocked"));
    EXPECT_EQ(Util::interpretSecurityState(1),
              QStringLiteral("Security state returned as SEC_STAT_Locked: password has been set, locked"));
    EXPECT_EQ(Util::interpretSecurityState(2),
              QStringLiteral("Security state returned as SEC_STAT_Unlocked: password has been set, unlocked"));
    EXPECT_EQ(Util::interpretSecurityState(6), QStringLiteral("Security state returned as SEC_STAT_UnlocksExceeded"));
    EXPECT_EQ(Util::interpretSecurityState(7), QStringLiteral("Security state returned as SEC_STAT_NoDEK"));
    // Any value outside 0, 1, 2, 6 and 7 in this list gets the unknown text, including the -1 that
    // stands for not available.
    for (int other : {-1, 3, 4, 5, 8, 255})
        EXPECT_EQ(Util::interpretSecurityState(other), QStringLiteral("Security state returned as unknown")) << other;
}

} // namespace
