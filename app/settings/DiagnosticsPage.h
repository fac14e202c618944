#pragma once

#include "app/drives/flows/HVDiagnosticsPage.h"
#include "app/settings/DiagnosticsRunner.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QProgressBar;
class QWidget;

namespace hvapp {

class DriveSettingsWindow;
class SettingsHost;

// The diagnostics page: SMART status and the quick and extended self-tests, each through the
// drive's one runner, kept for the page's life under the target's serial number without its
// surrounding white space. It is the runners' page (HVDiagnosticsPage) and owns the progress bar
// and line that the erase shares. Main thread only.
class DiagnosticsPage final : public QObject, public HVDiagnosticsPage {
    Q_OBJECT
public:
    DiagnosticsPage(SettingsHost &host, DriveSettingsWindow &window, DiagnosticsRunnerFactory factory);
    ~DiagnosticsPage() override;

    // The entry set-up: the target's runner taken or made, then asked for a test the drive runs.
    // Without a serial number nothing is made or asked.
    void prepare();
    // The target's runner (none before the page was opened for it) and how many there are.
    DiagnosticsRunner *runnerOf(const QString &serial) const;
    int runnerCount() const { return int(_runners.size()); }
    // The runners' key: the serial number without surrounding white space.
    static QString runnerKey(const QString &serial) { return serial.trimmed(); }

    // The page's buttons: each asks the target's runner; -1 is logged; no runner, nothing.
    Q_INVOKABLE void doDiagnosticsSmartStatus(QObject *sender = nullptr);
    Q_INVOKABLE void doDiagnosticsQuickTest(QObject *sender = nullptr);
    Q_INVOKABLE void doDiagnosticsExtendedTest(QObject *sender = nullptr);
    Q_INVOKABLE void doDiagnosticsAbortTest(QObject *sender = nullptr);
    Q_INVOKABLE void doSaveDiagnostics(QObject *sender = nullptr);

    // The erase's indicator: the bar running without a value, and taken down.
    void setupIndeterminateDiagnosticsProgressIndicator();
    void takeDownDiagnosticsProgressIndicator();
    // The bar and its line moved onto the page shown (the diagnostics or the erase page).
    void placeProgressOn(QWidget *page);

    // HVDiagnosticsPage
    void setGuidanceText(const QString &text) override;
    void setGuidanceTextArgs(const QVariantList &textAndTag) override;
    void setCancelShortTest(bool cancel) override { _cancelShortTest = cancel; }
    void setCancelLongTest(bool cancel) override { _cancelLongTest = cancel; }
    void doCancelShortTest(HVDiagnosticsController *runner) override;
    void doCancelLongTest(HVDiagnosticsController *runner) override;
    void cleanUpThreadedDriveTest(int testType) override;
    void setupDeterminateProgressIndicatorForSettings() override;
    void setProgressForSettings(const QVariantMap &record) override;
    void takeDownSettingsProgressIndicator() override;
    QString targetSerialNumber() const override;
    QLabel *fDiagnosticsSMARTTestInfoTF() const override;
    QLabel *fDiagnosticsQuickTestInfoTF() const override;
    QLabel *fDiagnosticsExtendedTestInfoTF() const override;
    hvui::GradButton *fDiagnosticsTestDriveQuickButton() const override;
    hvui::GradButton *fDiagnosticsTestDriveExtendedButton() const override;
    hvui::GradButton *fDiagnosticsSmartStatusButton() const override;
    QLabel *fDiagnosticsProgressLabelTF() const override;
    QProgressBar *progressBar() const;

    bool cancelShortTest() const { return _cancelShortTest; }
    bool cancelLongTest() const { return _cancelLongTest; }

private:
    void cancel(const char *textKey, hvui::GradButton *button, QLabel *info);

    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DiagnosticsRunnerFactory _factory;
    std::map<QString, std::unique_ptr<DiagnosticsRunner>> _runners;
    bool _cancelShortTest = false;
    bool _cancelLongTest = false;
};

} // namespace hvapp
