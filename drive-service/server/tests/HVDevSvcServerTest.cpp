#include "drive-service/server/tests/ServerTestSupport.h"

#include "drive-service/common/DeviceInfoBlock.h"
#include "drive-service/common/Pushes.h"
#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/SimulatedDrive.h"
#include "drive-service/server/DriveAuthority.h"
#include "drive-service/server/HVDevSvcServer.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace hvdm;
using namespace hvdm::test;

namespace {

// Answers as the test says: at once with a fixed decision, or held until the test answers.
class FakeAuthority final : public DriveAuthority {
public:
    void checkAuthorization(const PeerIdentity &peer, const QString &actionId, Answer answer) override
    {
        asked.append({peer.uid, actionId});
        if (hold)
            held = std::move(answer);
        else
            answer(decision);
    }
    bool decision = false;
    bool hold = false;
    Answer held;
    QList<QPair<uid_t, QString>> asked;
};

constexpr uid_t kNobody = 65534;
constexpr gid_t kAdminGroup = 4242;

class HVDevSvcServerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
    }
    void TearDown() override
    {
        server.reset();
        TempDirTest::TearDown();
    }

    // The server with `count` simulated drives ("sdx", "sdy", ...).
    void start(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            SimulatedDrive::Identity drive;
            drive.serialNumber = QByteArray("SERIAL000000000") + char('0' + i);
            auto simulated = std::make_unique<SimulatedDrive>(tempPath(QStringLiteral("drive%1.plist").arg(i)), drive, clock);
            drives.append(simulated.get());
            DeviceIdentity identity;
            identity.diskName = QByteArray("sd") + char('x' + i);
            identity.cdName = QByteArray("sr") + char('5' + i);
            identity.productId = DriveProductTable::productIdOfRow("B1");
            identity.firmwareRevision = 0x1031;
            identity.capacity = 1000000000000ull + std::uint64_t(i);
            devices.AddDevice(identity, std::move(simulated));
        }
        server = std::make_unique<HVDevSvcServer>(devices, PeerPolicy(::geteuid(), {}, {kAdminGroup}), authority);
        ASSERT_TRUE(server->StartServer(folder.socketPath()));
    }

    std::int32_t result(const QByteArray &reply) const { return loadField<std::int32_t>(reply.constData(), 24); }

    SharedSocketFolder folder;
    testsupport::FakeClock clock;
    HVDeviceManager devices;
    FakeAuthority authority;
    QList<SimulatedDrive *> drives;
    std::unique_ptr<HVDevSvcServer> server;
};

QByteArray keyRequest(std::uint32_t type, const QByteArray &name, std::uint8_t length, const QByteArray &key)
{
    QByteArray packet = request(type, 316, name);
    packet[280] = char(length);
    std::memcpy(packet.data() + 281, key.constData(), std::size_t(std::min<qsizetype>(key.size(), 32)));
    return packet;
}

} // namespace

TEST_F(HVDevSvcServerTest, RequestsAreFramedWhateverTheWritesLookLike)
{
    start();
    TestClient client(folder.socketPath());
    ASSERT_TRUE(client.connected());
    // Split over several writes: executed once, when its last byte arrives.
    const QByteArray status = request(packet::ESTS, 280, "sdx");
    client.send(status.left(10));
    EXPECT_TRUE(client.drain(100).isEmpty());
    client.send(status.mid(10, 200));
    EXPECT_TRUE(client.drain(100).isEmpty());
    client.send(status.mid(210));
    const QByteArray reply = client.receive(60);
    ASSERT_EQ(reply.size(), 60);
    EXPECT_EQ(PacketHeader::read(reply.constData()).type, packet::ESTS);
    EXPECT_EQ(result(reply), 0);
    // Two in one write: both answered, in order.
    client.send(request(packet::GSLT, 284, "sdx") + request(packet::DSKC, 28));
    const QByteArray both = client.receive(32 + 28);
    ASSERT_EQ(both.size(), 60);
    EXPECT_EQ(PacketHeader::read(both.constData()).type, packet::GSLT);
    EXPECT_EQ(PacketHeader::read(both.constData() + 32).type, packet::kCountReplyType);
}

