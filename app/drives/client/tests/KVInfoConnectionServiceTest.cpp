// The drive client's connections against the real drive service (testsupport/DriveServiceProcess)
// with simulated drives: the listing sees them, pushes arrive, and a service that stops and starts
// again fails the exchanges in between and is reached again by the next one.

#include "app/drives/client/KVInfoConnection.h"
#include "app/drives/client/tests/DriveServiceTest.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"

#include <gtest/gtest.h>

#include <optional>

using namespace hvdm;

namespace {

class KVInfoConnectionServiceTest : public DriveServiceTest {
protected:
    void SetUp() override
    {
        DriveServiceTest::SetUp();
        client.setDriveRemovedHook([this] { ++hookCalls; });
    }

    // A block-store read of the first drive: an exchange with an error dictionary.
    int readBlock(QVariantMap *error)
    {
        QByteArray request = makePacket(packet::HSRD, 288);
        std::memcpy(request.data() + 24, "HVSIM1", 6);
        storeField(request.data(), 284, std::uint32_t(1));
        return client.exchange(request, packet::HSRD, 540, nullptr, KVInfoConnection::ReplySize::Exactly, error);
    }

    KVInfoConnection client;
    int hookCalls = 0;
};

TEST_F(KVInfoConnectionServiceTest, TheListingSeesAnAttachedDriveAndItsRemovalRunsTheHook)
{
    ASSERT_EQ(client.OpenServerConnection(), 0);
    int error = -1;
    EXPECT_EQ(client.GetAttachedDiskCount(&error), 0u);
    EXPECT_EQ(error, 0);
    QList<DeviceInfoBlock> blocks{DeviceInfoBlock{}};
    EXPECT_EQ(client.GetAttachedDiskBlocks(&blocks), 0);
    EXPECT_TRUE(blocks.isEmpty()) << "the bare header of no drives";

    ASSERT_TRUE(attachDrive());
    EXPECT_EQ(client.GetAttachedDiskCount(&error), 1u);
    EXPECT_EQ(client.numDisks(), 1u);
    ASSERT_EQ(client.GetAttachedDiskBlocks(&blocks), 0);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks.at(0).diskName, "hvsimdisk1");
    EXPECT_EQ(blocks.at(0).cdName, "hvsimcd1");
    EXPECT_EQ(blocks.at(0).serialNumber, "HVSIM1");
    QVariantMap entries;
    EXPECT_EQ(readBlock(&entries), 0);
    EXPECT_EQ(entries.value(QStringLiteral("SCSIStatus")), QVariant(0));
    EXPECT_EQ(hookCalls, 0) << "an added drive does not run it";

    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
    EXPECT_TRUE(testsupport::spinUntil([this] { return hookCalls >= 1; }, 20000)) << "DRMV pushed";
    EXPECT_EQ(client.GetAttachedDiskCount(), 0u);
}

TEST_F(KVInfoConnectionServiceTest, AStoppedServiceFailsTheExchangeAndOneStartedAgainIsReachedByTheNext)
{
    ASSERT_EQ(client.OpenServerConnection(), 0);
    ASSERT_TRUE(attachDrive());
    QVariantMap error;
    ASSERT_EQ(readBlock(&error), 0);

    ASSERT_EQ(service->stop(20000), 0);
    testsupport::spinUntil([this] { return !client.eventConnectionOpen(); }, 5000);
    // Two in a row: the one that finds the connection gone, and one that finds no service.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        error.clear();
        EXPECT_NE(readBlock(&error), 0);
        for (const char *key : {"SCSIStatus", "SCSISenseKey", "SCSIASC", "SCSIASCQ"})
            EXPECT_EQ(error.value(QString::fromLatin1(key)), QVariant(0xFF)) << key;
        EXPECT_NE(error.value(QStringLiteral("ExchangeError")).toInt(), 0);
        int failure = 0;
        EXPECT_EQ(client.GetAttachedDiskCount(&failure), 0u);
        EXPECT_NE(failure, 0);
    }
    EXPECT_EQ(hookCalls, 0);

    ASSERT_TRUE(service->start()) << service->outputText().toStdString();
    ASSERT_TRUE(attachDrive());
    int failure = -1;
    EXPECT_EQ(client.GetAttachedDiskCount(&failure), 1u) << "the first exchange after the start";
    EXPECT_EQ(failure, 0);
    EXPECT_TRUE(testsupport::spinUntil([this] { return hookCalls == 1; }, 10000)) << "once for the reopened connections";
    EXPECT_TRUE(client.eventConnectionOpen());

    // Pushes are heard again.
    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
    EXPECT_TRUE(testsupport::spinUntil([this] { return hookCalls == 2; }, 20000)) << "DRMV pushed";
}

} // namespace
