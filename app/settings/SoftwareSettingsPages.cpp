/*
 * Fills, shows and applies the software settings pages. The page buttons only ask for a state
 * through the callback given to attach; doSoftwareSettings is what loads a page's values and
 * brings it in. Edits pass through the change handlers, which keep the depth in range and mirror
 * the path field into the shared sync path. The stored depth and restore folder change only in
 * their apply methods, after the services have answered, while the checkboxes store at each click.
 */
#include "app/settings/SoftwareSettingsPages.h"

#include "app/shell/base/BaseWindowController.h"
#include "app/views/RetrieveFolderSyncPath.h"
#include "app/views/ScreenState.h"

#include "platform/core/PathAlgebra.h"
#include "platform/ui/UserDefaults.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>

namespace hvapp {

using platform::ui::UserDefaults;

namespace {

const QString kDepthKey = QStringLiteral("values.KestroveDepthSettingKey");
const QString kThrottlingKey = QStringLiteral("values.KestroveThrottlingSettingKey");
const QString kRestoreFolderKey = QStringLiteral("values.KestroveRestoreFolderSettingKey");
const QString kAutoLaunchKey = QStringLiteral("values.KestroveAutoLaunchSettingKey");
const QString kAutoCheckUpdatesKey = QStringLiteral("values.KestroveAutoCheckUpdatesSettingKey");

struct SoftwarePage {
    SettingsPage page;
    int button;
    int code; // the class-wide selected software setting
};

SoftwarePage softwarePage(int state)
{
    switch (state) {
    case kFPARLOR_SETTINGS_SCREEN_SYSTEMTHROTTLING: return {SettingsPage::Throttling, 1, 10};
    case kFPARLOR_SETTINGS_SCREEN_RESTOREFOLDER: return {SettingsPage::Folder, 2, 2};
    case kFPARLOR_SETTINGS_SCREEN_PREFERENCES: return {SettingsPage::Preferences, 3, 3};
    // Any state not named above gives the depth page, so the caller has to test the state mask
    // first.
    default: return {SettingsPage::Depth, 0, 1};
    }
}

// The depth text's whole-number value, saturated to the int range; none when it is not one.
std::optional<long long> wholeNumber(const QString &text)
{
    // Leading zeros are matched outside the second group, so its length tells the size of the
    // number: "007" captures "7", and "000" gives back one zero and captures "0".
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?)0*(\\d+)\\s*$"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const bool negative = match.captured(1) == u'-';
    const QString digits = match.captured(2);
    // Eleven or more digits are never converted, which could overflow; -1 and 100 are enough, as
    // they fall on the same side of the depth range as the real number.
    if (digits.size() > 10)
        return negative ? -1 : 100;
    const long long value = digits.toLongLong();
    return negative ? -value : value;
}

void target(QObject *owner, hvui::GradButton *button, const char *action)
{
    if (button && button->cell()) {
        button->cell()->setTarget(owner);
        button->cell()->setAction(action);
    }
}

} // namespace

// Text that is no whole number counts as 0 and becomes "1", so an emptied field shows "1" at once;
// "40" becomes "25". Text in range comes back exactly as typed, "07" included, which lets
// depthDidChange detect a correction by comparing strings.
QString SoftwareSettingsPages::clampedDepthText(const QString &text)
{
    const long long value = wholeNumber(text).value_or(0);
    if (value < kMinimumDepth)
        return QStringLiteral("1");
    if (value > kMaximumDepth)
        return QStringLiteral("25");
    return text;
}

QString SoftwareSettingsPages::storedRestoreFolder()
{
    return UserDefaults::standard().valueForKeyPath(kRestoreFolderKey).toString();
}

// An empty result means that no folder is stored; doSoftwareSettings relies on this to skip making
// one.
QString SoftwareSettingsPages::expandedRestoreFolder()
{
    const QString stored = storedRestoreFolder();
    return stored.isEmpty() ? stored : platform::path::stringByExpandingTildeInPath(stored);
}

