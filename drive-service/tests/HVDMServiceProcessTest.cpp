// The service program as it runs: a child process under a root prefix of its own, its simulated
// drives attached with the control tool, on a private bus with stand-ins for polkit and logind.

#include "drive-service/server/tests/ServerTestSupport.h"

#include "drive-service/common/DeviceInfoBlock.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DriveServiceProcess.h"
#include "testsupport/Paths.h"
#include "testsupport/StandInLogind.h"
#include "testsupport/StandInPolkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hvdm;
using namespace hvdm::test;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;   // the administrators of the test's settings
constexpr gid_t kOtherGroup = 60123;
constexpr uid_t kStranger = 4343; // no administrator, not at the console

class HVDMServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::coreApplication();
        // The administrators of this service: the "nogroup" group.
        const QString root = folder.root();
        QDir().mkpath(root + QStringLiteral("/etc/opt/hvkestrove"));
        QFile settings(root + QStringLiteral("/etc/opt/hvkestrove/com.hvkestrove.HVDMService.plist"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>AdminGroups</key><array><string>nogroup</string></array></dict></plist>\n");
    }

    // The service under the test's root, on its private bus with the stand-ins the options ask for.
    testsupport::DriveServiceProcess &makeService(const testsupport::DriveServiceProcess::Options &options = {})
    {
        service.emplace(testsupport::buildPath(QStringLiteral(HVDM_SERVICE_PROGRAM)),
                        testsupport::buildPath(QStringLiteral(HVDM_SIMCONTROL_PROGRAM)), folder.root(), options);
        return *service;
    }
    // Starts it (made with the default options when not made yet) with the numbered drives
    // attached: hvsimdisk<n>, hvsimcd<n>, serial HVSIM<n>.
    void startService(int drives = 0)
    {
        if (!service)
            makeService();
        ASSERT_TRUE(service->bus().isRunning());
        ASSERT_TRUE(service->start()) << "the service did not listen:\n" << service->outputText().toStdString();
        for (int n = 1; n <= drives; ++n)
            ASSERT_TRUE(service->attach({QStringLiteral("disk=hvsimdisk%1").arg(n), QStringLiteral("cd=hvsimcd%1").arg(n),
                                         QStringLiteral("serial=HVSIM%1").arg(n)}))
                << "drive " << n;
    }
    int stopService() { return service->stop(20000); }

    QString socketPath() const { return service->socketPath(); }
    std::int32_t result(const QByteArray &reply) const { return loadField<std::int32_t>(reply.constData(), 24); }
    QString logFilePath() const { return service->logFilePath(); }
    QString statusFilePath() const { return service->statusFilePath(); }
    // The drives the status file lists (0 when there is no file).
    qsizetype statusFileDrives() const { return platform::plist::readDictionaryFile(statusFilePath()).size(); }

    // Runs HVDMSimControl with the words against this service's simulated bus: its exit status and
    // its answer line.
    QPair<int, QByteArray> simControl(const QStringList &words)
    {
        const testsupport::DriveServiceProcess::ControlAnswer answer = service->control(words);
        return {answer.exitCode, answer.line};
    }
    // The next push of that type, past the others (UDSK between them); empty when none came in time.
    static QByteArray nextPush(TestClient &client, std::uint32_t type, int timeoutMs = 10000)
    {
        for (;;) {
            const QByteArray header = client.receive(24, timeoutMs);
            if (header.size() != 24)
                return {};
            const QByteArray push = header + client.receive(int(loadField<std::uint32_t>(header.constData(), 20)) - 24, timeoutMs);
            if (loadField<std::uint32_t>(push.constData(), 12) == type)
                return push;
        }
    }

    // Declared first: the service ends, and its output is checked, before its root goes.
    SharedSocketFolder folder;
    std::optional<testsupport::DriveServiceProcess> service;
};

