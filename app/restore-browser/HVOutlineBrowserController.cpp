/*
 * Drives the browser in which backed-up files are picked and copied back, from the card's widgets
 * to the worker threads. Choosing a category builds a root item, which the outline reads through
 * the model. Filtering prunes a copy of that tree on one thread, while a retrieve walks its own
 * items on another, first to count the files and then to copy them. Both threads hand their
 * results to the main thread as queued calls. Counters, failed files and the overwrite answer are
 * shared under one lock, and two timers turn them into panels, gauge and progress.
 */
#include "app/restore-browser/HVOutlineBrowserController.h"

#include "app/restore-browser/HVFailedFilesController.h"
#include "app/restore-browser/HVRetrieveScreenHost.h"
#include "app/restore-browser/items/HVBackupLayout.h"
#include "app/restore-browser/items/HVTolvaneFSItem.h"
#include "app/restore-browser/widgets/HVRestoreActionButton.h"
#include "app/restore-browser/widgets/HVRestoreGaugeController.h"
#include "app/restore-browser/widgets/HVRestoreOutlineView.h"
#include "app/restore-browser/widgets/HVSolidBackgroundView.h"
#include "app/restore-browser/widgets/OutlookView.h"
#include "app/restore-browser/widgets/OverlayView.h"
#include "app/restore-browser/widgets/SegmentControlSpecialization.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/views/ScreenState.h"
#include "app/views/ViewsHooks.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "logkit/FRLogger.h"
#include "platform/ui/UserDefaults.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVStaticMethods.h"

#include <QAbstractItemModel>
#include <QResizeEvent>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <QMetaObject>

#include <optional>

#include <pthread.h>
#include <sys/stat.h>

namespace hvapp {

namespace {

// The UI kit's dialog in its existing-file state, run modally on the main thread.
HVOutlineBrowserController::OverwriteAnswer askWithTheDialog(const QString &path)
{
    HVOutlineBrowserController::OverwriteAnswer answer;
    std::unique_ptr<hvui::HVFramelessDialogController> dialog = hvui::HVFramelessDialogController::create();
    if (!dialog)
        return {3, false}; // no dialog: the existing file is kept
    dialog->doStateChange(7);
    dialog->setOverwriteDynamicString(path);
    // Blocks in the dialog's own event loop until a button ends it. The number goes unchanged to
    // shouldOverwritePath, which gives 1, 2 and 3 their meaning, and the checkbox can only be read
    // once the dialog has ended.
    answer.buttonValue = dialog->runModal();
    answer.useThisChoice = dialog->overwriteUseThisChoiceCB() && dialog->overwriteUseThisChoiceCB()->isChecked();
    return answer;
}

} // namespace

using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::MainBundle;
using platform::ui::YUpGeometry;
using ferrow::frameHeight;
using ferrow::frameWidth;

const QString HVOutlineBrowserController::kInterfaceName = QStringLiteral("RestoreFileBrowser");

namespace {

QString browserText(const char *key) { return MainBundle::localizedString(QString::fromLatin1(key)); }

// The browser whose failed files the side panel's view-files link shows; the last one made.
QPointer<HVOutlineBrowserController> &failedFilesBrowser()
{
    // A guarded pointer: it turns null by itself when the browser is destroyed, so the hooks that
    // read it must test it each time.
    static QPointer<HVOutlineBrowserController> browser;
    return browser;
}

} // namespace

// The outline's data: one top row (the root item) and below it the items' children, read by the
// item when the outline first asks for a row count, so a folder is listed once, when it is
// opened. Each row's item under the outline's item role; the tree column's value is the state.
class HVOutlineBrowserModel : public QAbstractItemModel {
public:
    explicit HVOutlineBrowserModel(HVOutlineBrowserController *browser) : QAbstractItemModel(browser), _browser(browser) {}

    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }

    // The index carries the item's raw pointer, not a path or a copy. Indexes therefore hold only
    // as long as the items live, and whoever replaces or reloads items must do it between
    // beginReset and endReset.
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        if (column != 0 || row < 0)
            return {};
        if (!parent.isValid()) {
            HVFileSystemItem *root = _browser->rootItem();
            return (root && row == 0) ? createIndex(0, 0, root) : QModelIndex();
        }
        HVFileSystemItem *item = itemOf(parent);
        if (!item || row >= item->numberOfChildren())
            return {};
        return createIndex(row, 0, item->childAtIndex(row));
    }
    // The root is recognised by identity, so the climb ends there even if the item were to report
    // a parent of its own.
    QModelIndex parent(const QModelIndex &child) const override
    {
        HVFileSystemItem *item = itemOf(child);
        if (!item || item == _browser->rootItem())
            return {};
        HVFileSystemItem *up = item->parent();
        if (!up)
            return {};
        return createIndex(rowOf(up), 0, up);
    }
    // Asking for the count is what makes an item read its folder. A leaf answers 0 before its
    // children are asked for.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (!parent.isValid())
            return _browser->rootItem() ? 1 : 0;
        HVFileSystemItem *item = itemOf(parent);
        if (!item || item->isLeaf())
            return 0;
        return item->numberOfChildren();
    }
    // Whether a row shows a disclosure triangle, without reading its folder.
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override
    {
        if (!parent.isValid())
            return _browser->rootItem() != nullptr;
        // The root is expandable without a leaf test, so the view offers to open it before
        // anything is known of its contents.
        HVFileSystemItem *item = itemOf(parent);
        return item && (item == _browser->rootItem() || !item->isLeaf());
    }
    int columnCount(const QModelIndex & = QModelIndex()) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        HVFileSystemItem *item = itemOf(index);
        if (!item)
            return {};
        // The item travels as a plain number that the reader casts back to a pointer. It must not
        // be kept past a model reset, which may free the item.
        if (role == HVRestoreOutlineView::ItemRole)
            return QVariant::fromValue(quintptr(item));
        if (role == Qt::EditRole)
            return int(item->state());
        if (role == Qt::DisplayRole)
            return item->description();
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return browserText("GENERIC_TABLECOLUMN_NAME");
        return {};
    }
    // The cell changed the item's state already; the value must be the state's number.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid())
            return false;
        bool isNumber = false;
        value.toInt(&isNumber);
        Q_ASSERT_X(isNumber, "setData", "[object isKindOfClass:[NSNumber class]]");
        if (!isNumber)
            return false;
        // Repaints the whole viewport instead of announcing one changed cell. Queued with the
        // browser as context, so it runs after the current edit has returned and is dropped if the
        // browser goes first.
        QMetaObject::invokeMethod(_browser, [browser = _browser] { browser->reloadOutlineRows(); }, Qt::QueuedConnection);
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
    }

