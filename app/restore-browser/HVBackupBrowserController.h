#pragma once

#include "logkit/FRViewController.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QVariantMap>


namespace hvapp {

class HVBackupBrowserController;
class HVBackupListModel;

// Hears the backup the user picked (a double click on its row).
class HVBackupBrowserControllerDelegate {
public:
    virtual ~HVBackupBrowserControllerDelegate() = default;
    virtual void backupBrowserControllerDidChooseBackup(HVBackupBrowserController *controller, const QVariantMap &row) = 0;
};

// The first step of the retrieve flow: the backups found on the target volume, one row per user
// folder below a computer folder of the volume's "HV Arkfold" folder, shown in a table of two
// columns, "computer" and "user" (plain text). Each row is {"path", "computer", "user"}. Entries are
// read without following links, in the order the file system lists them; nothing is sorted or
// hidden. The view comes from the interface "RestoreBackupBrowser", built in code. Main thread only.
class HVBackupBrowserController : public ferrow::FRViewController {
    Q_OBJECT
public:
    static const QString kInterfaceName;
    static void registerInterface();

    explicit HVBackupBrowserController(QObject *parent = nullptr);
    ~HVBackupBrowserController() override;

    void awakeFromNib() override;

    QString backupVolumePath() const { return _backupVolumePath; }
    // Stores the path and scans it again.
    void setBackupVolumePath(const QString &path);
    void rescanBackupVolumePath();

    // The demonstration list in debug mode, else the scanned rows.
    QList<QVariantMap> backupItems() const;
    void setDebugMode(bool on);

    // The clicked row of a double click (-1: none) tells the delegate which backup was chosen.
    void tableDoubleAction(int clickedRow);
    // The selected row's "path", or null when no row is selected.
    QString selectedPath() const;
    // Selects (alone) the first scanned row whose "path" is `path`; no match, no change.
    void selectEntryWithPath(const QString &path);

    void setDelegate(HVBackupBrowserControllerDelegate *delegate) { _delegate = delegate; }
    // The owner lets go: the table no longer reaches the controller, which is deleted later.
    void free();

    // Outlets set by the interface.
    void setOutlets(QLabel *label, QLabel *heading, QTableView *table);
    QLabel *label() const { return _label; }
    QLabel *heading() const { return _heading; }
    QTableView *tableView() const { return _tableView; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _inDebugMode = false;
    QString _backupVolumePath;
    QPointer<QLabel> _label;
    QPointer<QLabel> _heading;
    QPointer<QTableView> _tableView;
    QList<QVariantMap> _backupItemsArray;
    HVBackupBrowserControllerDelegate *_delegate = nullptr;
    HVBackupListModel *_model;
};

} // namespace hvapp
