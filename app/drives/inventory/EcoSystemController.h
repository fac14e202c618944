#pragma once

#include "app/drives/inventory/DriveInventory.h"
#include "app/drives/inventory/EcoSystemDelegate.h"
#include "app/drives/inventory/InventoryScheduler.h"
#include "app/drives/strip/EcoSystemItemController.h"

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class KVInfoController;
class QLabel;
class QProgressBar;

namespace hvui {
class GradButton;
}
namespace platform::fs {
class DiskWatcher;
}

namespace hvapp {

class EcoSystemView;
class GaugeView;

// The process's one drive inventory: the collections the volume scan and its merge fill
// (VolumeScan), the target volume the screens back up to, the source volume, the item last chosen
// in the strip (the saved item), and the strip's view, arrow, spinner and scroll buttons.
//
// It refreshes itself on volumes mounted and unmounted (platform::fs::DiskWatcher), on waking
// (logind's PrepareForSleep(false) on the system bus it is given) and when the drive service
// reports a removed drive, each through one-shot timers of its scheduler: a burst of mount and
// unmount notices gives one refresh, the one of the last notice. It reports to its delegate, the
// window controller that shows the strip.
//
// Main thread only: notices from the watcher's thread are posted to it.
class EcoSystemController : public QObject {
    Q_OBJECT
public:
    static constexpr unsigned kNotFound = 2147483647u;

    // watcher: the disk watcher whose notices it follows (none: no mount notices).
    explicit EcoSystemController(InventoryScheduler &scheduler = InventoryScheduler::qtScheduler(),
                                 std::shared_ptr<platform::fs::DiskWatcher> watcher = nullptr, QObject *parent = nullptr);
    ~EcoSystemController() override;

    // The process's inventory, made on first use with the Qt scheduler, the process's disk
    // watcher, the system bus's wake notices and the drive client's removed-drive hook; kept for the
    // life of the process. It answers the views' partner-gauge hook.
    static EcoSystemController &sharedEcoSystemController();
    static EcoSystemDelegate *ecoSystemDelegate();
    static EcoSystemView *ecoSystemView();
    static DriveRecordPtr targetVolume();
    // The target's "deviceSerialNumber"; empty when there is none.
    static QString targetSerialNumber();

    // The gauges of the process's inventory: the visible destination and source gauges of the
    // target volume's item (null without one); the first gauge under the volume key in the
    // registries' sorted drive order (null when none); and the hover areas of every gauge made
    // again, destination registry first: on for the elements of each gauge whose parent is the
    // strip and that is not hidden, off for every other gauge's.
    static GaugeView *targetDestinationGauge();
    static GaugeView *targetSourceGauge();
    static GaugeView *destinationGaugeOfVolume(const QString &volume);
    static GaugeView *sourceGaugeOfVolume(const QString &volume);
    static void resetGaugeTrackingRects();
    // The same for this inventory.
    GaugeView *visibleTargetDestinationGauge() const;
    GaugeView *visibleTargetSourceGauge() const;
    // The elements of the strip's shown gauges given their tracking areas again.
    static void resetGaugeTrackingRectsOf(const EcoSystemView *strip);

    // Wake notices from logind on this connection; a connection that is not connected gives none
    // (logged once).
    void watchWake(const QDBusConnection &systemBus);
    // The client's removed-drive hook refreshes the inventory.
    void watchDriveClient(KVInfoController &client);
    // What a refresh runs: the scan and the merge (with the service's records); tests replace it.
    using Passes = std::function<DriveInventory()>;
    void setPasses(Passes passes);
    static DriveInventory scanAndMerge();
    // What quits the application when its resources went with a volume; tests replace it.
    void setQuitHandler(std::function<void()> quit);

    // Refresh: the scan and the merge, the target chosen, the strip rebuilt, and on the main
    // window's tab 3 that tab laid out again. While a drive flow runs (FlowGuard), a refresh (of a
    // timer, a notice or the service's "DRMV") is held back and runs once, after the flow's end.
    void refreshDriveInventoryAndUpdateView();