private:
    static HVFileSystemItem *itemOf(const QModelIndex &index)
    {
        return index.isValid() ? static_cast<HVFileSystemItem *>(index.internalPointer()) : nullptr;
    }
    // Linear search among the siblings, so its cost grows with the size of the folder. The root,
    // an item without a parent and an item not found among its parent's children all give row 0.
    int rowOf(HVFileSystemItem *item) const
    {
        HVFileSystemItem *up = item->parent();
        if (!up || item == _browser->rootItem())
            return 0;
        for (int i = 0; i < up->numberOfChildren(); ++i)
            if (up->childAtIndex(i) == item)
                return i;
        return 0;
    }

    HVOutlineBrowserController *_browser;
};

// The interface builder's access to the outlets.
struct RestoreFileBrowserOutlets {
    static void connect(HVOutlineBrowserController &c, QWidget *view, SegmentControlSpecialization *segments,
                        SegmentControl *searchSwitch, QLineEdit *searchField, OutlookView *flipFlop,
                        HVRestoreOutlineView *outline, QLabel *restoreAllLabel, HVRestoreActionButton *cancel,
                        HVRestoreActionButton *start)
    {
        c.setView(view);
        c._segments = segments;
        c._searchSwitch = searchSwitch;
        c._searchField = searchField;
        c._flipFlopView = flipFlop;
        c._outlineView = outline;
        c._restoreAllLabel = restoreAllLabel;
        c._cancelButton = cancel;
        c._startButton = start;
    }
};

namespace {

// The card, 980 × 460: the category control and under it the filter switch and field, the
// disclosure view (retrieve all files, or the outline of the selection), and the cancel and start
// buttons under its right edge. The gauge and the side panels are the controller's, left and
// right of these.
void buildRestoreFileBrowser(QObject *owner)
{
    auto *controller = qobject_cast<HVOutlineBrowserController *>(owner);
    if (!controller)
        return;
    auto *view = new QWidget();
    view->resize(980, 460);
    // The columns share their edges: the category control spans 232 to 232 + 640 = 872. Below it
    // the switch ends at 412, and the field starts 12 further on at 424 and ends at 424 + 448 =
    // 872.
    auto *segments = new SegmentControlSpecialization(QRect(232, 46, 640, 24), view);
    auto *searchSwitch = new SegmentControl(QRect(232, 78, 180, 24), 2, view);
    searchSwitch->setTitle(browserText("RETRIEVE_SEGMENT_SHOWALLFILES"), 0);
    searchSwitch->setTitle(browserText("RETRIEVE_SEGMENT_FILTERBYNAME"), 1);
    auto *searchField = new QLineEdit(view);
    searchField->setGeometry(424, 78, 448, 24);
    searchField->setPlaceholderText(browserText("RETRIEVE_PLACEHOLDER_FILTERBYNAME"));
    searchField->setClearButtonEnabled(true);
    // y up: from 460 - 404 = 56, 294 high (Qt's y 110 to 404).
    auto *flipFlop = new OutlookView(CGRect(232, 56, 640, 294), view);
    auto *allFiles = new HVSolidBackgroundView();
    allFiles->setColor(QColor(236, 240, 246));
    auto *restoreAllLabel = new QLabel(allFiles);
    restoreAllLabel->setTextFormat(Qt::PlainText);
    restoreAllLabel->setWordWrap(true);
    restoreAllLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *someFiles = new QWidget();
    flipFlop->setPanels(allFiles, someFiles);
    flipFlop->awakeFromNib();
    // Sized only after the panels have been handed to the disclosure view, since the width and
    // height are read from the panel. The lower limits of 100 and 40 keep the label usable if the
    // panel is still small.
    restoreAllLabel->setGeometry(12, 12, qMax(allFiles->width() - 24, 100), qMax(allFiles->height() - 24, 40));
    auto *outline = new HVRestoreOutlineView(someFiles);
    outline->setGeometry(0, 0, someFiles->width(), someFiles->height());
    // Every row is one cell high: the outline lays out an opened folder without asking each row.
    outline->setUniformRowHeights(true);
    auto *cancel = new HVRestoreActionButton(0, view);
    auto *start = new HVRestoreActionButton(1, view);
    // Cancel ends at 592 + 136 = 728 and start begins 8 further on. Start ends at 736 + 136 = 872,
    // the right edge of the disclosure view above.
    cancel->setGeometry(592, 418, 136, 29);
    start->setGeometry(736, 418, 136, 29);
    cancel->awakeFromNib();
    start->awakeFromNib();
    RestoreFileBrowserOutlets::connect(*controller, view, segments, searchSwitch, searchField, flipFlop, outline,
                                       restoreAllLabel, cancel, start);
}

} // namespace

// Registers the builder once per process, however many browsers are made and from whichever
// thread. The constructor calls it before initWithNibName, which looks the interface up by the
// same name.
void HVOutlineBrowserController::registerInterface()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        platform::ui::InterfaceRegistry::instance().registerInterface(kInterfaceName, buildRestoreFileBrowser);
    });
}