TEST_F(HVDevSvcServerTest, BrokenStreamsCloseTheConnectionAndOnlyIt)
{
    start();
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    QByteArray badMagic = request(packet::DSKC, 28);
    badMagic[0] = 'X';
    QByteArray tooShort = request(packet::DSKC, 28);
    storeField(tooShort.data(), 20, std::uint32_t(23));
    QByteArray tooLong = request(packet::DSKC, 28);
    storeField(tooLong.data(), 20, kLargestPacket + 1);
    const Case cases[] = {{"bad magic", badMagic}, {"size below 24", tooShort}, {"size above the largest packet", tooLong}};
    TestClient bystander(folder.socketPath());
    for (const Case &c : cases) {
        TestClient client(folder.socketPath());
        client.send(c.bytes);
        EXPECT_TRUE(client.waitForClose()) << c.name;
    }
    bystander.send(request(packet::DSKC, 28));
    EXPECT_EQ(bystander.receive(28).size(), 28) << "other connections go on";
}

TEST_F(HVDevSvcServerTest, AllDrivesFollowsTheLastCountAndConsumesItsOwnSize)
{
    start(2);
    TestClient client(folder.socketPath());
    client.send(request(packet::DSKC, 28));
    const QByteArray count = client.receive(28);
    ASSERT_EQ(count.size(), 28);
    EXPECT_EQ(loadField<std::uint32_t>(count.constData(), 24), 2u);
    EXPECT_TRUE(server->clientPresent());
    // ADSK of 2 drives (its size counts its header), then another request on the same connection.
    client.send(request(packet::ADSK, 24 + 2 * 852) + request(packet::ESTS, 280, "SERIAL0000000001"));
    const QByteArray all = client.receive(1728);
    ASSERT_EQ(all.size(), 1728);
    EXPECT_EQ(PacketHeader::read(all.constData()).type, packet::kInfoReplyType);
    EXPECT_EQ(PacketHeader::read(all.constData()).size, 1728u);
    EXPECT_EQ(PacketHeader::read(all.constData()).id, 0u);
    const DeviceInfoBlock first = DeviceInfoBlock::decode(all.constData() + 24);
    const DeviceInfoBlock second = DeviceInfoBlock::decode(all.constData() + 24 + 852);
    EXPECT_EQ(first.diskName, QByteArray("sdx"));
    EXPECT_EQ(second.diskName, QByteArray("sdy"));
    EXPECT_EQ(second.serialNumber, QByteArray("SERIAL0000000001"));
    EXPECT_EQ(second.capacity, 1000000000001ull);
    EXPECT_NE(first.mainNodeId, second.mainNodeId);
    const QByteArray status = client.receive(60);
    ASSERT_EQ(status.size(), 60);
    EXPECT_EQ(result(status), 0);

    // One drive: ODSK by name, and an unknown name comes back unchanged.
    const QByteArray unknown = request(packet::ODSK, 280, "nothing");
    client.send(request(packet::ODSK, 280, "sr6") + unknown);
    const QByteArray one = client.receive(876);
    ASSERT_EQ(one.size(), 876);
    EXPECT_EQ(DeviceInfoBlock::decode(one.constData() + 24).diskName, QByteArray("sdy"));
    EXPECT_EQ(client.receive(280), unknown);
}

TEST_F(HVDevSvcServerTest, NoDrivesGiveACountOfZeroAndAHeaderAlone)
{
    start(0);
    TestClient client(folder.socketPath());
    client.send(request(packet::DSKC, 28) + request(packet::ADSK, 24) + request(packet::DSKC, 28));
    const QByteArray replies = client.receive(28 + 24 + 28);
    ASSERT_EQ(replies.size(), 80);
    EXPECT_EQ(loadField<std::uint32_t>(replies.constData(), 24), 0u);
    EXPECT_EQ(PacketHeader::read(replies.constData() + 28).size, 24u);
    EXPECT_EQ(PacketHeader::read(replies.constData() + 52).type, packet::kCountReplyType);
}