    // Held by a drive flow (the unlock, the erase) for its whole run: its dialogs and waits deliver
    // timers and notices, whose refreshes must not rebuild the inventory under it. Flows nest.
    class FlowGuard {
    public:
        explicit FlowGuard(EcoSystemController &controller);
        ~FlowGuard();
        FlowGuard(const FlowGuard &) = delete;
        FlowGuard &operator=(const FlowGuard &) = delete;

    private:
        QPointer<EcoSystemController> _controller;
    };
    bool flowIsUnderway() const { return _flowsUnderway > 0; }
    // The flow's own rebuild: the scan and the merge, and the target chosen, at once (the strip is
    // left as it is).
    void rebuildInventory();
    bool refreshIsHeldBack() const { return _refreshHeldBack; }
    // The first of: the launch virtual CD's drive; the launch volume when it is a virtual CD; the
    // first unlocked maker volume (only when it has a "volume"; else the target stays); the first
    // virtual CD's first record, or none.
    void autoSelectTargetVolume();

    // Notices (the argument is unused).
    void receiveWakeNote(QObject *note = nullptr);
    void volumeMounted(QObject *note = nullptr);
    void volumeUnmounted(QObject *note = nullptr);

    // An item's icon was clicked: see the source for the answers of the unlock flow.
    void userClicksOnIcon(hvui::GradButton *button);
    // A destination item's volume popup chose `title`.
    void setTargetVolumeFromPopupSelection(EcoSystemItemController *item, const QString &title);
    // The source item's volume popup chose `title`.
    void setSourceVolumeFromPopupSelection(const QString &title);

    EcoSystemItemController *itemOfTargetVolume() const;
    hvui::GradButton *buttonOfTargetVolume() const;
    unsigned indexOfTargetVolume() const;
    unsigned indexOfSavedItem() const;
    DriveRecordPtr unlockedAssociatedVolumeOfVCD(const DriveRecordPtr &cd) const;
    DriveRecordPtr volumeDictWithSerialNumber(const QString &serial) const;
    bool savedButtonVolumeStillMounted() const;
    bool savedButtonDeviceStillMounted() const;

    Q_INVOKABLE void doScrollLeftAction(QObject *sender);
    Q_INVOKABLE void doScrollRightAction(QObject *sender);
    // Wrap over the number of maker drives; with none the index stays 0.
    void bumpIndexOfFirstItemUp();
    void bumpIndexOfFirstItemDown();
    void setIndexOfFirstItem(unsigned index) { _indexOfFirstItem = index; }
    unsigned indexOfFirstItem() const { return _indexOfFirstItem; }

    // The partner of a gauge across the strip, under the same drive and volume keys; null for a
    // gauge in neither registry.
    GaugeView *findAssociatedGaugeView(const GaugeView *gauge) const;
    // The "Value" of the first "version" element under the root of the target's virtual CD's
    // "extras/VCDVersion.xml"; empty for no file, a link, more than 64 KiB, a DOCTYPE or bad XML.
    QString vcdVersion() const;
    // The strip's picture of a product id in a button state (0x20 normal, any other selected).
    static QImage ecoSystemDiskImageWithPID(const QString &productId, int state);
    // A picture of the strip (arrow, computer, drive) by its file name in the inventory's
    // resources, decoded at its first use and kept for the process (the file name tells the
    // state: "_Selected", the arrow's direction). A missing file gives a null image. Main thread.
    static QImage stripPicture(const QString &fileName);
    static QString ecoSystemDiskImageNameWithPID(const QString &productId, int state);

