/*
 * Connects the settings window's test buttons to a runner for the target drive and shows that
 * runner's progress on the window's widgets. prepare() must have made a runner for the drive
 * before a button has an effect, since the button slots only look one up. The runners are handed
 * this page and report through its HVDiagnosticsPage methods. The widgets are fetched by name from
 * the window at each use and may be absent. The erase page borrows the same bar and line.
 */
#include "app/settings/DiagnosticsPage.h"

#include "app/settings/DrivePageHelpers.h"
#include "app/settings/DriveSettingsWindow.h"
#include "app/settings/SettingsHost.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

namespace hvapp {

using namespace drivepages;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

DiagnosticsPage::DiagnosticsPage(SettingsHost &host, DriveSettingsWindow &window, DiagnosticsRunnerFactory factory)
    : _host(host), _window(window), _factory(std::move(factory))
{
    // Actions are given by name, so these strings must match the names of the invokable slots.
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

// A runner that goes while its thread polls leaves the thread to end without touching the page.
DiagnosticsPage::~DiagnosticsPage() = default;

void DiagnosticsPage::prepare()
{
    const QString serial = targetSerialNumber();
    if (serial.isEmpty())
        return;
    // Coming back to the page finds the runner made earlier instead of making a second one for the
    // same drive.
    auto it = _runners.find(serial);
    if (it == _runners.end()) {
        // A factory that is empty or returns null leaves the map untouched, so the next prepare()
        // tries again.
        std::unique_ptr<DiagnosticsRunner> runner = _factory ? _factory(serial, *this) : nullptr;
        if (!runner)
            return;
        it = _runners.emplace(serial, std::move(runner)).first;
    }
    it->second->interceptRunningTests();
}

DiagnosticsRunner *DiagnosticsPage::runnerOf(const QString &serial) const
{
    // The key is trimmed here too, so a caller may pass the serial with its padding: " AB12 "
    // finds the runner stored under "AB12".
    const auto it = _runners.find(runnerKey(serial));
    return it == _runners.end() ? nullptr : it->second.get();
}

void DiagnosticsPage::doDiagnosticsSmartStatus(QObject *)
{
    // The target is read at the click, so the request goes to the window's current drive even if
    // the page was prepared for another one before.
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

// Shared by both cancels: the progress goes first, then the abort is sent, then the cancelled
// test's button and text are dimmed. They stay so until cleanUpThreadedDriveTest() restores them.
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

void DiagnosticsPage::doCancelShortTest(HVDiagnosticsController *)
{
    cancel("SETTINGS_NOTIFICATION_QUICKDRIVETESTCANCELED", fDiagnosticsTestDriveQuickButton(), fDiagnosticsQuickTestInfoTF());
}

void DiagnosticsPage::doCancelLongTest(HVDiagnosticsController *)
{
    cancel("SETTINGS_NOTIFICATION_COMPLETEDRIVETESTCANCELED", fDiagnosticsTestDriveExtendedButton(),
           fDiagnosticsExtendedTestInfoTF());
}

// Puts the page back to its idle look whichever test ended: the type is ignored, and both test
// titles, the three buttons and the three texts are reset.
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
        // Restores the 0 to 100 scale, which the erase's busy bar replaces with 0 to 0.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->show();
    }
    setVisible(fDiagnosticsProgressLabelTF(), true);
}

void DiagnosticsPage::setProgressForSettings(const QVariantMap &record)
{
    const QVariant progress = record.value(QStringLiteral("progress"));
    // The bar takes whole numbers from 0 to 100: 42.7 shows as 42, 130 as 100 and a missing value
    // as 0, while the line below gets the value's own text.
    if (QProgressBar *bar = progressBar())
        bar->setValue(qBound(0, int(progress.toDouble()), 100));
    // Test 0 is the extended one; a record without "test" also reads as 0 and gets the extended
    // text.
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
        // A minimum and maximum of 0 make Qt show a busy bar; repaint() draws it at once, without
        // waiting for the event loop.
        bar->setRange(0, 0);
        bar->show();
        bar->repaint();
    }
}

void DiagnosticsPage::takeDownDiagnosticsProgressIndicator()
{
    if (QProgressBar *bar = progressBar()) {
        bar->setRange(0, 100);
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
        if (!widget || widget->parentWidget() == page)
            continue;
        // setParent() hides a widget and moves it, so frame and visibility are read first and put
        // back afterwards. isHidden() is asked because isVisible() would also be false when merely
        // the old page is hidden.
        const CGRect frame = YUpGeometry::frameOf(widget);
        const bool visible = !widget->isHidden();
        widget->setParent(page);
        YUpGeometry::setFrame(widget, frame);
        widget->setVisible(visible);
    }
}

void DiagnosticsPage::setGuidanceText(const QString &text) { _host.setGuidanceText(text); }
void DiagnosticsPage::setGuidanceTextArgs(const QVariantList &textAndTag) { _window.setGuidanceTextArgs(textAndTag); }
// Trimmed here, so prepare() can use the result as a map key directly.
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

} // namespace hvapp