TEST_F(HVDevSvcServerTest, EveryDriveRequestAnswersItsSizeAndResult)
{
    start();
    struct Case {
        std::uint32_t type;
        std::uint32_t size;
        int replySize;
    };
    const Case cases[] = {
        {packet::EARM, 316, 28}, {packet::EULC, 316, 28}, {packet::ECPW, 348, 28}, {packet::EDAR, 316, 28},
        {packet::ESTS, 280, 60}, {packet::HSCP, 280, 40}, {packet::HSRD, 288, 540}, {packet::HSWR, 800, 28},
        {packet::DLBL, 312, 28}, {packet::DSST, 284, 28}, {packet::DEST, 284, 28}, {packet::DABT, 284, 28},
        {packet::DGSD, 284, 540}, {packet::DGSS, 284, 32}, {packet::GSLT, 284, 32}, {packet::SSLT, 288, 28},
        {packet::GDMO, 284, 32}, {packet::SDMO, 288, 28}, {packet::GCDS, 284, 32}, {packet::SCDS, 288, 28},
        {packet::CDDS, 284, 32},
    };
    TestClient client(folder.socketPath());
    for (const Case &c : cases) {
        QByteArray packet = request(c.type, c.size, "sdx");
        if (c.type == packet::EARM || c.type == packet::EULC || c.type == packet::EDAR || c.type == packet::ECPW) {
            packet[280] = 4;
            std::memcpy(packet.data() + 281, "pass", 4);
            if (c.type == packet::ECPW)
                std::memcpy(packet.data() + 313, "pass", 4);
        }
        client.send(packet);
        const QByteArray reply = client.receive(c.replySize);
        ASSERT_EQ(reply.size(), c.replySize) << qPrintable(fourCharCodeText(c.type));
        const PacketHeader header = PacketHeader::read(reply.constData());
        EXPECT_EQ(header.magic, kPacketMagic);
        EXPECT_EQ(header.type, c.type);
        EXPECT_EQ(header.size, std::uint32_t(c.replySize));
        EXPECT_EQ(header.id, 0u);
        EXPECT_EQ(result(reply), 0) << qPrintable(fourCharCodeText(c.type));
    }
    // Fields of the replies: the security status and the SMART status.
    client.send(request(packet::ESTS, 280, "SERIAL0000000000") + request(packet::DGSS, 284, "sr5"));
    const QByteArray status = client.receive(60);
    ASSERT_EQ(status.size(), 60);
    EXPECT_EQ(status.at(28 + 3), 0) << "armed and disarmed again";
    const QByteArray smart = client.receive(32);
    ASSERT_EQ(smart.size(), 32);
    EXPECT_EQ(loadField<std::uint16_t>(smart.constData(), 28), 0xC24F);
}

TEST_F(HVDevSvcServerTest, UnknownNamesBadNamesShortRequestsAndLongKeysTouchNoDrive)
{
    start();
    const int before = drives.first()->commandsRun();
    QByteArray noZero = request(packet::DSST, 284);
    std::memset(noZero.data() + 24, 'a', 256);
    QByteArray notUtf8 = request(packet::DSST, 284, QByteArray("sd\xff\xfe", 4));
    struct Case {
        const char *name;
        QByteArray packet;
        int replySize;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"EULC of an unknown drive", keyRequest(packet::EULC, "nothing", 4, "pass"), 28, -1},
        {"ESTS of an unknown drive", request(packet::ESTS, 280, "nothing"), 60, -1},
        {"ERSK of an unknown drive", request(packet::ERSK, 284, "nothing"), 28, -1},
        {"DSST of an unknown drive", request(packet::DSST, 284, "nothing"), 28, 0},
        {"HSRD of an unknown drive", request(packet::HSRD, 288, "nothing"), 540, 0},
        {"a name without its zero byte", noZero, 28, -1},
        {"a name that is not UTF-8", notUtf8, 28, -1},
        {"EARM with a key of 33 bytes", keyRequest(packet::EARM, "sdx", 33, QByteArray(32, 'k')), 28, -1},
        {"HSWR shorter than its block", request(packet::HSWR, 500, "sdx"), 28, -1},
        {"ESTS of the header alone", request(packet::ESTS, 24), 60, -1},
        {"SSLT without its minutes", request(packet::SSLT, 284, "sdx"), 28, -1},
    };
    TestClient client(folder.socketPath());
    for (const Case &c : cases) {
        client.send(c.packet);
        const QByteArray reply = client.receive(c.replySize);
        ASSERT_EQ(reply.size(), c.replySize) << c.name;
        EXPECT_EQ(result(reply), c.expected) << c.name;
        EXPECT_EQ(reply.mid(28), QByteArray(c.replySize - 28, '\0')) << c.name << ": no data";
    }
    EXPECT_EQ(drives.first()->commandsRun(), before) << "nothing reached the drive";
}

