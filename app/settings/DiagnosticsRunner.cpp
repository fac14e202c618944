/*
 * Supplies the self-test runners by wrapping HVDiagnosticsController in the interface the page
 * uses, so the page needs no drive client of its own.
 */
#include "app/settings/DiagnosticsRunner.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/flows/HVDiagnosticsController.h"
#include "platform/core/Clock.h"

namespace hvapp {

namespace {

class ProcessRunner final : public DiagnosticsRunner {
public:
    // Takes ownership; the pointer must not be null, as every call is forwarded to it without a
    // test. The factory below tests it first.
    explicit ProcessRunner(std::unique_ptr<HVDiagnosticsController> runner) : _runner(std::move(runner)) {}
    int doDiagnosticsSmartStatus() override { return _runner->doDiagnosticsSmartStatus(); }
    int doDiagnosticsQuickTest() override { return _runner->doDiagnosticsQuickTest(); }
    int doDiagnosticsExtendedTest() override { return _runner->doDiagnosticsExtendedTest(); }
    int doDiagnosticsAbortTest() override { return _runner->doDiagnosticsAbortTest(); }
    void interceptRunningTests() override { _runner->interceptRunningTests(); }

private:
    std::unique_ptr<HVDiagnosticsController> _runner;
};

} // namespace

DiagnosticsRunnerFactory processDiagnosticsRunnerFactory()
{
    return [](const QString &serial, HVDiagnosticsPage &page) -> std::unique_ptr<DiagnosticsRunner> {
        // Asked at each call rather than when the factory is made, so a client that appears later
        // is still found.
        KVInfoController *client = KVInfoController::shared();
        if (!client)
            return nullptr;
        std::unique_ptr<HVDiagnosticsController> runner =
            HVDiagnosticsController::initWithSerialNumber(serial, page, *client, platform::systemClock());
        if (!runner)
            return nullptr;
        return std::make_unique<ProcessRunner>(std::move(runner));
    };
}

} // namespace hvapp
