/*
 * Starts, follows and cancels a drive's self-test and shows the outcome on the settings page.
 * Button presses and interceptRunningTests, on the main thread, set activeTest and testType and,
 * when the drive is testing, start a detached polling thread. That thread reads the drive's state
 * at intervals and passes each page change back through State::onMainThread, which refuses once
 * the runner is destroyed. The shared State ties the two sides together: each thread holds a
 * reference to it, so it outlives the runner, while its mutex guards the serial number, the gone
 * flag and the hand-over queue.
 */
#include "app/drives/flows/HVDiagnosticsController.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/flows/HVDiagnosticsPage.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/ThreadTasks.h"
#include "platform/ui/MainBundle.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QLabel>
#include <QPalette>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kReadingInterval = 5000ms;
// Three failures span two pauses: a first failed reading, 5 s, a second, 5 s, a third, and the
// loop ends. One good reading in between sets the count back to 0.
constexpr int kMostFailedReadings = 3;
// A good reading with another state ends the polling loop, and that state then picks the result
// text.
constexpr int kRunningState = 15;
constexpr int kPassedSmartStatus = 0xC24F;

// Raised in startPolling before the thread exists and lowered as its last step, so 0 means that no
// polling body is still at work for any runner.
std::atomic<int> everyPollingThread{0};

