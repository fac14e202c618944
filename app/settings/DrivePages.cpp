// The diagnostics, erase, sleep timer and virtual CD pages of the drive settings.

#include "app/settings/DrivePages.h"

#include "app/settings/DriveSettingsWindow.h"
#include "app/settings/SettingsHost.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QComboBox>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QRadioButton>
#include <QWidget>

namespace hvapp {

namespace {

using platform::ui::CGRect;
using platform::ui::YUpGeometry;

QString localized(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

template <class T>
T *outletOf(const DriveSettingsWindow &window, const char *name)
{
    // An element of another class comes back as null just like a missing one, so each use must
    // test the result.
    return qobject_cast<T *>(window.settingsOutlet(QString::fromLatin1(name)));
}

void setTextColor(QLabel *label, const QColor &color)
{
    if (!label)
        return;
    // Works on a copy of the label's own palette so that its other colours stay; WindowText is the
    // role a QLabel normally draws its text with.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The drive answered the request and accepted it.
bool driveAccepted(int result, const QVariantMap &error)
{
    // All three are needed: the call returned 0, the answer holds a status, and that status is 0.
    // Without contains() an empty map would read as 0 and count as accepted.
    return result == 0 && error.contains(QStringLiteral("SCSIStatus")) && error.value(QStringLiteral("SCSIStatus")).toInt() == 0;
}

QString errorText(const QVariantMap &error)
{
    QStringList parts;
    // Entries come in key order, since a QVariantMap is sorted: SCSIStatus 2 and Sense 5 give
    // "SCSIStatus = 2, Sense = 5". An empty map gives an empty text.
    for (auto it = error.cbegin(); it != error.cend(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return parts.join(QStringLiteral(", "));
}

void setVisible(QWidget *widget, bool visible)
{
    if (widget)
        widget->setVisible(visible);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Diagnostics

DiagnosticsPage::DiagnosticsPage(SettingsHost &host, DriveSettingsWindow &window, DiagnosticsRunnerFactory factory)
    : _host(host), _window(window), _factory(std::move(factory))
{
    // The buttons are looked up once here, and each one found is pointed at the slot of that name;
    // the strings must match the invokable slots.
    const struct {
        hvui::GradButton *button;
        const char *action;
    } buttons[] = {{fDiagnosticsSmartStatusButton(), "doDiagnosticsSmartStatus"},
                   {fDiagnosticsTestDriveQuickButton(), "doDiagnosticsQuickTest"},
                   {fDiagnosticsTestDriveExtendedButton(), "doDiagnosticsExtendedTest"}};
    for (const auto &entry : buttons) {
        if (!entry.button || !entry.button->cell())
            continue;
        entry.button->cell()->setTarget(this);
        entry.button->cell()->setAction(entry.action);
    }
    for (QLabel *info : {fDiagnosticsSMARTTestInfoTF(), fDiagnosticsQuickTestInfoTF(), fDiagnosticsExtendedTestInfoTF()})
        if (info)
            info->setWordWrap(true);
}

// The runners end their polling threads first: none touches the page afterwards.
DiagnosticsPage::~DiagnosticsPage() = default;

void DiagnosticsPage::prepare()
{
    const QString serial = targetSerialNumber();
    if (serial.isEmpty())
        return;
    // The first visit for a drive makes its runner and later ones reuse it; two drives keep two
    // runners side by side.
    auto it = _runners.find(serial);
    if (it == _runners.end()) {
        std::unique_ptr<DiagnosticsRunner> runner = _factory ? _factory(serial, *this) : nullptr;
        if (!runner)
            return;
        it = _runners.emplace(serial, std::move(runner)).first;
    }
    // Runs on each visit, also for a runner just made, so that a test already running in the drive
    // can be picked up.
    it->second->interceptRunningTests();
}

DiagnosticsRunner *DiagnosticsPage::runnerOf(const QString &serial) const
{
    const auto it = _runners.find(runnerKey(serial));
    return it == _runners.end() ? nullptr : it->second.get();
}

void DiagnosticsPage::doDiagnosticsSmartStatus(QObject *)
{
    // The condition holds just when a runner exists and answered -1; other results pass without a
    // log line.
    if (DiagnosticsRunner *runner = runnerOf(targetSerialNumber()); runner && runner->doDiagnosticsSmartStatus() == -1)
        KLOG_ERROR(QStringLiteral("HV Kestrove error running SmartStatus"));
}

void DiagnosticsPage::doDiagnosticsQuickTest(QObject *)
{
    if (DiagnosticsRunner *runner = runnerOf(targetSerialNumber()); runner && runner->doDiagnosticsQuickTest() == -1)
        KLOG_ERROR(QStringLiteral("HV Kestrove error running QuickTest"));
}

void DiagnosticsPage::doDiagnosticsExtendedTest(QObject *)
{
    if (DiagnosticsRunner *runner = runnerOf(targetSerialNumber()); runner && runner->doDiagnosticsExtendedTest() == -1)
        KLOG_ERROR(QStringLiteral("HV Kestrove error running ExtendedTest"));
}

void DiagnosticsPage::doDiagnosticsAbortTest(QObject *)
{
    if (DiagnosticsRunner *runner = runnerOf(targetSerialNumber()); runner && runner->doDiagnosticsAbortTest() == -1)
        KLOG_ERROR(QStringLiteral("HV Kestrove error aborting diagnostics"));
}

void DiagnosticsPage::doSaveDiagnostics(QObject *) { KLOG_INFO(QStringLiteral("got to doSaveDiagnostics")); }

// Common part of both cancels. The indicator is hidden and the notice set before the abort is
// sent; the button then stays disabled and the text dimmed until cleanUpThreadedDriveTest() resets
// them.
void DiagnosticsPage::cancel(const char *textKey, hvui::GradButton *button, QLabel *info)
{
    takeDownSettingsProgressIndicator();
    _host.setGuidanceText(localized(textKey));
    doDiagnosticsAbortTest();
    if (button) {
        button->setFDisabledFlag(true);
        button->update();
    }
    QColor dimmed = QColor::fromRgbF(0.3, 0.3, 0.3);
    dimmed.setAlphaF(0.5);
    setTextColor(info, dimmed);
}

// The runner passed in is not used: cancel() reaches the target's runner through
// doDiagnosticsAbortTest().
void DiagnosticsPage::doCancelShortTest(HVDiagnosticsController *)
{
    cancel("SETTINGS_NOTIFICATION_QUICKDRIVETESTCANCELED", fDiagnosticsTestDriveQuickButton(), fDiagnosticsQuickTestInfoTF());
}

void DiagnosticsPage::doCancelLongTest(HVDiagnosticsController *)
{
    cancel("SETTINGS_NOTIFICATION_COMPLETEDRIVETESTCANCELED", fDiagnosticsTestDriveExtendedButton(),
           fDiagnosticsExtendedTestInfoTF());
}

// The test type is ignored, so the end of either test resets the whole page: progress hidden,
// titles back to the start texts, buttons enabled and the dimmed colour replaced.
void DiagnosticsPage::cleanUpThreadedDriveTest(int)
{
    takeDownSettingsProgressIndicator();
    if (hvui::GradButton *quick = fDiagnosticsTestDriveQuickButton()) {
        quick->setText(localized("SETTINGS_BUTTON_QUICKDRIVETEST"));
        quick->cell()->setTitle(quick->text());
    }
    if (hvui::GradButton *extended = fDiagnosticsTestDriveExtendedButton()) {
        extended->setText(localized("SETTINGS_BUTTON_COMPLETEDRIVETEST"));
        extended->cell()->setTitle(extended->text());
    }
    for (hvui::GradButton *button :
         {fDiagnosticsSmartStatusButton(), fDiagnosticsTestDriveQuickButton(), fDiagnosticsTestDriveExtendedButton()}) {
        if (!button)
            continue;
        button->setFDisabledFlag(false);
        button->update();
    }
    for (QLabel *info : {fDiagnosticsSMARTTestInfoTF(), fDiagnosticsQuickTestInfoTF(), fDiagnosticsExtendedTestInfoTF()})
        setTextColor(info, hvui::HVStaticMethods::gray70Color());
}

void DiagnosticsPage::setupDeterminateProgressIndicatorForSettings()
{
    if (QProgressBar *bar = progressBar()) {
        // Set anew at each start, because a bar left at 0 to 0 would look busy instead of showing
        // a percentage.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->show();
    }
    setVisible(fDiagnosticsProgressLabelTF(), true);
}

void DiagnosticsPage::setProgressForSettings(const QVariantMap &record)
{
    const QVariant progress = record.value(QStringLiteral("progress"));
    // Fractions are cut and the result is held within the bar's range: 99.9 gives 99 and -5 gives
    // 0. The text line gets the value uncut.
    if (QProgressBar *bar = progressBar())
        bar->setValue(qBound(0, int(progress.toDouble()), 100));
    // 0 stands for the extended test and any other number for the quick one; a missing entry
    // converts to 0 too.
    const bool extended = record.value(QStringLiteral("test")).toInt() == 0;
    if (QLabel *line = fDiagnosticsProgressLabelTF()) {
        line->setTextFormat(Qt::PlainText);
        line->setText(TLFormat::format(localized(extended ? "SETTINGS_NOTIFICATION_RUNNINGCOMPLETEDRIVETEST_MAC"
                                                          : "SETTINGS_NOTIFICATION_RUNNINGQUICKDRIVETEST_MAC"),
                                       progress.toString()));
    }
}

void DiagnosticsPage::takeDownSettingsProgressIndicator()
{
    if (QProgressBar *bar = progressBar()) {
        bar->setRange(0, 100); // a running indeterminate bar stops
        bar->hide();
    }
    setVisible(fDiagnosticsProgressLabelTF(), false);
}

void DiagnosticsPage::setupIndeterminateDiagnosticsProgressIndicator()
{
    if (QProgressBar *bar = progressBar()) {
        // Qt shows a moving busy bar for the range 0 to 0. repaint() draws it immediately, which
        // matters when the caller then keeps the main thread occupied.
        bar->setRange(0, 0);
        bar->show();
        bar->repaint();
    }
}

void DiagnosticsPage::takeDownDiagnosticsProgressIndicator()
{
    if (QProgressBar *bar = progressBar()) {
        bar->setRange(0, 100);
        // Unlike takeDownSettingsProgressIndicator(), this also puts the value back to 0, so the
        // bar is empty when it is next shown.
        bar->setValue(0);
        bar->hide();
    }
    setVisible(fDiagnosticsProgressLabelTF(), false);
}

void DiagnosticsPage::placeProgressOn(QWidget *page)
{
    if (!page)
        return;
    for (QWidget *widget : {static_cast<QWidget *>(progressBar()), static_cast<QWidget *>(fDiagnosticsProgressLabelTF())}) {
        // Skipping a widget already on the page spares it the hiding and moving that setParent()
        // brings.
        if (!widget || widget->parentWidget() == page)
            continue;
        // Both must be read before setParent(), which hides the widget and moves it to the new
        // parent's origin. isHidden() gives the widget's own flag, whereas isVisible() is also
        // false while the page around it is hidden.
        const CGRect frame = YUpGeometry::frameOf(widget);
        const bool visible = !widget->isHidden();
        widget->setParent(page);
        YUpGeometry::setFrame(widget, frame);
        widget->setVisible(visible);
    }
}

void DiagnosticsPage::setGuidanceText(const QString &text) { _host.setGuidanceText(text); }
void DiagnosticsPage::setGuidanceTextArgs(const QVariantList &textAndTag) { _window.setGuidanceTextArgs(textAndTag); }
QString DiagnosticsPage::targetSerialNumber() const { return runnerKey(_window.targetSerialNumber()); }
QLabel *DiagnosticsPage::fDiagnosticsSMARTTestInfoTF() const { return outletOf<QLabel>(_window, "fDiagnosticsSMARTTestInfoTF"); }
QLabel *DiagnosticsPage::fDiagnosticsQuickTestInfoTF() const { return outletOf<QLabel>(_window, "fDiagnosticsQuickTestInfoTF"); }
QLabel *DiagnosticsPage::fDiagnosticsExtendedTestInfoTF() const
{
    return outletOf<QLabel>(_window, "fDiagnosticsExtendedTestInfoTF");
}
hvui::GradButton *DiagnosticsPage::fDiagnosticsTestDriveQuickButton() const
{
    return outletOf<hvui::GradButton>(_window, "fDiagnosticsTestDriveQuickButton");
}
hvui::GradButton *DiagnosticsPage::fDiagnosticsTestDriveExtendedButton() const
{
    return outletOf<hvui::GradButton>(_window, "fDiagnosticsTestDriveExtendedButton");
}
hvui::GradButton *DiagnosticsPage::fDiagnosticsSmartStatusButton() const
{
    return outletOf<hvui::GradButton>(_window, "fDiagnosticsSmartStatusButton");
}
QLabel *DiagnosticsPage::fDiagnosticsProgressLabelTF() const { return outletOf<QLabel>(_window, "fDiagnosticsProgressLabelTF"); }
QProgressBar *DiagnosticsPage::progressBar() const { return outletOf<QProgressBar>(_window, "_progBarDiag"); }

// ---------------------------------------------------------------------------------------------
// Erase

ErasePage::ErasePage(SettingsHost &host, DriveSettingsWindow &window, DiagnosticsPage &progress)
    : _host(host), _window(window), _progress(progress)
{
    if (auto *box = outletOf<QAbstractButton>(_window, "fEraseDriveIUnderstandCB"))
        connect(box, &QAbstractButton::clicked, this, [this, box] { doEraseDriveIUnderstand(box); });
    if (auto *erase = outletOf<hvui::GradButton>(_window, "fEraseDriveButton")) {
        erase->cell()->setTarget(this);
        erase->cell()->setAction("doEraseDriveApplyChangingSender");
    }
}

void ErasePage::prepareAfterBringingIn()
{
    // Clears a tick left from an earlier visit. click() is used because it emits clicked, which
    // runs doEraseDriveIUnderstand() and so disables the erase button; setChecked(false) would
    // leave that button as it was.
    if (auto *box = outletOf<QAbstractButton>(_window, "fEraseDriveIUnderstandCB"); box && box->isChecked())
        box->click();
}

void ErasePage::doEraseDriveIUnderstand(QObject *)
{
    auto *box = outletOf<QAbstractButton>(_window, "fEraseDriveIUnderstandCB");
    if (auto *erase = outletOf<hvui::GradButton>(_window, "fEraseDriveButton")) {
        // Erasing needs the tick: a missing box counts as not ticked, and the button stays
        // disabled.
        erase->setFDisabledFlag(!box || !box->isChecked());
        erase->update();
    }
}

// Disables the tabs, the erase button and the back button, runs the erase, enables them again and
// returns the erase's result. The enabling does not depend on that result, so a failed erase also
// gives the buttons back.
int ErasePage::doEraseDriveApplyChangingSender(QObject *)
{
    auto *erase = outletOf<hvui::GradButton>(_window, "fEraseDriveButton");
    auto *back = outletOf<hvui::GradButton>(_window, "fBackToMainSettingsButton");
    for (const char *name : {"fHomeTabButton", "fSettingsTabButton", "fBackupTabButton", "fRetrieveTabButton"}) {
        if (auto *tab = outletOf<hvui::GradButton>(_window, name)) {
            tab->setFDisabledFlag(true);
            // repaint() rather than update(): the disabled look is drawn before
            // doEraseDriveApply() runs, whereas update() would wait for the event loop.
            tab->repaint();
        }
    }
    for (hvui::GradButton *button : {erase, back}) {
        if (!button)
            continue;
        button->setFDisabledFlag(true);
        button->repaint();
    }
    // The erase is handed this object and shows its progress through it, so the shared bar and
    // line must sit on the erase page before it starts.
    _progress.placeProgressOn(_window.settingsOutlet(QStringLiteral("fEraseDriveView")));
    const int result = _window.doEraseDriveApply(*this);
    for (hvui::GradButton *button : {erase, back}) {
        if (!button)
            continue;
        // Here update() is enough, as nothing long follows before control goes back to the caller.
        button->setFDisabledFlag(false);
        button->update();
    }
    _window.enableTabButtons(true);
    return result;
}

QLabel *ErasePage::progressLabel() { return _progress.fDiagnosticsProgressLabelTF(); }
QLabel *ErasePage::statusLine() { return _window.guidanceLine(); }
void ErasePage::setGuidanceText(const QString &text) { _host.setGuidanceText(text); }
void ErasePage::setupIndeterminateDiagnosticsProgressIndicator() { _progress.setupIndeterminateDiagnosticsProgressIndicator(); }
void ErasePage::takeDownDiagnosticsProgressIndicator() { _progress.takeDownDiagnosticsProgressIndicator(); }

// ---------------------------------------------------------------------------------------------
// Sleep timer

SleepTimerPage::SleepTimerPage(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client)
    : _host(host), _window(window), _client(client)
{
    if (auto *set = outletOf<hvui::GradButton>(_window, "fSleepTimerSetTimeButton")) {
        set->cell()->setTarget(this);
        set->cell()->setAction("doSleepTimeApply");
    }
    // The page's layout: the explanation has two lines, the menu the width of its items.
    const struct {
        const char *name;
        CGRect frame;
    } frames[] = {{"fSleepTimerSetTimeInfoTF", CGRect(10, 358, 630, 38)},
                  {"fSleepTimerSetTimePU", CGRect(10, 326, 240, 24)},
                  {"fSleepTimerSetTimeButton", CGRect(10, 282, 200, 36)}};
    // In y-up coordinates the text spans 358 to 396, the menu 326 to 350 and the button 282 to
    // 318, so they stack downwards with gaps of 8.
    for (const auto &entry : frames)
        if (QWidget *widget = _window.settingsOutlet(QString::fromLatin1(entry.name)))
            YUpGeometry::setFrame(widget, entry.frame);
}

QComboBox *SleepTimerPage::menu() const { return outletOf<QComboBox>(_window, "fSleepTimerSetTimePU"); }

void SleepTimerPage::prepare()
{
    // Stays 0 if the query does not set it, and an index outside the menu also falls back to 0:
    // with 5 items, 7 selects the first. The query's result is not looked at.
    int index = 0;
    QVariantMap error;
    _client.getSleepTimer(DiagnosticsPage::runnerKey(_window.targetSerialNumber()), index, error);
    if (QComboBox *timer = menu())
        timer->setCurrentIndex(index >= 0 && index < timer->count() ? index : 0);
}

void SleepTimerPage::doSleepTimeApply(QObject *)
{
    QComboBox *timer = menu();
    if (!timer)
        return;
    QVariantMap error;
    const int result =
        _client.setSleepTimer(DiagnosticsPage::runnerKey(_window.targetSerialNumber()), timer->currentIndex(), error);
    // Success needs both the drive's acceptance and the drive still being attached; otherwise the
    // error path below runs.
    if (driveAccepted(result, error) && _client.driveAttached(DiagnosticsPage::runnerKey(_window.targetSerialNumber()))) {
        _host.setGuidanceText(localized("SETTINGS_NOTIFICATION_TIMERHASBEENSET"));
        return;
    }
    KLOG_ERROR(QStringLiteral("<FrontParlorController> doSleepTimeApply> the sleep timer was not set: %1 (%2)")
                   .arg(result)
                   .arg(errorText(error)));
    platform::ui::SystemSound::play(QStringLiteral("Basso"));
    _host.setGuidanceText(localized("SETTINGS_ERROR_TIMERNOTSET"));
    // Reads the timer again so the menu shows what the drive reports instead of the choice that
    // was not taken.
    prepare();
}

// ---------------------------------------------------------------------------------------------
// Virtual CD

VirtualCDPage::VirtualCDPage(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client)
    : _host(host), _window(window), _client(client)
{
    // Connected to clicked, which setChecked() does not emit: selectRow() therefore changes the
    // choice without running the slot.
    for (int row = 0; row < 2; ++row)
        if (QRadioButton *choice = cell(row))
            connect(choice, &QRadioButton::clicked, this, [this, choice] { doMakeHideVCDSelection(choice); });
    if (auto *apply = qobject_cast<hvui::GradButton *>(outlet("fHideVCDApplyButton"))) {
        apply->cell()->setTarget(this);
        apply->cell()->setAction("doApplyHideVCD");
    }
    // The page's own layout beyond the four controls that move: the title above the rule, the
    // explanation beside the choice, the instructions and the firmware link where the lower layout
    // leaves room. The page reaches up to the drive strip.
    if (QWidget *page = outlet("fHideVCDView")) {
        // Origin and width stay and only the height changes. The widths below are derived from W
        // and leave 10 at the right edge: with W 650 the title is 630 wide and the explanation
        // 300, both ending at 640.
        const CGRect frame = YUpGeometry::frameOf(page);
        YUpGeometry::setFrame(page, CGRect(frame.origin.x, frame.origin.y, frame.size.width, 468));
        const double W = page->width();
        // Moves one element if it exists; only a QLabel also gets the wrapping and the top-left
        // alignment.
        const auto place = [&](const char *name, const CGRect &rect, bool wrap) {
            QWidget *widget = outlet(name);
            if (!widget)
                return;
            YUpGeometry::setFrame(widget, rect);
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                label->setWordWrap(wrap);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            }
        };
        place("_hideVCDTitleField", CGRect(10, 442, W - 20, 20), false);
        place("_hideVCDInfoTF", CGRect(340, 320, W - 350, 110), true);
        place("_hideVCDInfo2TF", CGRect(10, 262, 320, 164), true);
        place("_hideVCDDownloadFirmwareButton", CGRect(10, 230, 320, 22), false);
        // The four controls that move keep the form's x, width and height.
        layOut(kUpper);
    }
}

QWidget *VirtualCDPage::outlet(const char *name) const { return _window.settingsOutlet(QString::fromLatin1(name)); }

QRadioButton *VirtualCDPage::cell(int row) const
{
    QWidget *matrix = outlet("fHideVCDMatrix");
    // The choices are found by object name, "cell0" and "cell1", beneath the matrix.
    return matrix ? matrix->findChild<QRadioButton *>(QStringLiteral("cell%1").arg(row)) : nullptr;
}

int VirtualCDPage::selectedRow() const
{
    for (int row = 0; row < 2; ++row)
        if (QRadioButton *choice = cell(row); choice && choice->isChecked())
            return row;
    // With nothing chosen, syncHideVCDMatrixAndApplyButton() leaves the button alone and
    // doApplyHideVCD() sends the same value as for row 1.
    return -1;
}

void VirtualCDPage::selectRow(int row)
{
    if (QRadioButton *choice = cell(row))
        choice->setChecked(true);
}

// Changes only y: each element keeps its x, width and height, so switching between kUpper and
// kLower repeatedly gives the same places.
void VirtualCDPage::layOut(const Layout &layout)
{
    const struct {
        const char *name;
        double y;
    } origins[] = {{"fHideVCDMatrix", layout.matrix},
                   {"_hideVCDPowerCycleTF", layout.powerCycle},
                   {"fHideVCDApplyButton", layout.apply},
                   {"_hideVCDHorizontalRule", layout.rule}};
    for (const auto &origin : origins) {
        if (QWidget *widget = outlet(origin.name)) {
            CGRect frame = YUpGeometry::frameOf(widget);
            frame.origin.y = origin.y;
            YUpGeometry::setFrame(widget, frame);
        }
    }
}

void VirtualCDPage::enableChoice(bool enable)
{
    // Disabling the matrix disables its radio buttons too, as Qt passes the state on to child
    // widgets.
    if (QWidget *matrix = outlet("fHideVCDMatrix"))
        matrix->setEnabled(enable);
    if (auto *apply = qobject_cast<hvui::GradButton *>(outlet("fHideVCDApplyButton"))) {
        apply->setFDisabledFlag(!enable);
        apply->update();
    }
}

// The support query leads to three outcomes: if it fails, the choice is locked; if supported, the
// choice opens when the encryption status is 0; if not supported, the instructions and the link
// appear in the room the lower layout leaves.
void VirtualCDPage::prepare()
{
    const QString serial = DiagnosticsPage::runnerKey(_window.targetSerialNumber());
    QVariantMap error;
    int supported = 0;
    const int result = _client.isCDDisableSupported(serial, supported, error);
    QWidget *instructions = outlet("_hideVCDInfo2TF");
    QWidget *link = outlet("_hideVCDDownloadFirmwareButton");
    // Tested before supported, which may still be 0 after a failure and would then bring up the
    // instructions for an unsupported drive.
    if (result == -1) {
        KLOG_ERROR(QStringLiteral("<FrontParlorController> doHardwareSettings> the virtual CD support query failed: %1")
                       .arg(errorText(error)));
        setVisible(instructions, false);
        setVisible(link, false);
        layOut(kUpper);
        enableChoice(false);
        return;
    }
    if (supported != 0) {
        setVisible(instructions, false);
        setVisible(link, false);
        layOut(kUpper);
        if (_window.targetEncryptionStatus() == 0) {
            QVariantMap stateError;
            int state = 0;
            _client.getCDDeviceState(serial, state, stateError);
            // State 1 selects row 1 and anything else row 0, including the 0 that remains if the
            // query does not set it.
            selectRow(state == 1 ? 1 : 0);
            enableChoice(true);
            // Must come after enableChoice(true), which enables Apply regardless of the choice;
            // this call disables it again while the choice equals the drive's state.
            syncHideVCDMatrixAndApplyButton();
        } else {
            enableChoice(false);
        }
        return;
    }
    layOut(kLower);
    setVisible(instructions, true);
    setVisible(link, true);
    enableChoice(false);
}

void VirtualCDPage::doMakeHideVCDSelection(QObject *) { syncHideVCDMatrixAndApplyButton(); }

void VirtualCDPage::syncHideVCDMatrixAndApplyButton()
{
    const int row = selectedRow();
    QVariantMap error;
    int state = 0;
    // The drive is asked at each change of the choice, so the comparison uses its present state;
    // on failure the button keeps the look it had.
    if (_client.getCDDeviceState(DiagnosticsPage::runnerKey(_window.targetSerialNumber()), state, error) == -1) {
        KLOG_ERROR(QStringLiteral("<FrontParlorController> syncHideVCDMatrixAndApplyButton> %1").arg(errorText(error)));
        return;
    }
    auto *apply = qobject_cast<hvui::GradButton *>(outlet("fHideVCDApplyButton"));
    if (!apply || (row != 0 && row != 1))
        return;
    // Apply is enabled only when the choice differs from the drive: row 0 with state 1, or row 1
    // with state 0. Just after prepare(), state 1 has selected row 1, so the flag is true and
    // Apply is disabled.
    apply->setFDisabledFlag(row == 0 ? state != 1 : state != 0);
    apply->update();
}

void VirtualCDPage::doApplyHideVCD(QObject *)
{
    // Row 0 sends 1 and row 1 sends 0, while prepare() selects row 1 for a state of 1: the value
    // written does not follow the numbering of the state read.
    const int value = selectedRow() == 0 ? 1 : 0;
    QVariantMap error;
    const int result = _client.setCDDeviceState(DiagnosticsPage::runnerKey(_window.targetSerialNumber()), value, error);
    const bool accepted =
        driveAccepted(result, error) && _client.driveAttached(DiagnosticsPage::runnerKey(_window.targetSerialNumber()));
    if (!accepted) {
        KLOG_ERROR(QStringLiteral("<FrontParlorController> doApplyHideVCD> the virtual CD was not changed: %1 (%2)")
                       .arg(result)
                       .arg(errorText(error)));
        platform::ui::SystemSound::play(QStringLiteral("Basso"));
        _host.setGuidanceText(localized("SETTINGS_ERROR_VCDNOTCHANGED"));
    }
    // Done whether or not the drive accepted the change.
    _window.doStateChange(25);
    // The state change puts the page's own guidance in the line: the refusal stays readable.
    if (!accepted)
        _host.setGuidanceText(localized("SETTINGS_ERROR_VCDNOTCHANGED"));
}

} // namespace hvapp
