// The drive self-test runner on the fake clock, against a service in the test (FakeDriveService)
// whose drive reports the self-test execution status byte the test sets, on a page in the test.

#include "app/drives/flows/HVDiagnosticsController.h"
#include "app/drives/flows/tests/FakeDiagnosticsPage.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/client/tests/FakeDriveService.h"
#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/ServiceSocket.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeClock.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;
using namespace hvdm;

namespace {

// Steps the self-test runner through its readings without real waiting and checks the exact calls
// the page receives. A test sets the drive's state in the atomics, answer() turns them into reply
// packets, and nextReading() moves the fake clock so that the polling thread reads once more.
// State must therefore be stored before the clock moves. Waits are counted on the clock across the
// whole test, so a second run in the same test needs a fresh count to compare with.
QByteArray runnerReply(std::uint32_t type, std::uint32_t size, std::uint32_t word)
{
    QByteArray packet = makePacket(type, size);
    storeField(packet.data(), 24, word);
    return packet;
}

// The fixture owns both ends of the exchange: the fake service with the drive's state, and the
// client, page and runner under test. The runner is released before the page and client it was
// given, and the service goes last.
class HVDiagnosticsControllerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        // With empty texts the passed, failed and cancelled guidance lines would all read alike,
        // and comparing them would prove nothing.
        ASSERT_FALSE(FakeDiagnosticsPage::text("SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED").isEmpty())
            << "the application's string table in the build folder";
        fake = std::make_unique<FakeDriveService>(serviceSocketPath());
        ASSERT_TRUE(fake->listening());
        fake->setAnswer([this](const QByteArray &request) { return answer(request); });
        client = KVInfoController::create();
        ASSERT_TRUE(client);
        // Short bounds let a request that gets no answer fail well before the tests' own waits
        // give up.
        client->connection().setBounds({2000ms, 2000ms, 2000ms});
        page = std::make_unique<FakeDiagnosticsPage>();
        runner = HVDiagnosticsController::initWithSerialNumber(QStringLiteral("HVSIM1"), *page, *client, clock);
        ASSERT_TRUE(runner);
    }
    void TearDown() override
    {
        // The count covers the threads of all runners, so this also holds for a test that has
        // already destroyed its runner. A thread still polling would use the client released
        // below.
        EXPECT_TRUE(endThreads()) << "polling threads left";
        runner.reset();
        EXPECT_EQ(page->offMainThread, 0);
        page.reset();
        client.reset();
        fake.reset();
        TempDirTest::TearDown();
    }

    // The drive: its execution status byte and the result words of its answers.
    QByteArray answer(const QByteArray &request)
    {
        // The reply depends on the request type alone. Each one carries its result word at offset
        // 24, and any further data starts at offset 28.
        const std::uint32_t type = PacketHeader::read(request.constData()).type;
        if (type == packet::DGSD) {
            if (!smartDataAnswered.load())
                return {};
            QByteArray reply = runnerReply(type, 540, smartDataWord.load());
            // The 540-byte reply holds 512 bytes of SMART data from offset 28, and the execution
            // status is byte 363 of those, which is 391 in the packet.
            reply[28 + 363] = char(executionStatus.load());
            return reply;
        }
        if (type == packet::DGSS) {
            QByteArray reply = runnerReply(type, 32, 0);
            storeField(reply.data(), 28, std::uint16_t(smartStatusValue.load()));
            return reply;
        }
        if (type == packet::ESTS)
            return runnerReply(type, 60, statusWord.load());
        if (type == packet::DSST || type == packet::DEST || type == packet::DABT) {
            // A drive that takes the command starts testing, or stops.
            if (commandWord.load() == 0 && type != packet::DABT && statusAfterStart.load() >= 0)
                executionStatus.store(statusAfterStart.load());
            // Only a running test can be aborted: 0xF6 has 0xF0 in its upper half and becomes
            // 0x10, while a finished 0x00 stays as it is. A refused command, with a nonzero word,
            // changes nothing.
            if (commandWord.load() == 0 && type == packet::DABT && (executionStatus.load() & 0xF0) == 0xF0)
                executionStatus.store(0x10);
            return runnerReply(type, 28, commandWord.load());
        }
        return {};
    }
    // The requests of a type the drive got so far.
    int sent(std::uint32_t type) const { return fake->requestCount(type); }

    // Waits until the polling thread waits on the clock again (beyond `waits` begun so far).
    bool threadWaits(quint64 waits) { return testsupport::spinUntil([&] { return clock.waitsBegun() > waits; }, 20000); }
    // Moves the clock one reading on, once the polling thread waits, and lets it read.
    bool nextReading()
    {
        // The count is taken before the clock moves, or a quick thread could begin its next wait
        // unnoticed. The last reading begins no new wait, hence the second condition. Call
        // threadWaits() before the first use: otherwise the thread's first wait would already
        // satisfy this, with no further reading made.
        const quint64 waits = clock.waitsBegun();
        clock.advance(5000ms);
        return testsupport::spinUntil([&] { return clock.waitsBegun() > waits || runner->pollingThreads() == 0; }, 20000);
    }
    static bool endThreads()
    {
        return testsupport::spinUntil([] { return HVDiagnosticsController::runningPollingThreads() == 0; }, 20000);
    }
    QString guidance(const char *key, int tag = HVDiagnosticsController::kResultTag)
    {
        return QStringLiteral("guidance %1 %2").arg(FakeDiagnosticsPage::text(key)).arg(tag);
    }

    // Declared ahead of the runner that is given it, so it is destroyed after it.
    testsupport::FakeClock clock;
    std::unique_ptr<FakeDriveService> fake;
    std::unique_ptr<KVInfoController> client;
    std::unique_ptr<FakeDiagnosticsPage> page;
    std::unique_ptr<HVDiagnosticsController> runner;
    // The upper half of the byte is the state and 0xF means testing; the lower half is then the
    // tenths still to do. These values are atomic because the test changes them while requests are
    // being answered.
    std::atomic<int> executionStatus{0x00};
    std::atomic<bool> smartDataAnswered{true};
    // Zero is success in the result words here. A reading fails with a nonzero word, and also when
    // smartDataAnswered is false and no reply comes at all.
    std::atomic<std::uint32_t> smartDataWord{0};
    std::atomic<std::uint32_t> statusWord{0};
    std::atomic<std::uint32_t> commandWord{0};
    std::atomic<int> smartStatusValue{0xC24F};
    std::atomic<int> statusAfterStart{0xF9}; // -1: a start changes nothing
};