QString localized(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// Whether a drive's answer is a success: the exchange worked and its status is 0.
bool answered(int result, const QVariantMap &error)
{
    // A missing "SCSIStatus" converts to 0, so an empty error map counts as success as long as the
    // exchange itself returned 0.
    return result == 0 && error.value(QStringLiteral("SCSIStatus")).toInt() == 0;
}

void setTextColor(QLabel *label, const QColor &color)
{
    if (!label)
        return;
    // Works on a copy of the label's palette, so its other colour roles stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QColor dimmedColor() { return QColor::fromRgbF(0.3f, 0.3f, 0.3f, 0.5f); }

// Title and enabled state change together, since a test's button doubles as its cancel. The flag
// is inverted: enabled true stores false. A button the page lacks is skipped.
void setButton(hvui::GradButton *button, const char *titleKey, bool enabled)
{
    if (!button)
        return;
    button->setText(localized(titleKey));
    button->setFDisabledFlag(!enabled);
}

// Leaves the title alone; used for the SMART status button, which has no cancel form.
void setButtonEnabled(hvui::GradButton *button, bool enabled)
{
    if (button)
        button->setFDisabledFlag(!enabled);
}

// The drive's self-test reading: "state" and "progress" of its last good reading.
struct Reading {
    // This start value equals neither the running state nor one of the passed or cancelled states
    // (0, 1, 2), so a drive that never answered cannot read as passed.
    int state = -1; // none yet
    // Counts down in tenths of the test still to do; the polling thread turns it into percent
    // done.
    int progress = 0;
};

} // namespace

// What the runner and its polling threads share.
struct HVDiagnosticsController::State {
    State(HVDiagnosticsPage &page, KVInfoController &client, const platform::Clock &clock)
        : page(page), client(client), clock(clock), mainThread(std::make_unique<platform::ThreadTasks>())
    {
    }

    // Not owned. A polling thread may touch it only inside work given to onMainThread, which is
    // dropped once the runner is gone.
    HVDiagnosticsPage &page;        // main thread only
    KVInfoController &client;       // any thread
    const platform::Clock &clock;

    std::mutex mutex;
    std::condition_variable wake;    // a pause's end, a hand-over done, the runner gone
    QString serialNumber;            // guarded by mutex
    bool gone = false;               // the runner was destroyed; guarded by mutex
    // On the main thread; the hand-overs go through it. Guarded by mutex (gone with the runner).
    std::unique_ptr<platform::ThreadTasks> mainThread;

    // The test the runner regards as running, which decides whether a button press starts or
    // cancels. The polling thread resets it through a hand-over, after the result has been dealt
    // with.
    std::atomic<int> activeTest{kNoTest};
    // What the polling thread reports on. It is loaded afresh each round, so setting it to kNoTest
    // silences the progress updates and leaves the final text empty.
    std::atomic<int> testType{kNoTest};
    // Cleared by the first press of a test button; interceptRunningTests only reads it.
    std::atomic<bool> firstRunAfterRelaunch{true};
    std::atomic<int> threads{0};

    QString serial()
    {
        // Returns a copy made under the lock, as setSerialNumber may replace the string while a
        // polling thread is starting.
        std::lock_guard lock(mutex);
        return serialNumber;
    }

    // Runs work on the main thread. Awaited, it waits until work ran; false when the runner is
    // gone (then work never runs). Called on a polling thread only: the main thread never waits
    // for one, so an awaited hand-over cannot deadlock.
    bool onMainThread(std::function<void()> work, bool awaited)
    {
        // Shared between the waiter and the queued work, because the waiter may leave early when
        // the runner goes and its stack variables with it.
        auto done = std::make_shared<bool>(false); // guarded by mutex
        // Held from the check of gone through the post: the destructor moves mainThread away under
        // the same mutex, so the pointer cannot become null in between.
        std::unique_lock lock(mutex);
        if (gone)
            return false;
        // Captures the bare this; what keeps State alive is the shared pointer that each caller's
        // work captures. New callers must do the same.
        mainThread->post([this, work = std::move(work), done] {
            // Runs without the mutex, so work may call functions that lock it, such as serial().
            // The mutex is taken only to set done, which keeps the waiter from missing the wake-up
            // between its check and its sleep.
            work();
            std::lock_guard finished(mutex);
            *done = true;
            wake.notify_all();
        });
        if (awaited)
            wake.wait(lock, [&] { return *done || gone; });
        // False also when work did run but the runner went before the waiter woke; the caller must
        // stop either way. Without awaiting, true means only that the work was queued.
        return !gone;
    }

    // Waits one reading interval of the clock; false when the runner went meanwhile.
    bool pause()
    {
        std::unique_lock lock(mutex);
        // The deadline is fixed once. The condition variable is also notified for finished
        // hand-overs, so a wake-up after 2 s goes back to waiting for the remaining 3 s instead of
        // cutting the interval short.
        const auto deadline = clock.monotonicNow() + kReadingInterval;
        while (!gone && clock.monotonicNow() < deadline)
            clock.waitUntil(wake, lock, deadline);
        return !gone;
    }

    // One reading; false, with the last reading left in place, when it failed.
    bool read(const QString &serial, Reading &reading)
    {
        QVariantMap data, error;
        const int result = client.DiagnosticGetSmartDataforBSDName(serial, data, error);
        // An answer without "state" counts as failed too; otherwise the missing value would
        // convert to 0, which is the passed state.
        if (!answered(result, error) || !data.contains(QStringLiteral("state")))
            return false;
        // Written only after all checks, so a failed reading leaves the earlier state and progress
        // for the loop to go on with.
        reading.state = data.value(QStringLiteral("state")).toInt();
        reading.progress = data.value(QStringLiteral("progress")).toInt();
        return true;
    }

    // Whether the service still knows the drive: "ESTS" answers -1 for a name it does not.
    bool driveAttached(const QString &serial)
    {
        QVariantMap status, error;
        if (client.GetEncryptionStatusforBSDName(serial, status, error) != 0)
            return false;
        // An unknown drive has 0xFF in all four fields. One differing field is enough to count as
        // attached: a "SCSIStatus" of 0 returns true at the first step, and so does a missing
        // field, which converts to 0.
        for (const char *key : {"SCSIStatus", "SCSISenseKey", "SCSIASC", "SCSIASCQ"})
            if (error.value(QString::fromLatin1(key)).toInt() != 0xFF)
                return true;
        return false;
    }

    // Reads the page, so main thread only. It is asked inside each hand-over rather than once,
    // because the user may switch drives while the test runs.
    bool showsThisDrive(const QString &serial) const { return page.targetSerialNumber() == serial; }
};

namespace {

// The result text of a test's last state, or of failed readings.
const char *resultKey(int test, int state, bool failed)
{
    // Whatever is not the quick test gets the complete test's texts, so callers check for a real
    // test first.
    const bool quick = test == HVDiagnosticsController::kQuickTest;
    // The failed flag outranks the state: state 0 from a drive that is no longer attached gives
    // the failed text. States other than 0, 1 and 2, for example 7, also end there.
    if (!failed && state == 0)
        return quick ? "SETTINGS_NOTIFICATION_QUICKDRIVETESTPASSED" : "SETTINGS_NOTIFICATION_COMPLETEDRIVETESTPASSED";
    if (!failed && (state == 1 || state == 2))
        return quick ? "SETTINGS_NOTIFICATION_QUICKDRIVETESTCANCELED" : "SETTINGS_NOTIFICATION_COMPLETEDRIVETESTCANCELED";
    return quick ? "SETTINGS_NOTIFICATION_QUICKDRIVETESTFAILED" : "SETTINGS_NOTIFICATION_COMPLETEDRIVETESTFAILED";
}

QVariantMap progressRecord(int test, int percent)
{
    return {{QStringLiteral("test"), test}, {QStringLiteral("progress"), percent}};
}

// The polling thread's body.
void threadedDriveTestStatus(const std::shared_ptr<HVDiagnosticsController::State> &s)
{
    // Taken once: a later setSerialNumber does not redirect this thread, which goes on asking for
    // the drive it was started for.
    const QString serial = s->serial();
    if (serial.isEmpty()) {
        KLOG_ERROR(QStringLiteral("<HVDiagnosticsController>threadedDriveTestStatus> serialNumber instance variable is nil"));
        return;
    }
    Reading reading;
    // A failed first reading counts as the first of three, so the loop is still entered although
    // no state is known yet.
    int failures = s->read(serial, reading) ? 0 : 1;
    const int startType = s->testType.load();
    if (startType == HVDiagnosticsController::kExtendedTest || startType == HVDiagnosticsController::kQuickTest) {
        const bool alive = s->onMainThread(
            [s, serial] {
                if (s->showsThisDrive(serial))
                    s->page.setupDeterminateProgressIndicatorForSettings();
            },
            true);
        // The runner is gone, and the page may be too; ending here leaves both untouched.
        if (!alive)
            return;
    }
    // While the drive tests itself; a failed reading keeps the last one, three in a row end it.
    while (failures < kMostFailedReadings && (failures > 0 || reading.state == kRunningState)) {
        // After a cancel this is kNoTest: the thread stops sending progress but keeps polling
        // until the drive leaves the running state or the readings fail.
        const int test = s->testType.load();
        if (reading.state == kRunningState
            && (test == HVDiagnosticsController::kExtendedTest || test == HVDiagnosticsController::kQuickTest)) {
            // Turns tenths left into percent done: progress 10 gives 0, 3 gives 70, 0 gives 100.
            // After a failed reading the last known value is sent again.
            const QVariantMap record = progressRecord(test, (10 - reading.progress) * 10);
            const bool alive = s->onMainThread(
                [s, serial, record] {
                    if (s->showsThisDrive(serial))
                        s->page.setProgressForSettings(record);
                },
                true);
            if (!alive)
                return;
        }
        if (!s->pause())
            return;
        failures = s->read(serial, reading) ? 0 : failures + 1;
    }

    // Loaded once more, as the test may have been cancelled during the last pause. In that case
    // the empty text and kEmptyTag below stay in force.
    const int test = s->testType.load();
    QString text;
    int tag = HVDiagnosticsController::kEmptyTag;
    if (test == HVDiagnosticsController::kExtendedTest || test == HVDiagnosticsController::kQuickTest) {
        // The attachment is asked only when the readings did not already fail, which saves a
        // request to a drive that has stopped answering.
        const bool failed = failures >= kMostFailedReadings || !s->driveAttached(serial);
        text = localized(resultKey(test, reading.state, failed));
        tag = HVDiagnosticsController::kResultTag;
    }
    const bool alive = s->onMainThread(
        [s, serial, text, tag, test] {
            if (!s->showsThisDrive(serial))
                return;
            // The steps run in one hand-over, so no other main-thread work comes between the
            // result text, the clean-up and the removal of the progress bar.
            s->page.setGuidanceTextArgs({text, tag});
            s->page.cleanUpThreadedDriveTest(test);
            s->page.setProgressForSettings(progressRecord(test, 100));
            s->page.takeDownSettingsProgressIndicator();
        },
        true);
    // Separate from the page update above, which returns early for another drive: activeTest must
    // go back to rest whichever drive the page shows. Nothing follows, so it is not awaited.
    if (alive)
        s->onMainThread([s] { s->activeTest.store(HVDiagnosticsController::kNoTest); }, false);
}

} // namespace

std::unique_ptr<HVDiagnosticsController> HVDiagnosticsController::initWithSerialNumber(const QString &serialNumber,
                                                                                       HVDiagnosticsPage &page,
                                                                                       KVInfoController &client,
                                                                                       const platform::Clock &clock)
{
    if (serialNumber.isEmpty())
        return nullptr;
    auto state = std::make_shared<State>(page, client, clock);
    // Needs no lock, since no other thread knows this state yet.
    state->serialNumber = serialNumber;
    // Uses new because the constructor is private, out of reach of make_unique.
    return std::unique_ptr<HVDiagnosticsController>(new HVDiagnosticsController(std::move(state)));
}

HVDiagnosticsController::HVDiagnosticsController(std::shared_ptr<State> state)
    : _state(std::move(state))
{
}

HVDiagnosticsController::~HVDiagnosticsController()
{
    // Receives the queue so that it is destroyed after the mutex is released, not under it.
    std::unique_ptr<platform::ThreadTasks> mainThread;
    {
        std::lock_guard lock(_state->mutex);
        // Set in the same locked section that takes the queue away: a thread in onMainThread sees
        // either a usable queue or gone, never a null pointer. The notify then ends pauses and
        // awaited hand-overs at once.
        _state->gone = true;
        mainThread = std::move(_state->mainThread);
        _state->wake.notify_all();
    }
    // Drops the hand-overs not yet run; a thread waiting for one sees the runner gone.
    mainThread.reset();
}

QString HVDiagnosticsController::serialNumber() const { return _state->serial(); }

void HVDiagnosticsController::setSerialNumber(const QString &serialNumber)
{
    // Takes effect for later requests and for polling threads started from now on.
    std::lock_guard lock(_state->mutex);
    _state->serialNumber = serialNumber;
}

int HVDiagnosticsController::activeTest() const { return _state->activeTest.load(); }

void HVDiagnosticsController::setActiveTest(int test) { _state->activeTest.store(test); }

int HVDiagnosticsController::testType() const { return _state->testType.load(); }

bool HVDiagnosticsController::firstRunAfterRelaunch() const { return _state->firstRunAfterRelaunch.load(); }

int HVDiagnosticsController::pollingThreads() const { return _state->threads.load(); }

int HVDiagnosticsController::runningPollingThreads() { return everyPollingThread.load(); }

QString HVDiagnosticsController::description() const
{
    const int type = testType();
    const int active = activeTest();
    const QString typeText = type == kExtendedTest ? QStringLiteral("Long Test")
        : type == kQuickTest                       ? QStringLiteral("Short Test")
        : type == kNoTest                          ? QStringLiteral("Inactive Test")
                                                   : QStringLiteral("Test Type Error");
    const QString activeText = active == kExtendedTest || active == kQuickTest ? QStringLiteral("Active Test")
        : active == kNoTest                                                    ? QStringLiteral("Inactive Test")
                                                                               : QStringLiteral("Active Test Error");
    return QStringLiteral("\n%1\n  type: %2\nactive: %3\n").arg(serialNumber(), typeText, activeText);
}

int HVDiagnosticsController::doDiagnosticsSmartStatus()
{
    const QString serial = serialNumber();
    if (serial.isEmpty())
        return 1;
    QVariantMap data, error;
    const int result = _state->client.DiagnosticGetSmartStatusforBSDName(serial, data, error);
    // The text depends on the reply's value alone, so a request that brings back no "SmartStatus"
    // shows the failed text, while its result code goes to the caller.
    const bool passed = data.contains(QStringLiteral("SmartStatus"))
        && data.value(QStringLiteral("SmartStatus")).toInt() == kPassedSmartStatus;
    _state->page.setGuidanceTextArgs({localized(passed ? "SETTINGS_NOTIFICATION_QUICKSMARTSTATUSPASSED"
                                                       : "SETTINGS_NOTIFICATION_QUICKSMARTSTATUSFAILED"),
                                      kResultTag});
    return result;
}

int HVDiagnosticsController::doDiagnosticsQuickTest() { return startOrCancel(kQuickTest); }

int HVDiagnosticsController::doDiagnosticsExtendedTest() { return startOrCancel(kExtendedTest); }

// Both test buttons come here, and activeTest alone decides between starting and cancelling. It
// blocks the main thread for the drive's answers; only the following is left to a thread.
int HVDiagnosticsController::startOrCancel(int test)
{
    State &s = *_state;
    const bool quick = test == kQuickTest;
    // From here on the runner knows which test it started, so interceptRunningTests must no longer
    // assume an extended one.
    s.firstRunAfterRelaunch.store(false);
    s.page.setGuidanceText(localized("SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_DIAGNOSTICS"));
    s.testType.store(test);
    if (s.activeTest.load() != kNoTest) {
        // A test is active: the button reads as its cancel.
        if (quick)
            s.page.doCancelShortTest(this);
        else
            s.page.doCancelLongTest(this);
        // A polling thread still at work finds kNoTest at its next look and finishes with the
        // empty text, so it does not overwrite the page's cancelled text with a result.
        s.testType.store(kNoTest);
        s.activeTest.store(kNoTest);
        return 0;
    }
    if (quick)
        s.page.setCancelShortTest(false);
    else
        s.page.setCancelLongTest(false);
    // Set before the drive is asked and taken back below if the start is refused.
    s.activeTest.store(test);
    const QString serial = serialNumber();
    // A drive already testing itself is followed, not restarted.
    Reading reading;
    // Here a failed reading only means that no running test was seen; the start request is then
    // sent.
    bool started = s.read(serial, reading) && reading.state == kRunningState;
    if (!started) {
        QVariantMap error;
        const int result = quick ? s.client.DiagnosticShortTestforBSDName(serial, error)
                                 : s.client.DiagnosticExtendedTestforBSDName(serial, error);
        started = answered(result, error);
    }
    if (started) {
        startPolling();
    } else {
        // Both return to rest before the buttons are synced, so syncButtonsToState takes its
        // resting branch.
        s.activeTest.store(kNoTest);
        s.testType.store(kNoTest);
    }
    syncButtonsToState();
    return 0;
}

int HVDiagnosticsController::doDiagnosticsAbortTest()
{
    QVariantMap error;
    const int result = _state->client.DiagnosticAbortTestforBSDName(serialNumber(), error);
    // A refused abort leaves activeTest as it is.
    if (answered(result, error))
        _state->activeTest.store(kNoTest);
    return result;
}

void HVDiagnosticsController::interceptRunningTests()
{
    State &s = *_state;
    Reading reading;
    // Without a reading nothing can be followed, so the runner goes to rest rather than show a
    // cancel button for an unknown state.
    if (!s.read(serialNumber(), reading)) {
        s.testType.store(kNoTest);
        s.activeTest.store(kNoTest);
        syncButtonsToState();
        return;
    }
    // A test found running after the application's start is taken for an extended test.
    if (s.firstRunAfterRelaunch.load())
        s.activeTest.store(kExtendedTest);
    // After the first press this is the test the runner itself recorded, so a quick test is picked
    // up again as quick.
    const int active = s.activeTest.load();
    if (active == kExtendedTest || active == kQuickTest) {
        if (reading.state == kRunningState) {
            // Must precede startPolling: the new thread loads testType early to decide whether to
            // set up the progress bar.
            s.testType.store(active);
            startPolling();
        } else {
            s.testType.store(kNoTest);
            s.activeTest.store(kNoTest);
        }
    }
    syncButtonsToState();
}

void HVDiagnosticsController::syncButtonsToState()
{
    HVDiagnosticsPage &page = _state->page;
    if (_state->activeTest.load() == kNoTest) {
        // 4 matches none of the test types, so the page is put at rest without ending a particular
        // test.
        page.cleanUpThreadedDriveTest(4);
        return;
    }
    setTextColor(page.fDiagnosticsSMARTTestInfoTF(), dimmedColor());
    const int type = _state->testType.load();
    // The running test's button becomes an enabled cancel, while the other test and the SMART
    // status are disabled, so only one request can be chosen at a time.
    if (type == kQuickTest) {
        setTextColor(page.fDiagnosticsQuickTestInfoTF(), hvui::HVStaticMethods::gray70Color());
        setTextColor(page.fDiagnosticsExtendedTestInfoTF(), dimmedColor());
        setButton(page.fDiagnosticsTestDriveQuickButton(), "GENERIC_BUTTON_CANCEL", true);
        setButton(page.fDiagnosticsTestDriveExtendedButton(), "SETTINGS_BUTTON_COMPLETEDRIVETEST", false);
        setButtonEnabled(page.fDiagnosticsSmartStatusButton(), false);
    } else if (type == kExtendedTest) {
        setTextColor(page.fDiagnosticsQuickTestInfoTF(), dimmedColor());
        setTextColor(page.fDiagnosticsExtendedTestInfoTF(), hvui::HVStaticMethods::gray70Color());
        setButton(page.fDiagnosticsTestDriveQuickButton(), "SETTINGS_BUTTON_QUICKDRIVETEST", false);
        setButton(page.fDiagnosticsTestDriveExtendedButton(), "GENERIC_BUTTON_CANCEL", true);
        setButtonEnabled(page.fDiagnosticsSmartStatusButton(), false);
    }
    // Removes the text of an earlier test before the progress bar is set up anew.
    if (QLabel *label = page.fDiagnosticsProgressLabelTF())
        label->clear();
    for (hvui::GradButton *button : {page.fDiagnosticsTestDriveQuickButton(), page.fDiagnosticsTestDriveExtendedButton(),
                                     page.fDiagnosticsSmartStatusButton()})
        if (button)
            button->update();
    page.setupDeterminateProgressIndicatorForSettings();
}

void HVDiagnosticsController::startPolling()
{
    // The thread gets the state, not this, so the runner can be destroyed while the thread is
    // still polling.
    std::shared_ptr<State> state = _state;
    // Counted before the thread is created, so pollingThreads() already includes it when this
    // method returns.
    state->threads.fetch_add(1);
    everyPollingThread.fetch_add(1);
    std::thread([state] {
        // An exception leaving a thread's function would end the whole process; here it is logged
        // and the counters below are still lowered.
        try {
            threadedDriveTestStatus(state);
        } catch (const std::exception &error) {
            KLOG_ERROR(QStringLiteral("The drive self-test thread stopped: %1").arg(QString::fromLocal8Bit(error.what())));
        }
        state->threads.fetch_sub(1);
        // Detached, so the destructor never waits for a drive's answer. The counters are the only
        // way to learn that a thread has finished.
        everyPollingThread.fetch_sub(1);
    }).detach();
}
