// Attaching an existing backup: the reattach thread rebuilds the plan's catalogue from the
// version metadata files on the destination before the plan's first scan.

#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/crc64.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/ThreadPriority.h"

#include <QHash>
#include <QSet>

#include <thread>

namespace {

// Rows are inserted into the catalogue in batches of this many.
constexpr std::size_t kReattachBatch = 5000;
// The reattach runs niced: the plan's other threads and the machine's work go first.
constexpr int kReattachNiceness = 10;
// How often the thread looks whether the destination is connected before it walks.
constexpr std::chrono::milliseconds kReattachConnectPoll{100};

// Folder rows are tied together by this value: the parent id given to a child must equal the
// directory id given to its folder, so both are computed here, from source paths.
quint64 crcOfPath(const QString &path)
{
    const QByteArray bytes = path.toUtf8();
    return crc_64(bytes.constData());
}

// The root has no parent, so "/" gives a null string. That is what ends the upward climb in
// rebuiltFileInFolder.
QString parentOfPath(const QString &path)
{
    return path == u"/" ? QString() : platform::path::stringByDeletingLastPathComponent(path);
}

// Joins without doubling the slash: "/" and "a" give "/a", "/a" and "b" give "/a/b". Paths built
// here serve as hash keys, so a second spelling of one folder would not be found.
QString reattachChild(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

} // namespace

// The working lists passed down the walk.
struct TLBackupPlan::ReattachLists {
    std::vector<TLFileItem> files;
    std::vector<TLDirectoryItem> directories;     // folders holding a rebuilt file
    // Held back for the whole walk, unlike the two lists above, which are flushed in batches: a
    // file found later can still move an entry to directories.
    QHash<QString, TLDirectoryItem> emptyFolders; // by source path: no rebuilt file below yet
    QHash<QString, QString> sourceOfDestination;  // mapped destination folder -> source folder
    quint64 rebuilt = 0;
    // Set when a batch was not written, through an error or a stop. It ends the walk and keeps the
    // plan from being marked as reattached.
    bool failed = false;
};

bool TLBackupPlan::reattachRunning() const
{
    std::lock_guard lock(_reattachLock);
    return _reattachRunning;
}

void TLBackupPlan::startReattach()
{
    {
        std::lock_guard lock(_reattachLock);
        // A second start while a thread runs does nothing, so two walks cannot fill the same
        // tables at once.
        if (_reattachRunning)
            return;
        _reattachRunning = true;
    }
    _shouldAbortReattach = false;
    // The thread holds the plan while it runs; a stop waits for it through _reattachEnded (the
    // thread is never joined: it may hold the last reference).
    std::thread([self = shared_from_this()] {
        // An exception leaving a detached thread would end the process. Catching it here also
        // ensures that the running mark below is cleared.
        try {
            self->reattachThread();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        {
            // Changed under the lock that abortReattach waits with, so a waiter cannot test the
            // mark and then miss the notification.
            std::lock_guard lock(self->_reattachLock);
            self->_reattachRunning = false;
            self->_shouldAbortReattach = false;
        }
        // self still holds the plan at this point, so the condition variable outlives the call.
        self->_reattachEnded.notify_all();
    }).detach();
}

void TLBackupPlan::abortReattach()
{
    std::unique_lock lock(_reattachLock);
    if (!_reattachRunning)
        return;
    _shouldAbortReattach = true;
    // The wait releases the lock, which the thread needs to clear its running mark. When the bound
    // passes, the caller goes on while the thread may still be running, with the stop request
    // still set.
    if (!_reattachEnded.wait_for(lock, _environment.reattachWaitBound, [this] { return !_reattachRunning; }))
        KLOG_WARN(QStringLiteral("Backup plan %1: the reattach did not stop within its bound").arg(_id));
}

void TLBackupPlan::reattachThread()
{
    // 1.
    platform::lowerCurrentThreadPriority(kReattachNiceness);
    KLOG_INFO(QStringLiteral("Backup plan %1: rebuilding its catalogue from the destination").arg(_id));
    // There is no time limit: an absent destination keeps the thread polling until it connects or
    // a stop is asked for.
    while (!_shouldAbortReattach.load() && !_device->isConnected())
        std::this_thread::sleep_for(kReattachConnectPoll);
    if (_shouldAbortReattach.load())
        return;
    // The names the walk looks up are those the destination's settings keep.
    takeSettingsFromDestination();
    // A walk ended early (a stop, the daemon's end) may have left rows: this one starts from none.
    if (!dbManager()->clearTables(TLBackupDBTableDeletedFiles | TLBackupDBTableDeletedDirectories).ok()) {
        KLOG_ERROR(QStringLiteral("Backup plan %1: the catalogue's deleted rows could not be cleared").arg(_id));
        return;
    }

    // 2.
    ReattachLists lists;
    // The mappings go from source path to destination path. The walk meets destination folders, so
    // the table is turned round.
    const QVariantMap mappings = _nameMapping.renamingMappings();
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it)
        lists.sourceOfDestination.insert(it.value().toString(), it.key());
    _scannedFiles = 0;
    // Both paths start at the root and part ways below the first renamed folder.
    recursiveReattach(QStringLiteral("/"), QStringLiteral("/"), lists);

    // 3.
    if (_shouldAbortReattach.load() || lists.failed)
        return;
    directoryMapping().store();
    // A threshold of 0 writes whatever is left under the batch size. Empty lists count as success.
    if (!flushReattachFiles(lists, 0) || !flushReattachDirectories(lists.directories, 0))
        return;
    // What remains in emptyFolders had no rebuilt file at any depth, so these rows go in with
    // their empty mark still set.
    std::vector<TLDirectoryItem> empty;
    empty.reserve(std::size_t(lists.emptyFolders.size()));
    for (auto it = lists.emptyFolders.cbegin(); it != lists.emptyFolders.cend(); ++it)
        empty.push_back(it.value());
    lists.emptyFolders.clear();
    if (!flushReattachDirectories(empty, 0))
        return;
    // 4.
    if (_shouldAbortReattach.load())
        return;
    KLOG_INFO(QStringLiteral("Backup plan %1: %2 files rebuilt from the destination").arg(_id).arg(lists.rebuilt));
    finishReattach();
}

// Reached only when all rows are written. Each earlier return in reattachThread leaves
// _needsReattach as it was.
void TLBackupPlan::finishReattach()
{
    // Counters above zero already include the rebuilt files. transferFileAtPath reads this mark
    // and skips files found already stored, which would otherwise be counted twice.
    // transferBatchCompleted drops it once nothing is pending and no full scan is needed.
    _storedCountersHoldRebuiltFiles = _storedFilesCount.load() > 0 || _storedFilesSize.load() > 0;
    _needsReattach = false;
    _needsFullScan = true;
    _reattachInProgress = false;
    // Stored after the flags above are changed, so that the stored plan carries them.
    storeToDB();
    if (_device->isConnected())
        writeSettingsToDestination();
    sendProperties(true);
    makePersistentBatch();
    _fsScanner->scheduleFullScan();
}

// False means that the walk must end, through a stop or a failed insert. With a threshold of 5000,
// 4999 files wait and return true, and the 5000th causes the write.
bool TLBackupPlan::flushReattachFiles(ReattachLists &lists, std::size_t threshold)
{
    if (lists.files.empty() || lists.files.size() < threshold)
        return true;
    if (_shouldAbortReattach.load())
        return false;
    TLBackupDBManager *catalogue = dbManager();
    const TLBackupDBStatus status = catalogue->insertFSItems(lists.files, catalogue->deletedFilesTable());
    // Emptied before the status is looked at: a failed batch is dropped and not tried again, as
    // the failure ends the reattach.
    lists.files.clear();
    if (!status.ok()) {
        KLOG_ERROR(QStringLiteral("Backup plan %1: rebuilt files could not be written to the catalogue").arg(_id));
        lists.failed = true;
        return false;
    }
    sendProperties(false);
    return true;
}

// Takes a bare vector because it serves both the walk's list and the final list of empty folders.
// It therefore cannot set the failed mark; the callers act on the result.
bool TLBackupPlan::flushReattachDirectories(std::vector<TLDirectoryItem> &items, std::size_t threshold)
{
    if (items.empty() || items.size() < threshold)
        return true;
    if (_shouldAbortReattach.load())
        return false;
    TLBackupDBManager *catalogue = dbManager();
    const TLBackupDBStatus status = catalogue->insertFSItems(items, catalogue->deletedDirectoriesTable());
    items.clear();
    if (!status.ok()) {
        KLOG_ERROR(QStringLiteral("Backup plan %1: rebuilt folders could not be written to the catalogue").arg(_id));
        return false;
    }
    return true;
}

void TLBackupPlan::rebuiltFileInFolder(const QString &sourceFolder, ReattachLists &lists)
{
    // The folder and every folder above it stop being empty at their first rebuilt file, where
    // ever the file lies in their listing.
    for (QString folder = sourceFolder; !folder.isEmpty(); folder = parentOfPath(folder)) {
        // A folder that is not waiting was moved by an earlier file or was not entered. After
        // /a/b/c.txt has moved /a/b and /a, a later /a/d.txt finds neither and adds no second row.
        const auto waiting = lists.emptyFolders.find(folder);
        if (waiting == lists.emptyFolders.end())
            continue;
        // Copied out first, since erasing invalidates the iterator.
        TLDirectoryItem item = waiting.value();
        lists.emptyFolders.erase(waiting);
        item.setIsEmpty(false);
        lists.directories.push_back(std::move(item));
        if (folder == u"/")
            break;
    }
    if (!flushReattachDirectories(lists.directories, kReattachBatch))
        lists.failed = true;
}

// False means that this one file is left out, not that the reattach failed: the walk goes on.
// Failed writes are reported through lists.failed instead.
bool TLBackupPlan::rebuildFile(const QString &folder, const QString &name, ReattachLists &lists)
{
    const QString path = reattachChild(folder, name);
    if (!TLFileMetaContent::isMetaContentFile(name))
        return false;
    const QString filePath = TLFileMetaContent::filePathFromMetaContentPath(path);
    if (filePath.isEmpty())
        return false;
    TLFileMetaContent content;
    content.setDeviceFileManager(_device->deviceFileManager());
    try {
        content.setPath(filePath);
        if (content.read(TLFileMetaContent::DamagedFile::Leave) != TLFileMetaContent::ReadResult::Read)
            return false;
    } catch (...) {
        // Metadata that throws costs only its own file.
        TL_LOG_CAUGHT();
        return false;
    }
    const TLVersionInfo *last = content.lastVersion();
    if (!last)
        return false;
    // The row is named after the source path the metadata gives; it must be the one whose
    // backup lies here, else a restore would write elsewhere than what was backed up.
    const QString originalPath = last->originalPath();
    // The path is mapped by look-up only, so the check adds no mapping. Metadata lying beside
    // /Docs/a.txt that names /Other/a.txt maps elsewhere and is refused.
    if (!originalPath.startsWith(u'/') || platform::path::lastPathComponent(originalPath).isEmpty()
        || _nameMapping.mapFilename(originalPath, true) != filePath) {
        KLOG_WARN(QStringLiteral("Backup plan %1: the version metadata at %2 describes another path; left out")
                      .arg(_id, path));
        return false;
    }
    TLFileItem item;
    last->setInFileItem(item);
    if (!last->metadata().isEmpty())
        last->metadata().last().setInFileItem(item);
    // Read after both fills, so that other flag bits they set are kept.
    quint32 flags = item.backupFlags();
    TLFSAttributesUtils::setBackupFlagsIsDeleted(&flags, true);
    TLFSAttributesUtils::setBackupFlagsIsPending(&flags, true);
    TLFSAttributesUtils::setBackupFlagsIsPresentAtDestination(&flags, true);
    // One version clears the mark; two or more set it.
    TLFSAttributesUtils::setBackupFlagsHasMultipleVersions(&flags, content.versions().size() != 1);
    item.setBackupFlags(flags);
    lists.files.push_back(std::move(item));
    ++lists.rebuilt;
    ++_scannedFiles;
    // Uses the source folder, not the destination folder being walked, because emptyFolders is
    // keyed by source path.
    rebuiltFileInFolder(parentOfPath(originalPath), lists);
    if (!flushReattachFiles(lists, kReattachBatch))
        lists.failed = true;
    return true;
}

// Walks the destination while carrying the matching source path along. A folder's files come
// first, then its subfolders are recorded, and only then does it descend, so a folder is already
// waiting in emptyFolders when its files are rebuilt.
void TLBackupPlan::recursiveReattach(const QString &folder, const QString &sourceFolder, ReattachLists &lists)
{
    TLDeviceFileManagement *fileManager = _device->deviceFileManager();
    if (!fileManager)
        return;
    // 1.
    QStringList files;
    QStringList folders;
    fileManager->itemsAtPathFilesDirectories(folder, &files, &folders);
    // 2.
    for (const QString &name : std::as_const(files)) {
        if (_shouldAbortReattach.load() || lists.failed)
            return;
        if (TLDestinationNameMapping::isPlainName(name))
            rebuildFile(folder, name, lists);
    }
    // 3.
    const QString settingsFile = NSCommonTolvaneLocations::tolvanePennantSettingsFileName();
    const QString tolvaneFolder = NSCommonTolvaneLocations::tolvanePennantDestinationFolder();
    const auto holdsPlan = [&](const QString &path) { return fileManager->existsFile(reattachChild(path, settingsFile)); };
    std::vector<std::pair<QString, QString>> walk; // destination folder, source folder
    for (const QString &name : std::as_const(folders)) {
        if (_shouldAbortReattach.load())
            return;
        if (!TLDestinationNameMapping::isPlainName(name) || TLDestinationNameMapping::isEngineName(name)
            || name.startsWith(TLDestinationNameMapping::kProbeFolderPrefix))
            continue;
        const QString path = reattachChild(folder, name);
        bool otherPlan = holdsPlan(path);
        // A folder with this name may hold plans one level down, so its direct children are
        // checked as well.
        if (!otherPlan && name == tolvaneFolder) {
            for (const QString &inner : fileManager->directoriesAtPath(path))
                if (TLDestinationNameMapping::isPlainName(inner) && holdsPlan(reattachChild(path, inner)))
                    otherPlan = true;
        }
        // A renamed folder is looked up by its full destination path; others keep their name under
        // the source parent. If /Docs_a stands for /Docs:a, then /Docs_a/sub becomes /Docs:a/sub
        // without an entry of its own.
        const QString source = lists.sourceOfDestination.value(path, reattachChild(sourceFolder, name));
        if (otherPlan) {
            KLOG_WARN(QStringLiteral("There is more than one backup plan in the selected destination folder."));
        } else {
            TLDirectoryItem item;
            item.setParentId(crcOfPath(sourceFolder));
            // The name comes from the source path, as the destination's name may be a renamed one.
            item.setName(platform::path::lastPathComponent(source));
            item.setDirectoryId(crcOfPath(source));
            quint32 flags = item.backupFlags();
            // Marked pending and deleted like the rebuilt files, since the row goes into the table
            // of deleted folders.
            TLFSAttributesUtils::setBackupFlagsIsPending(&flags, true);
            TLFSAttributesUtils::setBackupFlagsIsDeleted(&flags, true);
            item.setBackupFlags(flags);
            item.setPath(source);
            item.setIsEmpty(true);
            lists.emptyFolders.insert(source, std::move(item));
        }
        walk.emplace_back(path, source);
    }
    // 4.
    for (const auto &[path, source] : walk) {
        // A failure deep in the tree is seen here at each level, so the whole recursion unwinds.
        if (_shouldAbortReattach.load() || lists.failed)
            return;
        directoryMapping().addDirectoryWithPath(source);
        recursiveReattach(path, source, lists);
    }
}