// The services are kept by address and must outlive their use here. Each call adds its signal
// connections to those already made, so a second call with the same controls would run their
// handlers twice.
void SoftwareSettingsPages::attach(const SoftwareSettingsControls &controls, SoftwareSettingsServices &services,
                                   std::function<void(int)> requestState)
{
    _c = controls;
    _services = &services;
    _requestState = std::move(requestState);
    // The order must match pageButtons, since the two arrays are paired by index.
    static constexpr const char *kPageActions[] = {"doShowDepth", "doShowThrottling", "doShowRestoreFolder",
                                                   "doShowPreferences"};
    for (size_t index = 0; index < 4; ++index)
        target(this, _c.pageButtons[index], kPageActions[index]);
    target(this, _c.applyDepth, "applyDepth");
    target(this, _c.applyFolder, "applyRestoreFolder");
    target(this, _c.browse, "applyBrowseToFolder");
    if (_c.depthStepper) {
        _c.depthStepper->setRange(kMinimumDepth, kMaximumDepth);
        _c.depthStepper->setSingleStep(1);
        // Setting the field leads to depthDidChange, which sets the stepper again with its signals
        // blocked, and there the round ends.
        connect(_c.depthStepper, &QSpinBox::valueChanged, this, [this](int value) {
            if (_c.depthField)
                _c.depthField->setText(QString::number(value));
        });
    }
    if (_c.depthField)
        connect(_c.depthField, &QLineEdit::textChanged, this, [this] { depthDidChange(); });
    if (_c.restorePath)
        connect(_c.restorePath, &QLineEdit::textChanged, this, [this] { restorePathDidChange(); });
    // The clicked signal is not sent by setChecked, so loading a box's state from code does not
    // store or apply anything.
    const auto onClick = [this](QCheckBox *box, void (SoftwareSettingsPages::*action)(QObject *)) {
        if (box)
            connect(box, &QAbstractButton::clicked, this, [this, action, box] { (this->*action)(box); });
    };
    onClick(_c.throttling, &SoftwareSettingsPages::applyThrottling);
    onClick(_c.autoLaunch, &SoftwareSettingsPages::applyAutoLaunchPreferences);
    onClick(_c.autoCheckUpdates, &SoftwareSettingsPages::applyAutoCheckUpdatesPreferences);
}

void SoftwareSettingsPages::doShowDepth(QObject *) { askFor(kFPARLOR_SETTINGS_SCREEN_DEPTH); }
void SoftwareSettingsPages::doShowThrottling(QObject *) { askFor(kFPARLOR_SETTINGS_SCREEN_SYSTEMTHROTTLING); }
void SoftwareSettingsPages::doShowRestoreFolder(QObject *) { askFor(kFPARLOR_SETTINGS_SCREEN_RESTOREFOLDER); }
void SoftwareSettingsPages::doShowPreferences(QObject *) { askFor(kFPARLOR_SETTINGS_SCREEN_PREFERENCES); }

void SoftwareSettingsPages::askFor(int state)
{
    if (_requestState)
        _requestState(state);
}

void SoftwareSettingsPages::doSoftwareSettings(int state)
{
    if (_host.pageSwapIsRunning() || !screenStateInMask(state, kSoftwareSettingsStatesMask))
        return;
    // Read before the shared number is overwritten below; it decides whether the page has to fade
    // in.
    const int before = BaseWindowController::sharedSelectedSoftwareSetting();
    const SoftwarePage choice = softwarePage(state);
    if (choice.page == SettingsPage::Depth && _c.depthField) {
        const int depth = UserDefaults::standard().valueForKeyPath(kDepthKey).toInt();
        if (_c.depthStepper) {
            // Without the blocker the stepper would write into the field itself. With no stored
            // depth the value is 0: the stepper stops at its minimum, and the field's "0" is
            // turned into "1" by depthDidChange.
            const QSignalBlocker quiet(_c.depthStepper);
            _c.depthStepper->setValue(depth);
        }
        _c.depthField->setText(QString::number(depth));
        _c.depthField->setFocus();
    }
    if (choice.page == SettingsPage::Folder) {
        // The folder is made when nothing is at its path; a failure is ignored.
        const QString folder = expandedRestoreFolder();
        // QFileInfo::exists follows links and is false for a dangling one, hence the separate link
        // test. Only the last folder of the path is made; with its parent absent, mkdir fails.
        if (!folder.isEmpty() && !QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink())
            QDir().mkdir(folder);
        if (_c.restorePath) {
            // The field shows the shared sync path, which may hold an edit not yet applied, and
            // not the stored folder.
            _c.restorePath->setText(RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath());
            _c.restorePath->setFocus();
        }
        // Setting an unchanged text sends no signal, so the button is worked out here too, after
        // the folder may have been made.
        setApplyFolderEnabled(isPathValid());
    }
    for (const SettingsPage each : {SettingsPage::Depth, SettingsPage::Throttling, SettingsPage::Folder,
                                    SettingsPage::Preferences})
        if (QWidget *view = _host.settingsPageView(each); view && each != choice.page)
            view->hide();
    if (QWidget *view = _host.settingsPageView(choice.page)) {
        view->show();
        view->raise();
        // Asking again for the page already selected shows and raises it without a new fade.
        if (before != choice.code)
            _host.swapViews(view);
    }
    BaseWindowController::setSharedSelectedSoftwareSetting(choice.code);
    _host.setSoftwareSelectedButton(choice.button);
}

