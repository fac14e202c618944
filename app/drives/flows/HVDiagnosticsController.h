#pragma once

#include <QString>

#include <memory>

class HVDiagnosticsPage;
class KVInfoController;

namespace platform {
class Clock;
}

// The self-test runner of one drive, named by its serial number in every request: it asks the
// drive for its SMART status, starts, follows and cancels the drive's quick or extended self-test,
// and shows all of it on the diagnostics page it was given (HVDiagnosticsPage).
//
// While a test runs, a polling thread reads the drive's self-test state ("DGSD") every 5.0 seconds
// of the clock and hands every page change to the main thread: the progress updates wait until
// they are applied. Only the drive the page shows (targetSerialNumber) gets them; for another the
// thread polls silently. At the end the result text goes into the guidance line with the tag 25
// (empty with -1 when the test was cancelled from the page) and activeTest returns to 2.
// - Three failed readings in a row (the exchange failed or "SCSIStatus" not 0) end the polling
//   with the failed text: a drive gone is not polled for ever.
// - Before a result is shown, the drive must still answer "ESTS" (not -1): the service answers a
//   drive it no longer knows with zeros, which would read as a passed test.
//
// Made, used and destroyed on the main thread. The polling threads share the runner's state;
// destroyed while one polls, the runner leaves it to end at its next step without touching the
// page again. The client and the clock must outlive every polling thread (the process's client
// and the system clock do).
class HVDiagnosticsController {
public:
    // Tests: 0 extended, 1 quick, 2 none.
    enum Test : int { kExtendedTest = 0, kQuickTest = 1, kNoTest = 2 };
    // Result texts carry this tag in the guidance line; the empty text carries -1.
    static constexpr int kResultTag = 25;
    static constexpr int kEmptyTag = -1;

    // A runner at rest (activeTest and testType 2, firstRunAfterRelaunch on); none without a
    // serial number.
    static std::unique_ptr<HVDiagnosticsController> initWithSerialNumber(const QString &serialNumber,
                                                                         HVDiagnosticsPage &page,
                                                                         KVInfoController &client,
                                                                         const platform::Clock &clock);
    ~HVDiagnosticsController();
    HVDiagnosticsController(const HVDiagnosticsController &) = delete;
    HVDiagnosticsController &operator=(const HVDiagnosticsController &) = delete;

    QString serialNumber() const;
    void setSerialNumber(const QString &serialNumber);
    int activeTest() const;
    void setActiveTest(int test);
    int testType() const;
    bool firstRunAfterRelaunch() const;
    // "\n<serial>\n  type: <Long Test|Short Test|Inactive Test|Test Type Error>\nactive: <Active
    // Test|Inactive Test|Active Test Error>\n", for logs.
    QString description() const;

    // The SMART status into the guidance line, passed only for 0xC24F. The request's result; 1
    // without a serial number.
    int doDiagnosticsSmartStatus();
    // Starts the test (or follows the one the drive already runs), or cancels it through the page
    // when one is active. 0.
    int doDiagnosticsQuickTest();
    int doDiagnosticsExtendedTest();
    // Aborts the drive's test; success puts activeTest at 2. The request's result.
    int doDiagnosticsAbortTest();
    // Picks up a test the drive runs (the first time after the start taken for an extended one).
    void interceptRunningTests();
    // The page's buttons and texts as the runner's state says.
    void syncButtonsToState();

    // How many polling threads of this runner, and of every runner, are running now.
    int pollingThreads() const;
    static int runningPollingThreads();

    struct State;

private:
    explicit HVDiagnosticsController(std::shared_ptr<State> state);
    int startOrCancel(int test);
    void startPolling();

    std::shared_ptr<State> _state;
};
