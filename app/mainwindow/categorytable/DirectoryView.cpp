/*
 * Shows the backup categories as rows with check boxes and carries a changed tick on to the
 * gauges, the side panel's totals and the Apply and Revert buttons. The rows live in the view's
 * _tableData; the Qt model keeps just the header texts and asks the view for its cells. A click
 * goes from the model's setData() to setObjectValue(), which does the rest. Rows run opposite to
 * category indexes. A controller and a first updateDirectoryViewTallyValues() must come before the
 * sync methods have rows to work on.
 */
#include "app/mainwindow/categorytable/DirectoryView.h"

#include "app/mainwindow/categorytable/DirectoryViewOwner.h"
#include "app/views/GaugeCategories.h"
#include "app/views/controls/HVTableView.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/MainBundle.h"
#include "uikit/DrawingUtils.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>

namespace hvapp {

namespace {

// The categories with a row: all but the last (the system's), listed in reverse.
constexpr int kCategoryCount = GaugeCategories::kCount;
constexpr int kRowsWanted = kCategoryCount - 1;

// The position here is the table's column number: 0 is the check box, 1 the localised name, 2 the
// size. The column widths set in the constructor follow the same order, so the two change
// together.
const QLatin1StringView kColumns[] = {SELECTED_KEY, LOC_CATEGORY_KEY, SIZE_KEY};
constexpr int kColumnCount = 3;

QString sizeText(std::uint64_t bytes)
{
    return hvui::HVStaticMethods::humanReadableSizeOfBytes(bytes, false);
}

} // namespace

// The table's rows as the view keeps them, column by identifier.
class DirectoryTableModel final : public QAbstractTableModel {
public:
    explicit DirectoryTableModel(DirectoryView *view) : QAbstractTableModel(view), _view(view) {}

    // The rows belong to the view and have already changed when the callers get here, so the reset
    // encloses no work; it makes the table read the row count and the cells again.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
    void setHeaders(const QString &name, const QString &size)
    {
        _nameHeader = name;
        _sizeHeader = size;
        emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
    }

    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : _view->rowCount(); }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : kColumnCount; }

    // Reads the view's rows on the spot, so there is no copy to go stale. The check-box column
    // answers CheckStateRole alone, since a display value would put the text of a bool beside the
    // box.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.column() >= kColumnCount)
            return {};
        const QString identifier = kColumns[index.column()];
        const QVariant value = _view->objectValue(identifier, index.row());
        if (identifier == SELECTED_KEY) {
            if (role == Qt::CheckStateRole)
                return value.toBool() ? Qt::Checked : Qt::Unchecked;
            return {};
        }
        if (role == Qt::DisplayRole)
            return value;
        return {};
    }

    // The check box is the only cell a click changes; what it hands in is not used.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || index.column() >= kColumnCount || role != Qt::CheckStateRole)
            return false;
        // setObjectValue() changes the row without telling the model, so the signal has to follow
        // it here. The signal names no roles, which means all of them.
        _view->setObjectValue(value, kColumns[index.column()], index.row());
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumnCount - 1));
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (kColumns[index.column()] == SELECTED_KEY)
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
            return {};
        if (kColumns[section] == LOC_CATEGORY_KEY)
            return _nameHeader;
        if (kColumns[section] == SIZE_KEY)
            return _sizeHeader;
        return QString();
    }

private:
    DirectoryView *_view;
    QString _nameHeader;
    QString _sizeHeader;
};