TEST_F(HVDevSvcServerTest, DriveRequestsWithAnIdAndUnknownTypesAreAnsweredBySilence)
{
    start();
    TestClient client(folder.socketPath());
    client.send(request(packet::ESTS, 280, "sdx", 7) + request(fourCharCode("FAT_"), 28) + request(fourCharCode("WHAT"), 40)
                + request(packet::DSKC, 28));
    const QByteArray replies = client.drain(300);
    ASSERT_EQ(replies.size(), 28) << "only the DSKC is answered";
    EXPECT_EQ(PacketHeader::read(replies.constData()).type, packet::kCountReplyType);
}

TEST_F(HVDevSvcServerTest, PassThroughRunsInquiryAndLogSenseOnly)
{
    start();
    const int before = drives.first()->commandsRun();
    auto scsi = [](const QByteArray &cdb, std::uint32_t direction, std::uint32_t length) {
        QByteArray packet = request(packet::SCSI, 308 + (direction == 2 ? 0 : length), "sdx");
        std::memcpy(packet.data() + 280, cdb.constData(), std::size_t(cdb.size()));
        storeField(packet.data(), 296, std::uint32_t(cdb.size()));
        storeField(packet.data(), 300, direction);
        storeField(packet.data(), 304, length);
        return packet;
    };
    TestClient client(folder.socketPath());
    client.send(scsi(QByteArray::fromHex("120180002400"), 2, 36));
    QByteArray reply = client.receive(52 + 36);
    ASSERT_EQ(reply.size(), 88);
    EXPECT_EQ(loadField<std::uint32_t>(reply.constData(), 24), 0u);
    EXPECT_EQ(loadField<std::uint32_t>(reply.constData(), 48), 36u);
    EXPECT_EQ(reply.mid(52 + 4, 16), QByteArray("SERIAL0000000000"));
    EXPECT_EQ(drives.first()->commandsRun(), before + 1);

    client.send(scsi(QByteArray::fromHex("4d00500000000001a000"), 2, 0x1A0));
    reply = client.receive(52 + 0x1A0);
    ASSERT_EQ(reply.size(), 52 + 0x1A0);
    EXPECT_EQ(reply.at(52), 0x10) << "the self-test results page";

    // Anything else is refused as a drive refuses an unknown command, and never reaches it.
    struct Refused {
        const char *name;
        QByteArray packet;
        int replySize;
    };
    const Refused refused[] = {
        {"WRITE BUFFER (firmware)", scsi(QByteArray::fromHex("3b0500000000000200000000"), 1, 512), 52},
        {"vendor security command", scsi(QByteArray::fromHex("c1e30000000000002800"), 1, 40), 52},
        {"INQUIRY longer than its allocation", scsi(QByteArray::fromHex("120000002400"), 2, 512), 52 + 512},
        {"INQUIRY to the drive", scsi(QByteArray::fromHex("120000002400"), 1, 36), 52},
        {"LOG SENSE above 64 KiB", scsi(QByteArray::fromHex("4d005000000000ffff00"), 2, 0x20000), 52},
    };
    const int afterAllowed = drives.first()->commandsRun();
    for (const Refused &r : refused) {
        client.send(r.packet);
        reply = client.receive(r.replySize);
        ASSERT_EQ(reply.size(), r.replySize) << r.name;
        EXPECT_EQ(loadField<std::uint32_t>(reply.constData(), 24), 2u) << r.name << ": CHECK CONDITION";
        EXPECT_EQ(reply.at(28 + 2), 5) << r.name << ": ILLEGAL REQUEST";
        EXPECT_EQ(reply.at(28 + 12), 0x20) << r.name << ": invalid operation code";
    }
    EXPECT_EQ(drives.first()->commandsRun(), afterAllowed);
}

