// The target drive's security state (BWCCat_Device) against a service in the test that answers
// "ESTS" with state 2.

#include "app/drives/flows/BWCCat_Device.h"
#include "app/drives/flows/EraseSender.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/client/tests/FakeDriveService.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/ServiceSocket.h"
#include "platform/fs/DiskWatcher.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInUdisks.h"
#include "testsupport/TempDirTest.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The bare window with its drive client swapped for the test's own. The client is not owned and
// may be null, which the first test uses for the case without a client.
class TestWindow final : public hvapp::BWCCat_Device {
public:
    explicit TestWindow(KVInfoController *client) : _client(client) {}

protected:
    KVInfoController *driveClient() override { return _client; }

private:
    KVInfoController *_client;
};

// The erase's window: udisks2 on a private bus, the plans recorded.
class EraseWindow final : public hvapp::BWCCat_Device {
public:
    EraseWindow(KVInfoController *client, QDBusConnection bus) : _client(client), _bus(std::move(bus)) {}
    // Pause, resume and remove go into one list, so a test can check their order and also that one
    // of them never happened.
    QStringList planCalls;

protected:
    KVInfoController *driveClient() override { return _client; }
    QDBusConnection systemBus() override { return _bus; }
    QStringList targetPlanIds() override { return {QStringLiteral("Kestrove_Documents_1")}; }
    // Reports every given plan as paused, so the same ids are expected back in resumePlans.
    QStringList pauseRunningPlans(const QStringList &ids) override
    {
        planCalls << QStringLiteral("pause ") + ids.join(QLatin1Char(','));
        return ids;
    }
    void resumePlans(const QStringList &ids) override { planCalls << QStringLiteral("resume ") + ids.join(QLatin1Char(',')); }
    void removePlans(const QStringList &ids) override { planCalls << QStringLiteral("remove ") + ids.join(QLatin1Char(',')); }
    // A tally that completes after its sixteenth one-second wait; the waits are not slept.
    bool fileTallyIsScanning() override { return true; }
    // Tied to the count of waits rather than to time, so the erase sees the tally complete right
    // after the sixteenth call of pause.
    bool fileTallyIsComplete() override { return waits >= 16; }
    void pause(int ms) override
    {
        // Each call adds one sample, so index 0 holds the indicator during the first wait and
        // index 15 during the sixteenth.
        ++waits;
        indicatorDuringWaits << hvapp::EcoSystemController::sharedEcoSystemController().fRefreshProgressIndicatorIsActive();
        EXPECT_EQ(ms, 1000);
    }

public:
    int waits = 0;
    QList<bool> indicatorDuringWaits;

private:
    KVInfoController *_client;
    QDBusConnection _bus;
};

// Stands for a sender that is not a dialog: dialog() keeps its null default, and guidance text
// lands in the status label.
class LabelSender final : public hvapp::EraseSender {
public:
    QLabel *progressLabel() override { return &progress; }
    QLabel *statusLine() override { return &status; }
    void setGuidanceText(const QString &text) override { status.setText(text); }
    void setupIndeterminateDiagnosticsProgressIndicator() override {}
    void takeDownDiagnosticsProgressIndicator() override {}
    QLabel progress;
    QLabel status;
};

// Gives each test a fake service on the service's socket and a client connected to it. The service
// must be listening before the client is created, and the client goes before the service at the
// end.
class BWCCat_DeviceTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // QLabel needs a running widget application, and LabelSender holds two of them.
        testsupport::ensureWidgetApplication();
        fake = std::make_unique<FakeDriveService>(hvdm::serviceSocketPath());
        ASSERT_TRUE(fake->listening());
        fake->setAnswer([](const QByteArray &request) -> QByteArray {
            // Other request types get an empty answer, which is how the key reset is made to fail.
            if (hvdm::PacketHeader::read(request.constData()).type != hvdm::packet::ESTS)
                return {};
            QByteArray reply = hvdm::makePacket(hvdm::packet::ESTS, 60);
            // The value that the first test expects back from targetEncryptionStatus.
            reply[31] = char(2);
            return reply;
        });
        client = KVInfoController::create();
        ASSERT_TRUE(client);
        // Limits of one second keep the request that is left unanswered from holding up the test.
        client->connection().setBounds({1000ms, 1000ms, 1000ms});
    }
    void TearDown() override
    {
        // The inventory is shared by the whole process, so a target left in it would carry over
        // into the next test.
        hvapp::EcoSystemController::sharedEcoSystemController().setFTargetVolumeDict(nullptr);
        client.reset();
        fake.reset();
        TempDirTest::TearDown();
    }
    int statusRequests() const { return fake->requestCount(hvdm::packet::ESTS); }

    std::unique_ptr<FakeDriveService> fake;
    std::unique_ptr<KVInfoController> client;
};