// Connects `count` times to the socket and closes each connection at once, as uid in a child made
// with fork: answers whether every connect went through. The main loop runs meanwhile (the
// service's standard error is read there).
bool connectManyTimesAs(const QString &socketPath, uid_t uid, int count)
{
    const QByteArray path = QFile::encodeName(socketPath);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe after fork from here.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(10);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                ::_exit(11);
            ::close(fd);
        }
        ::_exit(0);
    }
    int status = -1;
    if (pid < 0 || !testsupport::spinUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120000)) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QByteArray keyRequest(std::uint32_t type, const QByteArray &name, const QByteArray &key)
{
    QByteArray packet = request(type, 316, name);
    packet[280] = char(key.size());
    std::memcpy(packet.data() + 281, key.constData(), std::size_t(key.size()));
    return packet;
}

} // namespace

TEST_F(HVDMServiceProcessTest, ServesDrivesKeepsTheirStateAcrossARestartAndStopsOnSigterm)
{
    startService(2);
    // The drives' status file is written once they are ready (the checker's first pass).
    EXPECT_TRUE(testsupport::spinUntil([&] { return QFile::exists(statusFilePath()); }, 10000));
    QByteArray block(512, '\0');
    for (int i = 0; i < 512; ++i)
        block[i] = char(i % 251);
    {
        TestClient client(socketPath());
        client.send(request(packet::DSKC, 28));
        const QByteArray count = client.receive(28);
        ASSERT_EQ(count.size(), 28);
        ASSERT_EQ(loadField<std::uint32_t>(count.constData(), 24), 2u);
        client.send(request(packet::ADSK, 24 + 2 * 852) + request(packet::ESTS, 280, "hvsimdisk2"));
        const QByteArray all = client.receive(24 + 2 * 852);
        ASSERT_EQ(all.size(), 1728);
        const DeviceInfoBlock first = DeviceInfoBlock::decode(all.constData() + 24);
        const DeviceInfoBlock second = DeviceInfoBlock::decode(all.constData() + 24 + 852);
        EXPECT_EQ(first.diskName, QByteArray("hvsimdisk1"));
        EXPECT_EQ(second.cdName, QByteArray("hvsimcd2"));
        EXPECT_FALSE(second.serialNumber.isEmpty());
        const QByteArray status = client.receive(60);
        ASSERT_EQ(status.size(), 60);
        EXPECT_EQ(result(status), 0);
        EXPECT_EQ(status.at(28 + 3), 0) << "no password yet";

        client.send(keyRequest(packet::EARM, "hvsimdisk1", "correct horse"));
        EXPECT_EQ(result(client.receive(28)), 0);
        client.send(keyRequest(packet::EULC, "hvsimdisk1", "wrong"));
        EXPECT_EQ(result(client.receive(28)), 0x40740502) << "CHECK CONDITION, ILLEGAL REQUEST, 0x74, 0x40";
        client.send(keyRequest(packet::EULC, "hvsimdisk1", "correct horse"));
        EXPECT_EQ(result(client.receive(28)), 0);

        QByteArray write = request(packet::HSWR, 800, "hvsimdisk1");
        storeField(write.data(), 284, std::uint32_t(3));
        std::memcpy(write.data() + 288, block.constData(), 512);
        client.send(write);
        EXPECT_EQ(result(client.receive(28)), 0);
    }
    EXPECT_EQ(stopService(), 0) << "SIGTERM ends the service with status 0";

    // Started again and the drive plugged in again: its state is where it was. Locked, it presents
    // no disk, so it is named by its serial number.
    startService(1);
    TestClient client(socketPath());
    const char *serial = "HVSIM1";
    QByteArray read = request(packet::HSRD, 288, serial);
    storeField(read.data(), 284, std::uint32_t(3));
    client.send(read + request(packet::ESTS, 280, serial));
    const QByteArray stored = client.receive(540);
    ASSERT_EQ(stored.size(), 540);
    EXPECT_EQ(result(stored), 0);
    EXPECT_EQ(stored.mid(28), block) << "the block store survived the restart";
    const QByteArray status = client.receive(60);
    EXPECT_EQ(status.at(28 + 3), 1) << "a drive with a password comes back locked";
    client.send(keyRequest(packet::EULC, serial, "correct horse"));
    EXPECT_EQ(result(client.receive(28)), 0);
    EXPECT_EQ(stopService(), 0);
}

