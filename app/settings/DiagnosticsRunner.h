#pragma once

#include <QString>

#include <functional>
#include <memory>

class HVDiagnosticsPage;

namespace hvapp {

// What the diagnostics page asks of one drive's self-test runner (HVDiagnosticsController).
class DiagnosticsRunner {
public:
    virtual ~DiagnosticsRunner() = default;
    virtual int doDiagnosticsSmartStatus() = 0;
    virtual int doDiagnosticsQuickTest() = 0;
    virtual int doDiagnosticsExtendedTest() = 0;
    virtual int doDiagnosticsAbortTest() = 0;
    virtual void interceptRunningTests() = 0;
};

// Makes the runner of a drive (by its serial number) that shows itself on the page; none when it
// cannot be made (no serial number, no drive client).
using DiagnosticsRunnerFactory = std::function<std::unique_ptr<DiagnosticsRunner>(const QString &serial, HVDiagnosticsPage &page)>;

// The process's runners: HVDiagnosticsController on the process's drive client and the system clock.
DiagnosticsRunnerFactory processDiagnosticsRunnerFactory();

} // namespace hvapp