DirectoryView::DirectoryView(QWidget *parent) : QWidget(parent)
{
    _tableData.reserve(8);
    _fLocationLabel = new QLabel(this);
    _fLocationLabel->setTextFormat(Qt::PlainText);
    _tableView = new HVTableView(this);
    _model = new DirectoryTableModel(this);
    // The model must be attached before the column widths are set below: a header has no sections
    // without one, and a width for a missing section is dropped. As a child of the view, the model
    // is deleted with it.
    _tableView->setModel(_model);
    _tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    _tableView->setDragEnabled(false);
    _tableView->setWordWrap(false);
    _tableView->verticalHeader()->hide();
    _tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _tableView->verticalHeader()->setDefaultSectionSize(int(kRowHeight));
    _tableView->horizontalHeader()->setStretchLastSection(true);
    _tableView->horizontalHeader()->setSectionsClickable(false);
    _tableView->setColumnWidth(0, 24);
    _tableView->setColumnWidth(1, 180);
    layoutTable();
}

DirectoryView::~DirectoryView() = default;

int DirectoryView::rowCount() const
{
    return int(_tableData.size());
}

int DirectoryView::categoryIndexOfRow(int row)
{
    // With seven categories, row 0 is index 5 and row 5 is index 0. The formula is its own
    // inverse, so the loops in this class use it to turn a category index into a row. The last
    // category, index 6, would give row -1.
    return kCategoryCount - 2 - row;
}

int DirectoryView::preferredPauseState(const TLBackupPlanInfo &plan)
{
    // A plan that lacks either key reads as 0, the state for running: a missing value turns into
    // an empty map or an invalid variant, whose toInt() is 0.
    return plan.deviceInfo().value(QStringLiteral("userInfo")).toMap().value(QStringLiteral("userPausePreference")).toInt();
}

void DirectoryView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutTable();
}

void DirectoryView::layoutTable()
{
    // The label above, the table inside the panel's inner edge.
    _fLocationLabel->setGeometry(12, 8, std::max(0, width() - 24), 18);
    // At 400 by 200 the table gets 8, 30, 384, 162 and ends 8 pixels from the right and bottom
    // edges. The bound of 0 keeps a very small view from asking for negative sizes.
    _tableView->setGeometry(8, 30, std::max(0, width() - 16), std::max(0, height() - 38));
}

void DirectoryView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    platform::ui::CGContext context(&painter, platform::ui::CGContext::Orientation::YUp, height());
    platform::ui::CGContext::CurrentScope current(&context);
    const double W = width();
    const double H = height();
    struct Layer {
        double inset;
        float r, g, b, a;
    };
    // Painted in order, each one pixel further in, so a one-pixel ring of the first two stays
    // visible. Black at 0.4 over white gives grey 153; white at 0.6 over that gives 153 * 0.4 +
    // 255 * 0.6, about 214, as the panel's inner colour.
    const Layer layers[] = {{4, 1, 1, 1, 1}, {5, 0, 0, 0, 0.4f}, {6, 1, 1, 1, 0.6f}};
    context.saveGState();
    for (const Layer &layer : layers) {
        context.beginPath();
        hvui::addRoundedRectToPath(&context,
                                   platform::ui::CGRect(layer.inset, layer.inset, W - 2 * layer.inset, H - 2 * layer.inset),
                                   6, 6, 2);
        context.setRGBFillColor(layer.r, layer.g, layer.b, layer.a);
        context.fillPath();
    }
    context.restoreGState();
}

void DirectoryView::reloadTable()
{
    _model->reload();
}

void DirectoryView::updateDirectoryViewTallyValues()
{
    if (!_controller)
        return;
    const QStringList &names = GaugeCategories::internalNames();
    // Counts down so that the appended rows land where categoryIndexOfRow() expects them: index 5
    // comes first and becomes row 0. Counting up would pair the rows with the wrong gauge
    // elements.
    for (int i = kCategoryCount - 2; i >= 0; --i) {
        const Store store = _controller->tallyStore(i);
        const QString size = sizeText(store.bytes());
        if (_needsInit) {
            Row row;
            row.name = names[i];
            row.locname = GaugeCategories::localizedName(names[i]);
            row.size = size;
            row.selected = true;
            row.tbc = store.bytes();
            row.tfc = store.files();
            _tableData.append(row);
        } else {
            const int r = categoryIndexOfRow(i);
            if (r < 0 || r >= rowCount())
                continue;
            // The tick is left alone here, so a choice not yet applied outlives a new tally.
            _tableData[r].size = size;
            _tableData[r].tbc = store.bytes();
            _tableData[r].tfc = store.files();
        }
    }
    if (_needsInit)
        _model->setHeaders(platform::ui::MainBundle::localizedString(QStringLiteral("GENERIC_TABLECOLUMN_NAME")),
                           platform::ui::MainBundle::localizedString(QStringLiteral("GENERIC_TABLECOLUMN_SIZE")));
    _needsInit = false;
    reloadTable();
}

