// The strip's rebuild for the current screen: its items, pictures, pop-ups and arrow, the icon
// centres, the gauges' location ids and the main window's automatic click.

#include "app/drives/inventory/EcoSystemController.h"

#include "app/drives/inventory/BatteryCount.h"
#include "app/drives/inventory/DeviceDictionary.h"
#include "app/drives/inventory/EcoSystemDelegate.h"
#include "app/drives/strip/EcoSystemItemView.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/views/ScreenState.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/core/Logger.h"
#include "platform/ui/SystemSound.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QThread>

#include <algorithm>

namespace hvapp {

using namespace RecordKey;

namespace {

// The two picture states handed to ecoSystemDiskImageWithPID. kSelected goes to a first-run target
// and to a saved drive whose record names a volume node; all other destinations get kNormal.
constexpr int kNormal = 0x20;
constexpr int kSelected = 0x40;

// A null record answers false, so a caller that gets true may use the record without a further
// check.
bool isCD(const DriveRecordPtr &record) { return record && record->string(conformsTo()) == QStringLiteral("CD"); }

// The screens that show one destination behind an unlock check. States 0 and 3 stay out because
// updateView gives each its own branch, and 16 and 17 because they have no strip. A state added
// here needs a case in imageCenterPoints too, or its items get no centres.
bool singleItemState(int s) { return s == 1 || s == 2 || (s >= 4 && s <= 15) || s == 18 || s == 19 || s == 20 || s == 25; }

// Shares no value with singleItemState, so the order of the two tests in updateView does not
// matter.
bool firstRunState(int s) { return s >= 21 && s <= 24; }

// The pop-up's titles of a disk: its volume names, or the one title "empty".
QStringList titlesOf(const DeviceDictionaryPtr &drives, const QString &disk)
{
    QStringList titles = drives ? drives->volumeNamesFromDeviceBSDName(disk) : QStringList();
    // The pop-up of a disk without volumes, or of a missing dictionary, still gets one entry to
    // show.
    if (titles.isEmpty())
        titles << QStringLiteral("empty");
    return titles;
}

// Each volume's mount point on the disk, for its destination gauge's path.
QMap<QString, QString> mountPointsOf(const DeviceDictionaryPtr &drives, const QString &disk)
{
    // Records that lack a name or a mount point are skipped, and of two volumes with the same name
    // the later one in the list wins, since the map is keyed by name.
    QMap<QString, QString> points;
    if (drives)
        for (const DriveRecordPtr &record : drives->list(disk))
            if (record->contains(volume()) && record->contains(mountpoint()))
                points.insert(record->string(volume()), record->string(mountpoint()));
    return points;
}

// The disk's list sorted in place by "volume", ascending.
DriveRecordList sortedByVolume(const DeviceDictionaryPtr &drives, const QString &disk)
{
    // Works on drives without a null test, so the caller has to check the dictionary first, as
    // both callers here do.
    DriveRecordList records = drives->list(disk);
    // The order is by character code, so "Zeta" comes before "alpha", and volumes with equal names
    // keep the order they had.
    std::stable_sort(records.begin(), records.end(), [](const DriveRecordPtr &a, const DriveRecordPtr &b) {
        return a->string(volume()) < b->string(volume());
    });
    // The sorted list goes back under the same disk, so the caller's value(0) is the first volume
    // by name and later reads of the dictionary meet the same order.
    drives->insert(disk, records);
    return records;
}

// A lookup may find no record; this and volumeTextOf turn that into an empty string so that an
// item can still be made.
QString productOf(const DriveRecordPtr &record) { return record ? record->string(productid()) : QString(); }

QString volumeTextOf(const DriveRecordPtr &record) { return record ? record->string(volume()) : QString(); }

void selectTitle(EcoSystemItemController *item, const QString &title)
{
    QComboBox *popup = item->popupVolumeButton();
    // Only a whole-title match counts. If the title is missing, findText gives -1 and the pop-up
    // keeps its present choice.
    const int index = popup->findText(title, Qt::MatchExactly);
    if (index >= 0)
        popup->setCurrentIndex(index);
}

} // namespace

int EcoSystemController::gaugeLocationIdForState(int state)
{
    // The state itself serves as the location id, so 22 gives 22 while 2 gives -99, the mark for a
    // screen whose gauges have no location.
    return state == 0 || state == 1 || state == 18 || state == 22 || state == 23 ? state : -99;
}

// The null string for the other states is what makes updateView hide the arrow.
QString EcoSystemController::arrowImageNameForState(int state)
{
    switch (state) {
    case 1: case 22: return QStringLiteral("ecosystem-arrow_backup_short.png");
    case 2: return QStringLiteral("ecosystem-arrow_retrieve_long.png");
    case 18: case 23: return QStringLiteral("ecosystem-arrow_backup_long.png");
    default: return {};
    }
}

// One battery or more picks the laptop picture, none the workstation.
QString EcoSystemController::sourceImageName(int batteries)
{
    return batteries > 0 ? QStringLiteral("ImageLaptop138x105_Selected.png") : QStringLiteral("ImageWorkstation138x105_Selected.png");
}

// The first point is the source's and the others follow for the destinations. State 0 with three
// destinations gives 106, 296, 486 and 676; state 1 with one gives 190 and 461. State 2 takes its
// step from the width, so its second point lies 170 from the right edge. States 21, 23 and 24 give
// two points whatever the count.
QList<QPointF> EcoSystemController::imageCenterPoints(int state, qreal w, int destinations)
{
    QList<QPointF> points;
    // The loop runs to destinations inclusive, so even with no destination the source keeps its
    // centre.
    const auto line = [&](qreal first, qreal step) {
        for (int i = 0; i <= destinations; ++i)
            points.append(QPointF(first + step * i, 0));
    };
    switch (state) {
    case 0: line(106, 190); break;
    case 1: line(190, 271); break;
    case 2: line(170, w - 340); break;
    case 3: line(178, 518); break;
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 19: case 20: case 25: line(178, 257); break;
    case 18: line(190, 500); break;
    case 22: line(185, 257); break;
    case 21:
    case 24: points = {QPointF(w / 2 - 93, 0), QPointF(w / 2 + 93, 0)}; break;
    case 23: points = {QPointF(185, 0), QPointF(676, 0)}; break;
    default: break; // 16, 17 and every other value: no screen
    }
    return points;
}

void EcoSystemController::setImagePlacement()
{
    // The count is that of the whole dictionary, not of the items made, so this can run before or
    // after the items are built.
    int destinations = _inventory.fKvDeviceDict ? int(_inventory.fKvDeviceDict->size()) : 0;
    // In the first-run window a disc can stand in for a drive: with no drive but at least one
    // entry in the disc dictionary, one destination centre is laid out.
    if (destinations == 0 && _delegate && _delegate->kind() == EcoSystemDelegate::Kind::FirstRun
        && _inventory.fKvVCDDeviceDict && _inventory.fKvVCDDeviceDict->size() > 0)
        destinations = 1;
    _fEcoSystemView->setFArrayOfImageCenterPoints(imageCenterPoints(_fDelegateState, _fEcoSystemView->width(), destinations));
}

void EcoSystemController::stopSpinner()
{
    _fRefreshProgressIndicator->hide();
    // The flag has to fall together with the widget, because the unlock flow refuses while it is
    // set.
    setFRefreshProgressIndicatorIsActive(false);
}

// Empties the strip without destroying anything: the item objects live on until retireItems lets
// them go. The caller clears its own list afterwards.
void EcoSystemController::takeOutItems(const QList<EcoSystemItemController *> &items)
{
    for (EcoSystemItemController *item : items) {
        if (QWidget *view = item->view())
            view->setParent(nullptr);
        // The registries own the gauges: out of the strip, hidden, never deleted.
        for (GaugeView *gauge : {item->visibleSourceGauge(), item->visibleDestinationGauge()})
            if (gauge && gauge->parentWidget()) {
                // The parent test skips a gauge that is already out of the strip. A widget without
                // a parent counts as a top-level window, so the gauge must be hidden when it
                // leaves.
                gauge->hide();
                gauge->setParent(nullptr);
            }
    }
}

void EcoSystemController::retireItems()
{
    // The rebuild before last's items go now (nothing of this rebuild reads them), but for the
    // saved item; the last rebuild's wait one more rebuild, as the saved item's record is read
    // while this one runs.
    std::vector<std::unique_ptr<EcoSystemItemController>> kept;
    // An item made in rebuild 1 is retired in rebuild 2 and destroyed in rebuild 3, unless it is
    // the saved item, which is carried over each time until another takes its place.
    for (std::unique_ptr<EcoSystemItemController> &item : _retiredItems)
        if (item.get() == _fSavedItem.data())
            kept.push_back(std::move(item));
    // The assignment destroys the items that were not kept. It must come before the last rebuild's
    // items are appended, or they would be lost a rebuild early.
    _retiredItems = std::move(kept);
    for (std::unique_ptr<EcoSystemItemController> &item : _madeItems)
        _retiredItems.push_back(std::move(item));
    // After the moves the list holds only null pointers; clearing it leaves room for the items of
    // this rebuild.
    _madeItems.clear();
}

EcoSystemItemController *EcoSystemController::makeItem(bool destination, const QImage &image, const QString &device,
                                                       const QString &volumeText, const QStringList &titles,
                                                       const DriveRecordPtr &record, const QMap<QString, QString> &mountPoints)
{
    // Ownership goes to _madeItems and the caller gets a plain pointer, which must not be deleted
    // and stays valid at least through the next rebuild's retirement. Null means that no item
    // could be made.
    std::unique_ptr<EcoSystemItemController> made = EcoSystemItemController::create();
    if (!made)
        return nullptr; // logged by the item
    EcoSystemItemController *item = made.get();
    _madeItems.push_back(std::move(made));
    item->prepareDestination(destination, image, device, volumeText, titles, mountPoints);
    item->setIdentifier(record);
    return item;
}

void EcoSystemController::addDestinationItem(EcoSystemItemController *item)
{
    // Accepting null lets updateView pass the result of makeItem straight in.
    if (!item)
        return;
    // Qt hides a widget when its parent changes, so show() has to come after setParent.
    item->view()->setParent(_fEcoSystemView);
    item->view()->show();
    _rebuildDestinations.append(item);
}

void EcoSystemController::prepareItemsConsideringSavedItem()
{
    const DeviceDictionaryPtr drives = _inventory.fKvDeviceDict;
    if (!drives)
        return;
    // State 0 makes items for the first three disks at most; with fewer, mid simply returns them
    // all.
    const QStringList keys = drives->keys().mid(0, 3);
    for (const QString &key : keys) {
        const DriveRecordPtr saved = _fSavedItem ? _fSavedItem->identifier() : nullptr;
        DriveRecordPtr record;
        int state = kNormal;
        const bool isSaved = saved && saved->string(bsdname()) == key;
        if (isSaved) {
            // A saved record with a node name stood for a volume. That volume is looked up again,
            // so the item carries the dictionary's present record, and if the node is gone the
            // disk's own record takes its place.
            if (saved->contains(bsdnodename())) {
                record = drives->partitionDictFromBSDNodeName(saved->string(bsdnodename()));
                if (!record)
                    record = drives->deviceDictFromDeviceBSDName(key);
                state = kSelected;
            } else {
                record = drives->deviceDictFromDeviceBSDName(key); // a drive without volumes
            }
        } else {
            // A disk that is not the saved one is represented by its first volume in name order.
            record = sortedByVolume(drives, key).value(0);
        }
        EcoSystemItemController *item =
            makeItem(true, ecoSystemDiskImageWithPID(productOf(record), state),
                     hvui::HVStaticMethods::productNameByPID(productOf(record)), volumeTextOf(record), titlesOf(drives, key),
                     record, mountPointsOf(drives, key));
        if (!item)
            continue;
        // The pop-up has to show the volume that the record stands for; a record without a volume
        // name leaves the choice alone.
        if (isSaved && record && record->contains(volume()))
            selectTitle(item, record->string(volume()));
        addDestinationItem(item);
        if (!isSaved)
            setFSavedItem(item);
    }
}

void EcoSystemController::prepareItemConsideringSavedItem()
{
    const DeviceDictionaryPtr drives = _inventory.fKvDeviceDict;
    if (!drives)
        return;
    // The one drive is chosen in order: the saved item's, else the target volume's if the
    // dictionary still holds it, else the first disk. updateView calls this only when there is a
    // drive, so the last choice finds a key.
    const DriveRecordPtr saved = _fSavedItem ? _fSavedItem->identifier() : nullptr;
    const QString targetDisk = _fTargetVolumeDict ? _fTargetVolumeDict->string(bsdname()) : QString();
    QString disk;
    DriveRecordPtr record;
    int state = kNormal;
    if (saved) {
        disk = saved->string(bsdname());
        if (saved->contains(bsdnodename())) {
            record = drives->partitionDictFromBSDNodeName(saved->string(bsdnodename()));
            if (!record)
                record = drives->deviceDictFromDeviceBSDName(targetDisk);
            state = kSelected;
        } else {
            record = drives->deviceDictFromDeviceBSDName(disk);
        }
    } else if (drives->contains(targetDisk)) {
        disk = targetDisk;
        // Sorting first makes the item stand for the target disk's first volume by name, not
        // necessarily for the target volume itself.
        record = sortedByVolume(drives, disk).value(0);
    } else {
        disk = drives->keys().value(0);
        record = drives->list(disk).value(0);
    }
    EcoSystemItemController *item =
        makeItem(true, ecoSystemDiskImageWithPID(productOf(record), state), hvui::HVStaticMethods::productNameByPID(productOf(record)),
                 volumeTextOf(record), titlesOf(drives, disk), record, mountPointsOf(drives, disk));
    if (!item)
        return;
    addDestinationItem(item);
    setFSavedItem(item);
}

void EcoSystemController::updateView()
{
    const int state = _fDelegateState;
    KLOG_INFO(QStringLiteral("updateView for %1").arg(screenStateName(state)));
    // Runs before any item is made, so that _madeItems then holds the items of this rebuild alone.
    retireItems();
    const DeviceDictionaryPtr drives = _inventory.fKvDeviceDict;
    const bool anyDrive = drives && !drives->isEmpty();
    const bool anyCD = _inventory.fKvVCDDeviceDict && !_inventory.fKvVCDDeviceDict->isEmpty();

    // 1. The arrow.
    const QString arrowName = arrowImageNameForState(state);
    if (arrowName.isEmpty())
        _arrowImageView->hide();
    else
        _arrowImageView->setPixmap(QPixmap::fromImage(stripPicture(arrowName)));

    // 2. After a notice, on the main window.
    if ((_mountState == 1 || _mountState == -1) && _delegate && _delegate->isMainWindowExactly()) {
        if (savedButtonVolumeStillMounted() && state != 0)
            platform::ui::SystemSound::play(QStringLiteral("Sosumi"));
        _delegate->enableTabButtons(true);
        // Forgetting the saved item lets step 7 fall back on the target volume or the first disk.
        // With a disc present the choice is kept.
        if (!anyCD)
            setFSavedItem(nullptr);
    }

    // 3. and 4. The source item, this computer.
    takeOutItems(arrayOfSourceItems());
    _arrayOfSourceItems.clear();
    if (!_fSourceVolumeDict)
        _fSourceVolumeDict = _inventory.fBootVolumeDict;
    QString sourceText = _fSourceVolumeDict ? _fSourceVolumeDict->string(volume()) : QString();
    // The root volume is named by its boot drive instead. The text can equal "/" only when the
    // record exists, so the next line needs no null test.
    if (sourceText == QStringLiteral("/"))
        sourceText = _fSourceVolumeDict->string(bootdrivename());
    QList<EcoSystemItemController *> sources;
    if (EcoSystemItemController *source =
            makeItem(false, stripPicture(sourceImageName(BatteryCount())),
                     hvui::HVStaticMethods::computerName(), sourceText, {}, _fSourceVolumeDict)) {
        selectTitle(source, sourceText);
        source->view()->setParent(_fEcoSystemView);
        source->view()->show();
        sources.append(source);
    }

    // 5. The old destination items.
    takeOutItems(arrayOfDestinationItems());
    _arrayOfDestinationItems.clear();
    _rebuildDestinations.clear();

    // 6. A first-run screen whose last maker drive went away. The spinner stops and the refresh
    // flag clears here too: left set, the unlock flow would refuse at once until another refresh.
    if (_mountState == -1 && firstRunState(state) && !anyDrive) {
        setArrayOfSourceItems(sources);
        setArrayOfDestinationItems({});
        setImagePlacement();
        // The notice is used up before the delegate is called, so a rebuild started from that call
        // does not enter this branch again.
        _mountState = 0;
        stopSpinner();
        if (_delegate)
            _delegate->zeroDestinationDrives(nullptr);
        return;
    }

    // 7. The destinations of the screen.
    const auto savedIsTargetsItem = [this] { setFSavedItem(itemOfTargetVolume()); };
    // An unlock that answers 1 ends the rebuild: a mount follows, and its refresh builds the
    // strip. Meanwhile the strip holds the new source and no destination (the old items are out
    // of it and must not come back at the next drawing pass).
    const auto endForTheMount = [this, &sources] {
        setArrayOfSourceItems(sources);
        setArrayOfDestinationItems({});
    };
    if (state == 0) {
        prepareItemsConsideringSavedItem();
    } else if (state == 3) {
        // Without a delegate the answer is 2, nothing to unlock. Answers 2 and -2 go straight on
        // to building the item, -1 does so after the wait, and -4 after the saved item is
        // replaced.
        const int answer = _delegate ? _delegate->unlockDeviceIfNeeded() : 2;
        if (answer == -1) {
            QThread::msleep(2000); // the main thread waits, as the screen expects
        } else if (answer == 1) {
            savedIsTargetsItem();
            endForTheMount();
            return;
        } else if (answer == -4) {
            savedIsTargetsItem();
        }
        if (anyDrive)
            prepareItemConsideringSavedItem();
    } else if (singleItemState(state)) {
        // With nothing attached the delegate is told, but the rebuild still runs on to its end
        // with an empty destination list. A disc alone leads to the unlock question and yields no
        // item.
        if (!anyCD && !anyDrive) {
            if (_delegate)
                _delegate->zeroDestinationDrives(nullptr);
        } else {
            // Unlike state 3, a refusal of -1 brings no wait here; the item is built at once.
            const int answer = _delegate ? _delegate->unlockDeviceIfNeeded() : 2;
            if (answer == 1) {
                savedIsTargetsItem();
                endForTheMount();
                return;
            }
            if (answer == -4)
                savedIsTargetsItem();
            // An unmount of another volume leaves the screen as it is while the saved drive's
            // volume is still there.
            if (anyDrive)
                prepareItemConsideringSavedItem();
        }
    } else if (firstRunState(state)) {
        const DriveRecordPtr target = _fTargetVolumeDict;
        QStringList titles;
        QMap<QString, QString> points;
        // A disc's only title is its own volume name, and it gets no mount points, so its gauge
        // has no path from here.
        if (isCD(target)) {
            titles << target->string(volume());
        } else {
            titles = titlesOf(drives, target ? target->string(bsdname()) : QString());
            points = mountPointsOf(drives, target ? target->string(bsdname()) : QString());
        }
        addDestinationItem(makeItem(true, ecoSystemDiskImageWithPID(productOf(target), kSelected),
                                    hvui::HVStaticMethods::productNameByPID(productOf(target)), volumeTextOf(target), titles,
                                    target, points));
    }
    // 16, 17 and every value above 25: no destination.

    // 8. and 9. The lists to the strip, sorted by serial and rotated by the scroll position.
    stopSpinner();
    setArrayOfSourceItems(sources);
    QList<EcoSystemItemController *> destinations = _rebuildDestinations;
    _rebuildDestinations.clear();
    std::stable_sort(destinations.begin(), destinations.end(),
                     [](EcoSystemItemController *a, EcoSystemItemController *b) { return a->compareBySerialNumber(*b) < 0; });
    // Each turn moves the last item to the front: A, B, C with a scroll position of 1 becomes C,
    // A, B. takeLast needs a non-empty list, hence the test.
    if (!destinations.isEmpty())
        for (unsigned i = 0; i < _indexOfFirstItem; ++i)
            destinations.prepend(destinations.takeLast());
    setArrayOfDestinationItems(destinations);
    _mountState = 0;
    setImagePlacement();

    // 10. Where the gauges report.
    const int location = gaugeLocationIdForState(state);
    for (EcoSystemItemController *item : sources + destinations)
        item->setUILocationIDOfAllGauges(location);
    // The strip keeps a source gauge list of its own, so its first gauge is set separately; -99 is
    // never written to it.
    if (location != -99)
        if (GaugeView *gauge = _fEcoSystemView->fSourceGaugeArray().value(0))
            gauge->setUILocationID(location);

    // 11. to 13. The delegate.
    if (_delegate)
        _delegate->ecoSystemUpdate(nullptr);
    if (_delegate && _delegate->isMainWindowExactly()) {
        // The list is read again after ecoSystemUpdate, so the click works on what the strip holds
        // by then.
        const QList<EcoSystemItemController *> shown = arrayOfDestinationItems();
        hvui::GradButton *button = nullptr;
        if (shown.size() == 1 && state == 0) {
            if (_automaticallySelectItem)
                button = shown.first()->fEcoItemButton();
        } else if (_fSavedItem) {
            const unsigned saved = indexOfSavedItem();
            // Three items from the scroll position on count as in view. With a position of 1, a
            // saved index of 3 clicks the target volume's button, while 4 clicks the first shown
            // item.
            if (saved > _indexOfFirstItem + 2) // also kNotFound
                button = shown.isEmpty() ? nullptr : shown.first()->fEcoItemButton();
            else
                button = buttonOfTargetVolume();
        }
        // No button means no click, as with a lone drive in state 0 while _automaticallySelectItem
        // is off. That flag holds for one complete rebuild and is set again at the end.
        if (button && button->cell())
            button->cell()->performClick(button);
    }
    if (_delegate && _delegate->kind() == EcoSystemDelegate::Kind::FirstRunSettings)
        _delegate->updateDiskInfoTextField();

    // 14.
    _automaticallySelectItem = true;
}

} // namespace hvapp
