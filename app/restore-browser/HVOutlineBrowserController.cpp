#include "app/restore-browser/HVOutlineBrowserController.h"

#include "app/restore-browser/items/HVBackupLayout.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "logkit/FRLogger.h"
#include "platform/ui/UserDefaults.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVStaticMethods.h"

#include <QCheckBox>
#include <QFile>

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
    answer.buttonValue = dialog->runModal();
    answer.useThisChoice = dialog->overwriteUseThisChoiceCB() && dialog->overwriteUseThisChoiceCB()->isChecked();
    return answer;
}

} // namespace

HVOutlineBrowserController::HVOutlineBrowserController(QObject *parent)
    : ferrow::FRViewController(parent), _prompt(&askWithTheDialog)
{
}

HVOutlineBrowserController::~HVOutlineBrowserController()
{
    // A prompt the thread waits for is never shown now: the wait ends as a cancel.
    _threadShouldTerminate = true;
    {
        std::lock_guard lock(_lock);
        _closing = true;
    }
    _answered.notify_all();
    if (_thread.joinable())
        _thread.join();
}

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
    // The retrieve gauge's reset for folder and the browser's update-at-least-once flags come
    // with the browser's screen, which is not placed here yet.
    std::vector<std::unique_ptr<HVFileSystemItem>> items;
    if (_disclosureState && _disclosureState() == 0)
        items = HVBackupLayout::retrieveAllRoots(_pathToBackup);
    else if (_rootItem)
        items.push_back(_rootItem->mutableCopy());
    return threadedRestoreTo(folder, std::move(items));
}

bool HVOutlineBrowserController::threadedRestoreTo(const QString &folder, std::vector<std::unique_ptr<HVFileSystemItem>> items)
{
    if (!_threadDidFinish)
        return false;
    if (_thread.joinable())
        _thread.join(); // it has finished already
    _threadDidFinish = false;
    _threadShouldTerminate = false;
    {
        std::lock_guard lock(_lock);
        _failedFiles.clear();
    }
    pauseBackupEngineIfNecessary();
    _thread = std::thread(&HVOutlineBrowserController::run, this, folder, std::move(items));
    return true;
}

void HVOutlineBrowserController::run(QString folder, std::vector<std::unique_ptr<HVFileSystemItem>> items)
{
    Q_EMIT restoreStarted();
    // Named "restore <n>" by a process-wide count of runs.
    static std::atomic<unsigned> runs{0};
    const QByteArray name = "restore " + QByteArray::number(++runs);
    ::pthread_setname_np(::pthread_self(), name.left(15).constData());
    FERROW_LOG(0, QStringLiteral("thread started for path: %@"), folder);
    _sideDetailInAccomplishedState = false;
    _shouldAlwaysOverwrite = true;
    _shouldConsultUserOnOverwrite = true;
    _threadIsCopyingFiles = false;
    {
        std::lock_guard lock(_lock);
        _counters = Counters{};
    }
    QMetaObject::invokeMethod(this, [this] { activateProgress(); }, Qt::QueuedConnection);
    const HVRestoreFolderCache openedFolders;
    std::vector<HVFileSystemItem *> roots;
    for (const auto &item : items)
        roots.push_back(item.get());
    HVFileSystemItem::traverse(roots, [&](HVFileSystemItem &item) { return tallyItem(item, folder); });
    _threadIsCopyingFiles = true;
    {
        std::lock_guard lock(_lock);
        _counters.talliedFileCountMax = _counters.talliedFileCount;
    }
    HVFileSystemItem::traverse(roots, [&](HVFileSystemItem &item) { return restoreItem(item, folder); });
    QMetaObject::invokeMethod(this, [this] { deactivateProgress(); }, Qt::QueuedConnection);
    _sideDetailInAccomplishedState = true;
    _threadIsCopyingFiles = false;
    _threadShouldTerminate = false;
    QMetaObject::invokeMethod(this, [this] { reenableOutlineView(); }, Qt::QueuedConnection);
    FERROW_LOG(0, QStringLiteral("unpausing backups"));
    QMetaObject::invokeMethod(this, [this] { resumeBackupEngineIfNecessary(); }, Qt::QueuedConnection);
    FERROW_LOG(0, QStringLiteral("thread finished"));
    Q_EMIT restoreFinished();
    _threadDidFinish = true;
}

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
    const HVRestoreResult result = item.restoreIf(true, folder, this);
    if (result.action == kRestoreActionCopyFile) {
        std::lock_guard lock(_lock);
        if (result.success) {
            _counters.restoredFileCount += 1;
            _counters.expectedDelta += result.deltaBytes();
        } else {
            _counters.failedFileCount += 1;
            const QStringList size = hvui::HVStaticMethods::humanReadableByteSize(std::uint64_t(qMax<qint64>(result.newFileSize, 0)), false);
            QVariantMap failure;
            failure.insert(QStringLiteral("path"), item.fullPathRelativeToRoot());
            failure.insert(QStringLiteral("error"), result.errMessage);
            failure.insert(QStringLiteral("size"), QString(size.value(0) + u' ' + size.value(1)));
            _failedFiles.append(failure);
        }
    }
    return !_threadShouldTerminate;
}

bool HVOutlineBrowserController::shouldOverwritePath(const QString &path)
{
    if (!_shouldConsultUserOnOverwrite)
        return _shouldAlwaysOverwrite;
    // Asked on the main thread; this thread waits for the answer (or for the controller to go).
    auto answer = std::make_shared<std::optional<OverwriteAnswer>>();
    QMetaObject::invokeMethod(
        this,
        [this, path, answer] {
            const OverwriteAnswer given = _prompt ? _prompt(path) : OverwriteAnswer{3, false};
            {
                std::lock_guard lock(_lock);
                *answer = given;
            }
            _answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(_lock);
    _answered.wait(lock, [&] { return answer->has_value() || _closing.load(); });
    if (!answer->has_value())
        return false;
    bool should = true;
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
    if ((*answer)->useThisChoice) {
        _shouldConsultUserOnOverwrite = false;
        _shouldAlwaysOverwrite = should;
    }
    return should;
}

HVOutlineBrowserController::Counters HVOutlineBrowserController::counters() const
{
    std::lock_guard lock(_lock);
    return _counters;
}

QList<QVariantMap> HVOutlineBrowserController::failedFiles() const
{
    std::lock_guard lock(_lock);
    return _failedFiles;
}

} // namespace hvapp