TEST_F(HVDiagnosticsControllerTest, AQuickTestRunsToItsEndWithRisingPercentagesAndThePassedText)
{
    EXPECT_EQ(runner->description(), QStringLiteral("\nHVSIM1\n  type: Inactive Test\nactive: Inactive Test\n"));
    EXPECT_TRUE(runner->firstRunAfterRelaunch());
    executionStatus.store(0x00);
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    EXPECT_EQ(sent(packet::DSST), 1) << "nothing running: started";
    EXPECT_FALSE(runner->firstRunAfterRelaunch());
    // The numbers used for tests are 0 for the extended one, 1 for the quick one and 2 for none.
    EXPECT_EQ(runner->activeTest(), 1);
    EXPECT_EQ(runner->testType(), 1);
    EXPECT_EQ(runner->description(), QStringLiteral("\nHVSIM1\n  type: Short Test\nactive: Active Test\n"));
    // The page as a running quick test shows it.
    EXPECT_EQ(page->controls(), QStringLiteral("%1+ %2- smart-").arg(FakeDiagnosticsPage::text("GENERIC_BUTTON_CANCEL"),
                                                                     FakeDiagnosticsPage::text("SETTINGS_BUTTON_COMPLETEDRIVETEST")));
    // Only the text of the running test keeps the grey it has at rest; the other two are dimmed
    // and half transparent.
    EXPECT_EQ(FakeDiagnosticsPage::color(page->quickInfo), hvui::HVStaticMethods::gray70Color());
    EXPECT_EQ(FakeDiagnosticsPage::color(page->extendedInfo), QColor::fromRgbF(0.3f, 0.3f, 0.3f, 0.5f));
    EXPECT_EQ(FakeDiagnosticsPage::color(page->smartInfo), QColor::fromRgbF(0.3f, 0.3f, 0.3f, 0.5f));

    // The drive reads 10 % done once the test started, then 30 and 70 %, then passed.
    ASSERT_TRUE(threadWaits(0));
    // 0xF7 leaves seven tenths to do and so gives 30, and 0xF3 gives 70. 0x00 is no longer
    // testing, so that reading ends the thread with the passed text.
    for (const int status : {0xF7, 0xF3, 0x00}) {
        executionStatus.store(status);
        ASSERT_TRUE(nextReading());
    }
    ASSERT_TRUE(endThreads());
    ASSERT_TRUE(testsupport::spinUntil([&] { return runner->activeTest() == 2; }, 20000));
    EXPECT_EQ(runner->testType(), 1) << "the test type stays until the next start";
    // Compared as a whole, so an extra, missing or reordered call fails. The 10 comes from the
    // 0xF9 that the fake drive takes on when it accepts the start.
    const QStringList expected{
        QStringLiteral("text %1").arg(FakeDiagnosticsPage::text("SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_DIAGNOSTICS")),
        QStringLiteral("cancel short 0"),
        QStringLiteral("bar up"),
        QStringLiteral("bar up"),
        QStringLiteral("progress 1 10"),
        QStringLiteral("progress 1 30"),
        QStringLiteral("progress 1 70"),
        guidance("SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED"),
        QStringLiteral("cleanup 1"),
        QStringLiteral("progress 1 100"),
        QStringLiteral("bar down"),
    };
    EXPECT_EQ(page->calls, expected);
    EXPECT_EQ(sent(packet::DSST), 1);
}

