/*
 * Runs the retrieve flow as a small state machine over three cards. Button clicks and a choice in
 * the backup list go through nextMode or prevMode to setMode, which hands the result of the step
 * before to the next one; switchUITo then brings titles, card, help page and guidance in line with
 * the mode. The chosen backup and destination are kept here and passed to the file browser through
 * replaceable hooks. The retrieve's start and finish signals arrive on another thread and end in
 * the left button's disabled flag.
 */
#include "app/restore-browser/HVRestoreController.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/restore-browser/widgets/HVCardView.h"
#include "app/restore-browser/HVDestinationChooserController.h"
#include "app/restore-browser/HVOutlineBrowserController.h"
#include "app/restore-browser/HVRetrieveScreenHost.h"
#include "logkit/FRLogger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "uikit/GradButton.h"
#include "uikit/HVHelpViewController.h"

#include <QThread>

namespace hvapp {

using platform::ui::MainBundle;

namespace {

QString flowText(const char *key) { return MainBundle::localizedString(QString::fromLatin1(key)); }

// The help flow tag key and the guidance key of each mode.
struct ModeTexts {
    const char *flowTag;
    const char *guidance;
};
// Indexed by mode, so the rows must stay in the order in which the constructor adds the cards.
constexpr ModeTexts kModeTexts[3] = {
    {"RETRIEVE_INFO_URL_FP_RTRV1A", "RETRIEVE_NOTIFICATION_SELECTVOLUMETORETRIEVE"},
    {"RETRIEVE_INFO_URL_FP_RTRV3A", "RETRIEVE_NOTIFICATION_SELECTDESTINATION"},
    {"RETRIEVE_INFO_URL_FP_RTRV4A", "RETRIEVE_NOTIFICATION_SELECTCONTENTTORETRIEVE"},
};

// Clears target and action, so that a button which lives on no longer calls into this controller.
// A null button or one without a cell is skipped.
void detach(hvui::GradButton *button)
{
    if (button && button->cell()) {
        button->cell()->setTarget(nullptr);
        button->cell()->setAction(QByteArray());
    }
}

// An empty title means the mode has no such button: it is hidden and keeps its old text. Any other
// title also shows the button again, since the mode before may have hidden it.
void applyTitle(hvui::GradButton *button, const QString &title)
{
    if (!button)
        return;
    if (title.isEmpty()) {
        button->setHidden(true);
        return;
    }
    button->setText(title);
    button->setHidden(false);
}

} // namespace

HVRestoreController &HVRestoreController::instance()
{
    // Never destroyed: the main window holds its view until the process ends.
    static HVRestoreController *shared = new HVRestoreController();
    return *shared;
}

HVRestoreController::HVRestoreController(QObject *parent) : FRViewController(new HVCardView(), parent)
{
    // The keys are the decimal mode numbers that buttonTitlesForMode() looks up. The first step
    // has no left title and the last no right one, which hides the button that would lead out of
    // the flow. The texts are localized once, here.
    _buttonTitlesForMode.insert(QStringLiteral("0"), {QString(), flowText("RETRIEVE_BUTTON_SELECTDESTINATION")});
    _buttonTitlesForMode.insert(QStringLiteral("1"),
                                {flowText("RETRIEVE_BUTTON_CHANGERETRIEVEVOLUME"), flowText("RETRIEVE_BUTTON_SELECTFILES")});
    _buttonTitlesForMode.insert(QStringLiteral("2"), {flowText("RETRIEVE_BUTTON_RESELECTDESTINATION"), QString()});
    _mode = 0;

    _fileBrowserController = new HVOutlineBrowserController(this);
    // Made without a parent, unlike the other two controllers, so the destructor has to release it
    // with free().
    _backupBrowserController = new HVBackupBrowserController();
    _destinationChooserController = new HVDestinationChooserController(this);

    _backupBrowserController->setDebugMode(false);
    _backupBrowserController->setDelegate(this);

    HVCardView *cards = cardView();
    // The order of the addCard calls defines the mode numbers, because switchUITo uses the mode as
    // the card index.
    cards->addCard(_backupBrowserController->view());
    cards->addCard(_destinationChooserController->view());
    QWidget *browserCard = _fileBrowserController->view();
    if (!browserCard) {
        // The file browser's interface did not load: an empty card keeps the step's place.
        browserCard = new QWidget();
        browserCard->setObjectName(QStringLiteral("fileBrowserPlaceholder"));
    }
    cards->addCard(browserCard);
    // The file browser takes the backup, the destination and the refresh unless hooks replace it.
    _fileBrowserHooks = {[this](const QString &path) { _fileBrowserController->setPathToBackup(path); },
                         [this](const QString &path) { _fileBrowserController->setRestorePath(path); },
                         [this] { _fileBrowserController->update(); }};
    cards->setCurrentCardIndex(0);

    // The retrieve thread sends these; each call hands itself over to the main thread.
    connect(_fileBrowserController, &HVOutlineBrowserController::restoreStarted, this, [this] { restoreStarted(); },
            Qt::DirectConnection);
    connect(_fileBrowserController, &HVOutlineBrowserController::restoreFinished, this, [this] { restoreFinished(); },
            Qt::DirectConnection);
}

HVRestoreController::~HVRestoreController()
{
    detach(_leftButton);
    detach(_rightButton);
    // The file browser (a child) joins its retrieve thread when it goes; it goes first, so that
    // no hand-over reaches a half-destroyed flow.
    delete _fileBrowserController;
    _fileBrowserController = nullptr;
    // The delegate goes first, so that the list cannot report a choice to a flow that is being
    // destroyed.
    _backupBrowserController->setDelegate(nullptr);
    _backupBrowserController->free();
    delete view();
}

// The cast holds because the constructor gives the base class an HVCardView as its view.
HVCardView *HVRestoreController::cardView() const { return static_cast<HVCardView *>(view()); }

void HVRestoreController::setLeftButton(hvui::GradButton *left, hvui::GradButton *right)
{
    // Both old buttons are detached before either new one is attached. If the two buttons are
    // swapped, each is cleared first and then gets its new action; the other order would wipe an
    // action just set.
    if (_leftButton != left)
        detach(_leftButton);
    if (_rightButton != right)
        detach(_rightButton);
    _leftButton = left;
    _rightButton = right;
    if (left && left->cell()) {
        left->cell()->setTarget(this);
        // The action is the method's name as text, so renaming leftCallback or rightCallback means
        // changing it here too.
        left->cell()->setAction(QByteArrayLiteral("leftCallback"));
    }
    if (right && right->cell()) {
        right->cell()->setTarget(this);
        right->cell()->setAction(QByteArrayLiteral("rightCallback"));
    }
    setMode(_mode);
}

void HVRestoreController::setMode(int mode)
{
    if (mode < 0 || mode > 2)
        return;
    if (mode == 0) {
        // The target volume's real mount point; without a target the list is empty.
        const DriveRecordPtr target = EcoSystemController::sharedEcoSystemController().fTargetVolumeDict();
        const QString mountPoint = target ? target->string(RecordKey::mountpoint()) : QString();
        _backupBrowserController->setBackupVolumePath(mountPoint);
    } else if (mode == 1) {
        // Stepping back from mode 2 also comes through here: the selected backup is given to the
        // file browser again and the destination chooser is reset. Without a selection the current
        // step stays as it is.
        const QString selected = _backupBrowserController->selectedPath();
        if (selected.isEmpty())
            return;
        fileBrowserSetPathToBackup(selected);
        _destinationChooserController->reset();
    } else {
        // The destination is read on entering the last step, so the file browser gets the
        // chooser's path as it is at that moment.
        fileBrowserSetRestorePath(_destinationChooserController->restorePath());
    }
    switchUITo(mode);
}

void HVRestoreController::nextMode()
{
    // _mode changes only in switchUITo, so when setMode refuses step 1 for lack of a selection,
    // the flow stays at 0.
    if (_mode < 2)
        setMode(_mode + 1);
}

void HVRestoreController::prevMode()
{
    if (_mode > 0)
        setMode(_mode - 1);
}

void HVRestoreController::switchUITo(int mode)
{
    // Checked here as well, since callers can come directly and the mode indexes kModeTexts below.
    if (mode < 0 || mode > 2)
        return;
    const QStringList titles = buttonTitlesForMode(mode);
    applyTitle(_leftButton, titles.value(0));
    applyTitle(_rightButton, titles.value(1));
    // Mode and card are set before the window is looked at, so the flow's own state is complete
    // even when no main window is there to take help and guidance.
    _mode = mode;
    cardView()->setCurrentCardIndex(mode);

    EcoSystemDelegate *window = EcoSystemController::ecoSystemDelegate();
    if (!window || !window->isKindOfMainWindow())
        return;
    if (hvui::HVHelpViewController *help = Util::helpViewController())
        help->setFlowTag(flowText(kModeTexts[mode].flowTag));
    if (auto *host = dynamic_cast<HVRetrieveScreenHost *>(window)) {
        QString guidance = flowText(kModeTexts[mode].guidance);
        // Only this step's guidance is formatted with the target volume's name; without a target
        // the name is empty.
        if (mode == 2) {
            const DriveRecordPtr target = EcoSystemController::targetVolume();
            guidance = TLFormat::format(guidance, target ? target->string(RecordKey::volume()) : QString());
        }
        host->setGuidanceText(guidance);
    }
}

void HVRestoreController::switchToFileBrowswerModeWithBackupPath(const QString &backupPath, const QString &restorePath)
{
    // <volume>/HV Arkfold/<computer>/<user>: three components up is the volume's mount point.
    QString volume = backupPath;
    // For example "/Volumes/Disk/HV Arkfold/mac1/user1" becomes "/Volumes/Disk/HV Arkfold/mac1",
    // then "/Volumes/Disk/HV Arkfold", then "/Volumes/Disk".
    for (int i = 0; i < 3; ++i)
        volume = platform::path::stringByDeletingLastPathComponent(volume);
    _backupBrowserController->setBackupVolumePath(volume); // scans it
    _backupBrowserController->selectEntryWithPath(backupPath);
    fileBrowserSetPathToBackup(backupPath);
    fileBrowserSetRestorePath(restorePath);
    // Not setMode(1): that would reset the destination chooser, and would stop if the list had no
    // selection.
    switchUITo(1);
}

void HVRestoreController::leftCallback(QObject *sender)
{
    (void)sender;
    FERROW_LOG(0, QStringLiteral("Left callback"));
    prevMode();
}

void HVRestoreController::rightCallback(QObject *sender)
{
    (void)sender;
    FERROW_LOG(0, QStringLiteral("Right callback"));
    nextMode();
}

void HVRestoreController::backupBrowserControllerDidChooseBackup(HVBackupBrowserController *controller, const QVariantMap &row)
{
    (void)controller;
    (void)row;
    // The row is not needed, because setMode(1) asks the list for its selected path.
    nextMode();
}

void HVRestoreController::setLeftButtonDisabled(bool disabled)
{
    // Off the controller's thread the call queues itself and returns at once, so the retrieve
    // thread does not wait for the main thread. Calls queued from one thread run in order, so a
    // start cannot overtake its finish. Qt drops a queued call if this object is destroyed first.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, disabled] { setLeftButtonDisabled(disabled); }, Qt::QueuedConnection);
        return;
    }
    if (_leftButton)
        _leftButton->setFDisabledFlag(disabled);
}

