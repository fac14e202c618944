// The drive service's entry: a root service that systemd starts and stops.
//
//   HVDMService [--simulated-drives [N]]
//
// Under a root prefix (HVKESTROVE_ROOT: ./dev run, tests) or with --simulated-drives it lists N
// simulated drives (1 by default) at start instead of real ones; an installed service drives real
// drives only.

#include "drive-service/common/Pushes.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/ServiceSocket.h"
#include "drive-service/common/StatusFile.h"
#include "drive-service/common/UnixIO.h"
#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/HVDeviceChecker.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/HVStatusFile.h"
#include "drive-service/devices/Notifier.h"
#include "drive-service/devices/SgIoTransport.h"
#include "drive-service/devices/SimulatedDrive.h"
#include "drive-service/discovery/HVDriveDiscovery.h"
#include "drive-service/diskjobs/DiskOperations.h"
#include "drive-service/diskjobs/HVDiskJobs.h"
#include "drive-service/notify/DesktopNotifier.h"
#include "drive-service/server/DriveAuthority.h"
#include "drive-service/server/HVDevSvcServer.h"
#include "drive-service/server/LogindWatch.h"
#include "drive-service/server/PeerPolicy.h"

#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/StopSignals.h"
#include "platform/core/Paths.h"
#include "platform/core/ThreadTasks.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kLargestSimulatedCount = 16;

// The number of simulated drives asked for: 0 for none, -1 for arguments that make no sense.
int simulatedDriveCount(const QStringList &arguments)
{
    const bool underPrefix = !platform::Paths::rootPrefix().isEmpty();
    int count = underPrefix ? 1 : 0;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) != QLatin1String("--simulated-drives"))
            return -1;
        count = 1;
        if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1Char('-'))) {
            bool ok = false;
            count = arguments.at(++i).toInt(&ok);
            if (!ok || count < 0 || count > kLargestSimulatedCount)
                return -1;
        }
    }
    return count;
}

// Each simulated drive's disk is a sparse file of the drive's capacity (16 GiB where the file
// system refuses that size), so that erasing it runs as on a real disk.
void addSimulatedDrives(hvdm::HVDeviceManager &devices, hvdm::SimulatedDiskOperations &disks, int count)
{
    for (int i = 1; i <= count; ++i) {
        hvdm::SimulatedDrive::Identity drive;
        drive.serialNumber = QStringLiteral("HVSIM%1").arg(i, 11, 10, QLatin1Char('0')).toLatin1();
        drive.partSerial1 = QStringLiteral("WD-SIM%1A").arg(i, 6, 10, QLatin1Char('0')).toLatin1();
        drive.partSerial2 = QByteArray();
        hvdm::DeviceIdentity identity;
        identity.diskName = QStringLiteral("hvsimdisk%1").arg(i).toLatin1();
        identity.cdName = QStringLiteral("hvsimcd%1").arg(i).toLatin1();
        identity.productName = "Deskvault Corva";
        identity.usbSerial = drive.serialNumber.toHex();
        identity.productId = hvdm::DriveProductTable::productIdOfRow("B1");
        identity.firmwareRevision = 0x1031;
        identity.nodeId = 0x01000000u | (std::uint32_t(i) << 20);
        identity.capacity = 1000204886016ull;
        if (!disks.createDisk(identity.diskName, qint64(identity.capacity))
            && !disks.createDisk(identity.diskName, qint64(16) << 30))
            KLOG_WARN(QStringLiteral("No disk file for simulated drive %1").arg(QString::fromLatin1(identity.diskName)));
        auto transport = std::make_unique<hvdm::SimulatedDrive>(hvdm::SimulatedDrive::defaultStateFile(drive.serialNumber),
                                                                drive, platform::systemClock());
        devices.AddDevice(identity, std::move(transport));
        KLOG_INFO(QStringLiteral("Simulated drive %1 (%2) listed").arg(QString::fromLatin1(identity.diskName),
                                                                       QString::fromLatin1(drive.serialNumber)));
    }
}

// Notices reach the desktop from the main thread, where the console user is known; the checker
// thread's notices are handed there.
class MainThreadNotifier final : public hvdm::Notifier {
public:
    MainThreadNotifier(platform::ThreadTasks &mainThread, hvdm::Notifier &desktop)
        : _mainThread(mainThread), _desktop(desktop)
    {
    }
    void show(const QString &header, const QString &message, Level level) override
    {
        _mainThread.post([this, header, message, level] { _desktop.show(header, message, level); });
    }

private:
    platform::ThreadTasks &_mainThread;
    hvdm::Notifier &_desktop;
};

} // namespace