HVOutlineBrowserController::HVOutlineBrowserController(QObject *parent)
    : ferrow::FRViewController(parent), _prompt(&askWithTheDialog)
{
    registerInterface();
    initWithNibName(kInterfaceName);
    _gaugeController = std::make_unique<HVRestoreGaugeController>();
    _leftSideDetailController = std::make_unique<GaugeSideDetailController>(3);
    _rightSideDetailController = std::make_unique<GaugeSideDetailController>(2);
    // The gauge and the panels come from controllers of their own and become children of the card,
    // so they move with it and are deleted with it.
    if (QWidget *card = view()) {
        for (QWidget *child : {_gaugeController->view(), _leftSideDetailController->view(), _rightSideDetailController->view()}) {
            if (child)
                child->setParent(card);
        }
        // Until the strip's pictures place it: the left panel at the card's left edge.
        if (QWidget *gauge = _gaugeController->view())
            YUpGeometry::setFrame(gauge, CGRect(98, 50, frameWidth(gauge), frameHeight(gauge)));
    }
    // Giving a widget a new parent hides it in Qt, so the panels are shown again here, after the
    // reparenting.
    for (GaugeSideDetailController *panel : {_leftSideDetailController.get(), _rightSideDetailController.get()}) {
        if (panel->view())
            panel->view()->show();
    }
    _rootItem = std::make_unique<HVFileSystemItem>(QStringLiteral("/"));
    _threadShouldTerminate = false;
    // True means idle: it lets the first retrieve start and keeps the timers' gate closed unless
    // another flag opens it.
    _threadDidFinish = true;

    // Both timers run for the controller's whole life. Their handlers ask timerGate first, so an
    // idle tick costs next to nothing.
    _refreshTimer = new QTimer(this);
    _refreshTimer->setInterval(500);
    connect(_refreshTimer, &QTimer::timeout, this, &HVOutlineBrowserController::refreshFired);
    _refreshTimer->start();
    _gaugeRefreshTimer = new QTimer(this);
    _gaugeRefreshTimer->setInterval(1000);
    connect(_gaugeRefreshTimer, &QTimer::timeout, this, &HVOutlineBrowserController::refreshForGaugeFired);
    _gaugeRefreshTimer->start();

    _model = new HVOutlineBrowserModel(this);
    if (_outlineView) {
        _outlineView->setModel(_model);
        _outlineView->setHeaderHidden(false);
        _outlineView->header()->setStretchLastSection(true);
    }
    if (_segments)
        _segments->setDelegate(this);
    if (_searchSwitch)
        _searchSwitch->setDelegate(this);
    if (_searchField) {
        // Not continuous: the filter acts when editing ends (return, or the focus leaving).
        connect(_searchField, &QLineEdit::returnPressed, this, [this] { controlTextDidEndEditing(); });
        connect(_searchField, &QLineEdit::textChanged, this,
                [] { FERROW_LOG(2, QStringLiteral("filter changed action")); });
    }
    if (_startButton && _startButton->cell()) {
        // The action is named by a string, which the compiler does not check, so renaming the
        // method means changing the name here too.
        _startButton->cell()->setTarget(this);
        _startButton->cell()->setAction(QByteArrayLiteral("restoreButtonAction"));
    }
    if (_cancelButton && _cancelButton->cell()) {
        _cancelButton->cell()->setTarget(this);
        _cancelButton->cell()->setAction(QByteArrayLiteral("cancelButtonAction"));
    }
    if (_restoreAllLabel)
        _restoreAllLabel->setText(TLFormat::format(browserText("RETRIEVE_LABEL_RETRIEVEALLFILESBLURB"), _pathToBackup));
    if (_flipFlopView)
        _flipFlopView->setState(1);
    toggleFilter(_searchSwitch);
    reloadOutline();
    update();
    // Lets eventFilter see the card's resizes. It is installed after update has placed the gauge,
    // whose position the filter then shifts.
    if (view())
        view()->installEventFilter(this);

    // The left panel's view-files link shows this browser's failed files.
    failedFilesBrowser() = this;
    // The hooks are process-wide, so a browser made later takes them over from an earlier one.
    // They find the browser through the guarded pointer instead of capturing this, which could
    // dangle.
    ViewsHooks::failedFiles = [] {
        QStringList paths;
        if (HVOutlineBrowserController *browser = failedFilesBrowser())
            for (const QVariantMap &failure : browser->failedFiles())
                paths.append(failure.value(QStringLiteral("path")).toString());
        return paths;
    };
    // The paths passed in are ignored: the sheet also shows reason and size, which only the
    // browser's own failure maps hold.
    ViewsHooks::showFailedFilesSheet = [](const QStringList &) {
        HVOutlineBrowserController *browser = failedFilesBrowser();
        if (!browser)
            return;
        HVFailedFilesController &sheet = HVFailedFilesController::instance();
        sheet.setData(browser->failedFiles());
        sheet.beginSheetForWindow(browser->view() ? browser->view()->window() : nullptr);
    };
}

HVOutlineBrowserController::~HVOutlineBrowserController()
{
    // The order matters: the timers stop first, then each thread is told to end and is joined
    // while the members it uses still exist. Destroying a std::thread that is still joinable would
    // end the program.
    _refreshTimer->stop();
    _gaugeRefreshTimer->stop();
    _filterThreadShouldTerminate = true;
    if (_filterThread.joinable())
        _filterThread.join();
    // A prompt the thread waits for is never shown now: the wait ends as a cancel.
    _threadShouldTerminate = true;
    {
        // Set under the lock the waiting thread holds while it tests its condition. Without it the
        // change could fall between that test and the sleep, and the notification would be missed,
        // leaving the join below waiting forever.
        std::lock_guard lock(_lock);
        _closing = true;
    }
    _answered.notify_all();
    if (_thread.joinable())
        _thread.join();
    // The root item is a member and is freed before the model, which goes with the QObject
    // children. Detached now, the view can't ask the model about freed items in between.
    if (_outlineView)
        _outlineView->setModel(nullptr);
    // An older browser that goes after a newer one was made leaves the hooks alone, since they
    // then serve the newer one. A null pointer means that no browser is left to serve.
    if (failedFilesBrowser() == this || !failedFilesBrowser()) {
        ViewsHooks::failedFiles = nullptr;
        ViewsHooks::showFailedFilesSheet = nullptr;
    }
    // The gauge and the panels are children of the card; the card goes with this controller when
    // no window holds it (the base's rule), and the panels' controllers then hold no view.
}