    // The strip's rebuild for the current screen state (EcoSystemStripBuild.cpp): new source and
    // destination items, their pictures, names and pop-ups, the arrow, the icon centres, the
    // gauges' location ids, and for the main window the automatic click. The items it makes are
    // the controller's; an earlier rebuild's items go at the next rebuild, except the saved item,
    // which stays until it is no longer saved.
    void updateView();
    // The destination items of the home screen: one per maker drive of the first three keys.
    void prepareItemsConsideringSavedItem();
    // The one destination item of the other main-window screens.
    void prepareItemConsideringSavedItem();
    // The gauge location id of a screen state: the state itself in 0, 1, 18, 22 and 23, else -99.
    static int gaugeLocationIdForState(int state);
    // The arrow's picture name in a state; empty where the arrow is hidden.
    static QString arrowImageNameForState(int state);
    // The source item's picture: the portable computer's with a battery, else the workstation's.
    static QString sourceImageName(int batteries);
    QObject *detailController() const { return nullptr; }
    QString description() const;

    // The inventory's collections.
    const DriveInventory &inventory() const { return _inventory; }
    void setInventory(DriveInventory inventory) { _inventory = std::move(inventory); }
    DeviceDictionaryPtr fKvDeviceDict() const { return _inventory.fKvDeviceDict; }
    DeviceDictionaryPtr fNonKvDeviceDict() const { return _inventory.fNonKvDeviceDict; }
    DeviceDictionaryPtr fKvVCDDeviceDict() const { return _inventory.fKvVCDDeviceDict; }
    DriveRecordPtr fBootVolumeDict() const { return _inventory.fBootVolumeDict; }
    DriveRecordPtr fLaunchVolumeDict() const { return _inventory.fLaunchVolumeDict; }
    DriveRecordPtr fLaunchAssociatedDriveDict() const { return _inventory.fLaunchAssociatedDriveDict; }
    DriveRecordList fVolumesOfBootDevice() const { return _inventory.fVolumesOfBootDevice; }

    DriveRecordPtr fTargetVolumeDict() const { return _fTargetVolumeDict; }
    void setFTargetVolumeDict(DriveRecordPtr record) { _fTargetVolumeDict = std::move(record); }
    DriveRecordPtr fSourceVolumeDict() const { return _fSourceVolumeDict; }
    void setFSourceVolumeDict(DriveRecordPtr record) { _fSourceVolumeDict = std::move(record); }
    EcoSystemItemController *fSavedItem() const { return _fSavedItem.data(); }
    void setFSavedItem(EcoSystemItemController *item) { _fSavedItem = item; }
    // The strip's items; the controller connects their icon clicks (it does not own them).
    QList<EcoSystemItemController *> arrayOfSourceItems() const;
    QList<EcoSystemItemController *> arrayOfDestinationItems() const;
    void setArrayOfSourceItems(const QList<EcoSystemItemController *> &items);
    void setArrayOfDestinationItems(const QList<EcoSystemItemController *> &items);

    EcoSystemDelegate *delegate() const { return _delegate; }
    void setDelegate(EcoSystemDelegate *delegate) { _delegate = delegate; }
    EcoSystemView *fEcoSystemView() const { return _fEcoSystemView; }
    hvui::GradButton *scrollLeftButton() const { return _scrollLeftButton; }
    hvui::GradButton *scrollRightButton() const { return _scrollRightButton; }
    QLabel *arrowImageView() const { return _arrowImageView; }