TEST_F(HVDiagnosticsControllerTest, AQuickTestPressedWhileTheDriveTestsIsFollowedAndAPickUpAfterAStartFollowsItAsExtended)
{
    // The drive is already testing before the button is pressed. Its five tenths left must show as
    // 50 although no start command is sent.
    executionStatus.store(0xF5);
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    EXPECT_EQ(sent(packet::DSST), 0) << "followed, not restarted";
    ASSERT_TRUE(threadWaits(0));
    executionStatus.store(0x00);
    ASSERT_TRUE(nextReading());
    ASSERT_TRUE(endThreads());
    EXPECT_TRUE(page->calls.contains(QStringLiteral("progress 1 50")));
    EXPECT_TRUE(page->calls.contains(guidance("SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED")));

    // The application started again: a new runner finds the drive testing and takes it for an
    // extended test, which fails (state 4).
    runner.reset();
    page->calls.clear();
    executionStatus.store(0xF8);
    runner = HVDiagnosticsController::initWithSerialNumber(QStringLiteral("HVSIM1"), *page, *client, clock);
    // The clock has counted the first runner's waits too, so the new thread's wait has to be
    // measured from here.
    const quint64 waits = clock.waitsBegun();
    runner->interceptRunningTests();
    EXPECT_EQ(runner->activeTest(), 0);
    EXPECT_EQ(runner->testType(), 0);
    EXPECT_EQ(page->controls(), QStringLiteral("%1- %2+ smart-").arg(FakeDiagnosticsPage::text("SETTINGS_BUTTON_QUICKDRIVETEST"),
                                                                     FakeDiagnosticsPage::text("GENERIC_BUTTON_CANCEL")));
    ASSERT_TRUE(threadWaits(waits));
    // The upper half, 4, is a failed state, and the text is the extended test's because the
    // pick-up took the test for one.
    executionStatus.store(0x40);
    ASSERT_TRUE(nextReading());
    ASSERT_TRUE(endThreads());
    EXPECT_TRUE(page->calls.contains(QStringLiteral("progress 0 20")));
    EXPECT_TRUE(page->calls.contains(guidance("SETTINGS_NOTIFICATION_COMPLETEDRIVETESTFAILED")));
    EXPECT_EQ(sent(packet::DEST), 0);

    // Nothing running at a pick-up: nothing follows, the page at rest.
    page->calls.clear();
    // The drive still reports 0x40, yet a pick-up that finds no running test shows no result, only
    // the page at rest.
    runner->interceptRunningTests();
    EXPECT_EQ(runner->activeTest(), 2);
    EXPECT_EQ(runner->pollingThreads(), 0);
    EXPECT_EQ(page->calls, QStringList{QStringLiteral("cleanup 4")});
    // And a reading that fails at a pick-up: the page at rest too.
    smartDataWord.store(0x02);
    runner->interceptRunningTests();
    EXPECT_EQ(runner->testType(), 2);
    EXPECT_EQ(runner->pollingThreads(), 0);
}