void HVOutlineBrowserController::reloadOutline()
{
    if (!_model)
        return;
    // A reset with nothing changed inside makes the view drop its indexes and read all rows again.
    // It also collapses opened folders, unlike reloadOutlineRows, which only repaints.
    _model->beginReset();
    _model->endReset();
}

void HVOutlineBrowserController::reloadOutlineRows()
{
    if (_outlineView)
        _outlineView->viewport()->update();
}

// Takes ownership of the item. The old tree is freed between the two reset calls, so the view
// holds no index into it when it goes. Null is allowed and leaves the outline empty. A reset
// forgets which rows were open, hence the expand at the end.
void HVOutlineBrowserController::setRootItem(std::unique_ptr<HVFileSystemItem> item)
{
    if (_model)
        _model->beginReset();
    _rootItem = std::move(item);
    if (_model)
        _model->endReset();
    if (_rootItem && _outlineView && _model)
        _outlineView->expand(_model->index(0, 0));
}

// State 0 means the whole backup, as threadedRestoreTo reads it; any other value means the
// outline's selection. A function set in _disclosureState takes precedence over the view, and
// without either the answer is 1.
int HVOutlineBrowserController::disclosureState() const
{
    if (_disclosureState)
        return _disclosureState();
    return _flipFlopView ? _flipFlopView->state() : 1;
}

void HVOutlineBrowserController::setPathToBackup(const QString &path)
{
    // Stored first, because selecting the segment below reads it. The filter is cleared before
    // that too: with text left in the field, the new root would start a filter thread at once.
    _pathToBackup = path;
    clearFilter();
    selectFirstSegment();
    QString volume = path;
    while (volume.size() > 1 && volume.endsWith(u'/'))
        volume.chop(1);
    // Three steps up lead from the backup folder to the volume: "/Volumes/Disk/HV Arkfold/a/b"
    // becomes "/Volumes/Disk". Trailing slashes are cut beforehand so that each step removes a
    // real name.
    for (int i = 0; i < 3; ++i)
        volume = platform::path::stringByDeletingLastPathComponent(volume);
    if (_restoreAllLabel)
        _restoreAllLabel->setText(TLFormat::format(browserText("RETRIEVE_LABEL_RETRIEVEALLFILESBLURB"), volume));
    if (_flipFlopView)
        _flipFlopView->setState(1);
}

void HVOutlineBrowserController::setRestorePath(const QString &path)
{
    // Kept even while a retrieve runs, where it counts for the next one. The gauge then stays on
    // the folder the running retrieve writes to.
    _restorePath = path;
    if (isRestoreInProgress())
        return;
    _gaugeController->resetForPath(path);
    // Only a folder with this name is created ahead of the retrieve; restore creates any other
    // when it starts.
    if (platform::path::lastPathComponent(path) == QLatin1StringView("Retrieved Contents") && !QFileInfo::exists(path))
        ::mkdir(QFile::encodeName(path).constData(), 0777);
    // Opens each timer's gate for one tick, so the new folder's figures appear although no
    // retrieve runs.
    _doFireProgressTimerAtLeastOnce = true;
    _doFireGaugeTimerAtleastOnce = true;
}

// Gives one root per browsed category, in category order, so a segment's index is also the index
// here. With "/Volumes/Disk/HV Arkfold/a/b" the mount point is "/Volumes/Disk" and the last two
// parts are "a" and "b". A path of another shape gives as many empty strings, so the indexes still
// match.
QStringList HVOutlineBrowserController::pathsToBackups() const
{
    QString path = _pathToBackup;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QStringList parts = path.split(u'/');
    QStringList roots;
    const bool shaped = parts.size() >= 4 && parts.at(parts.size() - 3) == QLatin1StringView("HV Arkfold");
    // For "/HV Arkfold/a/b" the parts before the folder are one empty string, which joins to
    // nothing. The mount point is then the root, "/".
    QString mountPoint = shaped ? parts.mid(0, parts.size() - 3).join(u'/') : QString();
    if (shaped && mountPoint.isEmpty())
        mountPoint = QStringLiteral("/");
    for (const QString &category : HVBackupLayout::browsedCategories())
        roots.append(shaped ? HVBackupLayout::categoryRoot(mountPoint, parts.at(parts.size() - 2), parts.last(), category)
                            : QString());
    return roots;
}

void HVOutlineBrowserController::selectFirstSegment()
{
    if (_segments)
        _segments->selectButtonAtIndex(0);
    // Called directly as well, so the first category's root is loaded even when there is no
    // segment control.
    segmentControlDidChangeSelection(_segments, 0);
}

void HVOutlineBrowserController::segmentControlDidChangeSelection(SegmentControl *control, int index)
{
    // The first test matters: a null control would otherwise equal a missing filter switch, and
    // the category would not be loaded.
    if (control && control == _searchSwitch.data()) {
        toggleFilter(control);
        return;
    }
    // A running filter works for a category that is about to be replaced, so it is told to stop.
    // The change itself waits until finishFilterCallback replays it. Only the last one asked for
    // is kept.
    _filterThreadShouldTerminate = true;
    if (!_filterThreadDidFinish) {
        // The filter's end replays the last change asked for meanwhile.
        QPointer<SegmentControl> guarded(control);
        _cachedInvocation = [this, guarded, index] { segmentControlDidChangeSelection(guarded, index); };
        return;
    }
    const QString root = pathsToBackups().value(index);
    const QFileInfo info(root);
    // A missing folder, a plain file or a symbolic link empties the outline, as does an index
    // outside the list, for which value() gives an empty string.
    if (!root.isEmpty() && info.isDir() && !info.isSymLink()) {
        auto item = std::make_unique<HVTolvaneFSItem>(root);
        const QString user = platform::path::lastPathComponent(_pathToBackup);
        const QString home = HVBackupLayout::homeFolderOfUser(user);
        if (!home.isEmpty() && root.endsWith(home)) {
            // The part of the root before the home path is the plan's own root: with home
            // "/Users/anna" and root "X/Users/anna", that is "X".
            item->setStoredNames(HVBackupLayout::storedNamesOfPlan(root.left(root.size() - home.size())), home);
            // The top row is the backed-up home folder: it shows that folder's own name, not where
            // the plan keeps it on the drive.
            item->setDescription(platform::path::lastPathComponent(home));
        }
        setRootItem(std::move(item));
        if (_searchField && !_searchField->text().isEmpty())
            threadedFilter();
    } else {
        setRootItem(nullptr);
    }
}