TEST_F(HVDevSvcServerTest, ASlowReaderKeepsFiftyPacketsWaitingAndTheRestAreDropped)
{
    start();
    TestClient client(folder.socketPath());
    // Unknown names in ODSK come back unchanged: each reply says which request it answers.
    const int sent = 3000;
    QByteArray all;
    for (int i = 0; i < sent; ++i)
        all += request(packet::ODSK, 280, QByteArray::number(i));
    client.send(all);
    testsupport::spinUntil([] { return false; }, 500);
    const QByteArray replies = client.drain(500);
    ASSERT_EQ(replies.size() % 280, 0);
    const int received = int(replies.size() / 280);
    EXPECT_LT(received, sent) << "the socket's buffer and 50 queued packets hold fewer than all";
    EXPECT_GE(received, 50);
    for (int i = 0; i < received; ++i)
        ASSERT_EQ(QByteArray(replies.constData() + i * 280 + 24), QByteArray::number(i)) << "in order, none skipped";
    client.send(request(packet::DSKC, 28));
    EXPECT_EQ(client.receive(28).size(), 28) << "the connection is served again once read";
}

TEST_F(HVDevSvcServerTest, PushesGoToTheLastInfoConnectionAndListenersKeepTheClientPresent)
{
    start();
    server->sendPush(push::status(3, 0)); // no push connection: dropped
    TestClient pushes(folder.socketPath());
    pushes.send(request(packet::INFO, 28, {}, 1234));
    TestClient commands(folder.socketPath());
    commands.send(request(packet::DSKC, 28));
    ASSERT_EQ(commands.receive(28).size(), 28);
    server->sendPush(push::status(5, 2));
    const QByteArray stat = pushes.receive(32);
    ASSERT_EQ(stat.size(), 32);
    EXPECT_EQ(loadField<std::uint32_t>(stat.constData(), 24), 2u);
    EXPECT_EQ(loadField<std::uint32_t>(stat.constData(), 28), 5u);

    // A listener (both arguments set) closing keeps the flag; any other connection clears it.
    QByteArray listen = request(packet::LSTN, 24);
    storeField(listen.data(), 4, std::uint32_t(1));
    storeField(listen.data(), 8, std::uint32_t(2));
    {
        TestClient listener(folder.socketPath());
        listener.send(listen);
        listener.drain(100);
    }
    testsupport::spinUntil([this] { return server->clientCount() == 2; });
    EXPECT_TRUE(server->clientPresent());
    pushes.close();
    testsupport::spinUntil([this] { return server->clientCount() == 1; });
    EXPECT_FALSE(server->clientPresent());
    server->sendPush(push::status(13, 0)); // its push connection went: dropped
    EXPECT_TRUE(commands.drain(100).isEmpty());
}

TEST_F(HVDevSvcServerTest, PeersOtherThanRootTheServiceConsoleAndAdministratorsAreTurnedAway)
{
    start();
    {
        ForeignPeer stranger(folder.socketPath(), kNobody, {gid_t(kNobody)}, request(packet::DSKC, 28), 28);
        EXPECT_TRUE(stranger.finish().isEmpty()) << "closed without an answer";
    }
    ForeignPeer administrator(folder.socketPath(), kNobody, {gid_t(kNobody), kAdminGroup}, request(packet::DSKC, 28), 28);
    EXPECT_EQ(administrator.finish().size(), 28);
}