void DirectoryView::selectAllPlans()
{
    for (Row &row : _tableData)
        row.selected = true;
}

void DirectoryView::syncTableWithPreferredPauseState()
{
    if (_tableData.isEmpty() || !_controller)
        return;
    const QString mountPath = _controller->targetMountPath();
    GaugeView *source = _controller->targetSourceGauge();
    const QStringList &names = GaugeCategories::internalNames();
    for (int i = kCategoryCount - 2; i >= 0; --i) {
        const int r = categoryIndexOfRow(i);
        if (r < 0 || r >= rowCount())
            continue;
        // A category without a plan shows ticked: no preference carries over from the one before.
        int preference = 0;
        if (const std::optional<TLBackupPlanInfo> plan = _controller->backupPlanInfoForMountPath(mountPath, names[i]))
            preference = preferredPauseState(*plan);
        _tableData[r].selected = preference == 0;
        if (source) {
            // A gauge element is marked selected when its category is left out, the opposite of
            // the tick, while setSelectedState() takes 1 for ticked. A preference of 1 gives tick
            // false, element true, state 0.
            source->setGaugeElementSelected(unsigned(i), preference != 0);
            source->setSelectedState(preference == 0 ? 1 : 0, names[i]);
        }
    }
    // Nothing of the user's is left to keep.
    _isDirty = false;
    if (source)
        source->updateGauge();
    reloadTable();
    // Both calls read the ticks from _tableData, so they have to come after the loop that sets
    // them.
    syncDestinationGaugeElementsWithTableState();
    syncGaugeSideDetailsWithTableSelectionState();
}

bool DirectoryView::forEachPlannedRow(const std::function<bool(const Row &row, const TLBackupPlanInfo &plan)> &visit) const
{
    if (_tableData.isEmpty() || !_controller)
        return true;
    const QString mountPath = _controller->targetMountPath();
    const QStringList &names = GaugeCategories::internalNames();
    for (int i = kCategoryCount - 2; i >= 0; --i) {
        const int r = categoryIndexOfRow(i);
        if (r < 0 || r >= rowCount())
            continue;
        const std::optional<TLBackupPlanInfo> plan = _controller->backupPlanInfoForMountPath(mountPath, names[i]);
        if (plan && !visit(_tableData[r], *plan))
            return false;
    }
    return true;
}

void DirectoryView::syncPauseStateWithTable()
{
    // The stored preference is the tick inverted. Returning true throughout keeps the walk going
    // until it has reached all the plans.
    forEachPlannedRow([this](const Row &row, const TLBackupPlanInfo &plan) {
        _controller->updatePreferredPauseState(!row.selected, plan.id());
        return true;
    });
}

bool DirectoryView::tableInSyncWithPlans()
{
    // In sync: ticked and running, or cleared and paused. No answer from the daemon is no proof.
    return forEachPlannedRow([this](const Row &row, const TLBackupPlanInfo &plan) {
        const std::optional<bool> paused = _controller->isPlanPaused(plan.id());
        return paused && row.selected != *paused;
    });
}