// Applies the switch's position, not the sender, so the constructor can call it too. Position 0,
// or no switch, removes the filter and disables the field; otherwise the field's text becomes the
// filter. The children are then reloaded inside a model reset, because the indexes point at the
// items being dropped.
void HVOutlineBrowserController::toggleFilter(QObject *sender)
{
    (void)sender;
    const bool off = !_searchSwitch || _searchSwitch->pressedState() == 0;
    if (off) {
        HVFileSystemItem::setFilter(QString());
        if (_searchField)
            _searchField->setEnabled(false);
    } else {
        HVFileSystemItem::setFilter(_searchField ? _searchField->text() : QString());
        if (_searchField) {
            _searchField->setEnabled(true);
            _searchField->setFocus(Qt::OtherFocusReason);
        }
    }
    if (_model)
        _model->beginReset();
    if (_rootItem) {
        _rootItem->prepareToReloadChildren();
        _rootItem->setState(0);
    }
    if (_model)
        _model->endReset();
    if (_rootItem && _outlineView && _model)
        _outlineView->expand(_model->index(0, 0));
}

void HVOutlineBrowserController::controlTextDidEndEditing()
{
    if (_searchField && !_searchField->text().isEmpty())
        threadedFilter();
}

// Starts the filter thread on a copy of the tree, so the outline can go on reading the current one
// under the overlay. A call while a filter runs is ignored. Without a root there is nothing to
// prune, and the finish is called directly with an empty result so that the overlay and the flags
// are still put back.
void HVOutlineBrowserController::threadedFilter()
{
    if (!_filterThreadDidFinish)
        return;
    if (_outlineView && _outlineView->parentWidget()) {
        if (!_overlayView)
            _overlayView = new OverlayView(_outlineView->geometry(), _outlineView->parentWidget());
        _overlayView->cover(_outlineView);
        _overlayView->show();
        _overlayView->raise();
    }
    _filterThreadDidFinish = false;
    _filterThreadShouldTerminate = false;
    HVFileSystemItem::setFilter(_searchField ? _searchField->text() : QString());
    if (!_rootItem) {
        finishFilterCallback(std::make_shared<std::unique_ptr<HVFileSystemItem>>());
        return;
    }
    _rootItem->setState(0);
    // The unique pointer sits inside a shared one so that the lambda carrying it back to the main
    // thread can be copied.
    auto copy = std::make_shared<std::unique_ptr<HVFileSystemItem>>(_rootItem->mutableCopy());
    (*copy)->prepareToReloadChildren();
    if (_filterThread.joinable())
        _filterThread.join(); // it has finished already
    _filterThread = std::thread(&HVOutlineBrowserController::runFilter, this, std::move(copy));
}

// The filter thread's body. It touches only its copy and the stop flag, and posts the result as
// its last step. A filter told to stop hands its copy over as well, because finishFilterCallback
// must run for a waiting category change to be replayed.
void HVOutlineBrowserController::runFilter(std::shared_ptr<std::unique_ptr<HVFileSystemItem>> copy)
{
    ::pthread_setname_np(::pthread_self(), "retrieve filter");
    (*copy)->recursiveRemoveFoldersWithoutFilesUntilShouldTerminate(&_filterThreadShouldTerminate);
    // Dropped with the event when the controller goes first.
    QMetaObject::invokeMethod(this, [this, copy] { finishFilterCallback(copy); }, Qt::QueuedConnection);
}

void HVOutlineBrowserController::finishFilterCallback(std::shared_ptr<std::unique_ptr<HVFileSystemItem>> copy)
{
    // The thread posted this call as its last step, so the join is short. It frees _filterThread
    // for the filter that the replay below may start.
    if (_filterThread.joinable())
        _filterThread.join();
    setRootItem(std::move(*copy));
    if (_overlayView)
        _overlayView->hide();
    // Set before the replay: otherwise the replayed category change would find a filter still
    // running and store itself again.
    _filterThreadDidFinish = true;
    _filterThreadShouldTerminate = false;
    if (_cachedInvocation) {
        // Moved out and cleared before the call, so a change stored during the replay isn't wiped
        // afterwards.
        std::function<void()> replay = std::move(_cachedInvocation);
        _cachedInvocation = nullptr;
        replay();
    }
}

void HVOutlineBrowserController::clearFilter()
{
    // Clearing the field emits no returnPressed, so this does not start a filter.
    if (_searchField)
        _searchField->clear();
    HVFileSystemItem::setFilter(QString());
}

// Decides whether a timer tick does any work. While a retrieve runs each tick passes; the first
// tick after its end passes once more, so the final figures are drawn, and later ones don't. The
// second flag lets a single tick through on demand. Each timer has its own pair of flags, because
// exchange uses them up.
bool HVOutlineBrowserController::timerGate(std::atomic<bool> &updatedDuringRetrieve, std::atomic<bool> &atLeastOnce)
{
    bool doUpdate = false;
    if (!_threadDidFinish) {
        updatedDuringRetrieve = true;
        doUpdate = true;
    } else if (updatedDuringRetrieve.exchange(false)) {
        doUpdate = true;
    }
    if (atLeastOnce.exchange(false))
        doUpdate = true;
    return doUpdate;
}

void HVOutlineBrowserController::refreshFired()
{
    if (!timerGate(_didTimerUpdateDuringLastCall, _doFireGaugeTimerAtleastOnce))
        return;
    showCounts();
}

