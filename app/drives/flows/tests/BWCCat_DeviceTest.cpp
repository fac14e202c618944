// The target drive's security state (BWCCat_Device) against a service in the test that answers
// "ESTS" with state 2.

#include "app/drives/flows/BWCCat_Device.h"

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
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class TestWindow final : public hvapp::BWCCat_Device {
public:
    explicit TestWindow(KVInfoController *client) : _client(client) {}

protected:
    KVInfoController *driveClient() override { return _client; }

private:
    KVInfoController *_client;
};

class BWCCat_DeviceTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        fake = std::make_unique<FakeDriveService>(hvdm::serviceSocketPath());
        ASSERT_TRUE(fake->listening());
        fake->setAnswer([](const QByteArray &request) -> QByteArray {
            if (hvdm::PacketHeader::read(request.constData()).type != hvdm::packet::ESTS)
                return {};
            QByteArray reply = hvdm::makePacket(hvdm::packet::ESTS, 60);
            reply[31] = char(2);
            return reply;
        });
        client = KVInfoController::create();
        ASSERT_TRUE(client);
        client->connection().setBounds({1000ms, 1000ms, 1000ms});
    }
    void TearDown() override
    {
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
    EXPECT_EQ(statusRequests(), 0);

    inventory.setFTargetVolumeDict(hvapp::DriveRecord::make({{QStringLiteral("deviceSerialNumber"), QStringLiteral("HVSIM1")}}));
    EXPECT_EQ(hvapp::EcoSystemController::targetSerialNumber(), QStringLiteral("HVSIM1"));
    EXPECT_EQ(window.targetEncryptionStatus(), 2);
    EXPECT_EQ(statusRequests(), 1);
    EXPECT_EQ(TestWindow(nullptr).targetEncryptionStatus(), -1) << "no drive client";

    testsupport::CaptureLogSink log;
    window.setFSecurityState(6);
    window.reportSecurityState();
    EXPECT_TRUE(log.contains(QStringLiteral("Security state returned as SEC_STAT_UnlocksExceeded")));
}

} // namespace
