#pragma once

#include "app/settings/DiagnosticsPage.h"
#include "app/settings/DiagnosticsRunner.h"
#include "app/settings/DriveSettingsClient.h"
#include "app/settings/ErasePage.h"
#include "app/settings/LabelPage.h"
#include "app/settings/SecurityPages.h"
#include "app/settings/SleepTimerPage.h"
#include "app/settings/VirtualCDPage.h"
#include "app/settings/DriveSettingsWindow.h"
#include "app/settings/SettingsHost.h"

#include <QObject>

#include <memory>

namespace hvapp {

class BaseWindowController;

// The drive settings area of the Settings tab: the column of up to seven page buttons (by the
// target's model), one drive page at a time beside it, the page the hub opens first (by model and
// the remembered page) and how a page comes in (unhidden when it was the last one shown, faded in
// through the host otherwise). It owns the diagnostics, erase, sleep timer and virtual CD pages
// and does the entry set-ups of the label and registration pages and the security gate. Requests
// while a page fades in are ignored. Main thread only.
class DriveSettingsHub final : public QObject {
    Q_OBJECT
public:
    // The window's form is laid out for the hub: its area from (5, 10) up to the drive strip, the
    // buttons 200 × 30 in their column and each sending its page's action to the hub.
    DriveSettingsHub(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client,
                     DiagnosticsRunnerFactory runners);
    ~DriveSettingsHub() override;
    // The hub of a window controller, with the process's drive client and runners.
    static std::unique_ptr<DriveSettingsHub> forController(BaseWindowController &controller, SettingsHost &host,
                                                           DriveSettingsWindowHooks hooks);

    // Opens the page of a drive settings state: 10 label, 12 registration, 13 diagnostics, 14
    // sleep timer, 15 erase, 20 the security gate, 25 virtual CD. Other states do nothing.
    void doHardwareSettings(int state);
    // The state the hub opens first: the label page on a model with a label display, else the
    // security gate; the remembered page overrides (6, 5, 7, 8 and the sleep timer's number).
    static int firstPage(int rememberedPage, unsigned productIndex);

    // The column by model: label models (2, 3, 7, 9), models without a label display (0, 1, 5,
    // 6), and the rest (4, 8), which keep the form's column.
    enum class Column { Label, NoLabel, Form };
    static Column columnOf(unsigned productIndex);
    // The buttons' origins (y-up in the hub, x 19) of the security to the virtual CD button, in
    // index order from 1; the label button stands above them on label models.
    static constexpr double kColumnX = 19;
    static constexpr double kLabelColumnTop = 403; // the security button on a label model
    static constexpr double kNoLabelColumnTop = 436;
    static constexpr double kSlot = 33;
    static constexpr double kFormLabelButtonY = 436; // the label button's place in the form

    // The Settings screen's drive settings button: the hub in front, then state 9.
    Q_INVOKABLE void doAdvancedDeviceSettings(QObject *sender = nullptr);
    // The page buttons' actions: the page's screen state asked of the state machine.
    Q_INVOKABLE void doShowLabel(QObject *sender = nullptr);
    Q_INVOKABLE void doShowSecurity(QObject *sender = nullptr);
    Q_INVOKABLE void doShowRegister(QObject *sender = nullptr);
    Q_INVOKABLE void doShowDiagnostics(QObject *sender = nullptr);
    Q_INVOKABLE void doSleepTimer(QObject *sender = nullptr);
    Q_INVOKABLE void doEraseDrive(QObject *sender = nullptr);
    Q_INVOKABLE void doHideVCD(QObject *sender = nullptr);

    DiagnosticsPage &diagnostics() { return *_diagnostics; }
    ErasePage &erase() { return *_erase; }
    SleepTimerPage &sleepTimer() { return *_sleepTimer; }
    VirtualCDPage &virtualCD() { return *_virtualCD; }
    LabelPage &label() { return *_label; }
    SecurityPages &security() { return *_security; }

private:
    struct Owned;
    DriveSettingsHub(std::unique_ptr<Owned> owned, SettingsHost &host, DriveSettingsWindow &window,
                     DriveSettingsClient &client, DiagnosticsRunnerFactory runners);
    void layOutForm();
    void layOutColumn(unsigned productIndex);
    void prepareLabelPage();

    std::unique_ptr<Owned> _owned; // the window and client of forController()
    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DriveSettingsClient &_client;
    std::unique_ptr<DiagnosticsPage> _diagnostics;
    std::unique_ptr<ErasePage> _erase;
    std::unique_ptr<SleepTimerPage> _sleepTimer;
    std::unique_ptr<VirtualCDPage> _virtualCD;
    std::unique_ptr<LabelPage> _label;
    std::unique_ptr<SecurityPages> _security;
};

} // namespace hvapp