TEST_F(HVDMServiceProcessTest, PeersOfOtherUsersAreClosedUnlessAdministrators)
{
    startService();
    {
        ForeignPeer stranger(socketPath(), kNobody, {kOtherGroup}, request(packet::DSKC, 28), 28);
        EXPECT_TRUE(stranger.finish().isEmpty());
    }
    ForeignPeer administrator(socketPath(), kNobody, {kOtherGroup, kNoGroup}, request(packet::DSKC, 28), 28);
    EXPECT_EQ(administrator.finish().size(), 28);
    EXPECT_EQ(stopService(), 0);
}

TEST_F(HVDMServiceProcessTest, ThousandsOfRefusedConnectionsOfAUserAddAFewLinesToTheLog)
{
    startService();
    const qint64 before = QFileInfo(logFilePath()).size();
    ASSERT_GT(before, 0) << "the service logs to " << qPrintable(logFilePath());
    ASSERT_TRUE(connectManyTimesAs(socketPath(), kStranger, 3000));
    // Connections are taken in order: once root's is answered, the stranger's were all refused.
    TestClient client(socketPath());
    client.send(request(packet::DSKC, 28));
    ASSERT_EQ(client.receive(28, 20000).size(), 28);
    QFile log(logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    ASSERT_TRUE(log.seek(before));
    const QByteArray added = log.readAll();
    EXPECT_LE(added.count('\n'), 4) << added.left(2000).constData();
    EXPECT_TRUE(added.contains("(uid 4343) refused")) << "the first refusal is logged";
    EXPECT_EQ(stopService(), 0);
}

TEST_F(HVDMServiceProcessTest, KeyResetsOfAdministratorsGoThroughPolkit)
{
    testsupport::DriveServiceProcess::Options options;
    options.polkit = false;
    makeService(options);
    startService(1);
    const QByteArray reset = request(packet::ERSK, 284, "hvsimdisk1");

    // No authority on the bus: refused.
    {
        ForeignPeer peer(socketPath(), kNobody, {kNoGroup}, reset, 28);
        const QByteArray reply = peer.finish();
        ASSERT_EQ(reply.size(), 28);
        EXPECT_EQ(result(reply), -1);
    }

    std::atomic<bool> authorize{false};
    testsupport::StandInPolkit polkit(service->bus(), [&authorize](const QDBusMessage &call, const testsupport::AuthorityRequest &) {
        return testsupport::grantOrDeny(call, authorize.load());
    });
    for (const bool allowed : {false, true}) {
        authorize = allowed;
        ForeignPeer peer(socketPath(), kNobody, {kNoGroup}, reset, 28);
        const QByteArray reply = peer.finish();
        ASSERT_EQ(reply.size(), 28);
        EXPECT_EQ(result(reply), allowed ? 0 : -1) << (allowed ? "allowed" : "denied");
    }
    const std::vector<testsupport::AuthorityRequest> asked = polkit.authority().requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.front().subjectKind, QStringLiteral("unix-process"));
    EXPECT_EQ(asked.front().actionId, QStringLiteral("com.hvkestrove.hvdmservice.reset-data-key"));
    EXPECT_EQ(asked.front().subject.value(QStringLiteral("uid")).toInt(), 65534);
    EXPECT_GT(asked.front().subject.value(QStringLiteral("start-time")).toULongLong(), 0u);
    EXPECT_EQ(stopService(), 0);
}

TEST_F(HVDMServiceProcessTest, LogindGivesTheConsoleUserAndASleepInhibitorLetGoBeforeSleep)
{
    testsupport::DriveServiceProcess::Options options;
    options.consoleUid = kNobody;
    makeService(options);
    startService();
    testsupport::StandInLogind &logind = *service->logind();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return logind.asked().contains(QStringLiteral("Get User")) && logind.asked().contains(QStringLiteral("Inhibit sleep delay"));
    }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return logind.inhibitorHeld(0); }));

    // The console user is served without being an administrator (once the service has read logind's
    // answer, which comes a moment after the stand-in sent it).
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        ForeignPeer console(socketPath(), kNobody, {kOtherGroup}, request(packet::DSKC, 28), 28);
        served = console.finish().size() == 28;
        if (!served)
            testsupport::spinUntil([] { return false; }, 100);
    }
    EXPECT_TRUE(served);

    logind.prepareForSleep(true);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !logind.inhibitorHeld(0); })) << "let go before sleep";
    logind.prepareForSleep(false);
    EXPECT_TRUE(testsupport::spinUntil([&] { return logind.asked().count(QStringLiteral("Inhibit sleep delay")) == 2; }))
        << "taken again after waking";
    EXPECT_EQ(stopService(), 0);
}