TEST_F(HVDevSvcServerTest, KeyResetsOfAdministratorsNeedTheAuthoritysYes)
{
    start();
    const QByteArray reset = request(packet::ERSK, 284, "sdx");
    const QByteArray exchange = reset + request(packet::DSKC, 28);
    const std::uint8_t key[4] = {'p', 'a', 's', 's'};
    auto device = devices.findByName("sdx");
    ASSERT_EQ(device->EncryptArm(4, key), 0);

    authority.decision = false;
    int before = drives.first()->commandsRun();
    ForeignPeer refused(folder.socketPath(), kNobody, {gid_t(kNobody), kAdminGroup}, exchange, 28 + 28);
    QByteArray replies = refused.finish();
    ASSERT_EQ(replies.size(), 56);
    EXPECT_EQ(PacketHeader::read(replies.constData()).type, packet::ERSK) << "answered before the later request";
    EXPECT_EQ(result(replies), -1);
    EXPECT_EQ(drives.first()->commandsRun(), before) << "nothing sent to the drive";
    ASSERT_EQ(authority.asked.size(), 1);
    EXPECT_EQ(authority.asked.first().first, kNobody);
    EXPECT_EQ(authority.asked.first().second, QStringLiteral("com.hvkestrove.hvdmservice.reset-data-key"));
    EXPECT_EQ(drives.first()->securityState(), 2);

    authority.decision = true;
    ForeignPeer allowed(folder.socketPath(), kNobody, {gid_t(kNobody), kAdminGroup}, exchange, 28 + 28);
    replies = allowed.finish();
    ASSERT_EQ(replies.size(), 56);
    EXPECT_EQ(result(replies), 0);
    EXPECT_EQ(drives.first()->securityState(), 0) << "the data key was reset";

    // Root asks nobody.
    TestClient root(folder.socketPath());
    root.send(reset);
    EXPECT_EQ(result(root.receive(28)), 0);
    EXPECT_EQ(authority.asked.size(), 2);
}

TEST_F(HVDevSvcServerTest, RefusedErasesStartNothingAndSayWhy)
{
    start();
    QList<QByteArray> started;
    server->setEraseStarter([&](std::uint32_t type, std::uint32_t id, const QByteArray &name) {
        started.append(fourCharCodeText(type).toLatin1() + ' ' + QByteArray::number(id) + ' ' + name);
    });
    authority.decision = false;
    ForeignPeer refused(folder.socketPath(), kNobody, {kAdminGroup},
                        request(packet::INFO, 28) + request(packet::FFAT, 280, "sdx"), 32);
    const QByteArray stat = refused.finish();
    ASSERT_EQ(stat.size(), 32);
    EXPECT_EQ(PacketHeader::read(stat.constData()).type, packet::STAT);
    EXPECT_EQ(loadField<std::uint32_t>(stat.constData(), 28), packet::kEraseEndState);
    EXPECT_EQ(loadField<std::uint32_t>(stat.constData(), 24), packet::kEraseRefusedValue);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(authority.asked.first().second, QStringLiteral("com.hvkestrove.hvdmservice.erase-drive"));

    // Root's erases start at once; the node-id form carries the id and no name.
    TestClient root(folder.socketPath());
    root.send(request(packet::SHFS, 280, "sdx") + request(packet::FFAT, 280, {}, 77));
    testsupport::spinUntil([&] { return started.size() == 2; });
    EXPECT_EQ(started, (QList<QByteArray>{"SHFS 0 sdx", "FFAT 77 "}));
}

TEST_F(HVDevSvcServerTest, LaterRequestsWaitForTheAuthoritysAnswer)
{
    start();
    authority.hold = true;
    ForeignPeer waiting(folder.socketPath(), kNobody, {kAdminGroup},
                        request(packet::ERSK, 284, "sdx") + request(packet::DSKC, 28), 56);
    ASSERT_TRUE(testsupport::spinUntil([&] { return bool(authority.held); }));
    TestClient other(folder.socketPath());
    other.send(request(packet::DSKC, 28));
    EXPECT_EQ(other.receive(28).size(), 28) << "other connections are served meanwhile";
    authority.held(false);
    const QByteArray replies = waiting.finish();
    ASSERT_EQ(replies.size(), 56);
    EXPECT_EQ(PacketHeader::read(replies.constData()).type, packet::ERSK);
    EXPECT_EQ(PacketHeader::read(replies.constData() + 28).type, packet::kCountReplyType);
}