// Works on one snapshot of the counters, so the figures belong together. With 12 files restored
// and none failed at the end, the left panel gets "12" and "accomplished"; with one failure it
// gets "12" and "1", and neither panel gets the mark.
void HVOutlineBrowserController::showCounts()
{
    const Counters c = counters();
    const bool accomplished = _sideDetailInAccomplishedState && c.failedFileCount == 0;
    QStringList left{QString::number(c.restoredFileCount)};
    if (accomplished)
        left.append(QStringLiteral("accomplished"));
    if (c.failedFileCount > 0)
        left.append(QString::number(c.failedFileCount));
    QStringList right{QString::number(c.talliedFileCount)};
    if (accomplished)
        right.append(QStringLiteral("accomplished"));
    _leftSideDetailController->setDataArray(left);
    _rightSideDetailController->setDataArray(right);
    for (GaugeSideDetailController *panel : {_leftSideDetailController.get(), _rightSideDetailController.get()})
        if (panel->view())
            panel->view()->update();
    _gaugeController->setDeltaBytes(c.expectedDelta);
    if (_gaugeController->view())
        _gaugeController->view()->update();
}

void HVOutlineBrowserController::refreshForGaugeFired()
{
    if (!timerGate(_didGaugeTimerUpdateDuringLastCall, _doFireProgressTimerAtLeastOnce))
        return;
    if (HVGaugeView *gauge = _gaugeController->gaugeView())
        gauge->update();
    if (_threadIsCopyingFiles)
        updateProgress();
}

// Null when there is no delegate or it is not a retrieve screen host, so the callers below test it
// each time.
HVRetrieveScreenHost *HVOutlineBrowserController::host()
{
    return dynamic_cast<HVRetrieveScreenHost *>(EcoSystemController::ecoSystemDelegate());
}

// Shows the bar without a fraction while the files are still being counted. updateProgress turns
// it into a measured one on the first tick of the copying phase.
void HVOutlineBrowserController::activateProgress()
{
    HVRetrieveScreenHost *window = host();
    if (!window)
        return;
    window->setGuidanceTextHidden(false);
    if (window->selectedScreen() == kFPARLOR_RESTORE_SCREEN)
        window->setGuidanceText(browserText("RETRIEVE_NOTIFICATION_SEARCHINGFORFILES"));
    window->showIndeterminateProgressForState(kRetrieveProgressState);
}

void HVOutlineBrowserController::updateProgress()
{
    HVRetrieveScreenHost *window = host();
    if (!window || window->selectedScreen() != kFPARLOR_RESTORE_SCREEN)
        return;
    const Counters c = counters();
    // Stays -1 while the total is unknown. Failed files count as done, so the bar can reach its
    // end: 30 restored and 2 failed of 64 give 0.5. The text below names only the restored ones.
    double fraction = -1;
    if (c.talliedFileCount != 0 && c.talliedFileCountMax > 0)
        fraction = double(c.restoredFileCount + c.failedFileCount) / double(c.talliedFileCountMax);
    if (window->progBarIsIndeterminateForState(kRetrieveProgressState)) {
        // The first measured value after the counting phase. An unknown fraction starts the bar at
        // 0 here, and the guidance text of the search is cleared.
        window->showProgBarForState(kRetrieveProgressState, fraction < 0 ? 0.0 : fraction);
        window->setGuidanceText(QString());
    } else {
        window->showProgBarForState(kRetrieveProgressState, fraction);
    }
    window->setGuidanceTextHidden(true);
    window->showProgTextForState(kRetrieveProgressState,
                                 TLFormat::format(browserText("RETRIEVE_NOTIFICATION_RETRIEVINGFILES"),
                                                  QString::number(c.restoredFileCount), QString::number(c.talliedFileCountMax)));
}

void HVOutlineBrowserController::deactivateProgress()
{
    // Draws the final figures now instead of at the next tick, so they appear together with the
    // closing message.
    showCounts();
    HVRetrieveScreenHost *window = host();
    if (!window)
        return;
    // The message is written only if the retrieve screen is selected, but the bar and its text are
    // hidden in either case, so nothing is left over on return to that screen.
    if (window->selectedScreen() == kFPARLOR_RESTORE_SCREEN) {
        window->setGuidanceTextHidden(false);
        window->setGuidanceText(browserText(counters().failedFileCount == 0 ? "RETRIEVE_NOTIFICATION_RETRIEVEACCOMPLISHED"
                                                                            : "RETRIEVE_NOTIFICATION_FILESFAILEDTORETRIEVE"));
    }
    window->hideProgBarForState(kRetrieveProgressState);
    window->hideProgTextForState(kRetrieveProgressState);
}

void HVOutlineBrowserController::update()
{
    QWidget *card = view();
    QWidget *gauge = _gaugeController->view();
    const std::vector<CGPoint> centres = ViewsHooks::currentPictureCentres();
    if (card && gauge && !centres.empty()) {
        // Window coordinates (y up) into the card's.
        QWidget *window = card->window();
        // The gauge starts 56 left of the first picture's centre: a centre at x 300 puts its left
        // edge at 244 in the window. The point goes through Qt's y-down coordinates because
        // mapFrom works in those, then back to y up for the card. Without pictures the gauge keeps
        // its place.
        const QPointF inWindow = YUpGeometry(window->height()).toQt(CGPoint{centres.front().x - 56, 110});
        const QPointF inCard = card->mapFrom(window, inWindow.toPoint());
        const CGPoint origin = YUpGeometry(card->height()).fromQt(inCard);
        YUpGeometry::setFrame(gauge, CGRect(origin.x, origin.y, frameWidth(gauge), frameHeight(gauge)));
    }
    placeSidePanels();
    _leftSideDetailController->setDataArray(QStringList{QStringLiteral("0")});
    _rightSideDetailController->setDataArray(QStringList{QStringLiteral("0")});
}