TEST_F(HVDMServiceProcessTest, AnEraseOfASimulatedDriveBlanksItsDiskAndReportsEachStep)
{
    // An empty bus, and a 1 TB drive plugged in with the control tool.
    startService();
    ASSERT_TRUE(service->attach({QStringLiteral("disk=hvsimdisk1"), QStringLiteral("serial=HVSIM1"),
                                 QStringLiteral("capacity=1000204886016")}));
    const QString disk = folder.root() + QStringLiteral("/var/opt/hvkestrove/HVKestrove/HVDMService/SimulatedDisks/hvsimdisk1");
    ASSERT_TRUE(QFile::exists(disk));
    const qint64 size = QFileInfo(disk).size();
    ASSERT_GE(size, qint64(16) << 30) << "a sparse disk of the drive's size, or 16 GiB";
    const qint64 eight = 8 * 1024 * 1024;
    const qint64 marks[] = {0, eight - 1, eight, size / 2, size - eight - 1, size - eight, size - 1};
    {
        QFile file(disk);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        for (qint64 mark : marks) {
            ASSERT_TRUE(file.seek(mark));
            file.write("\xAB", 1);
        }
    }
    TestClient client(socketPath());
    client.send(request(packet::DSKC, 28) + request(packet::INFO, 28));
    ASSERT_EQ(client.receive(28).size(), 28);
    client.send(request(packet::FFAT, 280, "hvsimdisk1"));
    QList<QPair<std::uint32_t, std::uint32_t>> statuses;
    while (statuses.isEmpty() || statuses.last().first != 13) {
        // The drives' updates (UDSK) come between the steps.
        const QByteArray header = client.receive(24, 30000);
        ASSERT_EQ(header.size(), 24) << "every STAT within its deadline";
        const QByteArray push = header + client.receive(int(loadField<std::uint32_t>(header.constData(), 20)) - 24);
        if (loadField<std::uint32_t>(push.constData(), 12) != packet::STAT)
            continue;
        ASSERT_EQ(push.size(), 32);
        statuses << qMakePair(loadField<std::uint32_t>(push.constData(), 28), loadField<std::uint32_t>(push.constData(), 24));
    }
    EXPECT_EQ(statuses, (QList<QPair<std::uint32_t, std::uint32_t>>{{3, 0}, {5, 0}, {10, 0}, {13, 0}}));
    QFile file(disk);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (qint64 mark : marks) {
        ASSERT_TRUE(file.seek(mark));
        const bool inEnds = mark < eight || mark >= size - eight;
        EXPECT_EQ(file.read(1), QByteArray(1, inEnds ? '\0' : '\xAB')) << "at " << mark;
    }
    EXPECT_EQ(stopService(), 0);
}

