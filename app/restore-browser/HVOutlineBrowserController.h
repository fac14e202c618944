#pragma once

#include "app/restore-browser/items/HVFileSystemItem.h"
#include "logkit/FRViewController.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hvapp {

// The retrieve file browser's retrieve part: one worker thread that retrieves the selected items
// of its own tree (new roots or a deep copy, never the shown tree) into a folder, first a dry-run
// tally, then the copy. Counters and the failed list are guarded by one mutex; the flags are
// atomic. The overwrite prompt runs on the main thread while the retrieve thread waits for its
// answer; the main thread never waits for the retrieve thread.
class HVOutlineBrowserController : public ferrow::FRViewController, public HVFileSystemItemRestoreHandler {
    Q_OBJECT
public:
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

    // The chosen backup: "<mount point>/HV Arkfold/<computer>/<user>".
    const QString &pathToBackup() const { return _pathToBackup; }
    void setPathToBackup(const QString &path) { _pathToBackup = path; }
    // The destination folder the retrieve flow chose; null: the setting's.
    const QString &restorePath() const { return _restorePath; }
    void setRestorePath(const QString &path) { _restorePath = path; }
    // The item shown as the outline's top row, whose check marks a retrieve of the selection keeps.
    HVFileSystemItem *rootItem() const { return _rootItem.get(); }
    void setRootItem(std::unique_ptr<HVFileSystemItem> item) { _rootItem = std::move(item); }
    // The disclosure view's state: 0 retrieve all files, 1 the selection. Until that view is
    // placed here nothing gives one, and the selection is retrieved.
    void setDisclosureState(std::function<int()> state) { _disclosureState = std::move(state); }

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
    // The main window's progress display and the outline's enabling belong to the browser's
    // screen, which is not placed here yet: these calls reach nothing so far.
    void activateProgress() {}
    void deactivateProgress() {}
    void reenableOutlineView() {}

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
};

} // namespace hvapp