// Both panels take the gauge's lower edge, so the gauge must be in place first. The left one ends
// 6 before the gauge and the right one 6 before the card's edge: for a gauge at x 98, a card 980
// wide and panels 80 wide, they start at 98 - 80 - 6 = 12 and 980 - 80 - 6 = 894.
void HVOutlineBrowserController::placeSidePanels()
{
    QWidget *card = view();
    QWidget *gauge = _gaugeController->view();
    if (card && gauge) {
        const CGRect g = YUpGeometry::frameOf(gauge);
        if (QWidget *left = _leftSideDetailController->view())
            YUpGeometry::setFrame(left, CGRect(g.minX() - frameWidth(left) - 6, g.minY(), frameWidth(left), frameHeight(left)));
        if (QWidget *right = _rightSideDetailController->view())
            YUpGeometry::setFrame(right, CGRect(frameWidth(card) - frameWidth(right) - 6, g.minY(), frameWidth(right),
                                                frameHeight(right)));
    }
}

bool HVOutlineBrowserController::eventFilter(QObject *watched, QEvent *event)
{
    // A card given a new size (the card view's) keeps the right panel at its right edge and the
    // gauge and panels at their y-up places.
    if (event->type() == QEvent::Resize && watched == view()) {
        if (QWidget *gauge = _gaugeController->view()) {
            const auto *resize = static_cast<QResizeEvent *>(event);
            // Qt measures y from the top, so keeping the distance to the bottom means moving by
            // the change in height: from 460 to 500 the gauge goes down 40. A first resize has no
            // valid old size and moves nothing.
            const qreal dy = resize->size().height() - resize->oldSize().height();
            if (resize->oldSize().isValid() && dy != 0)
                gauge->move(gauge->x(), gauge->y() + int(dy));
        }
        placeSidePanels();
    }
    return FRViewController::eventFilter(watched, event);
}

void HVOutlineBrowserController::reenableOutlineView()
{
    if (_outlineView)
        _outlineView->setEnabled(true);
}

// Picks the target folder: the path set by setRestorePath, else the user's setting, else a default
// in the home folder. The tilde must be expanded before stat and mkdir, which take it literally.
// mkdir makes only the last folder, so a missing parent ends the attempt with a log entry.
void HVOutlineBrowserController::restore()
{
    QString folder = _restorePath;
    if (folder.isEmpty())
        folder = platform::ui::UserDefaults::standard().valueForKeyPath(QStringLiteral("values.KestroveRestoreFolderSettingKey")).toString();
    if (folder.isEmpty())
        folder = QStringLiteral("~/Kestrove Restore/");
    folder = TLFilterHomeFolder::expandTilde(folder);
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat status {};
    if (::stat(encoded.constData(), &status) != 0 && ::mkdir(encoded.constData(), 0777) != 0) {
        FERROW_LOG(0, QStringLiteral("Unable to create restore directory"));
        return;
    }
    if (!threadedRestoreTo(folder))
        FERROW_LOG(2, QStringLiteral("Unable to spawn restore thread because one already runs"));
}

bool HVOutlineBrowserController::threadedRestoreTo(const QString &folder)
{
    if (!_threadDidFinish)
        return false;
    std::vector<std::unique_ptr<HVFileSystemItem>> items;
    // State 0 takes the roots of the whole backup, whatever the outline shows. Otherwise the
    // outline's tree is copied with its states, so the thread has items of its own and later
    // clicks or a new category don't affect it.
    if (disclosureState() == 0)
        items = HVBackupLayout::retrieveAllRoots(_pathToBackup);
    else if (_rootItem)
        items.push_back(_rootItem->mutableCopy());
    return threadedRestoreTo(folder, std::move(items));
}

// Starts a retrieve over the given items, which the thread then owns. Returns false, changing
// nothing, while an earlier one still runs. Main thread only, like the flags' other use at the
// start of a run.
bool HVOutlineBrowserController::threadedRestoreTo(const QString &folder, std::vector<std::unique_ptr<HVFileSystemItem>> items)
{
    if (!_threadDidFinish)
        return false;
    // Needed although the old thread is done: assigning to a std::thread that is still joinable
    // ends the program.
    if (_thread.joinable())
        _thread.join(); // it has finished already
    // Cleared here and not in the thread, so a second call right after this one is already
    // refused.
    _threadDidFinish = false;
    _threadShouldTerminate = false;
    _doFireProgressTimerAtLeastOnce = true;
    _doFireGaugeTimerAtleastOnce = true;
    {
        std::lock_guard lock(_lock);
        _failedFiles.clear();
    }
    _gaugeController->resetForPath(folder);
    if (_gaugeController->view())
        _gaugeController->view()->update();
    pauseBackupEngineIfNecessary();
    _thread = std::thread(&HVOutlineBrowserController::run, this, folder, std::move(items));
    return true;
}

