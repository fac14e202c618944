/*
 * Keeps the timer menu and the drive in step by exchanging a plain menu index with the drive
 * client. The constructor wires the button and places the controls, prepare reads the drive's
 * index into the menu, and doSleepTimeApply sends the menu's index back. The serial number is
 * asked of the window for each request, so a change of target is followed without any state here.
 */
#include "app/settings/SleepTimerPage.h"

#include "app/settings/DiagnosticsPage.h"
#include "app/settings/DrivePageHelpers.h"
#include "app/settings/DriveSettingsClient.h"
#include "app/settings/DriveSettingsWindow.h"
#include "app/settings/SettingsHost.h"
#include "platform/core/Logger.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"

#include <QComboBox>

namespace hvapp {

using namespace drivepages;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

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
    for (const auto &entry : frames)
        if (QWidget *widget = _window.settingsOutlet(QString::fromLatin1(entry.name)))
            YUpGeometry::setFrame(widget, entry.frame);
}

QComboBox *SleepTimerPage::menu() const { return outletOf<QComboBox>(_window, "fSleepTimerSetTimePU"); }

void SleepTimerPage::prepare()
{
    int index = 0;
    QVariantMap error;
    // The result is not looked at: index starts at 0, so a read that writes nothing selects the
    // first item.
    _client.getSleepTimer(DiagnosticsPage::runnerKey(_window.targetSerialNumber()), index, error);
    // An index the menu does not have also falls back to 0, for example 7 in a menu of five items.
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
    // The attachment is asked about only after the request itself was accepted.
    if (driveAccepted(result, error) && _client.driveAttached(DiagnosticsPage::runnerKey(_window.targetSerialNumber()))) {
        _host.setGuidanceText(localized("SETTINGS_NOTIFICATION_TIMERHASBEENSET"));
        return;
    }
    KLOG_ERROR(QStringLiteral("<FrontParlorController> doSleepTimeApply> the sleep timer was not set: %1 (%2)")
                   .arg(result)
                   .arg(errorText(error)));
    platform::ui::SystemSound::play(QStringLiteral("Basso"));
    _host.setGuidanceText(localized("SETTINGS_ERROR_TIMERNOTSET"));
    // Puts the menu back on what the drive reports, so the refused choice does not stay selected.
    prepare();
}

} // namespace hvapp