bool DirectoryView::tableIsSyncedWithPauseState() const
{
    // The tick is 1 for backed up and the preference 1 for paused, so agreement means that the
    // numbers differ: 1 and 0, or 0 and 1. Two equal numbers end the walk with false.
    return forEachPlannedRow([](const Row &row, const TLBackupPlanInfo &plan) {
        return int(row.selected) != preferredPauseState(plan);
    });
}

void DirectoryView::syncDestinationGaugeElementsWithTableState()
{
    GaugeView *destination = _controller ? _controller->targetDestinationGauge() : nullptr;
    if (!destination)
        return;
    const int rows = rowCount();
    for (int r = 0; r < rows; ++r) {
        destination->setGaugeElementSelected(unsigned(rows - 1 - r), !_tableData[r].selected);
        destination->setSelectedState(_tableData[r].selected ? 1 : 0, _tableData[r].name);
    }
    destination->updateGauge();
}

void DirectoryView::syncGaugeSideDetailsWithTableSelectionState()
{
    GaugeSideDetailController *panel = _controller ? _controller->sourceSideDetailController() : nullptr;
    if (!panel)
        return;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const Row &row : std::as_const(_tableData)) {
        if (!row.selected)
            continue;
        files = saturatingAdd(files, row.tfc);
        bytes = saturatingAdd(bytes, row.tbc);
    }
    // The list is taken by reference, so the totals are written into the panel's own data. The
    // padding makes places 0 and 1 exist before they are assigned; later entries are kept.
    QStringList &data = panel->getDataArray();
    while (data.size() < 2)
        data.append(QString());
    data[0] = QString::number(files);
    data[1] = sizeText(bytes);
    if (QWidget *view = panel->gaugeDetailSideView())
        view->update();
}

QVariant DirectoryView::objectValue(const QString &identifier, int row) const
{
    if (identifier.isEmpty() || row < 0 || row >= rowCount())
        return QString();
    const Row &r = _tableData[row];
    if (identifier == CATEGORY_KEY)
        return r.name;
    if (identifier == LOC_CATEGORY_KEY)
        return r.locname;
    if (identifier == SIZE_KEY)
        return r.size;
    if (identifier == SELECTED_KEY)
        return r.selected;
    if (identifier == TBC_KEY)
        return QVariant::fromValue<qulonglong>(r.tbc);
    if (identifier == TFC_KEY)
        return QVariant::fromValue<qulonglong>(r.tfc);
    return QString();
}

void DirectoryView::setObjectValue(const QVariant &, const QString &identifier, int row)
{
    if (identifier.isEmpty() || row < 0 || row >= rowCount() || identifier != SELECTED_KEY)
        return;
    Row &r = _tableData[row];
    const bool wasSelected = r.selected;
    r.selected = !wasSelected;
    const unsigned element = unsigned(rowCount() - 1 - row);
    GaugeView *source = _controller ? _controller->targetSourceGauge() : nullptr;
    GaugeView *destination = _controller ? _controller->targetDestinationGauge() : nullptr;
    for (GaugeView *gauge : {source, destination}) {
        if (!gauge)
            continue;
        // The old tick is the inverse of the new one, which is just what the element's mark needs.
        // Clearing row 3 of six passes element 6 - 1 - 3 = 2 with true, and state 0 below.
        gauge->setGaugeElementSelected(element, wasSelected);
        gauge->setSelectedState(r.selected ? 1 : 0, r.name);
    }
    syncGaugeSideDetailsWithTableSelectionState();
    if (_controller && _controller->showsApplyButtons()) {
        for (hvui::GradButton *button : {_controller->fApplyBackupButton(), _controller->fRevertBackupButton()}) {
            if (!button)
                continue;
            button->setFDisabledFlag(false);
            button->setEnabled(true);
            button->update();
        }
    }
    // Set even when a second click brings the row back to its earlier tick, as nothing here
    // compares it with the plans.
    _isDirty = true;
    for (GaugeView *gauge : {source, destination})
        if (gauge)
            gauge->updateGauge();
}

} // namespace hvapp