// The retrieve thread's body, in two passes over the same roots: the first counts the files to
// give the progress a total, the second copies them. Widgets and the backup engine are reached
// only through calls queued to the main thread.
void HVOutlineBrowserController::run(QString folder, std::vector<std::unique_ptr<HVFileSystemItem>> items)
{
    // Emitted from this thread, so receivers living in the main thread get it queued under Qt's
    // automatic connection, not at this moment.
    Q_EMIT restoreStarted();
    // Named "restore <n>" by a process-wide count of runs.
    static std::atomic<unsigned> runs{0};
    // Linux allows a thread name 15 bytes plus the closing zero and refuses longer ones. "restore
    // " takes 8, which leaves 7 digits before the cut removes any.
    const QByteArray name = "restore " + QByteArray::number(++runs);
    ::pthread_setname_np(::pthread_self(), name.left(15).constData());
    FERROW_LOG(0, QStringLiteral("thread started for path: %@"), folder);
    _sideDetailInAccomplishedState = false;
    // Each run begins by asking; a choice made for all files in an earlier run does not carry
    // over.
    _shouldAlwaysOverwrite = true;
    _shouldConsultUserOnOverwrite = true;
    _threadIsCopyingFiles = false;
    {
        std::lock_guard lock(_lock);
        _counters = Counters{};
    }
    QMetaObject::invokeMethod(this, [this] { activateProgress(); }, Qt::QueuedConnection);
    // Not read here: it is held for its lifetime, which covers both passes.
    const HVRestoreFolderCache openedFolders;
    // Plain pointers into items, which keeps ownership and outlives both passes.
    std::vector<HVFileSystemItem *> roots;
    for (const auto &item : items)
        roots.push_back(item.get());
    HVFileSystemItem::traverse(roots, [&](HVFileSystemItem &item) { return tallyItem(item, folder); });
    // A timer tick between this line and the total below still finds a maximum of 0, which
    // updateProgress treats as unknown instead of dividing by it.
    _threadIsCopyingFiles = true;
    {
        std::lock_guard lock(_lock);
        _counters.talliedFileCountMax = _counters.talliedFileCount;
    }
    HVFileSystemItem::traverse(roots, [&](HVFileSystemItem &item) { return restoreItem(item, folder); });
    // Set before the closing message is handed over, which shows the panels' check with it.
    _sideDetailInAccomplishedState = true;
    QMetaObject::invokeMethod(this, [this] { deactivateProgress(); }, Qt::QueuedConnection);
    _threadIsCopyingFiles = false;
    _threadShouldTerminate = false;
    QMetaObject::invokeMethod(this, [this] { reenableOutlineView(); }, Qt::QueuedConnection);
    FERROW_LOG(0, QStringLiteral("unpausing backups"));
    QMetaObject::invokeMethod(this, [this] { resumeBackupEngineIfNecessary(); }, Qt::QueuedConnection);
    FERROW_LOG(0, QStringLiteral("thread finished"));
    Q_EMIT restoreFinished();
    // Comes last, since it allows the next retrieve to start and join this thread. The timers'
    // gate also sees the run as over only from here on.
    _threadDidFinish = true;
}

// Asks the item what it would do, without copying and with nobody to consult about overwriting.
// Only successful results for files to be copied are added. Returns false once the run is to end,
// which stops the traversal.
bool HVOutlineBrowserController::tallyItem(HVFileSystemItem &item, const QString &folder)
{
    const HVRestoreResult result = item.restoreIf(false, folder, nullptr);
    if (result.success && result.action == kRestoreActionCopyFile) {
        std::lock_guard lock(_lock);
        _counters.talliedFileCount += 1;
        _counters.expectedTotalNewFileSize += result.newFileSize;
        _counters.expectedTotalOriginalFileSize += result.originalFileSize;
    }
    return !_threadShouldTerminate;
}

bool HVOutlineBrowserController::restoreItem(HVFileSystemItem &item, const QString &folder)
{
    // Called outside the lock: copying may take long, and asking about an existing file takes the
    // same lock in shouldOverwritePath.
    const HVRestoreResult result = item.restoreIf(true, folder, this);
    if (result.action == kRestoreActionCopyFile) {
        std::lock_guard lock(_lock);
        if (result.success) {
            _counters.restoredFileCount += 1;
            _counters.expectedDelta += result.deltaBytes();
        } else {
            _counters.failedFileCount += 1;
            // A negative size is raised to 0 before the conversion: -1 as an unsigned 64-bit
            // number would be 18446744073709551615 bytes.
            const QStringList size = hvui::HVStaticMethods::humanReadableByteSize(std::uint64_t(qMax<qint64>(result.newFileSize, 0)), false);
            QVariantMap failure;
            failure.insert(QStringLiteral("path"), item.fullPathRelativeToRoot());
            failure.insert(QStringLiteral("error"), result.errMessage);
            // value() gives an empty string for a missing part, so a short list does no harm.
            failure.insert(QStringLiteral("size"), QString(size.value(0) + u' ' + size.value(1)));
            _failedFiles.append(failure);
        }
    }
    return !_threadShouldTerminate;
}

// Called on the retrieve thread and blocks it until the user has answered. It must not run on the
// main thread, which would then wait for a question only it can show. The answer is held by a
// shared pointer, so the queued question can still write to it if the wait has ended early.
bool HVOutlineBrowserController::shouldOverwritePath(const QString &path)
{
    if (!_shouldConsultUserOnOverwrite)
        return _shouldAlwaysOverwrite;
    // Asked on the main thread; this thread waits for the answer (or for the controller to go).
    auto answer = std::make_shared<std::optional<OverwriteAnswer>>();
    QMetaObject::invokeMethod(
        this,
        [this, path, answer] {
            // Asked without holding the lock. The dialog runs an event loop in which the timers go
            // on calling counters(), and that would block on the lock forever.
            const OverwriteAnswer given = _prompt ? _prompt(path) : OverwriteAnswer{3, false};
            {
                std::lock_guard lock(_lock);
                *answer = given;
            }
            _answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(_lock);
    // The condition covers early and spurious wake-ups as well as an answer given before the wait
    // began. When the controller is closing there is no answer, and the existing file is kept.
    _answered.wait(lock, [&] { return answer->has_value() || _closing.load(); });
    if (!answer->has_value())
        return false;
    bool should = true;
    // 2 overwrites and 3 keeps the file. 1 keeps it and also ends the run, which the traversal
    // notices after the current item. Any other number overwrites.
    switch ((*answer)->buttonValue) {
    case 2:
        should = true;
        break;
    case 3:
        should = false;
        break;
    case 1:
        should = false;
        _threadShouldTerminate = true;
        break;
    default:
        break;
    }
    // Stores the answer for the rest of the run; later files return it at the top without a
    // question.
    if ((*answer)->useThisChoice) {
        _shouldConsultUserOnOverwrite = false;
        _shouldAlwaysOverwrite = should;
    }
    return should;
}

// Returns a copy taken under the lock, so a caller sees figures from one moment and can use them
// without holding it.
HVOutlineBrowserController::Counters HVOutlineBrowserController::counters() const
{
    std::lock_guard lock(_lock);
    return _counters;
}

// A copy too: the retrieve thread may append further failures while the caller goes through its
// list.
QList<QVariantMap> HVOutlineBrowserController::failedFiles() const
{
    std::lock_guard lock(_lock);
    return _failedFiles;
}

} // namespace hvapp