void SoftwareSettingsPages::applyDepth(QObject *)
{
    if (!_c.depthField || !_services)
        return;
    const int depth = int(wholeNumber(_c.depthField->text()).value_or(0));
    if (depth < kMinimumDepth || depth > kMaximumDepth)
        return; // the field's rule keeps this from happening
    // The stored depth follows the service: when it refuses, the old value stays.
    if (_services->setBackupDepth(depth))
        UserDefaults::standard().setValueForKeyPath(kDepthKey, depth);
}

void SoftwareSettingsPages::applyThrottling(QObject *)
{
    if (!_c.throttling || !_services)
        return;
    // Qt has already switched the box when clicked arrives, so this is the new state.
    const bool on = _c.throttling->isChecked();
    _services->enableThrottling(on);
    UserDefaults::standard().setValueForKeyPath(kThrottlingKey, on ? 1 : 0);
}

void SoftwareSettingsPages::applyRestoreFolder(QObject *)
{
    if (!_c.restorePath || !_services)
        return;
    // Any answer but 2 leaves the stored folder alone. The text is stored as typed, with a "~"
    // kept, because expandedRestoreFolder expands it on reading. The selection and the tally
    // restart follow whatever the answer.
    if (_services->askRetrieveFolderChange() == 2)
        UserDefaults::standard().setValueForKeyPath(kRestoreFolderKey, _c.restorePath->text());
    _c.restorePath->selectAll();
    _services->restartTally();
}

void SoftwareSettingsPages::applyBrowseToFolder(QObject *)
{
    if (!_c.restorePath || !_services)
        return;
    const std::optional<QString> chosen = _services->chooseFolder(expandedRestoreFolder());
    // No value leaves the field, the sync path and the button untouched.
    if (!chosen)
        return;
    _c.restorePath->setText(*chosen);
    RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(*chosen);
    // Has the last word on the button: a changed text has already run the directory test through
    // restorePathDidChange, but here any choice that is not empty enables it.
    setApplyFolderEnabled(!chosen->isEmpty());
}

// Drops an unapplied edit by returning to the stored folder, in expanded form. The sync path is
// set even without a field, or when the field's text stays the same and sends no signal.
void SoftwareSettingsPages::doTransferRestoreFolder(QObject *)
{
    const QString folder = expandedRestoreFolder();
    if (_c.restorePath)
        _c.restorePath->setText(folder);
    RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(folder);
    setApplyFolderEnabled(isPathValid());
}

void SoftwareSettingsPages::applyAutoLaunchPreferences(QObject *)
{
    if (_c.autoLaunch)
        UserDefaults::standard().setValueForKeyPath(kAutoLaunchKey, _c.autoLaunch->isChecked() ? 1 : 0);
}

void SoftwareSettingsPages::applyAutoCheckUpdatesPreferences(QObject *)
{
    if (_c.autoCheckUpdates)
        UserDefaults::standard().setValueForKeyPath(kAutoCheckUpdatesKey, _c.autoCheckUpdates->isChecked() ? 1 : 0);
}

bool SoftwareSettingsPages::isPathValid() const
{
    if (!_c.restorePath)
        return false;
    const QString text = _c.restorePath->text();
    if (text.isEmpty())
        return false;
    // The expansion is for the test only; the field keeps its "~". A path to a plain file is not
    // valid.
    return QFileInfo(platform::path::stringByExpandingTildeInPath(text)).isDir();
}

void SoftwareSettingsPages::restorePathDidChange()
{
    if (!_c.restorePath)
        return;
    setApplyFolderEnabled(isPathValid());
    // The sync path takes every edit, even one that names no directory; validity affects only the
    // button.
    RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(_c.restorePath->text());
}

void SoftwareSettingsPages::depthDidChange()
{
    if (!_c.depthField)
        return;
    const QString text = _c.depthField->text();
    const QString kept = clampedDepthText(text);
    // For "30" this sets "25"; the nested call finds nothing to correct and sets the stepper, so
    // the outer call has nothing left to do.
    if (kept != text)
        _c.depthField->setText(kept); // comes back here once, with a kept text
    else if (_c.depthStepper) {
        // Unblocked, the stepper would answer by rewriting the field, turning a typed "07" into
        // "7" during the edit.
        const QSignalBlocker quiet(_c.depthStepper);
        _c.depthStepper->setValue(int(wholeNumber(kept).value_or(kMinimumDepth)));
    }
}

void SoftwareSettingsPages::setApplyFolderEnabled(bool enabled)
{
    if (!_c.applyFolder)
        return;
    // The button's flag means disabled, hence the inversion; update then schedules the repaint.
    _c.applyFolder->setFDisabledFlag(!enabled);
    _c.applyFolder->update();
}

} // namespace hvapp
