#pragma once

#include "platform/core/Paths.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DriveServiceProcess.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <optional>

// The fixture of the client's tests against the real drive service: the service of this build
// runs with no drive under the test's root prefix and is stopped at the end; attachDrive() plugs
// in the simulated drive "HVSIM1" (disk hvsimdisk1, virtual CD hvsimcd1).
class DriveServiceTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        service.emplace(testsupport::buildPath(QStringLiteral(HVDM_SERVICE_PROGRAM)),
                        testsupport::buildPath(QStringLiteral(HVDM_SIMCONTROL_PROGRAM)), platform::Paths::rootPrefix());
        ASSERT_TRUE(service->bus().isRunning());
        ASSERT_TRUE(service->start()) << "the service did not listen:\n" << service->outputText().toStdString();
    }
    void TearDown() override
    {
        if (service && service->isRunning())
            EXPECT_EQ(service->stop(20000), 0);
        service.reset();
        TempDirTest::TearDown();
    }

    bool attachDrive()
    {
        return service->attach({QStringLiteral("disk=hvsimdisk1"), QStringLiteral("cd=hvsimcd1"), QStringLiteral("serial=HVSIM1")});
    }

    std::optional<testsupport::DriveServiceProcess> service;
};
