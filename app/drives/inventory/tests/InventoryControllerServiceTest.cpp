// The inventory controller against the real drive service: a drive taken away refreshes the
// inventory once, from the service's removed-drive event.

#include "app/drives/inventory/tests/InventoryServiceTest.h"

#include "app/drives/inventory/EcoSystemController.h"

using namespace hvapp;

namespace {

// Counts the real scan-and-merge passes a controller makes against a live service. One drive is
// attached and the first pass fills the inventory. The drive then leaves the machine and the
// service, and the count must go from 1 to 2 and stay there.
class InventoryControllerServiceTest : public InventoryServiceTest {};

TEST_F(InventoryControllerServiceTest, ADetachedDriveRefreshesTheInventoryOnceFromItsRemovalEvent)
{
    ASSERT_TRUE(attach(1, {{QStringLiteral("Backup"), {}}}));
    KVInfoController *client = KVInfoController::shared();
    ASSERT_TRUE(client);
    EcoSystemController controller(InventoryScheduler::qtScheduler(), nullptr);
    int refreshes = 0;
    controller.setPasses([&refreshes] {
        ++refreshes;
        return EcoSystemController::scanAndMerge();
    });
    controller.watchDriveClient(*client);
    controller.refreshDriveInventoryAndUpdateView();
    ASSERT_EQ(refreshes, 1);
    ASSERT_TRUE(controller.fTargetVolumeDict());
    EXPECT_EQ(controller.fTargetVolumeDict()->string(QStringLiteral("volume")), QStringLiteral("Backup"));
    // The second pass has to come from an event, so the drive is detached only after the event
    // connection is open.
    ASSERT_TRUE(testsupport::spinUntil([client] { return client->connection().eventConnectionOpen(); }, 20000));

    // The machine loses the disk before the service reports it, so the pass set off by the event
    // no longer finds it.
    machine->removeDrive(QStringLiteral("hvsimdisk1"));
    ASSERT_TRUE(service->detach(QStringLiteral("HVSIM1")));
    ASSERT_TRUE(testsupport::spinUntil([&refreshes] { return refreshes == 2; }, 20000)) << "the removal event";
    // Nothing more follows it.
    testsupport::spinUntil([] { return false; }, 1000);
    EXPECT_EQ(refreshes, 2);
    EXPECT_TRUE(controller.fKvDeviceDict()->isEmpty());
    EXPECT_EQ(controller.fTargetVolumeDict(), nullptr);
}

} // namespace