void HVRestoreController::restoreStarted() { setLeftButtonDisabled(true); }

void HVRestoreController::restoreFinished() { setLeftButtonDisabled(false); }

QList<QVariantMap> HVRestoreController::failedFiles() const { return _fileBrowserController->failedFiles(); }

bool HVRestoreController::isRestoreInProgress() const { return _fileBrowserController->isRestoreInProgress(); }

void HVRestoreController::update()
{
    if (_fileBrowserHooks.update)
        _fileBrowserHooks.update();
}

void HVRestoreController::synchronizeRetrievalFolderTextField()
{
    _destinationChooserController->synchronizeRetrievalFolderTextField();
}

void HVRestoreController::setDebugMode(bool on) { _backupBrowserController->setDebugMode(on); }

void HVRestoreController::setBackupVolumePath(const QString &path) { _backupBrowserController->setBackupVolumePath(path); }

void HVRestoreController::rescanBackupVolumePath() { _backupBrowserController->rescanBackupVolumePath(); }

void HVRestoreController::fileBrowserSetPathToBackup(const QString &path)
{
    // Stored before the hook runs, so a hook that reads fileBrowserPathToBackup() sees the new
    // path.
    _fileBrowserPathToBackup = path;
    if (_fileBrowserHooks.setPathToBackup)
        _fileBrowserHooks.setPathToBackup(path);
}

void HVRestoreController::fileBrowserSetRestorePath(const QString &path)
{
    _fileBrowserRestorePath = path;
    if (_fileBrowserHooks.setRestorePath)
        _fileBrowserHooks.setRestorePath(path);
}

} // namespace hvapp
