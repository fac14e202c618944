// The drive service's entry: a root service that systemd starts and stops.
//
//   HVDMService [--simulated-drives [N]]
//
// Under a root prefix (HVKESTROVE_ROOT: ./dev run, tests) or with --simulated-drives it attaches N
// simulated drives (1 by default) to its simulated bus at start instead of serving real ones, and
// opens the bus's control socket (HVDMSimControl); an installed service drives real drives only.

#include "drive-service/common/Pushes.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/ServiceSocket.h"
#include "drive-service/common/StatusFile.h"
#include "drive-service/common/UnixIO.h"
#include "drive-service/devices/HVDeviceChecker.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/HVStatusFile.h"
#include "drive-service/devices/Notifier.h"
#include "drive-service/devices/SgIoTransport.h"
#include "drive-service/discovery/HVDriveDiscovery.h"
#include "drive-service/diskjobs/DiskOperations.h"
#include "drive-service/diskjobs/HVDiskJobs.h"
#include "drive-service/notify/DesktopNotifier.h"
#include "drive-service/simbus/SimulatedBus.h"
#include "drive-service/simbus/SimulatedBusControl.h"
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
#include <QSet>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kLargestSimulatedCount = 16;
constexpr int kRealDrivesOnly = -1;
constexpr int kBadArguments = -2;
// The log file's size limit; one earlier file ("HVDMService.log.1") is kept beside it.
constexpr qint64 kLogFileBytes = 10 * 1024 * 1024;

