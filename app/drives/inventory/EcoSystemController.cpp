/*
 * Keeps the inventory of attached drives current and turns clicks and popup choices in the drive
 * strip into a target and a source volume. Mount notices, unmount notices and wake-ups lead
 * through short pauses to refreshDriveInventoryAndUpdateView, which scans, picks a target and
 * updates the view; a drive removed at the client gets there directly. While a FlowGuard lives,
 * that refresh is merely noted, and the last guard to end schedules it. Strip items and the chosen
 * volumes can hold records of an earlier scan, so look-ups compare names and serials, not
 * pointers.
 */
#include "app/drives/inventory/EcoSystemController.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/inventory/VolumeScan.h"
#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/drives/strip/GaugeRegistry.h"
#include "app/views/ViewsHooks.h"
#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/core/Logger.h"
#include "platform/fs/DiskWatcher.h"
#include "platform/ui/MainBundle.h"
#include "uikit/DriveModelTable.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"
#include "uikit/SpinningIndicator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace hvapp {

namespace {

using namespace RecordKey;

// 65536 bytes; readPlainFile answers empty for a longer file instead of cutting it off.
constexpr qint64 kLargestVersionFile = 64 * 1024;

bool isCDRecord(const DriveRecordPtr &record)
{
    return record && record->string(conformsTo()) == QStringLiteral("CD");
}

// The same two states that DeviceDictionary counts as unlocked; the two tests must agree, or the
// target choice and the virtual CD look-up would differ about one drive.
bool stateIsUnlocked(int state) { return state == 0 || state == 2; }

// A file read whole without following a link at any of the components below `folder`, and only
// when it is at most `limit` bytes; empty otherwise.
QByteArray readPlainFile(const QString &folder, const QStringList &components, qint64 limit)
{
    // The starting folder may itself be reached through a link; the ban on links begins with the
    // first component below it.
    int directory = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return {};
    // Each component is opened relative to the descriptor of the one before, so renaming a folder
    // during the walk cannot lead it elsewhere. The previous descriptor is closed as soon as the
    // next open has been tried, whether or not that succeeded.
    for (qsizetype i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        // O_NOFOLLOW makes the open fail on a link. O_NONBLOCK keeps the last open from hanging on
        // a FIFO without a writer; the regular-file test below then rejects the FIFO.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(directory, QFile::encodeName(components.at(i)).constData(), flags);
        ::close(directory);
        if (next < 0)
            return {};
        directory = next;
    }
    // After the loop the variable named directory holds the file itself, or still the folder when
    // there were no components, which S_ISREG refuses.
    struct stat status {};
    if (::fstat(directory, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit) {
        ::close(directory);
        return {};
    }
    QFile file;
    // On success the QFile owns the descriptor and closes it on every later return; when open
    // fails the descriptor is still ours and is closed by hand.
    if (!file.open(directory, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(directory);
        return {};
    }
    if (!file.isSequential() && file.size() > limit)
        return {};
    // One byte more than the limit is requested so that a file that grew after the size checks is
    // noticed: with a limit of 65536, reading 65537 bytes means too long and gives an empty
    // result.
    const QByteArray bytes = file.read(limit + 1);
    return bytes.size() > limit ? QByteArray() : bytes;
}

// The "Value" of the first "version" element under the root; empty for a DOCTYPE or bad XML.
QString versionValue(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    // Depth counts the open elements: the root start makes it 1 and its children 2, so a "version"
    // nested deeper is passed over, as is a root of that name.
    int depth = 0;
    QString value;
    bool found = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The reader stops at the document type, before entities it might declare are used.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return {};
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (!found && depth == 2 && reader.name() == QStringLiteral("version")) {
                found = true;
                value = reader.attributes().value(QStringLiteral("Value")).toString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // atEnd also becomes true at a syntax error, so a value found before the broken spot is
    // discarded here. The loop reads on after a match for the same reason.
    return reader.hasError() ? QString() : value;
}

} // namespace

EcoSystemController::EcoSystemController(InventoryScheduler &scheduler, std::shared_ptr<platform::fs::DiskWatcher> watcher,
                                         QObject *parent)
    : QObject(parent), _scheduler(scheduler), _watcher(std::move(watcher)), _passes(&EcoSystemController::scanAndMerge),
      _quit([] { QCoreApplication::quit(); })
{
    // The view is made without a parent and the destructor deletes it; the spinner, arrow and
    // scroll buttons are its children and go with it.
    _fEcoSystemView = new EcoSystemView;
    _fEcoSystemView->setGeometry(0, 0, 350, 350);
    _fRefreshProgressIndicator = new hvui::SpinningIndicator(_fEcoSystemView);
    _fRefreshProgressIndicator->setGeometry(20, 80, 16, 16);
    _fRefreshProgressIndicator->hide();
    _arrowImageView = new QLabel(_fEcoSystemView);
    _arrowImageView->setGeometry(200, 50, 40, 35);
    _arrowImageView->setPixmap(QPixmap::fromImage(stripPicture(QStringLiteral("ecosystem-arrow.png"))));
    _fEcoSystemView->setArrowImageView(_arrowImageView);
    _scrollLeftButton = new hvui::GradButton(_fEcoSystemView);
    _scrollRightButton = new hvui::GradButton(_fEcoSystemView);
    _scrollLeftButton->setGeometry(195, 72, 20, 20);
    _scrollRightButton->setGeometry(750, 72, 20, 20);
    hvui::HVStaticMethods::prepareEcoScrollButton(_scrollLeftButton, 0);
    hvui::HVStaticMethods::prepareEcoScrollButton(_scrollRightButton, 1);
    // Both buttons start hidden, and setFRefreshProgressIndicatorIsActive hides them again
    // whenever a refresh starts.
    for (hvui::GradButton *button : {_scrollLeftButton, _scrollRightButton}) {
        button->cell()->setTarget(this);
        button->hide();
    }
    _fEcoSystemView->setScrollButtons(_scrollLeftButton, _scrollRightButton);
    {
        // The view calls this provider later on, so it holds a guarded pointer and answers null
        // once the controller is gone.
        QPointer<EcoSystemController> self(this);
        _fEcoSystemView->setTargetItemProvider([self]() -> EcoSystemItemController * { return self ? self->itemOfTargetVolume() : nullptr; });
    }

    if (_watcher) {
        QPointer<EcoSystemController> self(this);
        platform::fs::DiskWatcher::Callbacks callbacks;
        // The watcher's callbacks do no work themselves. They queue a call on the application's
        // thread, where the widgets live, and the guarded pointer is tested there, just before
        // use, because the controller may have been destroyed while the call waited.
        callbacks.appeared = [self](const platform::fs::VolumeDescription &) {
            QMetaObject::invokeMethod(qApp, [self] { if (self) self->volumeMounted(); }, Qt::QueuedConnection);
        };
        callbacks.disappeared = [self](const platform::fs::VolumeDescription &) {
            QMetaObject::invokeMethod(qApp, [self] { if (self) self->volumeUnmounted(); }, Qt::QueuedConnection);
        };
        // A device that appeared unmounted and is mounted now, or the reverse.
        callbacks.descriptionChanged = [self](const platform::fs::VolumeDescription &volume) {
            // The flag is worked out now and captured by value, so the queued call does not depend
            // on the volume reference, which is good for the callback alone.
            const bool mounted = !volume.volumePath.isEmpty();
            QMetaObject::invokeMethod(qApp, [self, mounted] {
                if (self)
                    mounted ? self->volumeMounted() : self->volumeUnmounted();
            }, Qt::QueuedConnection);
        };
        _watcherToken = _watcher->subscribe(std::move(callbacks));
    }
}

EcoSystemController::~EcoSystemController()
{
    // The subscription ends first, so that no new notice arrives while the timers are being
    // invalidated and the view is deleted.
    if (_watcher)
        _watcher->unsubscribe(_watcherToken);
    for (const std::shared_ptr<InventoryTimer> &timer : std::as_const(_arrayOfRefreshTimers))
        timer->invalidate();
    for (const std::shared_ptr<InventoryTimer> &timer : {_wakeTimer, _eraseWaitTimer})
        if (timer)
            timer->invalidate();
    delete _fEcoSystemView;
}

EcoSystemController &EcoSystemController::sharedEcoSystemController()
{
    // Built on first use and kept for the rest of the process, since nothing here deletes it.
    // Later calls return the same object without running the initializer again.
    static EcoSystemController *shared = [] {
        auto *controller = new EcoSystemController(InventoryScheduler::qtScheduler(), platform::fs::DiskWatcher::shared());
        controller->watchWake(QDBusConnection::systemBus());
        if (KVInfoController *client = KVInfoController::shared())
            controller->watchDriveClient(*client);
        // The hook looks up the shared controller when it is called. Calling it from inside this
        // initializer would re-enter the static's own initialization.
        ViewsHooks::partnerGauge = [](const GaugeView *gauge) {
            return sharedEcoSystemController().findAssociatedGaugeView(gauge);
        };
        return controller;
    }();
    return *shared;
}

EcoSystemDelegate *EcoSystemController::ecoSystemDelegate() { return sharedEcoSystemController().delegate(); }

EcoSystemView *EcoSystemController::ecoSystemView() { return sharedEcoSystemController().fEcoSystemView(); }

DriveRecordPtr EcoSystemController::targetVolume() { return sharedEcoSystemController().fTargetVolumeDict(); }

GaugeView *EcoSystemController::targetDestinationGauge() { return sharedEcoSystemController().visibleTargetDestinationGauge(); }

GaugeView *EcoSystemController::targetSourceGauge() { return sharedEcoSystemController().visibleTargetSourceGauge(); }

GaugeView *EcoSystemController::visibleTargetDestinationGauge() const
{
    EcoSystemItemController *item = itemOfTargetVolume();
    return item ? item->visibleDestinationGauge() : nullptr;
}

GaugeView *EcoSystemController::visibleTargetSourceGauge() const
{
    EcoSystemItemController *item = itemOfTargetVolume();
    return item ? item->visibleSourceGauge() : nullptr;
}

namespace {
GaugeView *firstGaugeOfVolume(const GaugeRegistry &registry, const QString &volume)
{
    // The volume name alone is searched for, so when two drives have a volume of the same name,
    // the first drive key that has a gauge wins.
    for (const QString &drive : registry.driveKeys())
        if (GaugeView *gauge = registry.gauge(drive, volume))
            return gauge;
    return nullptr;
}
} // namespace

GaugeView *EcoSystemController::destinationGaugeOfVolume(const QString &volume)
{
    return firstGaugeOfVolume(GaugeRegistry::sharedDictOfDestinationGaugeViews(), volume);
}

GaugeView *EcoSystemController::sourceGaugeOfVolume(const QString &volume)
{
    return firstGaugeOfVolume(GaugeRegistry::sharedDictOfSourceGaugeViews(), volume);
}

void EcoSystemController::resetGaugeTrackingRects() { resetGaugeTrackingRectsOf(ecoSystemView()); }

void EcoSystemController::resetGaugeTrackingRectsOf(const EcoSystemView *strip)
{
    if (!strip)
        return;
    // Both registries are walked, because a gauge can be registered as destination or source and
    // may remain registered after the strip has stopped showing it.
    for (const GaugeRegistry *registry : {&GaugeRegistry::sharedDictOfDestinationGaugeViews(), &GaugeRegistry::sharedDictOfSourceGaugeViews()})
        for (const QString &drive : registry->driveKeys())
            if (const GaugeDictionaryPtr gauges = registry->dictionary(drive))
                for (GaugeView *gauge : gauges->gauges()) {
                    // A gauge the strip does not show stops tracking: its hover texts would
                    // otherwise answer over whatever took its place.
                    const bool active = gauge->parentWidget() == strip && !gauge->isHidden();
                    // isHidden tells whether the gauge itself was hidden, not whether its window
                    // is on screen, so tracking can be set up before the window is first shown.
                    for (GaugeElementView *element : gauge->gaugeElement())
                        element->enableTracking(active);
                }
}

QString EcoSystemController::targetSerialNumber()
{
    const DriveRecordPtr target = targetVolume();
    return target ? target->string(serial()) : QString();
}

void EcoSystemController::watchWake(const QDBusConnection &systemBus)
{
    // connect is not a const method, so it is called on a copy; copies of a QDBusConnection refer
    // to the same connection.
    QDBusConnection bus = systemBus;
    if (!bus.isConnected()
        || !bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                        SLOT(prepareForSleep(bool)))) {
        // The flag is static, so a second controller or a repeated call does not log the warning
        // again. The inventory still works without the bus and merely misses the wake refresh.
        static bool logged = false;
        if (!logged)
            KLOG_WARN(QStringLiteral("No system bus: the drive inventory hears of no wake"));
        logged = true;
    }
}

void EcoSystemController::prepareForSleep(bool sleeping)
{
    // logind sends the signal twice, with true before the sleep and with false after it; the
    // second one is the wake.
    if (!sleeping)
        receiveWakeNote();
}

void EcoSystemController::watchDriveClient(KVInfoController &client)
{
    QPointer<EcoSystemController> self(this);
    // A removed drive is refreshed without the pause that mount notices get, though a running flow
    // still holds the refresh back.
    client.connection().setDriveRemovedHook([self] {
        if (self)
            self->refreshDriveInventoryAndUpdateView();
    });
}

// Replaces the scan used by rebuildInventory, refreshDriveInventoryAndUpdateView and the rescan
// after a click. The function must return a complete inventory, since the result replaces the old
// one whole.
void EcoSystemController::setPasses(Passes passes) { _passes = std::move(passes); }

DriveInventory EcoSystemController::scanAndMerge()
{
    // The order matters: merge works on the scan's result and adds the drives the service reports
    // without a volume.
    DriveInventory inventory = VolumeScan::scan();
    VolumeScan::merge(inventory, VolumeScan::attachedDrives());
    return inventory;
}

void EcoSystemController::setQuitHandler(std::function<void()> quit) { _quit = std::move(quit); }

void EcoSystemController::startSpinner()
{
    _fRefreshProgressIndicator->show();
    setFRefreshProgressIndicatorIsActive(true);
}

void EcoSystemController::setFRefreshProgressIndicatorIsActive(bool active)
{
    // Starting a refresh hides the scroll buttons, but ending one does not bring them back;
    // whoever lays out the strip must show them.
    if (active) {
        _scrollLeftButton->hide();
        _scrollRightButton->hide();
    }
    _fRefreshProgressIndicatorIsActive = active;
}

void EcoSystemController::setFDelegateState(int state)
{
    _fDelegateState = state;
    _fEcoSystemView->setFDelegateState(state);
}

EcoSystemController::FlowGuard::FlowGuard(EcoSystemController &controller) : _controller(&controller)
{
    // Guards nest by counting. With an outer and an inner guard the count goes 1, 2, 1, 0, and a
    // refresh held back in between runs after the last step.
    ++controller._flowsUnderway;
}

EcoSystemController::FlowGuard::~FlowGuard()
{
    // The count drops inside this condition, after the null test, so a guard whose controller is
    // gone touches nothing. The guard that brings it to 0 goes on only if a refresh was asked for
    // meanwhile.
    if (!_controller || --_controller->_flowsUnderway > 0 || !_controller->_refreshHeldBack)
        return;
    // Cleared before scheduling, so several requests made during the flow end in one refresh, and
    // a later flow starts without a leftover request.
    _controller->_refreshHeldBack = false;
    // After the flow has returned to its caller.
    QPointer<EcoSystemController> self = _controller;
    _controller->_scheduler.schedule(0ms, [self] {
        if (self)
            self->refreshDriveInventoryAndUpdateView();
    });
}

void EcoSystemController::rebuildInventory()
{
    // Unlike refreshDriveInventoryAndUpdateView, this takes no notice of running flows and touches
    // neither spinner nor view, so a flow can use it to get fresh records while it holds a guard.
    _inventory = _passes();
    autoSelectTargetVolume();
}

void EcoSystemController::refreshDriveInventoryAndUpdateView()
{
    // A refresh during a flow would replace the inventory and target under it. The request is
    // remembered instead, and logged the first time it is held back.
    if (_flowsUnderway > 0) {
        if (!_refreshHeldBack)
            KLOG_INFO(QStringLiteral("A drive flow runs: the inventory's refresh waits for its end"));
        _refreshHeldBack = true;
        return;
    }
    startSpinner();
    // The scan chooses a target, and the merge again.
    _inventory = _passes();
    autoSelectTargetVolume();
    updateView();
    // Tab 3 is selected again after a refresh. _tag takes the selected tab's number first, because
    // selectTab is handed this controller as its argument.
    if (_delegate && _delegate->isMainWindowExactly() && _fFrontParlorTab == 3) {
        _tag = _delegate->fSelectedTab();
        _delegate->selectTab(this);
    }
}

void EcoSystemController::autoSelectTargetVolume()
{
    // The choices are tried in order: the drive belonging to the launch virtual CD, the launch
    // volume if it is a CD, an unlocked maker drive, then a virtual CD. The first two end the
    // search before a security state is asked.
    if (_inventory.fLaunchAssociatedDriveDict) {
        _fTargetVolumeDict = _inventory.fLaunchAssociatedDriveDict;
        return;
    }
    if (isCDRecord(_inventory.fLaunchVolumeDict)) {
        _fTargetVolumeDict = _inventory.fLaunchVolumeDict;
        return;
    }
    if (_inventory.fKvDeviceDict) {
        // anyUnlockedVolume also sorts the drives' lists in place. An unlocked record without a
        // volume ends the search too, but leaves the earlier target as it was.
        if (const DriveRecordPtr unlocked = _inventory.fKvDeviceDict->anyUnlockedVolume()) {
            if (unlocked->contains(volume()))
                _fTargetVolumeDict = unlocked;
            return;
        }
    }
    // No maker drive is unlocked, so the old target must not survive. The first virtual CD by disk
    // name takes its place, if there is one.
    _fTargetVolumeDict = nullptr;
    if (_inventory.fKvVCDDeviceDict && !_inventory.fKvVCDDeviceDict->isEmpty())
        _fTargetVolumeDict = _inventory.fKvVCDDeviceDict->lists().first().value(0);
}

// Notices.

void EcoSystemController::keepRefreshTimer(std::shared_ptr<InventoryTimer> timer)
{
    // The newest timer stays and the older ones are invalidated, so a burst of notices ends in one
    // refresh. With mounts at 0 s and 1.5 s the first timer is dropped and the refresh runs at 3.5
    // s.
    _arrayOfRefreshTimers.append(std::move(timer));
    while (_arrayOfRefreshTimers.size() > 1)
        _arrayOfRefreshTimers.takeFirst()->invalidate();
}

void EcoSystemController::receiveWakeNote(QObject *)
{
    startSpinner();
    QPointer<EcoSystemController> self(this);
    // Kept apart from the refresh timers, so a mount notice that arrives just after the wake does
    // not cancel this refresh.
    _wakeTimer = _scheduler.schedule(2000ms, [self] {
        if (self)
            self->refreshDriveInventoryAndUpdateView();
    });
}

void EcoSystemController::volumeMounted(QObject *)
{
    _mountState = 1;
    // The tab buttons are asked for only when the delegate is a kind of main window, and one that
    // is missing is skipped.
    if (_delegate && _delegate->isKindOfMainWindow()) {
        for (hvui::GradButton *button :
             {_delegate->fBackupTabButton(), _delegate->fRetrieveTabButton(), _delegate->fSettingsTabButton()})
            if (button)
                button->setFDisabledFlag(true);
    }
    startSpinner();
    QPointer<EcoSystemController> self(this);
    keepRefreshTimer(_scheduler.schedule(2000ms, [self] {
        if (self)
            self->refreshDriveInventoryAndUpdateView();
    }));
}

void EcoSystemController::volumeUnmounted(QObject *)
{
    _mountState = -1;
    unmountReaction();
}

void EcoSystemController::unmountReaction()
{
    QPointer<EcoSystemController> self(this);
    // An erase runs its own rescan: the reaction waits for its end, asking again every 0.5 s.
    if (_delegate && _delegate->eraseDriveIsUnderway()) {
        _eraseWaitTimer = _scheduler.schedule(500ms, [self] {
            if (self)
                self->unmountReaction();
        });
        return;
    }
    startSpinner();
    // The 2.0 s pause, kept as a refresh timer: a later notice replaces it.
    keepRefreshTimer(_scheduler.schedule(2000ms, [self] {
        if (self)
            self->unmountAfterPause();
    }));
}

void EcoSystemController::unmountAfterPause()
{
    // The application ran from the volume that went away.
    if (!QFileInfo::exists(platform::ui::MainBundle::resourcePath())) {
        KLOG_WARN(QStringLiteral("The application's resources are gone with their volume: quitting"));
        if (_quit)
            _quit();
        return;
    }
    QPointer<EcoSystemController> self(this);
    // Two pauses add up to 2.5 s from the notice to the refresh. This timer is a refresh timer as
    // well, so a new notice within the half second replaces it.
    keepRefreshTimer(_scheduler.schedule(500ms, [self] {
        if (self)
            self->refreshDriveInventoryAndUpdateView();
    }));
    const QList<EcoSystemItemController *> destinations = arrayOfDestinationItems();
    // When a single destination is left and the screen state is 0, it is clicked on the user's
    // behalf, which can bring up the unlock step. An erase may have begun during the pause, so it
    // is asked about again.
    if (_delegate && _delegate->isMainWindowExactly() && !_delegate->eraseDriveIsUnderway() && destinations.size() == 1
        && _fDelegateState == 0)
        userClicksOnIcon(destinations.first()->fEcoItemButton());
}

// Clicks and popups.

EcoSystemItemController *EcoSystemController::itemOfButton(const hvui::GradButton *button) const
{
    for (EcoSystemItemController *item : arrayOfDestinationItems() + arrayOfSourceItems())
        if (button && item->fEcoItemButton() == button)
            return item;
    return nullptr;
}

void EcoSystemController::userClicksOnIcon(hvui::GradButton *button)
{
    // Source icons share the click signal with destinations, but a click on one must not change
    // the target.
    if (_fEcoSystemView->containsSourceButton(button))
        return;
    EcoSystemItemController *clicked = itemOfButton(button);
    if (!clicked)
        return;
    // The target is switched before the delegate is asked, because unlockDeviceIfNeeded takes no
    // argument and has to find the clicked drive through the target. The old one is kept for the
    // answer -1.
    const DriveRecordPtr remembered = _fTargetVolumeDict;
    _fTargetVolumeDict = clicked->identifier();
    // Without a delegate the answer counts as 2, which matches none of the special cases below and
    // goes straight on to selecting the icon.
    const int answer = _delegate ? _delegate->unlockDeviceIfNeeded() : 2;
    if (answer == -1) {
        _fTargetVolumeDict = remembered;
        _automaticallySelectItem = false;
        return;
    }
    const QList<EcoSystemItemController *> destinations = arrayOfDestinationItems();
    // Answer 1 keeps the clicked drive as target but saves the first destination item, or null
    // when there is none, and leaves pictures and delegate alone.
    if (answer == 1) {
        setFSavedItem(destinations.value(0));
        return;
    }
    // Answer -2 asks for a new scan, and the automatic choice that follows may replace the clicked
    // drive as target.
    if (answer == -2) {
        _inventory = _passes();
        autoSelectTargetVolume();
    }
    // Every destination goes back to its plain picture (0x20) first; the clicked one then gets the
    // selected picture (0x40), so at most one icon looks selected.
    for (EcoSystemItemController *item : destinations) {
        const DriveRecordPtr record = item->identifier();
        if (item->fEcoItemButton()->cell())
            item->fEcoItemButton()->cell()->setImage(ecoSystemDiskImageWithPID(record ? record->string(productid()) : QString(), 0x20));
    }
    // The clicked drive's product id from its maker record, by node name or by its whole disk.
    const DriveRecordPtr record = clicked->identifier();
    // The item's record can be older than the inventory, so the product id is read from the
    // current maker record where one matches, and from the item's own record otherwise. A record
    // without a node name, such as a drive with no volume, is matched by its whole disk.
    DriveRecordPtr maker;
    if (record && _inventory.fKvDeviceDict) {
        maker = record->contains(bsdnodename())
                    ? _inventory.fKvDeviceDict->partitionDictFromBSDNodeName(record->string(bsdnodename()))
                    : _inventory.fKvDeviceDict->deviceDictFromDeviceBSDName(record->string(bsdname()));
    }
    const QString pid = maker ? maker->string(productid()) : (record ? record->string(productid()) : QString());
    if (clicked->fEcoItemButton()->cell())
        clicked->fEcoItemButton()->cell()->setImage(ecoSystemDiskImageWithPID(pid, 0x40));
    setFSavedItem(clicked);
    _fEcoSystemView->setFArrayOfDestinationDiskButtons(destinations);
    // The target is tested here, not the clicked record, since a rescan may have changed it. For a
    // CD the delegate hears of the change after 4 s, and otherwise at once.
    if (isCDRecord(_fTargetVolumeDict)) {
        QPointer<EcoSystemController> self(this);
        _scheduler.schedule(4000ms, [self] {
            if (self && self->_delegate)
                self->_delegate->ecoSystemUpdate(nullptr);
        });
    } else if (_delegate) {
        _delegate->ecoSystemUpdate(nullptr);
    }
}

void EcoSystemController::setTargetVolumeFromPopupSelection(EcoSystemItemController *item, const QString &title)
{
    if (!item)
        return;
    // The item must carry the chosen volume's record before the click, because userClicksOnIcon
    // takes the target from the item. A title that no maker record has leaves the item with a null
    // record.
    item->setIdentifier(_inventory.fKvDeviceDict ? _inventory.fKvDeviceDict->partitionDictFromVolumeName(title) : nullptr);
    setFSavedItem(item);
    userClicksOnIcon(item->fEcoItemButton());
}

void EcoSystemController::sourceVolumeChosen(EcoSystemItemController *, const QString &title)
{
    setSourceVolumeFromPopupSelection(title);
}

void EcoSystemController::setSourceVolumeFromPopupSelection(const QString &title)
{
    KLOG_INFO(QStringLiteral("============== got to setSourceVolumeFromPopupSelection title %1 source volume %2")
                  .arg(title, _fSourceVolumeDict ? _fSourceVolumeDict->string(volume()) : QStringLiteral("(null)")));
    const DeviceDictionaryPtr others = _inventory.fNonKvDeviceDict;
    // The popup shows the boot volume by its bootdrivename, while its record is stored under the
    // volume "/". The title is therefore translated before the look-up; searching for it directly
    // would miss the record.
    if (_inventory.fBootVolumeDict && title == _inventory.fBootVolumeDict->string(bootdrivename())) {
        _fSourceVolumeDict = others ? others->partitionDictFromVolumeName(QStringLiteral("/")) : nullptr;
        _bootVolumeBackup = true;
        // The advanced controls are shown on tab 1 alone, but the other branch hides the backup
        // checkbox whatever the tab.
        if (_delegate && _delegate->isKindOfMainWindow() && _fFrontParlorTab == 1) {
            for (QWidget *view : {_delegate->fAdvancedDisclosure(), _delegate->fAdvancedDisclosureLabel(), _delegate->backupVolumeCB()})
                if (view)
                    view->show();
        }
    } else {
        _fSourceVolumeDict = others ? others->partitionDictFromVolumeName(title) : nullptr;
        _bootVolumeBackup = false;
        if (_delegate && _delegate->backupVolumeCB())
            _delegate->backupVolumeCB()->hide();
    }
    // Runs for both branches and after the source is set, so the tally is finished with the new
    // source in place.
    if (_delegate)
        _delegate->finishTally();
}

// Look-ups.

QList<EcoSystemItemController *> EcoSystemController::arrayOfSourceItems() const
{
    // Items are held by guarded pointers, so one deleted elsewhere drops out of the result instead
    // of dangling. Positions in this list can therefore differ from those in the member.
    QList<EcoSystemItemController *> items;
    for (const QPointer<EcoSystemItemController> &item : _arrayOfSourceItems)
        if (item)
            items.append(item.data());
    return items;
}

QList<EcoSystemItemController *> EcoSystemController::arrayOfDestinationItems() const
{
    QList<EcoSystemItemController *> items;
    for (const QPointer<EcoSystemItemController> &item : _arrayOfDestinationItems)
        if (item)
            items.append(item.data());
    return items;
}

void EcoSystemController::setArrayOfSourceItems(const QList<EcoSystemItemController *> &items)
{
    _arrayOfSourceItems.clear();
    for (EcoSystemItemController *item : items) {
        _arrayOfSourceItems.append(item);
        // An item may be handed in again on a later rebuild; without UniqueConnection it would be
        // connected twice and one click handled twice. Clearing the list does not disconnect items
        // left out of the new one.
        connect(item, &EcoSystemItemController::iconClicked, this, &EcoSystemController::userClicksOnIcon, Qt::UniqueConnection);
        connect(item, &EcoSystemItemController::volumeChosen, this, &EcoSystemController::sourceVolumeChosen, Qt::UniqueConnection);
    }
    _fEcoSystemView->setFArrayOfSourceDiskButtons(items);
}

void EcoSystemController::setArrayOfDestinationItems(const QList<EcoSystemItemController *> &items)
{
    _arrayOfDestinationItems.clear();
    for (EcoSystemItemController *item : items) {
        _arrayOfDestinationItems.append(item);
        connect(item, &EcoSystemItemController::iconClicked, this, &EcoSystemController::userClicksOnIcon, Qt::UniqueConnection);
        // Same signal as for source items but another slot: a volume chosen here becomes the
        // target and counts as a click, while on a source item it sets the source.
        connect(item, &EcoSystemItemController::volumeChosen, this, &EcoSystemController::setTargetVolumeFromPopupSelection,
                Qt::UniqueConnection);
    }
    _fEcoSystemView->setFArrayOfDestinationDiskButtons(items);
}

EcoSystemItemController *EcoSystemController::itemOfTargetVolume() const
{
    if (!_fTargetVolumeDict)
        return nullptr;
    const QString targetVolume = _fTargetVolumeDict->string(volume());
    const QString targetSerial = _fTargetVolumeDict->string(serial());
    for (EcoSystemItemController *item : arrayOfDestinationItems()) {
        const DriveRecordPtr record = item->identifier();
        if (!record)
            continue;
        // Either match is enough: the volume name finds a mounted volume, and the serial finds a
        // drive that is locked or has no volume. Both sides must contain the key, or two records
        // lacking it would match as equal empty strings.
        if ((_fTargetVolumeDict->contains(volume()) && record->contains(volume()) && record->string(volume()) == targetVolume)
            || (_fTargetVolumeDict->contains(serial()) && record->contains(serial()) && record->string(serial()) == targetSerial))
            return item;
    }
    return nullptr;
}

hvui::GradButton *EcoSystemController::buttonOfTargetVolume() const
{
    EcoSystemItemController *item = itemOfTargetVolume();
    return item ? item->fEcoItemButton() : nullptr;
}

namespace {
unsigned indexBySerial(const QList<EcoSystemItemController *> &items, const DriveRecordPtr &record)
{
    // Compares serials only, so a target without one is kNotFound here even when
    // itemOfTargetVolume finds it by volume name.
    if (!record || !record->contains(serial()))
        return EcoSystemController::kNotFound;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const DriveRecordPtr other = items.at(i)->identifier();
        if (other && other->contains(serial()) && other->string(serial()) == record->string(serial()))
            return unsigned(i);
    }
    return EcoSystemController::kNotFound;
}
} // namespace

unsigned EcoSystemController::indexOfTargetVolume() const { return indexBySerial(arrayOfDestinationItems(), _fTargetVolumeDict); }

unsigned EcoSystemController::indexOfSavedItem() const
{
    return _fSavedItem ? indexBySerial(arrayOfDestinationItems(), _fSavedItem->identifier()) : kNotFound;
}

DriveRecordPtr EcoSystemController::unlockedAssociatedVolumeOfVCD(const DriveRecordPtr &cd) const
{
    if (!isCDRecord(cd) || !_inventory.fKvDeviceDict)
        return nullptr;
    for (const DriveRecordList &records : _inventory.fKvDeviceDict->lists()) {
        // The first record speaks for its disk. The CD names the drive it belongs to in
        // massstoragebsdname, and the disk names are compared first, so the state is asked only
        // for that drive.
        const DriveRecordPtr first = records.value(0);
        if (first && first->string(bsdname()) == cd->string(massstoragebsdname())
            && stateIsUnlocked(Util::encryptionStatusForBDSName(first->string(serial()))))
            return first;
    }
    return nullptr;
}

DriveRecordPtr EcoSystemController::volumeDictWithSerialNumber(const QString &serialNumber) const
{
    if (serialNumber.isEmpty() || !_inventory.fKvDeviceDict)
        return nullptr;
    for (const DriveRecordList &records : _inventory.fKvDeviceDict->lists()) {
        const DriveRecordPtr first = records.value(0);
        if (first && first->contains(serial()) && first->string(serial()) == serialNumber)
            return first;
    }
    return nullptr;
}

bool EcoSystemController::savedButtonVolumeStillMounted() const
{
    const DriveRecordPtr saved = _fSavedItem ? _fSavedItem->identifier() : nullptr;
    if (!saved || !saved->contains(volume()) || !_inventory.fKvDeviceDict)
        return false;
    // Looks in the current inventory by name, so a remounted volume counts as still there although
    // its record is a new one.
    return _inventory.fKvDeviceDict->partitionDictFromVolumeName(saved->string(volume())) != nullptr;
}

bool EcoSystemController::savedButtonDeviceStillMounted() const
{
    const DriveRecordPtr saved = _fSavedItem ? _fSavedItem->identifier() : nullptr;
    if (!saved || !saved->contains(serial()) || !_inventory.fKvDeviceDict)
        return false;
    // A weaker test than savedButtonVolumeStillMounted: a drive that is attached but locked still
    // has a record with its serial, so this holds while the volume is gone.
    return !_inventory.fKvDeviceDict->bsdNameForSerialNumber(saved->string(serial())).isEmpty();
}

// Scrolling.

void EcoSystemController::doScrollLeftAction(QObject *)
{
    // The index moves before the slide starts, so the view already finds the new first item;
    // slideItems takes 1 for left and 0 for right.
    bumpIndexOfFirstItemDown();
    _fEcoSystemView->slideItems(1);
}

void EcoSystemController::doScrollRightAction(QObject *)
{
    bumpIndexOfFirstItemUp();
    _fEcoSystemView->slideItems(0);
}

void EcoSystemController::bumpIndexOfFirstItemUp()
{
    const unsigned drives = _inventory.fKvDeviceDict ? unsigned(_inventory.fKvDeviceDict->size()) : 0u;
    // The count is unsigned, so drives - 1 would wrap to a huge number with no drives;
    // bumpIndexOfFirstItemDown has the same guard.
    if (drives == 0) {
        _indexOfFirstItem = 0;
        return;
    }
    // The index wraps at the end: with 3 drives it goes 0, 1, 2, 0. One left over from a time with
    // more drives, say 5, also returns to 0.
    _indexOfFirstItem = _indexOfFirstItem + 1 > drives - 1 ? 0 : _indexOfFirstItem + 1;
}

void EcoSystemController::bumpIndexOfFirstItemDown()
{
    const unsigned drives = _inventory.fKvDeviceDict ? unsigned(_inventory.fKvDeviceDict->size()) : 0u;
    if (drives == 0) {
        _indexOfFirstItem = 0;
        return;
    }
    // The reverse walk: with 3 drives 0 goes to 2 and 2 to 1, while a leftover index of 5 is
    // brought back to 2.
    _indexOfFirstItem = _indexOfFirstItem == 0 || _indexOfFirstItem > drives - 1 ? drives - 1 : _indexOfFirstItem - 1;
}

// Gauges, the virtual CD's version, pictures.

GaugeView *EcoSystemController::findAssociatedGaugeView(const GaugeView *gauge) const
{
    GaugeRegistry &destinations = GaugeRegistry::sharedDictOfDestinationGaugeViews();
    GaugeRegistry &sources = GaugeRegistry::sharedDictOfSourceGaugeViews();
    if (!gauge)
        return nullptr;
    // The two gauges of a volume share the same drive and volume keys, so the keys found in one
    // registry are looked up in the other. The answer is null when the partner is not registered.
    if (const auto keys = destinations.keysOf(gauge))
        return sources.gauge(keys->first, keys->second);
    if (const auto keys = sources.keysOf(gauge))
        return destinations.gauge(keys->first, keys->second);
    return nullptr;
}

QString EcoSystemController::vcdVersion() const
{
    // The target names its virtual CD by disk, that disk leads to the CD's record, and the
    // record's mount point is where the file is read. A gap anywhere on this path, or an
    // unreadable file, gives an empty version.
    if (!_fTargetVolumeDict || !_fTargetVolumeDict->contains(cdbsdname()) || !_inventory.fKvVCDDeviceDict)
        return {};
    const DriveRecordPtr cd = _inventory.fKvVCDDeviceDict->deviceDictFromDeviceBSDName(_fTargetVolumeDict->string(cdbsdname()));
    if (!cd || !cd->contains(mountpoint()))
        return {};
    const QByteArray xml = readPlainFile(cd->string(mountpoint()), {QStringLiteral("extras"), QStringLiteral("VCDVersion.xml")},
                                         kLargestVersionFile);
    return xml.isEmpty() ? QString() : versionValue(xml);
}

QString EcoSystemController::ecoSystemDiskImageNameWithPID(const QString &productId, int state)
{
    // The position is the product index. Places 0 and 4 have no picture; 5 and 8 share one, as do
    // 7 and 9.
    static const char *const kNames[] = {nullptr, "ImageDeskvaultCorva138x105", "ImageDeskvaultZenthe138x105",
                                         "ImageDeskvaultLumara138x105", nullptr, "ImageRoamcaseCorva138x105",
                                         "ImageRoamcaseZenthe138x105", "ImageRoamcaseLumara138x105",
                                         "ImageRoamcaseCorva138x105", "ImageRoamcaseLumara138x105"};
    const unsigned index = hvui::HVStaticMethods::productIndexByPID(productId);
    // The range test must come before the array access. The generic picture has a single form, so
    // an unknown product looks the same whether selected or not.
    if (index > 9 || !kNames[index])
        return QStringLiteral("generic-external.png");
    // Any state other than 0x20 gets the selected picture: index 1 gives its name with ".png" for
    // 0x20 and with "_Selected.png" for 0x40.
    return QString::fromLatin1(kNames[index]) + (state == 0x20 ? QStringLiteral(".png") : QStringLiteral("_Selected.png"));
}

QImage EcoSystemController::ecoSystemDiskImageWithPID(const QString &productId, int state)
{
    return stripPicture(ecoSystemDiskImageNameWithPID(productId, state));
}

QImage EcoSystemController::stripPicture(const QString &fileName)
{
    // Every strip rebuild asks for the same few pictures: each is decoded once.
    static QHash<QString, QImage> decoded;
    auto found = decoded.constFind(fileName);
    // A name without a resource is stored as well, as a null image, so it is not tried again. The
    // returned QImage shares its pixels with the stored one until somebody changes it.
    if (found == decoded.constEnd())
        found = decoded.insert(fileName, QImage(QStringLiteral(":/inventory/") + fileName));
    return *found;
}

QString EcoSystemController::description() const
{
    // Writes out every key and value of a record, serial numbers and mount points included, so the
    // text shows whatever the records hold.
    const auto recordText = [](const DriveRecordPtr &record) {
        if (!record)
            return QStringLiteral("(null)");
        QStringList entries;
        for (auto it = record->values().cbegin(); it != record->values().cend(); ++it)
            entries << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
        return QString(QStringLiteral("{") + entries.join(QStringLiteral("; ")) + QStringLiteral("}"));
    };
    const auto dictionaryText = [&recordText](const DeviceDictionaryPtr &dictionary) {
        if (!dictionary)
            return QStringLiteral("(null)");
        QStringList lines;
        for (auto it = dictionary->lists().cbegin(); it != dictionary->lists().cend(); ++it)
            for (const DriveRecordPtr &record : it.value())
                lines << QStringLiteral("    %1: %2").arg(it.key(), recordText(record));
        // An empty dictionary reads "(empty)" and a missing one "(null)", which keeps "scanned but
        // nothing found" apart from "no dictionary".
        return lines.isEmpty() ? QStringLiteral("(empty)") : QString(QStringLiteral("\n") + lines.join(QLatin1Char('\n')));
    };
    QStringList text;
    text << QStringLiteral("target: %1").arg(recordText(_fTargetVolumeDict));
    text << QStringLiteral("saved item: %1").arg(_fSavedItem ? recordText(_fSavedItem->identifier()) : QStringLiteral("(null)"));
    text << QStringLiteral("source: %1").arg(recordText(_fSourceVolumeDict));
    text << QStringLiteral("boot volume: %1").arg(recordText(_inventory.fBootVolumeDict));
    text << QStringLiteral("launch volume: %1").arg(recordText(_inventory.fLaunchVolumeDict));
    text << QStringLiteral("launch drive: %1").arg(recordText(_inventory.fLaunchAssociatedDriveDict));
    text << QStringLiteral("maker drives: %1").arg(dictionaryText(_inventory.fKvDeviceDict));
    text << QStringLiteral("other drives: %1").arg(dictionaryText(_inventory.fNonKvDeviceDict));
    text << QStringLiteral("virtual CDs: %1").arg(dictionaryText(_inventory.fKvVCDDeviceDict));
    text << QStringLiteral("screen state: %1").arg(_fDelegateState);
    text << QStringLiteral("delegate: %1").arg(_delegate ? QStringLiteral("set") : QStringLiteral("(null)"));
    const QRect frame = _fEcoSystemView->geometry();
    text << QStringLiteral("strip: %1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    return text.join(QLatin1Char('\n'));
}

} // namespace hvapp
