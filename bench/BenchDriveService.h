#pragma once

// The drive service of this build with three simulated drives, for the drive benchmarks. The
// service runs under a scratch root prefix; a scratch machine has the same drives (two volumes and
// a mounted virtual CD each). HVDM_SERVICE_PROGRAM names the service's program.

#include "BenchSupport.h"

#include "app/drives/client/KVInfoController.h"
#include "platform/core/Paths.h"
#include "testsupport/SimulatedDriveSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace bench {

struct ThreeDrives {
    QByteArray scratch;
    std::unique_ptr<QProcess> service;
    std::optional<testsupport::SimulatedDriveSystem> machine;

    explicit ThreeDrives(const char *benchName)
    {
        scratch = makeScratchFolder(benchName);
        const QString root = QString::fromLocal8Bit(scratch) + QStringLiteral("/root");
        // var/tmp is sticky and open to all, as /var/tmp is: the service's socket folder lies in it.
        QDir().mkpath(root + QStringLiteral("/var/tmp"));
        ::chmod(QFile::encodeName(root + QStringLiteral("/var/tmp")).constData(), 01777);
        platform::Paths::setRootPrefix(root);
        service = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HVKESTROVE_ROOT"), root);
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus"));
        service->setProcessEnvironment(environment);
        service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service->setStandardOutputFile(QProcess::nullDevice());
        service->start(QStringLiteral(HVDM_SERVICE_PROGRAM), {QStringLiteral("--simulated-drives"), QStringLiteral("3")});
        if (!service->waitForStarted(10000)) {
            std::fprintf(stderr, "cannot start the drive service\n");
            std::exit(1);
        }
        for (int i = 0; i < 300 && !KVInfoController::shared(); ++i)
            QThread::msleep(100);
        if (!KVInfoController::shared()) {
            service->kill();
            service->waitForFinished(5000);
            std::fprintf(stderr, "the drive service did not listen\n");
            std::exit(1);
        }
        machine.emplace(QString::fromLocal8Bit(scratch) + QStringLiteral("/machine"));
        for (int n = 1; n <= 3; ++n) {
            testsupport::SimulatedDriveSystem::Drive drive;
            drive.disk = QStringLiteral("hvsimdisk%1").arg(n);
            drive.cd = QStringLiteral("hvsimcd%1").arg(n);
            drive.volumes = {{QStringLiteral("Backup%1").arg(n), {}}, {QStringLiteral("Photos%1").arg(n), {}}};
            machine->addDrive(drive);
        }
    }
    ~ThreeDrives()
    {
        machine.reset();
        service->terminate();
        service->waitForFinished(20000);
        removeScratchFolder(scratch);
    }
    ThreeDrives(const ThreeDrives &) = delete;
    ThreeDrives &operator=(const ThreeDrives &) = delete;
};

} // namespace bench