    bool automaticallySelectItem() const { return _automaticallySelectItem; }
    void setAutomaticallySelectItem(bool flag) { _automaticallySelectItem = flag; }
    // The strip's busy spinner (a subview of the strip that animates while shown).
    QProgressBar *fRefreshProgressIndicator() const { return _fRefreshProgressIndicator; }
    bool fRefreshProgressIndicatorIsActive() const { return _fRefreshProgressIndicatorIsActive; }
    // On: both scroll buttons hidden.
    void setFRefreshProgressIndicatorIsActive(bool active);
    bool bootVolumeBackup() const { return _bootVolumeBackup; }
    int fFrontParlorTab() const { return _fFrontParlorTab; }
    // Emits frontParlorTabChanged when the tab is another.
    void setFFrontParlorTab(int tab)
    {
        if (tab == _fFrontParlorTab)
            return;
        _fFrontParlorTab = tab;
        emit frontParlorTabChanged(tab);
    }
    Q_SIGNAL void frontParlorTabChanged(int tab);
    int fDelegateState() const { return _fDelegateState; }
    void setFDelegateState(int state);
    // The icon centres for the screen state, handed to the strip (EcoSystemStripBuild.cpp): the
    // source first, then one per maker drive (all of them; 1 on the first-run window with only a
    // virtual CD); exactly two in states 21, 23 and 24; none in 16, 17 and outside 0 to 25.
    void setImagePlacement();
    static QList<QPointF> imageCenterPoints(int state, qreal stripWidth, int destinations);
    int mountState() const { return _mountState; }
    int tag() const { return _tag; }
    // The pending refresh timers of mount and unmount notices (at most one once a notice is done).
    qsizetype refreshTimerCount() const { return _arrayOfRefreshTimers.size(); }

private:
    void startSpinner();
    void stopSpinner();
    // Rebuild steps: the old items out of the strip, and one new destination item added.
    void takeOutItems(const QList<EcoSystemItemController *> &items);
    EcoSystemItemController *makeItem(bool destination, const QImage &image, const QString &device, const QString &volume,
                                      const QStringList &titles, const DriveRecordPtr &record,
                                      const QMap<QString, QString> &mountPoints = {});
    void retireItems();
    void addDestinationItem(EcoSystemItemController *item);
    void keepRefreshTimer(std::shared_ptr<InventoryTimer> timer);
    void unmountReaction();
    void unmountAfterPause();
    EcoSystemItemController *itemOfButton(const hvui::GradButton *button) const;
    void sourceVolumeChosen(EcoSystemItemController *item, const QString &title);
    Q_SLOT void prepareForSleep(bool sleeping);

    InventoryScheduler &_scheduler;
    std::shared_ptr<platform::fs::DiskWatcher> _watcher;
    std::uint64_t _watcherToken = 0;
    Passes _passes;
    std::function<void()> _quit;

    int _flowsUnderway = 0;
    bool _refreshHeldBack = false;
    bool _automaticallySelectItem = true;
    bool _fRefreshProgressIndicatorIsActive = false;
    bool _bootVolumeBackup = true;
    int _fFrontParlorTab = 0;
    int _fDelegateState = 0;
    int _mountState = 0;
    int _tag = 0;
    unsigned _indexOfFirstItem = 0;
    EcoSystemDelegate *_delegate = nullptr;
    DriveInventory _inventory;
    DriveRecordPtr _fTargetVolumeDict;
    DriveRecordPtr _fSourceVolumeDict;
    QList<QPointer<EcoSystemItemController>> _arrayOfSourceItems;
    QList<QPointer<EcoSystemItemController>> _arrayOfDestinationItems;
    QList<std::shared_ptr<InventoryTimer>> _arrayOfRefreshTimers;
    std::shared_ptr<InventoryTimer> _wakeTimer;
    std::shared_ptr<InventoryTimer> _eraseWaitTimer;
    QPointer<EcoSystemItemController> _fSavedItem;
    // Items the rebuilds made: the last rebuild's, and the earlier ones still alive (the one before
    // and a saved item of any earlier one).
    std::vector<std::unique_ptr<EcoSystemItemController>> _madeItems;
    std::vector<std::unique_ptr<EcoSystemItemController>> _retiredItems;
    QList<EcoSystemItemController *> _rebuildDestinations; // the destination list of the running rebuild

    // Children of the strip view, which the controller owns.
    EcoSystemView *_fEcoSystemView = nullptr;
    QProgressBar *_fRefreshProgressIndicator = nullptr;
    QLabel *_arrowImageView = nullptr;
    hvui::GradButton *_scrollRightButton = nullptr;
    hvui::GradButton *_scrollLeftButton = nullptr;
};

} // namespace hvapp