TEST_F(BWCCat_DeviceTest, TheTargetsStateByItsSerialAndNoRequestWithoutOne)
{
    platform::fs::ScopedDiskWatcher watcher(std::make_shared<testsupport::FakeDiskWatcher>());
    hvapp::EcoSystemController &inventory = hvapp::EcoSystemController::sharedEcoSystemController();
    TestWindow window(client.get());

    EXPECT_EQ(window.targetEncryptionStatus(), -1) << "no target";
    inventory.setFTargetVolumeDict(hvapp::DriveRecord::make({{QStringLiteral("volume"), QStringLiteral("Backup")}}));
    EXPECT_EQ(window.targetEncryptionStatus(), -1) << "a target without serial";
    // Shows that both -1 results above came without asking the service, not from a failed
    // exchange.
    EXPECT_EQ(statusRequests(), 0);

    inventory.setFTargetVolumeDict(hvapp::DriveRecord::make({{QStringLiteral("deviceSerialNumber"), QStringLiteral("HVSIM1")}}));
    EXPECT_EQ(hvapp::EcoSystemController::targetSerialNumber(), QStringLiteral("HVSIM1"));
    EXPECT_EQ(window.targetEncryptionStatus(), 2);
    // Exactly one request for one question: the count was 0 just before.
    EXPECT_EQ(statusRequests(), 1);
    EXPECT_EQ(TestWindow(nullptr).targetEncryptionStatus(), -1) << "no drive client";

    testsupport::CaptureLogSink log;
    // Sets the state directly, so the logged name is checked without the service having to answer
    // with 6.
    window.setFSecurityState(6);
    window.reportSecurityState();
    EXPECT_TRUE(log.contains(QStringLiteral("Security state returned as SEC_STAT_UnlocksExceeded")));
}

TEST_F(BWCCat_DeviceTest, AKeyResetThatFailsLeavesThePlansAndMountsTheVolumeAgain)
{
    platform::fs::ScopedDiskWatcher watcher(std::make_shared<testsupport::FakeDiskWatcher>());
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    testsupport::StandInUdisks udisks(bus);
    // A disk with a partition table and one mounted partition. The target record names the disk,
    // sdq, while the mount belongs to sdq1, so the erase has to find the partition itself.
    udisks.addBlock({QStringLiteral("sdq"), {}, QStringLiteral("gpt"), {}, {}});
    udisks.addBlock({QStringLiteral("sdq1"), QStringLiteral("sdq"), QStringLiteral("ext4"), QStringLiteral("Backup"),
                     {QStringLiteral("/media/Backup")}});
    hvapp::EcoSystemController::sharedEcoSystemController().setFTargetVolumeDict(
        hvapp::DriveRecord::make({{QStringLiteral("deviceSerialNumber"), QStringLiteral("HVSIM1")},
                                  {QStringLiteral("bsdname"), QStringLiteral("sdq")},
                                  {QStringLiteral("volume"), QStringLiteral("Backup")}}));
    // No polkit on this bus: the erase passes as root or beside a service of this user only.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the test runs the erase as root";
    EraseWindow window(client.get(), bus.connect(QStringLiteral("application")));
    LabelSender sender;
    // The service in the test answers no key reset ("ERSK" unanswered: the exchange fails).
    EXPECT_NE(window.doEraseDriveApply(sender), 0);
    // One request shows that the erase got as far as the key reset and did not repeat it after the
    // failure.
    EXPECT_EQ(fake->requestCount(hvdm::packet::ERSK), 1);
    EXPECT_FALSE(window.eraseDriveIsUnderway());
    // The same plan is paused and then resumed; a "remove" entry would mean that the plans were
    // dropped although the drive kept its key.
    EXPECT_EQ(window.planCalls, (QStringList{QStringLiteral("pause Kestrove_Documents_1"), QStringLiteral("resume Kestrove_Documents_1")}))
        << "nothing removed";
    // The list is compared whole, so a call that changed the partitions would fail the test just
    // as a missing mount would.
    EXPECT_EQ(udisks.calls(), (QStringList{QStringLiteral("Unmount sdq1"), QStringLiteral("Mount sdq1")}))
        << "the volume is back; no partition was touched";
    // The tally was awaited first: the refresh indicator from the fifteenth wait on, off after.
    ASSERT_EQ(window.waits, 16);
    // Index 14 is the fifteenth wait, still without the indicator; index 15 is the sixteenth, the
    // first with it. The size check above keeps both indexes in range.
    EXPECT_FALSE(window.indicatorDuringWaits.at(14));
    EXPECT_TRUE(window.indicatorDuringWaits.at(15));
    EXPECT_FALSE(hvapp::EcoSystemController::sharedEcoSystemController().fRefreshProgressIndicatorIsActive());
}

} // namespace
