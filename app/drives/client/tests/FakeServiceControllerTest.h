#pragma once

#include "app/drives/client/KVInfoController.h"
#include "app/drives/client/tests/FakeDriveService.h"

#include "drive-service/common/ServiceSocket.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TempDirTest.h"

#include <QByteArray>

#include <chrono>
#include <memory>

// A drive client connected to a service in the test, whose every answer comes from answer() (on
// the service's thread), with short bounds on each exchange.
class FakeServiceControllerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        using namespace std::chrono_literals;
        TempDirTest::SetUp();
        testsupport::coreApplication();
        fake = std::make_unique<FakeDriveService>(hvdm::serviceSocketPath());
        ASSERT_TRUE(fake->listening());
        fake->setAnswer([this](const QByteArray &request) { return answer(request); });
        client = KVInfoController::create();
        ASSERT_TRUE(client);
        client->connection().setBounds({300ms, 300ms, 300ms});
    }
    void TearDown() override
    {
        client.reset();
        fake.reset();
        TempDirTest::TearDown();
    }

    // The reply to one request; empty for none.
    virtual QByteArray answer(const QByteArray &request) = 0;

    std::unique_ptr<FakeDriveService> fake;
    std::unique_ptr<KVInfoController> client;
};
