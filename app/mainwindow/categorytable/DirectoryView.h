#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class TLBackupPlanInfo;

namespace hvapp {

class DirectoryTableModel;
class DirectoryViewOwner;
class HVTableView;

// The rows' keys; also the columns' identifiers ("locname", "size", "selected").
inline constexpr QLatin1StringView CATEGORY_KEY{"name"};
inline constexpr QLatin1StringView LOC_CATEGORY_KEY{"locname"};
inline constexpr QLatin1StringView SIZE_KEY{"size"};
inline constexpr QLatin1StringView SELECTED_KEY{"selected"};
inline constexpr QLatin1StringView TBC_KEY{"tbc"};
inline constexpr QLatin1StringView TFC_KEY{"tfc"};

// The advanced backup view's category table: one row per backup category of the target volume
// but the system one (Other first, Documents last) with its name, the tally's size and a check box
// saying whether it is backed up. A check-box change touches no plan: it changes the table, the
// target drive's two gauges and the source side panel's totals, and enables Apply and Revert.
// Applying writes the table into the plans' preferred pause states, reverting reads it back.
// Main thread only.
class DirectoryView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRowHeight = 16;

    explicit DirectoryView(QWidget *parent = nullptr);
    ~DirectoryView() override;

    // Not owned; the owner outlives the view or clears itself.
    void setController(DirectoryViewOwner *owner) { _controller = owner; }
    DirectoryViewOwner *controller() const { return _controller; }

    // Set by the user's first check-box change; cleared when the table is read from the plans.
    bool isDirty() const { return _isDirty; }
    QLabel *fLocationLabel() const { return _fLocationLabel; }
    HVTableView *tableView() const { return _tableView; }
    int rowCount() const;

    // Builds the rows from the tally the first time, all ticked; later only the sizes and counts.
    void updateDirectoryViewTallyValues();
    // Ticks every row, nothing more.
    void selectAllPlans();
    // Ticks each row whose plan's preference is to run (or that has no plan), marks the gauges and
    // the side panel to match, and clears the dirty flag.
    void syncTableWithPreferredPauseState();
    // Writes each row into its plan's preferred pause state.
    void syncPauseStateWithTable();
    // Whether every category with a plan is ticked exactly when the daemon runs it; true while the
    // table has no rows.
    bool tableInSyncWithPlans();
    // The same against the plans' preferred pause states.
    bool tableIsSyncedWithPauseState() const;
    void syncDestinationGaugeElementsWithTableState();
    void syncGaugeSideDetailsWithTableSelectionState();
    void syncDestinationGaugeElementsWithPauseState() {}

    // The table's answers. The cell value: empty for an unknown identifier or a row outside.
    QVariant objectValue(const QString &identifier, int row) const;
    // A change of a cell: only the "selected" column acts, and it inverts the row whatever the
    // value handed in.
    void setObjectValue(const QVariant &value, const QString &identifier, int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Row {
        QString name;
        QString locname;
        QString size;
        bool selected = true;
        std::uint64_t tbc = 0;
        std::uint64_t tfc = 0;
    };
    friend class DirectoryTableModel;

    // Calls `visit` for each row whose category has a plan on the target volume, from Other to
    // Documents, until it answers false; whether every visit answered true (also with no rows).
    bool forEachPlannedRow(const std::function<bool(const Row &row, const TLBackupPlanInfo &plan)> &visit) const;
    void reloadTable();
    void layoutTable();
    static int categoryIndexOfRow(int row);
    // The plan's preferred pause state: 0 run, 1 pause.
    static int preferredPauseState(const TLBackupPlanInfo &plan);

    bool _isDirty = false;
    bool _needsInit = true;
    QList<Row> _tableData;
    HVTableView *_tableView = nullptr;
    DirectoryTableModel *_model = nullptr;
    QLabel *_fLocationLabel = nullptr;
    DirectoryViewOwner *_controller = nullptr;
};

} // namespace hvapp