TEST_F(HVDiagnosticsControllerTest, ACancelFromThePagePutsItAtRestAtOnceAndTheThreadsEndEmptiesTheGuidance)
{
    ASSERT_EQ(runner->doDiagnosticsExtendedTest(), 0);
    EXPECT_EQ(sent(packet::DEST), 1);
    executionStatus.store(0xF9);
    ASSERT_TRUE(threadWaits(0));
    // Drops the calls of the start, so that the list below begins with the second press.
    page->calls.clear();

    // The extended button reads as its cancel: the page aborts through the runner.
    ASSERT_EQ(runner->doDiagnosticsExtendedTest(), 0);
    EXPECT_EQ(sent(packet::DABT), 1);
    // The runner is idle as soon as the abort returns, while its thread is still waiting on the
    // clock and learns of it at the next reading.
    EXPECT_EQ(runner->activeTest(), 2);
    EXPECT_EQ(runner->testType(), 2);
    EXPECT_EQ(page->controls(), QStringLiteral("%1+ %2+ smart+").arg(FakeDiagnosticsPage::text("SETTINGS_BUTTON_QUICKDRIVETEST"),
                                                                     FakeDiagnosticsPage::text("SETTINGS_BUTTON_COMPLETEDRIVETEST")));
    executionStatus.store(0x10); // aborted by the host
    ASSERT_TRUE(nextReading());
    ASSERT_TRUE(endThreads());
    // The cancelled text comes from the page itself. When the thread ends later the test type is
    // already 2, so it sends an empty text with tag -1, which leaves two spaces in the line, and
    // its cleanup and last progress carry 2 instead of 0.
    const QStringList expected{
        QStringLiteral("text %1").arg(FakeDiagnosticsPage::text("SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_DIAGNOSTICS")),
        QStringLiteral("page cancel"),
        guidance("SETTINGS_NOTIFICATION_COMPLETEDRIVETESTCANCELED"),
        QStringLiteral("cleanup 4"),
        QStringLiteral("guidance  -1"),
        QStringLiteral("cleanup 2"),
        QStringLiteral("progress 2 100"),
        QStringLiteral("bar down"),
    };
    EXPECT_EQ(page->calls, expected);
}

TEST_F(HVDiagnosticsControllerTest, WithAnotherDriveShownThePageGetsNothingAndOnlyTheActiveTestReturns)
{
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    executionStatus.store(0xF6);
    ASSERT_TRUE(threadWaits(0));
    // The page now names another serial number than the runner's, as when the user selects a
    // different drive during a test.
    page->target = QStringLiteral("HVOTHER");
    page->calls.clear();
    ASSERT_TRUE(nextReading());
    executionStatus.store(0x00);
    ASSERT_TRUE(nextReading());
    ASSERT_TRUE(endThreads());
    ASSERT_TRUE(testsupport::spinUntil([&] { return runner->activeTest() == 2; }, 20000));
    EXPECT_TRUE(page->calls.isEmpty()) << page->calls.join(QLatin1Char('\n')).toStdString();
    // Two readings follow the switch and at least one came before it, so the silence of the page
    // does not come from polling that stopped.
    EXPECT_GE(sent(packet::DGSD), 3) << "it kept polling";
}

