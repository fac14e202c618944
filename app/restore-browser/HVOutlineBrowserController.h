#pragma once

#include "app/restore-browser/items/HVFileSystemItem.h"
#include "logkit/FRViewController.h"

#include "app/restore-browser/widgets/HVRestoreActionButton.h"
#include "app/restore-browser/widgets/HVRestoreOutlineView.h"
#include "app/restore-browser/widgets/OutlookView.h"
#include "app/restore-browser/widgets/OverlayView.h"
#include "app/restore-browser/widgets/SegmentControlSpecialization.h"
#include "app/views/controls/SegmentControl.h"

#include <QLabel>
#include <QLineEdit>

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;

namespace hvapp {

class GaugeSideDetailController;
class HVOutlineBrowserModel;
class HVRestoreGaugeController;
class HVRetrieveScreenHost;

// The Retrieve screen's file browser: one backup, one category at a time, in an outline over a
// model of the items whose rows are read when the outline asks for them; a name filter that
// prunes a deep copy of the category on its own thread; the retrieve gauge and the two side
// panels, refreshed by two timers; the main window's progress line through HVRetrieveScreenHost.
// Its view is the interface "RestoreFileBrowser", built in code, 980 × 460.
//
// The retrieve part: one worker thread that retrieves the selected items
// of its own tree (new roots or a deep copy, never the shown tree) into a folder, first a dry-run
// tally, then the copy. Counters and the failed list are guarded by one mutex; the flags are
// atomic. The overwrite prompt runs on the main thread while the retrieve thread waits for its
// answer; the main thread never waits for the retrieve thread.
class HVOutlineBrowserController : public ferrow::FRViewController,
                                   public HVFileSystemItemRestoreHandler,
                                   public SegmentControlDelegate {
    Q_OBJECT
public:
    static const QString kInterfaceName;
    static void registerInterface();
    // The message state of the Retrieve screen's progress bar and text.
    static constexpr int kRetrieveProgressState = 3;

    // The prompt's answer: the dialog's button (1 cancel the retrieve, 2 overwrite, 3 skip) and
    // whether the use-this-choice box was ticked.
    struct OverwriteAnswer {
        int buttonValue = -1;
        bool useThisChoice = false;
    };
    // Asks the user about an existing file; runs on the main thread. By default the UI kit's
    // dialog in its existing-file state (7), run modally.
    using OverwritePrompt = std::function<OverwriteAnswer(const QString &path)>;

    struct Counters {
        qint64 restoredFileCount = 0;
        qint64 failedFileCount = 0;
        qint64 talliedFileCount = 0;
        qint64 talliedFileCountMax = 0;
        qint64 expectedTotalNewFileSize = 0;
        qint64 expectedTotalOriginalFileSize = 0;
        qint64 expectedDelta = 0;
    };

    explicit HVOutlineBrowserController(QObject *parent = nullptr);
    ~HVOutlineBrowserController() override;

    void setOverwritePrompt(OverwritePrompt prompt) { _prompt = std::move(prompt); }

    // The chosen backup: "<mount point>/HV Arkfold/<computer>/<user>". Setting one clears the
    // filter, opens the first category (Pictures) and shows the selection panel.
    const QString &pathToBackup() const { return _pathToBackup; }
    void setPathToBackup(const QString &path);
    // The destination folder the retrieve flow chose; null: the setting's. Unless a retrieve
    // runs, the gauge is reset for its volume.
    const QString &restorePath() const { return _restorePath; }
    void setRestorePath(const QString &path);
    // The six category folders of the backup, in category order; a null entry where the backup
    // path is not of its shape.
    QStringList pathsToBackups() const;
    // The item shown as the outline's top row, whose check marks a retrieve of the selection keeps.
    HVFileSystemItem *rootItem() const { return _rootItem.get(); }
    void setRootItem(std::unique_ptr<HVFileSystemItem> item);
    // The disclosure view's state (0 retrieve all files, 1 the selection); a given function
    // replaces the view's.
    void setDisclosureState(std::function<int()> state) { _disclosureState = std::move(state); }
    int disclosureState() const;

    // Category chosen (the category control's delegate call).
    void segmentControlDidChangeSelection(SegmentControl *control, int index) override;
    void selectFirstSegment();

    // The name filter: the switch's state taken (segment 0 off), the end of editing of the field,
    // the filter thread started on a deep copy, and the field and the filter cleared.
    Q_INVOKABLE void toggleFilter(QObject *sender = nullptr);
    void controlTextDidEndEditing();
    void threadedFilter();
    void clearFilter();
    bool isFiltering() const { return !_filterThreadDidFinish; }

    // The two timers' ticks (0.5 s: the panels and the gauge's delta; 1 s: the gauge and the
    // main window's progress during the copy).
    void refreshFired();
    void refreshForGaugeFired();
    // The main window's progress line while a retrieve runs.
    void activateProgress();
    void updateProgress();
    // The closing message; the panels and the gauge take the retrieve's last counts first, so the
    // message never stands beside the counts of before.
    void deactivateProgress();
    // Places the gauge at the drive strip's first picture centre and the panels beside it.
    void update();
    // Repaints the outline's rows (a cell changed a check mark), reading no folder again.
    void reloadOutlineRows();

    Q_INVOKABLE void restoreButtonAction(QObject *sender = nullptr) { (void)sender, restore(); }
    Q_INVOKABLE void cancelButtonAction(QObject *sender = nullptr) { (void)sender, cancelRestore(); }

    SegmentControlSpecialization *segments() const { return _segments; }
    SegmentControl *searchSwitch() const { return _searchSwitch; }
    QLineEdit *searchField() const { return _searchField; }
    OutlookView *flipFlopView() const { return _flipFlopView; }
    HVRestoreOutlineView *outlineView() const { return _outlineView; }
    QLabel *restoreAllLabel() const { return _restoreAllLabel; }
    HVRestoreActionButton *startButton() const { return _startButton; }
    HVRestoreActionButton *cancelButton() const { return _cancelButton; }
    OverlayView *overlayView() const { return _overlayView; }
    HVRestoreGaugeController *gaugeController() const { return _gaugeController.get(); }
    GaugeSideDetailController *leftSideDetailController() const { return _leftSideDetailController.get(); }
    GaugeSideDetailController *rightSideDetailController() const { return _rightSideDetailController.get(); }
    QTimer *refreshTimer() const { return _refreshTimer; }
    QTimer *gaugeRefreshTimer() const { return _gaugeRefreshTimer; }

    // The start button's action (main thread): the destination folder is restorePath(), else the
    // "KestroveRestoreFolderSettingKey" setting, else "~/Kestrove Restore/", its tilde expanded
    // as the filters expand it; it is made (one level) when missing. Logs why nothing started.
    void restore();
    // Main thread: starts the retrieve into folder unless one runs (false then): of every file of
    // the backup when the disclosure view shows retrieve-all, else of a deep copy of rootItem().
    bool threadedRestoreTo(const QString &folder);
    // Main thread: starts the retrieve of items into folder unless one runs (false then).
    bool threadedRestoreTo(const QString &folder, std::vector<std::unique_ptr<HVFileSystemItem>> items);
    void cancelRestore() { _threadShouldTerminate = true; }
    bool isRestoreInProgress() const { return !_threadDidFinish; }
    bool sideDetailInAccomplishedState() const { return _sideDetailInAccomplishedState; }
    bool threadIsCopyingFiles() const { return _threadIsCopyingFiles; }

    Counters counters() const;
    // One map per failed file: "path", "error", "size".
    QList<QVariantMap> failedFiles() const;

    bool shouldOverwritePath(const QString &path) override;

Q_SIGNALS:
    // Sent from the retrieve thread.
    void restoreStarted();
    void restoreFinished();

private:
    // Around a retrieve; backups keep running meanwhile, so they do nothing.
    void pauseBackupEngineIfNecessary() {}
    void resumeBackupEngineIfNecessary() {}
    void reenableOutlineView();
    void placeSidePanels();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reloadOutline();
    void runFilter(std::shared_ptr<std::unique_ptr<HVFileSystemItem>> copy);
    void finishFilterCallback(std::shared_ptr<std::unique_ptr<HVFileSystemItem>> copy);
    bool timerGate(std::atomic<bool> &updatedDuringRetrieve, std::atomic<bool> &atLeastOnce);
    // The counters into the two panels and the gauge's delta, all redrawn.
    void showCounts();
    static HVRetrieveScreenHost *host();
    friend struct RestoreFileBrowserOutlets;

    void run(QString folder, std::vector<std::unique_ptr<HVFileSystemItem>> items);
    bool tallyItem(HVFileSystemItem &item, const QString &folder);
    bool restoreItem(HVFileSystemItem &item, const QString &folder);

    mutable std::mutex _lock; // the counters, the failed list, the prompt's answer
    std::condition_variable _answered;
    Counters _counters;
    QList<QVariantMap> _failedFiles;
    std::atomic<bool> _shouldAlwaysOverwrite{true};
    std::atomic<bool> _shouldConsultUserOnOverwrite{true};
    std::atomic<bool> _sideDetailInAccomplishedState{false};
    std::atomic<bool> _threadShouldTerminate{false};
    std::atomic<bool> _threadDidFinish{true};
    std::atomic<bool> _threadIsCopyingFiles{false};
    std::atomic<bool> _closing{false};
    std::thread _thread;
    OverwritePrompt _prompt;
    QString _pathToBackup;
    QString _restorePath;
    std::unique_ptr<HVFileSystemItem> _rootItem;
    std::function<int()> _disclosureState;

    QPointer<SegmentControl> _searchSwitch;
    QPointer<SegmentControlSpecialization> _segments;
    QPointer<QLineEdit> _searchField;
    QPointer<OutlookView> _flipFlopView;
    QPointer<HVRestoreOutlineView> _outlineView;
    QPointer<QLabel> _restoreAllLabel;
    QPointer<HVRestoreActionButton> _startButton;
    QPointer<HVRestoreActionButton> _cancelButton;
    QPointer<OverlayView> _overlayView;
    HVOutlineBrowserModel *_model = nullptr;
    std::unique_ptr<HVRestoreGaugeController> _gaugeController;
    std::unique_ptr<GaugeSideDetailController> _leftSideDetailController;
    std::unique_ptr<GaugeSideDetailController> _rightSideDetailController;
    QTimer *_refreshTimer = nullptr;
    QTimer *_gaugeRefreshTimer = nullptr;
    // Each timer's own "an update ran while a retrieve was running": one flag shared by both let
    // the 1-second timer take the last update after a retrieve from the panels' timer, so the
    // panels kept stale counts.
    std::atomic<bool> _didTimerUpdateDuringLastCall{false};
    std::atomic<bool> _didGaugeTimerUpdateDuringLastCall{false};
    std::atomic<bool> _doFireProgressTimerAtLeastOnce{false};
    std::atomic<bool> _doFireGaugeTimerAtleastOnce{false};
    bool _filterThreadDidFinish = true; // main thread only
    std::atomic<bool> _filterThreadShouldTerminate{false};
    std::thread _filterThread;
    std::function<void()> _cachedInvocation;
};

} // namespace hvapp
