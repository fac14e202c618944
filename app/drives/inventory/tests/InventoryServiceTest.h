/*
 * Gives a test a running drive service process and a simulated machine, and keeps the two in step
 * through attach(). SetUp() starts the service before it builds the machine and TearDown() ends
 * them in reverse, so a test body can use both optionals without checking them. scanAndMerge() is
 * the inventory pass a test can run on that machine.
 */
#pragma once

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/VolumeScan.h"
#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DriveServiceProcess.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/SimulatedDriveSystem.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <optional>

// The real drive service of this build with simulated drives, and the machine the inventory scans
// (SimulatedDriveSystem): each drive is attached to both with the same names.
class InventoryServiceTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        service.emplace(testsupport::buildPath(QStringLiteral(HVDM_SERVICE_PROGRAM)),
                        testsupport::buildPath(QStringLiteral(HVDM_SIMCONTROL_PROGRAM)), platform::Paths::rootPrefix());
        ASSERT_TRUE(service->start()) << "the service did not listen:\n" << service->outputText().toStdString();
        machine.emplace(tempPath(QStringLiteral("machine")));
    }
    void TearDown() override
    {
        machine.reset();
        // GoogleTest runs TearDown() even after a fatal failure in SetUp(), so the service may not
        // be running here, and its exit code is checked only if it is.
        if (service && service->isRunning())
            EXPECT_EQ(service->stop(20000), 0);
        service.reset();
        TempDirTest::TearDown();
    }

    // A maker drive "hvsimdisk<n>" with virtual CD "hvsimcd<n>" and serial "HVSIM<n>", with the
    // volumes given, on the service and on the machine.
    bool attach(int n, const QList<testsupport::SimulatedDriveSystem::Volume> &volumes, bool plugIn = true)
    {
        const QString disk = QStringLiteral("hvsimdisk%1").arg(n);
        const QString cd = QStringLiteral("hvsimcd%1").arg(n);
        // The service goes first: if it refuses the drive, the machine has not been touched and
        // the two still agree.
        if (!service->attach({QStringLiteral("disk=") + disk, QStringLiteral("cd=") + cd,
                              QStringLiteral("serial=HVSIM%1").arg(n), QStringLiteral("product=B1"),
                              QStringLiteral("capacity=2000398934016"), QStringLiteral("firmware=0x1031")}))
            return false;
        // With plugIn false the service alone has the drive, and the simulated machine is left
        // without its disk and volumes.
        if (plugIn)
            machine->addDrive({disk, cd, QStringLiteral("0B01"), QStringLiteral("Roamcase Corva"), volumes});
        return true;
    }

    static hvapp::DriveInventory scanAndMerge()
    {
        hvapp::DriveInventory inventory = hvapp::VolumeScan::scan();
        hvapp::VolumeScan::merge(inventory, hvapp::VolumeScan::attachedDrives());
        return inventory;
    }

    // Optional because both are built in SetUp(), after the base fixture has done its own.
    std::optional<testsupport::DriveServiceProcess> service;
    std::optional<testsupport::SimulatedDriveSystem> machine;
};