TEST_F(HVDiagnosticsControllerTest, AFirstReadingWithoutATestRunningGivesTheResultAtOnce)
{
    // Without this the accepted start would set 0xF9 and hide the status that each case wants the
    // first reading to find.
    statusAfterStart.store(-1);
    struct Case {
        int status;
        bool quick;
        const char *result;
    };
    // The state is the upper half of the byte: 0 passes, 1 and 2 count as cancelled and 3 as
    // failed. 0x20, for example, gives 2 and the cancelled text.
    for (const Case c : {Case{0x00, true, "SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED"},
                         Case{0x20, true, "SETTINGS_NOTIFICATION_QUICKDRIVETESTCANCELED"},
                         Case{0x30, false, "SETTINGS_NOTIFICATION_COMPLETEDRIVETESTFAILED"},
                         Case{0x10, false, "SETTINGS_NOTIFICATION_COMPLETEDRIVETESTCANCELED"}}) {
        SCOPED_TRACE(c.status);
        executionStatus.store(c.status);
        page->calls.clear();
        const quint64 waits = clock.waitsBegun();
        ASSERT_EQ(c.quick ? runner->doDiagnosticsQuickTest() : runner->doDiagnosticsExtendedTest(), 0);
        ASSERT_TRUE(endThreads());
        ASSERT_TRUE(testsupport::spinUntil([&] { return page->calls.contains(guidance(c.result)); }, 20000))
            << page->calls.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(clock.waitsBegun(), waits) << "no pause";
        // The pattern takes a single digit, so it looks for a line such as "progress 1 0" and does
        // not match the closing "progress 1 100".
        EXPECT_TRUE(page->callsStartingWith(QStringLiteral("progress %1 [0-9]$").arg(c.quick ? 1 : 0)).isEmpty());
        // The next case must start from an idle runner, or its press would meet a test that still
        // counts as active.
        ASSERT_TRUE(testsupport::spinUntil([&] { return runner->activeTest() == 2; }, 20000));
    }
    // A refused start: no thread, the page at rest.
    commandWord.store(0x00240502u);
    page->calls.clear();
    // The exchange itself worked, so the call returns 0 even though the drive refused. The refusal
    // shows only in the missing thread, the idle runner and the page at rest.
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    EXPECT_EQ(runner->pollingThreads(), 0);
    EXPECT_EQ(runner->activeTest(), 2);
    EXPECT_EQ(runner->testType(), 2);
    EXPECT_EQ(page->calls.last(), QStringLiteral("cleanup 4"));
}