int main(int argc, char **argv)
{
    // SIGTERM (systemd's stop) and SIGINT end the run loop: blocked in every thread and read from
    // a descriptor by the main loop. A client that went away must not kill the service.
    const sigset_t stopSignals = platform::blockStopSignals();
    hvdm::IgnoreSigPipe();

    QCoreApplication application(argc, argv);
    platform::Logger &logger = platform::Logger::instance();
    logger.initLogger(QStringLiteral("HVDMService"), platform::Paths::systemLogs(), false);

    const int simulated = simulatedDriveCount(application.arguments());
    if (simulated < 0) {
        std::fprintf(stderr, "usage: HVDMService [--simulated-drives [0-%d]]\n", kLargestSimulatedCount);
        return 2;
    }

    // No status file is left from an earlier run: it is written again once the drives are ready.
    hvdm::HVStatusFile statusFile(hvdm::statusFilePath());
    statusFile.remove();
    hvdm::HVDeviceManager devices;
    hvdm::SimulatedDiskOperations simulatedDisks(
        platform::Paths::at(platform::Paths::Root::State, QStringLiteral("HVKestrove/HVDMService/SimulatedDisks")));
    if (simulated > 0)
        addSimulatedDrives(devices, simulatedDisks, simulated);
    else
        KLOG_INFO(QStringLiteral("Serving real drives only"));

    QDBusConnection systemBus = QDBusConnection::systemBus();
    hvdm::SystemDiskOperations systemDisks(QStringLiteral("/sys"), QStringLiteral("/dev"),
                                           QStringLiteral("/proc/self/mountinfo"), systemBus);
    hvdm::DiskOperations &diskOperations = simulated > 0 ? static_cast<hvdm::DiskOperations &>(simulatedDisks) : systemDisks;
    hvdm::LogindWatch logind(systemBus);
    logind.start();
    hvdm::PeerPolicy policy(::geteuid(), [&logind] { return logind.consoleUid(); },
                            hvdm::PeerPolicy::adminGroupsFromSettings(hvdm::PeerPolicy::settingsFile()));
    hvdm::PolkitDriveAuthority authority(systemBus);
    hvdm::HVDevSvcServer server(devices, std::move(policy), authority);
    // Without a socket the service still runs: clients then find no service.
    server.StartServer(hvdm::serviceSocketPath());

    // The checker thread hands presses and updates to the main thread, which owns the server.
    platform::ThreadTasks mainThread;
    hvdm::DesktopNotifier::Options notifierOptions;
    notifierOptions.helperProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/HVDMNotify");
    notifierOptions.consoleUser = [&logind] { return logind.consoleUid(); };
    hvdm::DesktopNotifier desktop(std::move(notifierOptions));
    MainThreadNotifier notifier(mainThread, desktop);
    std::unique_ptr<hvdm::HVDriveDiscovery> discovery;
    auto sendDriveInfo = [&server](std::uint32_t type, const std::shared_ptr<hvdm::HVDevice> &device) {
        if (!device || !server.clientPresent())
            return;
        hvdm::DeviceInfoBlock block;
        device->GetDeviceDetails(block);
        server.sendPush(hvdm::push::driveInfo(type, block));
    };

    // The erase and unmount machines, on the disk a name finds: a real drive's known disk, or a
    // simulated drive's disk file.
    hvdm::HVDiskJobs::Hooks jobHooks;
    jobHooks.findDisk = [&devices, &discovery](const QByteArray &name) -> std::optional<hvdm::HVDiskJobs::Disk> {
        const std::shared_ptr<hvdm::HVDevice> device = devices.findByName(name);
        if (!device)
            return std::nullopt;
        hvdm::DeviceInfoBlock block;
        device->GetDeviceDetails(block);
        hvdm::HVDiskJobs::Disk disk{block.diskName, block.productName, device->mainNodeId(), device->product().driveCount};
        if (discovery) {
            const std::optional<hvdm::KnownDisk> known = discovery->knownDisk(block.diskName);
            if (!known)
                return std::nullopt;
            disk.deviceName = known->deviceName;
        }
        return disk;
    };
    jobHooks.sendStatus = [&server](std::uint32_t state, std::uint32_t value) {
        server.sendPush(hvdm::push::status(state, value));
    };
    jobHooks.eraseEnded = [&devices, sendDriveInfo](const hvdm::HVDiskJobs::Disk &disk) {
        sendDriveInfo(hvdm::packet::UDSK, devices.findByMainNodeId(disk.mainNodeId));
    };
    jobHooks.powerOff = [&devices, &server](const hvdm::HVDiskJobs::Disk &disk) {
        if (const std::shared_ptr<hvdm::HVDevice> device = devices.findByMainNodeId(disk.mainNodeId)) {
            KLOG_INFO(QStringLiteral("Volumes of %1 unmounted: powering off").arg(QString::fromUtf8(disk.diskName)));
            device->SendPowerOffCommand();
        }
        if (server.clientPresent())
            server.sendPush(hvdm::push::driveRemovedByName(disk.diskName));
    };
    jobHooks.unmountRefused = [&notifier](const hvdm::HVDiskJobs::Disk &disk) {
        hvdm::Notify(notifier, QString::fromUtf8(disk.deviceName), 32);
    };
    hvdm::HVDiskJobs jobs(diskOperations, std::move(jobHooks), hvdm::HVDiskJobs::Options{});
    server.setEraseStarter([&jobs](std::uint32_t, std::uint32_t mainNodeId, const QByteArray &name) {
        // Only two-drive products are reconfigured by node id; every product here has one drive.
        if (mainNodeId == 0)
            jobs.EraseDisk(name);
    });
    logind.setSleepHook([&jobs, &devices](std::function<void()> done) {
        // Unlocked encrypted drives lose their key when they sleep: their volumes go first.
        QList<QByteArray> unlocked;
        for (const std::shared_ptr<hvdm::HVDevice> &device : devices.devices()) {
            hvdm::DeviceInfoBlock block;
            device->GetDeviceDetails(block);
            std::uint8_t security[32] = {};
            if (block.diskName != "Unknown" && device->EncryptGetStatus(security) == 0 && security[3] == 2)
                unlocked << block.diskName;
        }
        jobs.UnmountDisks(unlocked, std::move(done));
    });

    hvdm::HVDeviceChecker::Hooks hooks;
    hooks.clientPresent = [&server] { return server.clientPresent(); };
    hooks.deviceUpdated = [&mainThread, &server](const hvdm::DeviceInfoBlock &block) {
        mainThread.post([&server, block] { server.sendPush(hvdm::push::driveInfo(hvdm::packet::UDSK, block)); });
    };
    hooks.buttonPressed = [&mainThread, &jobs](std::shared_ptr<hvdm::HVDevice> device) {
        mainThread.post([device, &jobs] {
            hvdm::DeviceInfoBlock block;
            device->GetDeviceDetails(block);
            // A drive with a known disk is powered off once its volumes are unmounted.
            if (jobs.UnmountRemoveDisk(block.diskName))
                return;
            KLOG_INFO(QStringLiteral("Front button of drive %1: powering off").arg(QString::fromUtf8(block.serialNumber)));
            device->SendPowerOffCommand();
        });
    };
    hvdm::HVDeviceChecker checker(devices, statusFile, notifier, platform::systemClock(), std::move(hooks));

    // Real drives are found in sysfs now and followed through the kernel's device events.
    hvdm::HVDriveDiscovery::Hooks discoveryHooks;
    discoveryHooks.openTransport = [](const QString &node) -> std::unique_ptr<hvdm::DriveTransport> {
        int error = 0;
        std::unique_ptr<hvdm::DriveTransport> transport = hvdm::SgIoTransport::open(node, &error);
        if (!transport)
            KLOG_WARN(QStringLiteral("Cannot open %1: %2").arg(node, QString::fromLocal8Bit(std::strerror(error))));
        return transport;
    };
    discoveryHooks.deviceAdded = [sendDriveInfo, &checker](const std::shared_ptr<hvdm::HVDevice> &device) {
        sendDriveInfo(hvdm::packet::DNEW, device);
        checker.start();
    };
    discoveryHooks.deviceUpdated = [sendDriveInfo](const std::shared_ptr<hvdm::HVDevice> &device) {
        sendDriveInfo(hvdm::packet::UDSK, device);
    };
    discoveryHooks.deviceRemoved = [&server, &jobs](std::uint32_t mainNodeId, std::uint32_t) {
        // A drive unplugged during its erase is not announced (its erase ends on its own).
        if (server.clientPresent() && mainNodeId != jobs.eraseMainNodeId())
            server.sendPush(hvdm::push::driveRemovedByNode(mainNodeId));
    };
    if (simulated == 0) {
        discovery = std::make_unique<hvdm::HVDriveDiscovery>(devices, hvdm::HVDriveDiscovery::Options{},
                                                             platform::systemClock(), std::move(discoveryHooks));
        discovery->start();
    }
    if (devices.count() > 0)
        checker.start();

    platform::quitOnStopSignals(application, stopSignals, QStringLiteral("service"));

    application.exec();
    checker.stop();
    KLOG_INFO(QStringLiteral("Stopped"));
    return 0;
}
