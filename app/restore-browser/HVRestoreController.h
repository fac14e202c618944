#pragma once

#include "app/restore-browser/HVBackupBrowserController.h"
#include "logkit/FRViewController.h"
#include "uikit/GradButton.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace hvapp {

class HVCardView;
class HVDestinationChooserController;
class HVOutlineBrowserController;

// The Retrieve screen's three-step flow, one card per step in a card view: mode 0 the backup list
// (which backup of the target volume), mode 1 the destination chooser (where files go), mode 2 the
// file browser (what to retrieve). It drives the main window's two navigation buttons, and sets
// the guidance line and the help window's page of each step while the drive strip's window is the
// main window. The application uses the one instance(); tests make their own. Main thread only;
// restoreStarted and restoreFinished may arrive on the retrieve thread and are handed over to it.
class HVRestoreController : public ferrow::FRViewController, public HVBackupBrowserControllerDelegate {
    Q_OBJECT
public:
    // What the flow asks of the file browser: the backup folder, the restore path and the refresh.
    // They reach the flow's own browser unless replaced; unset members are skipped. The flow keeps
    // both paths itself either way (fileBrowserPathToBackup()).
    struct FileBrowserHooks {
        std::function<void(const QString &path)> setPathToBackup;
        std::function<void(const QString &path)> setRestorePath;
        std::function<void()> update;
    };

    // The shared controller, made on the first call and kept until the process ends.
    static HVRestoreController &instance();

    explicit HVRestoreController(QObject *parent = nullptr);
    ~HVRestoreController() override;

    // The main window's backward and forward buttons. Each old button loses this controller as
    // target and its action; the new ones act on leftCallback and rightCallback. Then the current
    // mode is applied again (titles, card, guidance). Null buttons are allowed.
    void setLeftButton(hvui::GradButton *left, hvui::GradButton *right);
    hvui::GradButton *leftButton() const { return _leftButton; }
    hvui::GradButton *rightButton() const { return _rightButton; }

    int mode() const { return _mode; }
    // Prepares and shows a step; outside 0..2 nothing happens. Mode 1 needs a backup selected in
    // the list, else nothing changes.
    void setMode(int mode);
    void nextMode();
    void prevMode();
    // Shows a step without preparing it.
    void switchUITo(int mode);
    // Selects the backup `backupPath` (a user folder "<volume>/HV Arkfold/<computer>/<user>") in
    // the list of its volume, gives the file browser both paths and shows the destination step.
    void switchToFileBrowswerModeWithBackupPath(const QString &backupPath, const QString &restorePath);

    Q_INVOKABLE void leftCallback(QObject *sender);
    Q_INVOKABLE void rightCallback(QObject *sender);
    void backupBrowserControllerDidChooseBackup(HVBackupBrowserController *controller, const QVariantMap &row) override;

    // The left button is disabled while a retrieve runs. Any thread.
    void restoreStarted();
    void restoreFinished();

    // One map per file that failed in the last retrieve ("path", "error", "size").
    QList<QVariantMap> failedFiles() const;
    bool isRestoreInProgress() const;
    void update();
    void synchronizeRetrievalFolderTextField();
    void setDebugMode(bool on);
    void setBackupVolumePath(const QString &path);
    void rescanBackupVolumePath();

    // The title pair [left, right] of a mode ("" hides that button).
    QStringList buttonTitlesForMode(int mode) const { return _buttonTitlesForMode.value(QString::number(mode)); }

    HVCardView *cardView() const;
    HVBackupBrowserController *backupBrowserController() const { return _backupBrowserController; }
    HVDestinationChooserController *destinationChooserController() const { return _destinationChooserController; }
    HVOutlineBrowserController *fileBrowserController() const { return _fileBrowserController; }
    // By default the hooks reach the flow's file browser; the given ones replace them.
    void setFileBrowserHooks(FileBrowserHooks hooks) { _fileBrowserHooks = std::move(hooks); }
    QString fileBrowserPathToBackup() const { return _fileBrowserPathToBackup; }
    QString fileBrowserRestorePath() const { return _fileBrowserRestorePath; }

private:
    void fileBrowserSetPathToBackup(const QString &path);
    void fileBrowserSetRestorePath(const QString &path);
    void setLeftButtonDisabled(bool disabled);

    HVOutlineBrowserController *_fileBrowserController = nullptr;
    HVBackupBrowserController *_backupBrowserController = nullptr;
    HVDestinationChooserController *_destinationChooserController = nullptr;
    QPointer<hvui::GradButton> _leftButton;
    QPointer<hvui::GradButton> _rightButton;
    QHash<QString, QStringList> _buttonTitlesForMode;
    int _mode = 0;
    FileBrowserHooks _fileBrowserHooks;
    QString _fileBrowserPathToBackup;
    QString _fileBrowserRestorePath;
};

} // namespace hvapp