// The number of simulated drives asked for (0 or more: the simulated bus serves, with that many
// drives at start), kRealDrivesOnly, or kBadArguments.
int simulatedDriveCount(const QStringList &arguments)
{
    const bool underPrefix = !platform::Paths::rootPrefix().isEmpty();
    int count = underPrefix ? 1 : kRealDrivesOnly;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) != QLatin1String("--simulated-drives"))
            return kBadArguments;
        count = 1;
        if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1Char('-'))) {
            bool ok = false;
            count = arguments.at(++i).toInt(&ok);
            if (!ok || count < 0 || count > kLargestSimulatedCount)
                return kBadArguments;
        }
    }
    return count;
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
    // Bounded: any local user can make the service log (a refused connection is a line).
    logger.initLogger(QStringLiteral("HVDMService"), platform::Paths::systemLogs(), false, kLogFileBytes);

    const int simulated = simulatedDriveCount(application.arguments());
    if (simulated == kBadArguments) {
        std::fprintf(stderr, "usage: HVDMService [--simulated-drives [0-%d]]\n", kLargestSimulatedCount);
        return 2;
    }

    // No status file is left from an earlier run: it is written again once the drives are ready.
    hvdm::HVStatusFile statusFile(hvdm::statusFilePath());
    statusFile.remove();
    hvdm::HVDeviceManager devices;
    hvdm::SimulatedDiskOperations simulatedDisks(
        platform::Paths::at(platform::Paths::Root::State, QStringLiteral("HVKestrove/HVDMService/SimulatedDisks")));
    const bool simulatedMode = simulated != kRealDrivesOnly;
    if (!simulatedMode)
        KLOG_INFO(QStringLiteral("Serving real drives only"));

    QDBusConnection systemBus = QDBusConnection::systemBus();
    hvdm::SystemDiskOperations systemDisks(QStringLiteral("/sys"), QStringLiteral("/dev"),
                                           QStringLiteral("/proc/self/mountinfo"), systemBus);
    hvdm::DiskOperations &diskOperations = simulatedMode ? static_cast<hvdm::DiskOperations &>(simulatedDisks) : systemDisks;
    hvdm::LogindWatch logind(systemBus);
    logind.start();
    hvdm::PeerPolicy policy(::geteuid(), [&logind] { return logind.consoleUid(); },
                            hvdm::PeerPolicy::adminGroupsFromSettings(hvdm::PeerPolicy::settingsFile()));
    hvdm::PolkitDriveAuthority authority(systemBus);
    hvdm::HVDevSvcServer server(devices, std::move(policy), authority);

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
    // Drives whose going a client has heard of by name: the drive leaving the bus after its power-off
    // is not announced a second time.
    QSet<std::uint32_t> announcedGone;
    jobHooks.powerOff = [&devices, &server, &announcedGone](const hvdm::HVDiskJobs::Disk &disk) {
        if (server.clientPresent()) {
            server.sendPush(hvdm::push::driveRemovedByName(disk.diskName));
            announcedGone.insert(disk.mainNodeId);
        }
        if (const std::shared_ptr<hvdm::HVDevice> device = devices.findByMainNodeId(disk.mainNodeId)) {
            KLOG_INFO(QStringLiteral("Volumes of %1 unmounted: powering off").arg(QString::fromUtf8(disk.diskName)));
            device->SendPowerOffCommand();
        }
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

    // Simulated drives come and go on the simulated bus, made once the checker exists (before its
    // thread starts).
    std::unique_ptr<hvdm::SimulatedBus> simulatedBus;
    hvdm::HVDeviceChecker::Hooks hooks;
    hooks.clientPresent = [&server] { return server.clientPresent(); };
    if (simulatedMode)
        hooks.mountedVolumes = [&simulatedBus] { return simulatedBus->mountedVolumes(); };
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
    discoveryHooks.deviceRemoved = [&server, &jobs, &checker, &announcedGone](std::uint32_t mainNodeId, std::uint32_t) {
        // A drive unplugged during its erase is not announced (its erase ends on its own).
        if (!announcedGone.remove(mainNodeId) && server.clientPresent() && mainNodeId != jobs.eraseMainNodeId())
            server.sendPush(hvdm::push::driveRemovedByNode(mainNodeId));
        // The status file follows the list at the next tick.
        checker.forceFullPass();
    };
    std::unique_ptr<hvdm::SimulatedBusControl> busControl;
    if (!simulatedMode) {
        discovery = std::make_unique<hvdm::HVDriveDiscovery>(devices, hvdm::HVDriveDiscovery::Options{},
                                                             platform::systemClock(), std::move(discoveryHooks));
        discovery->start();
    } else {
        hvdm::SimulatedBus::Hooks busHooks;
        busHooks.deviceAdded = discoveryHooks.deviceAdded;
        busHooks.deviceRemoved = discoveryHooks.deviceRemoved;
        busHooks.volumesChanged = [&checker] { checker.forceFullPass(); };
        busHooks.deviceUpdated = discoveryHooks.deviceUpdated;
        simulatedBus = std::make_unique<hvdm::SimulatedBus>(devices, simulatedDisks, platform::systemClock(), std::move(busHooks));
        for (int i = 1; i <= simulated; ++i) {
            const QString refused = simulatedBus->attach(hvdm::SimulatedAttachment::numbered(i));
            if (!refused.isEmpty())
                KLOG_WARN(QStringLiteral("Simulated drive %1 not attached: %2").arg(i).arg(refused));
        }
    }
    // Listening once the drives present are listed. Without a socket the service still runs:
    // clients then find no service.
    server.StartServer(hvdm::serviceSocketPath());
    if (simulatedBus) {
        // Tests and HVDMSimControl attach and take away drives through it, beside the service's
        // socket; root and this service's user only.
        busControl = std::make_unique<hvdm::SimulatedBusControl>(*simulatedBus, ::geteuid());
        busControl->start(hvdm::simulatedBusSocketPath());
    }
    if (devices.count() > 0)
        checker.start();

    platform::quitOnStopSignals(application, stopSignals, QStringLiteral("service"));

    application.exec();
    checker.stop();
    // Once the checker has stopped nothing writes the status file again: the status menu must not
    // go on showing the drives of a service that is gone.
    statusFile.remove();
    KLOG_INFO(QStringLiteral("Stopped"));
    return 0;
}