TEST_F(HVDMServiceProcessTest, SimulatedDrivesComeAndGoWithTheControlToolAsTheClientAndTheStatusFileSee)
{
    startService(1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return statusFileDrives() == 1; }, 10000));
    TestClient client(socketPath());
    client.send(request(packet::DSKC, 28) + request(packet::INFO, 28));
    ASSERT_EQ(client.receive(28).size(), 28);

    // Attached: DNEW with the drive's description, and the status file lists it.
    EXPECT_EQ(simControl({QStringLiteral("attach"), QStringLiteral("disk=hvsimdisk7"), QStringLiteral("cd=hvsimcd7"),
                          QStringLiteral("serial=HVSIM7"), QStringLiteral("capacity=2000398934016"),
                          QStringLiteral("volume=hvsimdisk7s1:2000000000000:500000000000")}),
              qMakePair(0, QByteArray("ok")));
    const QByteArray added = nextPush(client, packet::DNEW);
    ASSERT_EQ(added.size(), 28 + 852);
    const DeviceInfoBlock block = DeviceInfoBlock::decode(added.constData() + 28);
    EXPECT_EQ(block.diskName, QByteArray("hvsimdisk7"));
    EXPECT_EQ(block.cdName, QByteArray("hvsimcd7"));
    EXPECT_EQ(block.capacity, 2000398934016u);
    EXPECT_TRUE(testsupport::spinUntil([&] { return statusFileDrives() == 2; }, 10000));
    const QVariantMap second = platform::plist::readDictionaryFile(statusFilePath()).value(QStringLiteral("1")).toMap();
    EXPECT_EQ(second.value(QStringLiteral("Device BSD Name:")).toString(), QStringLiteral("hvsimdisk7"));

    // Detached: the 32-byte DRMV with its main node id, and the file lists the first drive alone.
    EXPECT_EQ(simControl({QStringLiteral("detach"), QStringLiteral("hvsimdisk7")}), qMakePair(0, QByteArray("ok")));
    const QByteArray gone = nextPush(client, packet::DRMV);
    ASSERT_EQ(gone.size(), 32);
    EXPECT_EQ(loadField<std::uint32_t>(gone.constData(), 28), block.mainNodeId);
    EXPECT_TRUE(testsupport::spinUntil([&] { return statusFileDrives() == 1; }, 10000));

    // A press of an idle drive's button: its volumes unmounted, it is powered off and leaves the
    // bus; the client hears DRMV with its name, once, and the status file goes with the last drive.
    EXPECT_EQ(simControl({QStringLiteral("press"), QStringLiteral("hvsimdisk1")}), qMakePair(0, QByteArray("ok")));
    const QByteArray pressed = nextPush(client, packet::DRMV);
    ASSERT_EQ(pressed.size(), 29 + 10);
    EXPECT_EQ(pressed.mid(28), QByteArray("hvsimdisk1", 11));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !QFile::exists(statusFilePath()); }, 10000));
    EXPECT_TRUE(nextPush(client, packet::DRMV, 1500).isEmpty()) << "announced once";
    client.send(request(packet::DSKC, 28));
    const QByteArray count = nextPush(client, packet::kCountReplyType);
    ASSERT_EQ(count.size(), 28);
    EXPECT_EQ(loadField<std::uint32_t>(count.constData(), 24), 0u);

    // Plugged in again, the status file comes back.
    EXPECT_EQ(simControl({QStringLiteral("attach"), QStringLiteral("disk=hvsimdisk1"), QStringLiteral("serial=HVSIM1")}),
              qMakePair(0, QByteArray("ok")));
    EXPECT_EQ(nextPush(client, packet::DNEW).size(), 28 + 852);
    EXPECT_TRUE(testsupport::spinUntil([&] { return statusFileDrives() == 1; }, 10000));

    const QPair<int, QByteArray> refused = simControl({QStringLiteral("attach"), QStringLiteral("disk=hvsimdisk1"),
                                                       QStringLiteral("serial=HVSIM2")});
    EXPECT_EQ(refused.first, 1);
    EXPECT_TRUE(refused.second.startsWith("error ")) << refused.second.constData();
    EXPECT_EQ(simControl({QStringLiteral("attach"), QStringLiteral("disk=hvsim disk")}).first, 2) << "a word with a space";
    EXPECT_EQ(stopService(), 0);
}

TEST_F(HVDMServiceProcessTest, TheSimulatedBusIsControlledByRootAndTheServiceUserOnly)
{
    startService(1);
    const QString control = service->controlSocketPath();
    ASSERT_TRUE(QFile::exists(control)) << "beside the service's socket";
    // An administrator of the drives is still no one to unplug them.
    ForeignPeer administrator(control, kNobody, {kNoGroup}, "detach hvsimdisk1\n", 3);
    EXPECT_TRUE(administrator.finish().isEmpty());
    TestClient client(socketPath());
    client.send(request(packet::DSKC, 28));
    const QByteArray count = client.receive(28);
    ASSERT_EQ(count.size(), 28);
    EXPECT_EQ(loadField<std::uint32_t>(count.constData(), 24), 1u);
    EXPECT_EQ(stopService(), 0);
}