TEST_F(HVDiagnosticsControllerTest, ThreeFailedReadingsOrADriveGoneGiveTheFailedTextNeverThePassedOne)
{
    // The drive stops answering its SMART data: three failed readings in a row end the polling.
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    executionStatus.store(0xF9);
    ASSERT_TRUE(threadWaits(0));
    // The first failure is a reply with a nonzero word and the next two are requests without a
    // reply. Both kinds add to the same row of three.
    smartDataWord.store(0x02);
    ASSERT_TRUE(nextReading());
    smartDataAnswered.store(false); // the exchange itself fails
    ASSERT_TRUE(nextReading());
    ASSERT_TRUE(nextReading());
    ASSERT_TRUE(endThreads());
    EXPECT_TRUE(page->calls.contains(guidance("SETTINGS_NOTIFICATION_QUICKDRIVETESTFAILED")));
    EXPECT_FALSE(page->calls.contains(guidance("SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return runner->activeTest() == 2; }, 20000));

    // Two failed readings, then a good one: polling goes on.
    smartDataAnswered.store(true);
    smartDataWord.store(0);
    executionStatus.store(0xF9);
    page->calls.clear();
    // Earlier waits have already been counted, so waiting for more than zero would return before
    // this run's thread has paused.
    quint64 waits = clock.waitsBegun();
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    ASSERT_TRUE(threadWaits(waits));
    smartDataWord.store(0x02);
    ASSERT_TRUE(nextReading());
    ASSERT_TRUE(nextReading());
    // The good reading comes third and already shows 0x00. Had the two failures before it ended
    // the polling, the passed text could not appear.
    smartDataWord.store(0);
    executionStatus.store(0x00);
    ASSERT_TRUE(nextReading());
    ASSERT_TRUE(endThreads());
    EXPECT_TRUE(page->calls.contains(guidance("SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED")));

    // The service no longer knows the drive: zeros (state 0), and "ESTS" answers -1.
    executionStatus.store(0xF9);
    page->calls.clear();
    waits = clock.waitsBegun();
    ASSERT_TRUE(testsupport::spinUntil([&] { return runner->activeTest() == 2; }, 20000));
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    ASSERT_TRUE(threadWaits(waits));
    // Both values are stored before the clock moves. 0x00 alone reads as passed; only the word
    // 0xFFFFFFFF, which is -1 as a signed number, tells that the drive is gone.
    executionStatus.store(0x00);
    statusWord.store(0xFFFFFFFFu);
    ASSERT_TRUE(nextReading());
    ASSERT_TRUE(endThreads());
    EXPECT_TRUE(page->calls.contains(guidance("SETTINGS_NOTIFICATION_QUICKDRIVETESTFAILED")));
    EXPECT_FALSE(page->calls.contains(guidance("SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED")));
}

TEST_F(HVDiagnosticsControllerTest, OnlyAGoodSmartStatusPasses)
{
    struct Case {
        int value;
        bool answered;
        const char *text;
    };
    // 0xC24F is the one value here that passes. The others, 0xFFFF included, must give the failed
    // text, so an unknown value is not taken as good.
    for (const Case c : {Case{0xC24F, true, "SETTINGS_NOTIFICATION_QUICKSMARTSTATUSPASSED"},
                         Case{0x2CF4, true, "SETTINGS_NOTIFICATION_QUICKSMARTSTATUSFAILED"},
                         Case{0xEEEE, true, "SETTINGS_NOTIFICATION_QUICKSMARTSTATUSFAILED"},
                         Case{0xFFFF, true, "SETTINGS_NOTIFICATION_QUICKSMARTSTATUSFAILED"}}) {
        SCOPED_TRACE(c.value);
        smartStatusValue.store(c.value);
        page->calls.clear();
        // The return value reports the exchange and not the verdict, so it is 0 for a drive that
        // fails as well.
        EXPECT_EQ(runner->doDiagnosticsSmartStatus(), 0);
        EXPECT_EQ(page->calls, QStringList{guidance(c.text)});
    }
    // A failed request: the exchange's error, and the failed text.
    fake->setAnswer([](const QByteArray &) { return QByteArray(); });
    page->calls.clear();
    EXPECT_NE(runner->doDiagnosticsSmartStatus(), 0);
    EXPECT_EQ(page->calls, QStringList{guidance("SETTINGS_NOTIFICATION_QUICKSMARTSTATUSFAILED")});
    // Without a serial number the request is refused with 1, and the factory below returns no
    // runner.
    runner->setSerialNumber(QString());
    EXPECT_EQ(runner->doDiagnosticsSmartStatus(), 1);
    EXPECT_FALSE(HVDiagnosticsController::initWithSerialNumber(QString(), *page, *client, clock));
}

TEST_F(HVDiagnosticsControllerTest, ARunnerDestroyedWhileItsThreadPollsLeavesItToEndUntouched)
{
    ASSERT_EQ(runner->doDiagnosticsQuickTest(), 0);
    executionStatus.store(0xF9);
    ASSERT_TRUE(threadWaits(0));
    // Taken while the thread waits on the clock, so no reading is under way when the runner goes.
    const int readings = sent(packet::DGSD);
    page->calls.clear();
    runner.reset();
    // Two pauses' worth of time, enough for a thread that ignored the runner's end to read again
    // and be noticed.
    clock.advance(5000ms);
    clock.advance(5000ms);
    ASSERT_TRUE(endThreads());
    // The condition is never true, so this spins for its full time and gives a late call the
    // chance to reach the page before the check.
    testsupport::spinUntil([] { return false; }, 100);
    EXPECT_EQ(sent(packet::DGSD), readings) << "no reading after the runner went";
    EXPECT_TRUE(page->calls.isEmpty());
}

} // namespace
