/*
 * Lets the user choose between two states of the target drive's virtual CD and writes the choice
 * to the drive. The constructor connects and places the widgets, which are looked up by name on
 * each use; prepare() then asks the drive what it supports and picks the layout and the enabled
 * controls. A click on a choice compares it with the state read from the drive to enable Apply,
 * and Apply writes and asks the window for its state change. The drive's state is not kept here
 * but read again when needed.
 */
#include "app/settings/VirtualCDPage.h"

#include "app/settings/DiagnosticsPage.h"
#include "app/settings/DrivePageHelpers.h"
#include "app/settings/DriveSettingsClient.h"
#include "app/settings/DriveSettingsWindow.h"
#include "app/settings/SettingsHost.h"
#include "platform/core/Logger.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"

#include <QRadioButton>

namespace hvapp {

using namespace drivepages;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

VirtualCDPage::VirtualCDPage(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client)
    : _host(host), _window(window), _client(client)
{
    // The clicked signal comes from the user, not from setChecked(), so selectRow() does not
    // trigger this handler.
    for (int row = 0; row < 2; ++row)
        if (QRadioButton *choice = cell(row))
            connect(choice, &QRadioButton::clicked, this, [this, choice] { doMakeHideVCDSelection(choice); });
    if (auto *apply = qobject_cast<hvui::GradButton *>(outlet("fHideVCDApplyButton"))) {
        // The action is given by name, so the text has to match the method doApplyHideVCD.
        apply->cell()->setTarget(this);
        apply->cell()->setAction("doApplyHideVCD");
    }
    // The page's own layout beyond the four controls that move: the title above the rule, the
    // explanation beside the choice, the instructions and the firmware link where the lower layout
    // leaves room. The page reaches up to the drive strip.
    if (QWidget *page = outlet("fHideVCDView")) {
        // The page gets its height before its children are placed, since their y counts upwards
        // from its bottom edge.
        const CGRect frame = YUpGeometry::frameOf(page);
        YUpGeometry::setFrame(page, CGRect(frame.origin.x, frame.origin.y, frame.size.width, 468));
        const double W = page->width();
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
        // Widths keep a margin of 10 on the right: with W at 700 the title runs from 10 to 690,
        // and the explanation from 340, 350 wide, to 690 as well.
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
    return matrix ? matrix->findChild<QRadioButton *>(QStringLiteral("cell%1").arg(row)) : nullptr;
}

// Gives -1 when neither choice is checked or the matrix is missing; callers have to allow for it.
int VirtualCDPage::selectedRow() const
{
    for (int row = 0; row < 2; ++row)
        if (QRadioButton *choice = cell(row); choice && choice->isChecked())
            return row;
    return -1;
}

void VirtualCDPage::selectRow(int row)
{
    if (QRadioButton *choice = cell(row))
        choice->setChecked(true);
}

// Moves the controls vertically only, so the same widgets serve both layouts; a missing one is
// skipped.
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
    if (QWidget *matrix = outlet("fHideVCDMatrix"))
        matrix->setEnabled(enable);
    if (auto *apply = qobject_cast<hvui::GradButton *>(outlet("fHideVCDApplyButton"))) {
        apply->setFDisabledFlag(!enable);
        apply->update();
    }
}

void VirtualCDPage::prepare()
{
    const QString serial = DiagnosticsPage::runnerKey(_window.targetSerialNumber());
    QVariantMap error;
    int supported = 0;
    const int result = _client.isCDDisableSupported(serial, supported, error);
    QWidget *instructions = outlet("_hideVCDInfo2TF");
    QWidget *link = outlet("_hideVCDDownloadFirmwareButton");
    // Only -1 counts as a failed query. The page then looks as for a supporting drive, but with
    // the choice disabled.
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
        // The choice is offered only at encryption status 0; otherwise the drive's state is not
        // read and the selection stays as it was.
        if (_window.targetEncryptionStatus() == 0) {
            QVariantMap stateError;
            int state = 0;
            _client.getCDDeviceState(serial, state, stateError);
            selectRow(state == 1 ? 1 : 0);
            enableChoice(true);
            // Has to follow enableChoice(true), which enables Apply too: the row just selected
            // matches the drive, so Apply is disabled again until the user picks the other one.
            syncHideVCDMatrixAndApplyButton();
        } else {
            enableChoice(false);
        }
        return;
    }
    // The drive lacks support, so the controls move down to make room for the instructions and the
    // firmware link.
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
    // When the state cannot be read, Apply keeps the setting it had.
    if (_client.getCDDeviceState(DiagnosticsPage::runnerKey(_window.targetSerialNumber()), state, error) == -1) {
        KLOG_ERROR(QStringLiteral("<FrontParlorController> syncHideVCDMatrixAndApplyButton> %1").arg(errorText(error)));
        return;
    }
    auto *apply = qobject_cast<hvui::GradButton *>(outlet("fHideVCDApplyButton"));
    if (!apply || (row != 0 && row != 1))
        return;
    // Apply is enabled only for a change. State 1 belongs to row 1, so at state 1 row 0 enables it
    // and row 1 disables it; at state 0 it is the reverse. Another state disables it for both
    // rows.
    apply->setFDisabledFlag(row == 0 ? state != 1 : state != 0);
    apply->update();
}

void VirtualCDPage::doApplyHideVCD(QObject *)
{
    // The number written runs opposite to the row: row 0 sends 1 and row 1 sends 0. It must not be
    // confused with the state read back, where 1 selects row 1.
    const int value = selectedRow() == 0 ? 1 : 0;
    QVariantMap error;
    const int result = _client.setCDDeviceState(DiagnosticsPage::runnerKey(_window.targetSerialNumber()), value, error);
    // An accepted call is not enough: the drive must also still be attached. That is asked only
    // after acceptance.
    const bool accepted =
        driveAccepted(result, error) && _client.driveAttached(DiagnosticsPage::runnerKey(_window.targetSerialNumber()));
    if (!accepted) {
        KLOG_ERROR(QStringLiteral("<FrontParlorController> doApplyHideVCD> the virtual CD was not changed: %1 (%2)")
                       .arg(result)
                       .arg(errorText(error)));
        platform::ui::SystemSound::play(QStringLiteral("Basso"));
        _host.setGuidanceText(localized("SETTINGS_ERROR_VCDNOTCHANGED"));
    }
    // Done after a refusal as well as after a success.
    _window.doStateChange(25);
    // The state change puts the page's own guidance in the line: the refusal stays readable.
    if (!accepted)
        _host.setGuidanceText(localized("SETTINGS_ERROR_VCDNOTCHANGED"));
}

} // namespace hvapp
