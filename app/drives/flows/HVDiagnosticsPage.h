#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QLabel;
class HVDiagnosticsController;

namespace hvui {
class GradButton;
}

// What the drive self-test runner (HVDiagnosticsController) uses of the diagnostics page of the
// main window's settings: its guidance line, its cancel actions, its progress bar and label, the
// drive it shows, and its buttons and texts. The page implements it and hands itself to each runner
// it makes. Main thread only: the runner's polling thread reaches it through the main thread.
class HVDiagnosticsPage {
public:
    virtual ~HVDiagnosticsPage() = default;

    // The window's guidance line: a text; or a text and its number tag (an array of the two).
    virtual void setGuidanceText(const QString &text) = 0;
    virtual void setGuidanceTextArgs(const QVariantList &textAndTag) = 0;
    // Whether the quick or the extended test's button reads as its cancel.
    virtual void setCancelShortTest(bool cancel) = 0;
    virtual void setCancelLongTest(bool cancel) = 0;
    // The page's cancel of a running test: aborts it through the runner (doDiagnosticsAbortTest)
    // and shows the cancelled text.
    virtual void doCancelShortTest(HVDiagnosticsController *runner) = 0;
    virtual void doCancelLongTest(HVDiagnosticsController *runner) = 0;
    // The end of a test of this type (0 extended, 1 quick; 2 or 4 none): the page at rest.
    virtual void cleanUpThreadedDriveTest(int testType) = 0;
    // The 0-to-100 progress bar; a record of "test" (its type) and "progress" (percent done).
    virtual void setupDeterminateProgressIndicatorForSettings() = 0;
    virtual void setProgressForSettings(const QVariantMap &record) = 0;
    virtual void takeDownSettingsProgressIndicator() = 0;
    // The serial number of the drive the window shows.
    virtual QString targetSerialNumber() const = 0;

    // The page's fields; none for a field the page lacks.
    virtual QLabel *fDiagnosticsSMARTTestInfoTF() const = 0;
    virtual QLabel *fDiagnosticsQuickTestInfoTF() const = 0;
    virtual QLabel *fDiagnosticsExtendedTestInfoTF() const = 0;
    virtual hvui::GradButton *fDiagnosticsTestDriveQuickButton() const = 0;
    virtual hvui::GradButton *fDiagnosticsTestDriveExtendedButton() const = 0;
    virtual hvui::GradButton *fDiagnosticsSmartStatusButton() const = 0;
    virtual QLabel *fDiagnosticsProgressLabelTF() const = 0;
};
