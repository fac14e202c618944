// The drive self-test runner for real: the drive service (testsupport/DriveServiceProcess) with a
// simulated drive whose quick test lasts 6 seconds, the system clock, a page in the test. The one
// run of the runner that waits for real time.

#include "app/drives/flows/HVDiagnosticsController.h"
#include "app/drives/flows/tests/FakeDiagnosticsPage.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/client/tests/DriveServiceTest.h"
#include "platform/core/Clock.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"

#include <gtest/gtest.h>

namespace {

// Runs the quick self-test against a live drive service, once to its passed end and once with the
// drive detached on the way. SetUp attaches the simulated drive, then builds the client, the page
// and the runner that works with both. The runner polls on a thread of its own while the tests
// keep the main thread spinning, so they wait for the count of polling threads to reach zero
// before judging the recorded calls. TearDown waits the same way, then releases the runner before
// the page and the client.
class HVDiagnosticsControllerServiceTest : public DriveServiceTest {
protected:
    void SetUp() override
    {
        testsupport::ensureWidgetApplication(); // before the fixture's plain application object
        DriveServiceTest::SetUp();
        // Folder and language are set before the page is made, because the page's constructor
        // already reads its button titles from the string table.
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        ASSERT_TRUE(service->attach({QStringLiteral("disk=hvsimdisk1"), QStringLiteral("serial=HVSIM1"),
                                     QStringLiteral("selftest=6")}));
        client = KVInfoController::create();
        ASSERT_TRUE(client);
        page = std::make_unique<FakeDiagnosticsPage>();
        runner = HVDiagnosticsController::initWithSerialNumber(QStringLiteral("HVSIM1"), *page, *client,
                                                               platform::systemClock());
        ASSERT_TRUE(runner);
    }
    void TearDown() override
    {
        EXPECT_TRUE(threadsEnded());
        EXPECT_EQ(page->offMainThread, 0);
        runner.reset();
        page.reset();
        client.reset();
        DriveServiceTest::TearDown();
    }

    static bool threadsEnded()
    {
        return testsupport::spinUntil([] { return HVDiagnosticsController::runningPollingThreads() == 0; }, 90000);
    }
    // The percentages the page got, the end's 100 left out.
    QList<int> percentages() const
    {
        QList<int> done;
        // The quick test is number 1, so "progress 1 30" yields 30. The closing 100 marks the end
        // of the run and not a reading, so it would blur the counts taken here.
        for (const QString &line : page->callsStartingWith(QStringLiteral("progress 1 ")))
            if (line != QStringLiteral("progress 1 100"))
                done.append(line.section(QLatin1Char(' '), 2).toInt());
        return done;
    }
    QString resultLine(const char *key) const
    {
        return QStringLiteral("guidance %1 %2").arg(FakeDiagnosticsPage::text(key)).arg(HVDiagnosticsController::kResultTag);
    }

    std::unique_ptr<KVInfoController> client;
    std::unique_ptr<FakeDiagnosticsPage> page;
    std::unique_ptr<HVDiagnosticsController> runner;
};

TEST_F(HVDiagnosticsControllerServiceTest, AQuickTestRunsThroughToItsPassedEnd)
{
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    EXPECT_EQ(runner->activeTest(), 1);
    // The main thread's requests share the client with the polling thread meanwhile.
    int mainRequests = 0;
    // The condition doubles as the load: each pass sends a request of its own through the client
    // until the polling thread has gone.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            QVariantMap info;
            EXPECT_EQ(client->GetAttachedDiskInfoSerialNumber(info), 0);
            EXPECT_TRUE(info.contains(QStringLiteral("HVSIM1")));
            ++mainRequests;
            return HVDiagnosticsController::runningPollingThreads() == 0;
        },
        90000, 250));
    EXPECT_GE(mainRequests, 10);
    // Waited for separately, since the thread count may reach zero before the runner is back at 2,
    // no active test.
    ASSERT_TRUE(testsupport::spinUntil([&] { return runner->activeTest() == 2; }, 20000));

    const QList<int> done = percentages();
    // With fewer than two percentages the loop below would compare nothing and pass.
    ASSERT_GE(done.size(), 2) << page->calls.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 1; i < done.size(); ++i)
        EXPECT_GT(done.at(i), done.at(i - 1)) << "rising";
    EXPECT_TRUE(page->calls.contains(resultLine("SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED")))
        << page->calls.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(page->calls.mid(page->calls.size() - 3),
              (QStringList{QStringLiteral("cleanup 1"), QStringLiteral("progress 1 100"), QStringLiteral("bar down")}));
    EXPECT_EQ(page->controls(), QStringLiteral("%1+ %2+ smart+").arg(FakeDiagnosticsPage::text("SETTINGS_BUTTON_QUICKDRIVETEST"),
                                                                     FakeDiagnosticsPage::text("SETTINGS_BUTTON_COMPLETEDRIVETEST")))
        << "at rest";
    EXPECT_EQ(client->GetDiskLogSenseDataforBSDName(QStringLiteral("HVSIM1")), 0);
}

TEST_F(HVDiagnosticsControllerServiceTest, ADriveDetachedMidTestEndsWithTheFailedTextWithinThreeReadings)
{
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !percentages().isEmpty(); }, 20000));
    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
    // Counted after the detach, so only percentages that arrive later weigh on the bound. With one
    // before, two more still pass and a third fails.
    const qsizetype before = percentages().size();
    ASSERT_TRUE(threadsEnded());
    EXPECT_LE(percentages().size() - before, 2) << "ended within three readings";
    EXPECT_TRUE(page->calls.contains(resultLine("SETTINGS_NOTIFICATION_QUICKDRIVETESTFAILED")))
        << page->calls.join(QLatin1Char('\n')).toStdString();
    // A run that loses its drive must not end as passed, even though no failure was reported by
    // the drive itself.
    EXPECT_FALSE(page->calls.contains(resultLine("SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return runner->activeTest() == 2; }, 20000));
}

} // namespace
