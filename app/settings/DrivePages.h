#pragma once

#include "app/drives/flows/EraseSender.h"
#include "app/drives/flows/HVDiagnosticsPage.h"
#include "app/settings/DriveSettingsServices.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QAbstractButton;
class QComboBox;
class QProgressBar;
class QRadioButton;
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

// The erase page: the confirmation box gates the erase button; the erase itself is the window's
// (doEraseDriveApply) with this page as its sender. Main thread only.
class ErasePage final : public QObject, public EraseSender {
    Q_OBJECT
public:
    ErasePage(SettingsHost &host, DriveSettingsWindow &window, DiagnosticsPage &progress);

    // The set-up after the page is brought in: the box turned off (through its click) if on.
    void prepareAfterBringingIn();
    // The box's action: the erase button disabled exactly when the box is off.
    Q_INVOKABLE void doEraseDriveIUnderstand(QObject *sender = nullptr);
    // The erase button's action: the tabs, the erase and the back buttons disabled while the erase
    // runs, enabled again whatever its outcome. The erase's result.
    Q_INVOKABLE int doEraseDriveApplyChangingSender(QObject *sender = nullptr);

    // EraseSender
    QLabel *progressLabel() override;
    QLabel *statusLine() override;
    void setGuidanceText(const QString &text) override;
    void setupIndeterminateDiagnosticsProgressIndicator() override;
    void takeDownDiagnosticsProgressIndicator() override;

private:
    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DiagnosticsPage &_progress;
};

// The sleep timer page: the drive's timer shown by the menu's index, and set. Main thread only.
class SleepTimerPage final : public QObject {
    Q_OBJECT
public:
    SleepTimerPage(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client);
    // The entry set-up: the drive's index selected (0 when it cannot be read).
    void prepare();
    // The set button: the chosen index sent. The confirmation only when the request answered 0, the
    // drive's status is 0 and the service still lists the drive; otherwise "Basso", the error text,
    // and the drive's index read again.
    Q_INVOKABLE void doSleepTimeApply(QObject *sender = nullptr);

private:
    QComboBox *menu() const;

    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DriveSettingsClient &_client;
};

// The virtual CD page: whether the drive can hide its virtual CD, its state, and the change.
// Main thread only.
class VirtualCDPage final : public QObject {
    Q_OBJECT
public:
    VirtualCDPage(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client);
    // The entry set-up: the layout and the controls by the drive's answers and security state.
    void prepare();
    // A row chosen: the Apply rule.
    Q_INVOKABLE void doMakeHideVCDSelection(QObject *sender = nullptr);
    // Apply: the chosen state sent, then the page prepared again from the drive. A refusal (a
    // result not 0, a status not 0, or a drive the service no longer lists) plays "Basso" and shows
    // the error text.
    Q_INVOKABLE void doApplyHideVCD(QObject *sender = nullptr);
    // Apply enabled exactly while the chosen row differs from the drive's state.
    void syncHideVCDMatrixAndApplyButton();

    // The matrix's chosen row (-1 none).
    int selectedRow() const;
    void selectRow(int row);
    // The vertical origins (y-up in the page) of the four controls: the upper layout, and the lower
    // one 226 points under it.
    struct Layout {
        double matrix, powerCycle, apply, rule;
    };
    static constexpr Layout kUpper{382, 296, 336, 434};
    static constexpr Layout kLower{156, 70, 110, 208};

private:
    QWidget *outlet(const char *name) const;
    QRadioButton *cell(int row) const;
    void layOut(const Layout &layout);
    void enableChoice(bool enable);

    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DriveSettingsClient &_client;
};

} // namespace hvapp
