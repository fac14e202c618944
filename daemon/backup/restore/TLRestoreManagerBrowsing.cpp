// The restore service's directory-contents thread: version lists and folder listings.

#include "daemon/backup/restore/TLRestoreManager.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/plan/TLBackupPlan.h"
#include "daemon/backup/restore/TLDirectoryContentsEntries.h"
#include "daemon/backup/restore/TLRestoreWriter.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBDirectoryIterator.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLBackupFilterItem.h"
#include "engine/model/plans/TLFileMetadataInfo.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/plans/TLVersionInfo.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

// The pages of a listing after its short first one (kFirstListingFetchLimit in TLRestoreManager.cpp).
constexpr quint32 kListingPageFetchLimit = 2000;

// serveListingBatch() asks for the first form and serveSearchBatch() for the second; the choice
// decides how much of the metadata newestVersionItem() copies into the item.
enum class NewestVersionDetail {
    VersionOnly,                 // a folder listing: the version's own fields, one version shown
    WithMetadataAndVersionCount, // a search hit: the last metadata record, and whether there are more
};

// The newest version of the file at dataPath on a registered destination, read through meta, as
// the item of a listing or search entry; nothing when its version list cannot be read or is empty.
std::optional<TLFileItem> newestVersionItem(TLFileMetaContent &meta, const QString &dataPath, NewestVersionDetail detail)
{
    try {
        // The caller sets the file manager of meta once and hands the same object in for every
        // file of a batch; each call only points it at another path. An exception ends in nullopt
        // here, so one unreadable file drops out of the batch without taking the others with it.
        meta.setPath(dataPath);
        meta.read(TLFileMetaContent::DamagedFile::Leave);
    } catch (...) {
        TL_LOG_CAUGHT();
        return std::nullopt;
    }
    const TLVersionInfo *version = meta.lastVersion();
    if (!version)
        return std::nullopt;
    const bool withMetadata = detail == NewestVersionDetail::WithMetadataAndVersionCount;
    TLFileItem file;
    version->setInFileItem(file);
    // Runs after the version has filled the item, so where both set a field, the metadata record's
    // value stands.
    if (withMetadata && !version->metadata().isEmpty())
        version->metadata().last().setInFileItem(file);
    // Set after both setInFileItem() calls so that these values win. The name comes from the path
    // on the destination, the original name from the path recorded in the version, and the two may
    // differ.
    file.setName(platform::path::lastPathComponent(dataPath));
    file.setOriginalName(platform::path::lastPathComponent(version->originalPath()));
    file.setIsDeleted(false);
    // In a folder listing this stays false even for a file with several versions, as only a search
    // hit asks for the count.
    file.setHasMultipleVersions(withMetadata && meta.versions().size() > 1);
    return file;
}

// Copies the entries whose dynamic type is Item into a plain vector, in list order; a null or
// differently typed entry fails the cast and is passed over.
template <class Item>
std::vector<Item> browseItemsOf(TLFSItemList &&list)
{
    std::vector<Item> items;
    items.reserve(list.size());
    for (const TLFSItemPtr &item : list)
        if (const auto *typed = dynamic_cast<const Item *>(item.get()))
            items.push_back(*typed);
    return items;
}

} // namespace

// Sorts the request into the queue of its kind; a kind other than the three named ends up with the
// snapshot requests. The push happens under _browseLock, the lock the browse thread holds while it
// tests its wait condition, so the wake cannot fall between that test and the wait.
void TLRestoreManager::enqueueBrowse(const TLBrowseRequestPtr &request)
{
    {
        std::lock_guard lock(_browseLock);
        (request->kind == TLBrowseRequest::Versions  ? _versionsRequests
         : request->kind == TLBrowseRequest::Listing ? _listingRequests
         : request->kind == TLBrowseRequest::Search  ? _searchRequests
                                                     : _snapshotsRequests)
            .push_back(request);
    }
    _browseWake.notify_all();
}

// Works in two steps that do not depend on each other. A listing whose last batch is already
// cached has left the queue, so the answer is false, yet its cached results are still dropped. A
// marked request stays queued until takeNextRotating() meets it and erases it.
bool TLRestoreManager::abortDirectoryContentsRequest(uid_t uid, const QString &id)
{
    bool found = false;
    {
        std::lock_guard lock(_browseLock);
        for (const TLBrowseRequestPtr &request : _listingRequests)
            if (request->callerUid == uid && request->id == id && !request->aborted.load()) {
                request->aborted = true;
                found = true;
                break;
            }
    }
    // Its results waiting for the timer are dropped too.
    {
        std::lock_guard lock(_listingLock);
        for (auto it = _directoryContentsCache.begin(); it != _directoryContentsCache.end();) {
            if (it->uid == uid && it->id == id) {
                // The counter has to follow the cache exactly, and the entry must be counted
                // before it is erased. A count left too high would make isListingCacheFull() hold
                // listings back although the cache has room.
                _listingCacheEntries -= it->entryCount();
                it = _directoryContentsCache.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The browse thread may be waiting for room in the listing cache and has no deadline, so it
    // must be told that entries have gone.
    wakeBrowseThread();
    return found;
}

// Reaches waiting requests only: directoryContentsThread() takes a request out of the queue before
// serving it, so one already being served is not found here and still gets its answer. Marked
// requests are discarded by that thread without a notification.
bool TLRestoreManager::abortVersionsRequest(uid_t uid, const QString &id)
{
    bool found = false;
    std::lock_guard lock(_browseLock);
    for (const TLBrowseRequestPtr &request : _versionsRequests)
        if (request->callerUid == uid && request->id == id) {
            request->aborted = true;
            found = true;
        }
    return found;
}

// Picks the next live request but leaves it in the queue, since it may need more batches; the
// caller removes it after its last one. With A, B, C queued and position 0, three calls return A,
// B and C and leave the position at 0 again, so a long request cannot keep the others waiting.
TLBrowseRequestPtr TLRestoreManager::takeNextRotating(std::deque<TLBrowseRequestPtr> &queue, size_t &position)
{
    std::lock_guard lock(_browseLock);
    while (!queue.empty()) {
        // Erasing an aborted request leaves the position where it was, because its successor moves
        // into that place. If the erased one was the last, the position is now past the end:
        // position 2 of three becomes 2 of two and wraps to 0.
        if (position >= queue.size())
            position = 0;
        TLBrowseRequestPtr request = queue.at(position);
        if (!request->aborted.load()) {
            if (++position >= queue.size())
                position = 0;
            return request;
        }
        // An aborted request leaves; its abort already answered the client where one is owed.
        queue.erase(queue.begin() + qsizetype(position));
    }
    position = 0;
    return nullptr;
}

// Is given the request itself, not an index: takeNextRotating() has already moved the position
// past it, and the lock was free while the batch was built, so the queue may have changed since.
void TLRestoreManager::removeRotating(std::deque<TLBrowseRequestPtr> &queue, size_t &position,
                                      const TLBrowseRequestPtr &request)
{
    std::lock_guard lock(_browseLock);
    TLRestoreRotation::remove(queue, position, request);
}

namespace {

// Marks the caller's own request with this id aborted and drops its results waiting for the timer
// (less from entries, when given, the count of entries dropped); whether one was found. The caller
// answers the client once.
template <typename Cache>
bool abortRequestAndDropResults(std::mutex &browseLock, const std::deque<TLBrowseRequestPtr> &requests,
                                std::mutex &cacheLock, Cache &cache, std::atomic<qsizetype> *entries, uid_t uid,
                                const QString &id)
{
    // Unlike the listing abort, this marks every matching request. exchange() counts a request
    // only if it was not aborted before, so a second abort with the same id finds nothing and the
    // caller sends no second closing notification.
    bool found = false;
    {
        std::lock_guard lock(browseLock);
        for (const TLBrowseRequestPtr &request : requests)
            if (request->callerUid == uid && request->id == id && !request->aborted.exchange(true))
                found = true;
    }
    // Without a live request the cache is left alone, so the results of a request that has already
    // finished are still delivered. The browse lock is released by now; the two locks are never
    // held together here.
    if (!found)
        return false;
    std::lock_guard lock(cacheLock);
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->uid == uid && it->id == id) {
            if (entries)
                *entries -= it->entryCount();
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

} // namespace

// Passes no entry counter because the snapshot cache has no size bound. For the same reason the
// browse thread needs no wake: it never holds snapshot requests back for lack of room.
bool TLRestoreManager::abortSnapshotsRequest(uid_t uid, const QString &id)
{
    if (!abortRequestAndDropResults(_browseLock, _snapshotsRequests, _snapshotsLock, _snapshotsResultsCache, nullptr, uid, id))
        return false;
    _proxy.sendNotification(TLClientProxy::packFetchSnapshotsResultsNotification(id, {}, true),
                            TLNotificationAudience::user(uid));
    return true;
}

bool TLRestoreManager::abortSearchRequest(uid_t uid, const QString &id)
{
    if (!abortRequestAndDropResults(_browseLock, _searchRequests, _searchLock, _searchResultsCache, &_searchCacheEntries, uid,
                                    id))
        return false;
    // Dropping the hits may have made room in a full search cache, which lets other callers'
    // searches go on.
    wakeBrowseThread();
    _proxy.sendNotification(TLClientProxy::packSearchResultsNotification(id, {}, true), TLNotificationAudience::user(uid));
    return true;
}

// The stop is looked at once per round, so a round under way still serves the waiting versions
// requests and up to one batch from each of the other three queues. A round that served something
// is followed by another without waiting.
void TLRestoreManager::directoryContentsThread()
{
    for (;;) {
        if (isStopping())
            return;
        bool served = false;
        // Every versions request, oldest first.
        for (;;) {
            TLBrowseRequestPtr request;
            {
                std::lock_guard lock(_browseLock);
                // Discards aborted requests until a live one turns up or the queue is empty. The
                // lock is given up before serving, so reading a slow destination does not block
                // enqueueBrowse() or the aborts.
                while (!_versionsRequests.empty() && !request) {
                    request = _versionsRequests.front();
                    _versionsRequests.pop_front();
                    if (request->aborted.load())
                        request.reset();
                }
            }
            if (!request)
                break;
            served = true;
            // An exception that left this function would end the whole process, as it is a
            // thread's top function; a failure costs only the request concerned.
            try {
                serveVersions(*request);
            } catch (...) {
                TL_LOG_CAUGHT();
            }
        }
        // One batch of one search, of one snapshot list and of one listing, each while its cache
        // is not full (a full one waits for the timer to take a notification's worth).
        auto serveRotating = [&](std::deque<TLBrowseRequestPtr> &queue, size_t &position,
                                 bool (TLRestoreManager::*serveBatch)(TLBrowseRequest &), bool cacheFull) {
            // Tested before a request is taken, so the position does not move and the request
            // whose turn it is keeps it until there is room.
            if (cacheFull)
                return;
            const TLBrowseRequestPtr request = takeNextRotating(queue, position);
            if (!request)
                return;
            served = true;
            // Starts as true so that a batch that throws takes its request out of the queue;
            // otherwise the same failure would come back round after round.
            bool last = true;
            try {
                last = (this->*serveBatch)(*request);
            } catch (...) {
                TL_LOG_CAUGHT();
            }
            if (last)
                removeRotating(queue, position, request);
        };
        // Fullness is read just before each queue's turn. Snapshot requests pass false, since a
        // newer batch replaces the one still waiting and they do not pile up.
        serveRotating(_searchRequests, _crtSearchRequest, &TLRestoreManager::serveSearchBatch, isSearchCacheFull());
        serveRotating(_snapshotsRequests, _crtSnapshotsRequest, &TLRestoreManager::serveSnapshotsBatch, false);
        serveRotating(_listingRequests, _crtListingRequest, &TLRestoreManager::serveListingBatch, isListingCacheFull());
        if (!served) {
            // Every change that lets it serve again wakes it (an enqueue, a notification or an
            // abort that emptied a full cache, the stop): no deadline.
            std::unique_lock lock(_browseLock);
            // The condition must match what the loop above is willing to serve: if it were true
            // for a queue that the loop skips, the thread would spin. A queue of aborted requests
            // lets it through once, and that round empties the queue. The stop is read from the
            // atomic because _stopping belongs to _queuesLock, which is not held here.
            _browseWake.wait(lock, [this] {
                return !_versionsRequests.empty() || (!_listingRequests.empty() && !isListingCacheFull()) ||
                       (!_searchRequests.empty() && !isSearchCacheFull()) || !_snapshotsRequests.empty() ||
                       isStoppingLocked();
            });
        }
    }
}

// Answers in one notification, without cache or timer. A plan without a device, an unknown handle,
// a failed change of user or a failed read all leave the list empty, and the caller is still
// notified.
void TLRestoreManager::serveVersions(TLBrowseRequest &request)
{
    QList<TLVersionInfo> versions;
    TLDeviceFileManagement *fileManager = nullptr;
    QString path = request.path;
    // Declared outside the branch so that the registration, and with it the device that provides
    // the file manager, stays alive until the read is over, even if the handle is unregistered
    // meanwhile.
    std::shared_ptr<Registration> reg;
    TLRestoreWriter reader = TLRestoreWriter::root();
    // A plan-form path is translated by the plan and read as root; a path given with a handle is
    // used as it stands and read as the registrant.
    if (request.isPlanForm()) {
        TLGenericDevice *device = request.plan ? request.plan->device() : nullptr;
        fileManager = device ? device->deviceFileManager() : nullptr;
        if (fileManager)
            path = request.plan->mapFilename(request.path, true);
    } else if ((reg = registration(request.handle))) {
        fileManager = reg->device ? reg->device->deviceFileManager() : nullptr;
        reader = registrantOf(*reg);
    }
    if (fileManager) {
        try {
            TLFileMetaContent meta;
            meta.setDeviceFileManager(fileManager);
            meta.setPath(path);
            // If the change of user failed, nothing is read, so a registrant's request never runs
            // with the daemon's own rights. The guard ends with this block, before the
            // notification is sent.
            TLRestoreWriter::Guard guard(reader);
            if (guard.switched())
                meta.read(TLFileMetaContent::DamagedFile::Leave);
            versions = meta.versions();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
    _proxy.sendNotification(TLClientProxy::packVersionsNotification(request.id, versions),
                            TLNotificationAudience::user(request.callerUid));
}

// Builds one batch and keeps the progress in the request: the iterator for a plan, the names still
// to list for a handle. Because last starts as true, a request with no iterator, a vanished handle
// or a failed change of user yields one empty last batch, and the client is not left waiting.
bool TLRestoreManager::serveListingBatch(TLBrowseRequest &request)
{
    constexpr qsizetype kBareListingBatch = 2000;
    std::vector<TLFileItem> files;
    std::vector<TLDirectoryItem> directories;
    bool last = true;
    if (request.isPlanForm()) {
        if (request.iterator) {
            files = browseItemsOf<TLFileItem>(request.iterator->nextFileBatch());
            directories = browseItemsOf<TLDirectoryItem>(request.iterator->nextDirectoryBatch());
            // Files and folders are paged side by side, so the listing ends only when both are
            // used up; until then one of the two may come back empty.
            last = !request.iterator->hasMoreFiles() && !request.iterator->hasMoreDirectories();
            // Set after the fetch, so the first batch keeps the limit the iterator was created
            // with. Later calls merely set the same value again.
            request.iterator->setFetchLimit(kListingPageFetchLimit);
        }
    } else if (const std::shared_ptr<Registration> reg = registration(request.handle)) {
        TLDeviceFileManagement *fileManager = reg->device ? reg->device->deviceFileManager() : nullptr;
        TLRestoreWriter::Guard guard(registrantOf(*reg));
        if (fileManager && guard.switched()) {
            // The folder is read once; its names are handed out a batch at a time, so that a
            // folder of any size is never held as entries.
            if (!request.folderRead) {
                request.folderRead = true;
                QStringList fileNames;
                fileManager->itemsAtPathFilesDirectories(request.path, &fileNames, &request.directoriesToList);
                // Each metadata file stands for one stored file, so the other files of the folder
                // are left out here. Folder names are kept unfiltered.
                for (const QString &name : std::as_const(fileNames))
                    if (TLFileMetaContent::isMetaContentFile(name))
                        request.namesToList << name;
            }
            // With 4500 metadata names and 2500 folders, the batches hold 2000 and 2000, then 2000
            // and 500, then 500 and 0. The third empties both lists and is the last; exactly 2000
            // names end with the first batch, without an empty one after it.
            const QStringList fileNames = request.namesToList.mid(0, kBareListingBatch);
            request.namesToList.remove(0, fileNames.size());
            const QStringList directoryNames = request.directoriesToList.mid(0, kBareListingBatch);
            request.directoriesToList.remove(0, directoryNames.size());
            last = request.namesToList.isEmpty() && request.directoriesToList.isEmpty();
            TLFileMetaContent meta;
            meta.setDeviceFileManager(fileManager);
            for (const QString &name : fileNames) {
                const QString dataPath = TLFileMetaContent::filePathFromMetaContentPath(
                    platform::path::stringByAppendingPathComponent(request.path, name));
                if (dataPath.isNull())
                    continue;
                // An unreadable file is missing from the listing but does not affect last, which
                // depends only on the names still waiting.
                std::optional<TLFileItem> file = newestVersionItem(meta, dataPath, NewestVersionDetail::VersionOnly);
                if (file)
                    files.push_back(std::move(*file));
            }
            for (const QString &name : directoryNames) {
                TLDirectoryItem directory;
                directory.setName(name);
                directories.push_back(directory);
            }
        }
    }
    // An abort during the build has already cleared the cache, so this batch must not be added to
    // it. Returning true makes the thread remove the request.
    if (request.aborted.load())
        return true;
    ListingEntry entry;
    entry.id = request.id;
    entry.uid = request.callerUid;
    entry.files = TLDirectoryContentsEntries::fileEntries(files, request.path, request.filter.get());
    entry.directories = TLDirectoryContentsEntries::directoryEntries(directories, request.path, request.filter.get());
    entry.isLastBatch = last;
    addDirectoryContents(std::move(entry));
    if (last)
        KLOG_DEBUG(QStringLiteral("Listing %1: last batch cached").arg(request.id));
    return last;
}

// Finds hits in one of two ways: a plan's catalogue is searched table by table from saved cursors,
// while a registered destination is walked and its file names compared with the keyword.
bool TLRestoreManager::serveSearchBatch(TLBrowseRequest &request)
{
    constexpr quint32 kSearchFetchLimit = 2000;
    QList<QVariantMap> hits;
    bool last = true;
    if (request.isPlanForm()) {
        TLBackupDBManager *catalogue = request.plan ? request.plan->dbManager() : nullptr;
        if (catalogue) {
            const TLDirectoryMapping &folders = TLDirectoryMapping::sharedInstance();
            // Each table from one past its cursor; a full page means there may be more.
            auto searchTable = [&](const TLFSItemTable &table, quint64 *cursor) {
                // A cursor of 0 means the table has not been read yet. If the first page ends at
                // row 2310, the next call starts at 2311.
                quint64 next = *cursor == 0 ? 0 : *cursor + 1;
                const TLFSItemList items = catalogue->search(request.keyword, table, &next, kSearchFetchLimit);
                for (const TLFSItemPtr &item : items)
                    if (const auto *file = dynamic_cast<const TLFileItem *>(item.get()))
                        hits << TLDirectoryContentsEntries::searchEntry(*file, folders.pathForDirectoryId(file->parentId()));
                if (!items.empty())
                    *cursor = next; // the largest row answered
                // Counts rows, not hits, as rows that are not files add no hit. A table with
                // exactly 2000 matches reports more, and the following empty page settles it.
                return items.size() >= kSearchFetchLimit;
            };
            // Bit 0x2 selects the files table and bit 0x1 the deleted files; with neither set the
            // search ends in one empty batch. The call stands left of the || on purpose: the other
            // way round, a full page of the first table would keep the second from being searched
            // in that batch.
            bool more = false;
            if (request.options & 0x2)
                more = searchTable(catalogue->filesTable(), &request.filesCursor) || more;
            if (request.options & 0x1)
                more = searchTable(catalogue->deletedFilesTable(), &request.deletedFilesCursor) || more;
            last = !more;
        }
    } else if (const std::shared_ptr<Registration> reg = registration(request.handle)) {
        TLDeviceFileManagement *fileManager = reg->device ? reg->device->deviceFileManager() : nullptr;
        TLRestoreWriter::Guard guard(registrantOf(*reg));
        if (fileManager && guard.switched() && request.hasMoreToWalk()) {
            // Breadth first, 2000 metadata files at a time; the last batch is the empty one made
            // once nothing is left to walk.
            last = false;
            // The default time point means the walk has not begun. Catalogue searches never set
            // it, which is how the hold below applies to walks alone.
            if (request.walkStarted == std::chrono::steady_clock::time_point())
                request.walkStarted = std::chrono::steady_clock::now();
            const QStringList metadataPaths = walkMetadataFiles(*fileManager, request);
            TLFileMetaContent meta;
            meta.setDeviceFileManager(fileManager);
            for (const QString &metadataPath : metadataPaths) {
                const QString dataPath = TLFileMetaContent::filePathFromMetaContentPath(metadataPath);
                // The name is compared before the version list is opened, so only matching files
                // cost a read on the destination.
                if (dataPath.isNull() ||
                    !platform::path::lastPathComponent(dataPath).contains(request.keyword, Qt::CaseInsensitive))
                    continue;
                const std::optional<TLFileItem> file =
                    newestVersionItem(meta, dataPath, NewestVersionDetail::WithMetadataAndVersionCount);
                if (file)
                    hits << TLDirectoryContentsEntries::searchEntry(*file, platform::path::stringByDeletingLastPathComponent(dataPath));
            }
        }
    }
    if (request.aborted.load())
        return true;
    // A walk that ends within a notification period sends its results together, followed at once
    // by its empty last batch, instead of one notification per period: its batches are held until
    // its last one is cached, one period from its first step at most (no later than a timer of
    // that period would have sent them).
    SearchEntry entry{request.id, request.callerUid, hits, last, {}};
    // With a period of 1000 ms, a walk that ends after 300 ms has its batches held until the last
    // one arrives and lifts the hold. A batch built 1500 ms after the start gets a time already
    // past and is not delayed.
    if (!last && request.walkStarted != std::chrono::steady_clock::time_point())
        entry.holdUntil = request.walkStarted + _notificationPeriod.load();
    addSearchResults(std::move(entry));
    return last;
}

// Taking folders from the front and appending their subfolders at the back gives the breadth-first
// order. The result is empty only when the walk is over or the request was aborted, since the loop
// goes on through folders that hold no metadata files.
QStringList TLRestoreManager::walkMetadataFiles(TLDeviceFileManagement &fileManager, TLBrowseRequest &request)
{
    constexpr qsizetype kWalkBatch = 2000;
    QStringList &found = request.walkedMetadataPaths;
    // The count is tested between folders, not within one. A folder with 5000 metadata files puts
    // all of them in found: this step hands out 2000, the next 2000 without reading anything, and
    // the third reads further folders to fill up the remaining 1000.
    while (!request.foldersToWalk.isEmpty() && found.size() < kWalkBatch && !request.aborted.load()) {
        const QString folder = request.foldersToWalk.takeFirst();
        QStringList fileNames;
        QStringList directoryNames;
        fileManager.itemsAtPathFilesDirectories(folder, &fileNames, &directoryNames);
        for (const QString &name : directoryNames)
            request.foldersToWalk << platform::path::stringByAppendingPathComponent(folder, name);
        for (const QString &name : fileNames)
            if (TLFileMetaContent::isMetaContentFile(name))
                found << platform::path::stringByAppendingPathComponent(folder, name);
    }
    // A large folder's paths wait, as paths, for the next steps.
    const QStringList metadataPaths = found.mid(0, kWalkBatch);
    found.remove(0, metadataPaths.size());
    return metadataPaths;
}

// Relies on the list already holding one date per day, as it looks no further than the first
// match. If 09:00 is known, 17:00 of the same day replaces it and 08:00 is dropped. New days are
// appended, so the list is in the order of discovery, not sorted.
void TLRestoreManager::mergeSnapshotDay(QList<QDateTime> &dates, const QDateTime &date)
{
    // The day is the local calendar date, compared as a date (a day whose midnight the clock
    // skips still has one).
    if (!date.isValid())
        return;
    const QDate day = date.toLocalTime().date();
    for (QDateTime &known : dates)
        if (known.toLocalTime().date() == day) {
            if (date > known)
                known = date;
            return;
        }
    dates << date;
}

// Collects days in request.dates across batches and queues the whole list so far each time. The
// dates come from the plan's kept list, from the files in its catalogue, or from a walk of the
// registered destination.
bool TLRestoreManager::serveSnapshotsBatch(TLBrowseRequest &request)
{
    constexpr quint32 kSnapshotsFetchLimit = 2000;
    bool last = true;
    TLFileMetaContent meta;
    // Each file contributes the date of its newest version only. A file whose versions cannot be
    // read is skipped, and the batch goes on.
    auto addNewestOf = [&](const QString &storedPath) {
        try {
            meta.setPath(storedPath);
            meta.read(TLFileMetaContent::DamagedFile::Leave);
        } catch (...) {
            TL_LOG_CAUGHT();
            return;
        }
        if (const TLVersionInfo *version = meta.lastVersion())
            mergeSnapshotDay(request.dates, version->versionCreationDate());
    };
    if (request.isPlanForm()) {
        const std::shared_ptr<TLBackupPlan> plan = request.plan;
        // A plan that keeps its list answers from it at once, whatever the filter.
        std::optional<QVariantList> keptList;
        if (plan)
            keptList = plan->snapshots();
        // An empty kept list is still an answer; only a missing one leads to the catalogue. The
        // dates are passed on as kept, without merging them by day again.
        if (keptList.has_value()) {
            QList<QDateTime> kept;
            for (const QVariant &date : keptList.value())
                if (date.typeId() == QMetaType::QDateTime)
                    kept << date.toDateTime();
            queueSnapshots(SnapshotsEntry{request.id, request.callerUid, kept, true});
            return true;
        }
        TLBackupDBManager *catalogue = plan ? plan->dbManager() : nullptr;
        TLGenericDevice *device = plan ? plan->device() : nullptr;
        TLDeviceFileManagement *fileManager = device ? device->deviceFileManager() : nullptr;
        if (catalogue && fileManager) {
            meta.setDeviceFileManager(fileManager);
            const TLDirectoryMapping &folders = TLDirectoryMapping::sharedInstance();
            TLFSItemList records;
            auto readTable = [&](const TLFSItemTable &table, quint64 *cursor, quint32 limit) {
                if (limit == 0)
                    return;
                quint64 next = *cursor == 0 ? 0 : *cursor + 1;
                try {
                    TLFSItemList page = catalogue->getFSItemsFromTableForAttributes(table, TLFSItemTable::kAllAttributes,
                                                                                   false, &next, limit);
                    if (!page.empty())
                        *cursor = next;
                    for (TLFSItemPtr &item : page)
                        records.push_back(std::move(item));
                } catch (...) {
                    TL_LOG_CAUGHT();
                }
            };
            readTable(catalogue->filesTable(), &request.filesCursor, kSnapshotsFetchLimit);
            // Both tables share one budget of 2000 records. After 1500 live files up to 500
            // deleted ones are read; after 2000 the limit is 0 and the deleted files wait for a
            // later batch.
            readTable(catalogue->deletedFilesTable(), &request.deletedFilesCursor, kSnapshotsFetchLimit - quint32(records.size()));
            // Counted before the filter is applied, so a full page that the filter refuses
            // entirely does not end the request. Exactly 2000 records in all lead to one more,
            // empty round.
            last = records.size() != kSnapshotsFetchLimit;
            for (const TLFSItemPtr &record : records) {
                const auto *file = dynamic_cast<const TLFileItem *>(record.get());
                // A null folder also stands for a record that is not a file, so past the check
                // below file can be dereferenced.
                const QString folder = file ? folders.pathForDirectoryId(file->parentId()) : QString();
                if (folder.isNull())
                    continue;
                if (request.filter && request.filter->acceptsItem(TLBackupFilterItem::backupFilterItemWithFile(*file, folder)) !=
                                          kTLFilterInclude)
                    continue;
                addNewestOf(plan->mapFilename(platform::path::stringByAppendingPathComponent(folder, file->name()), true));
            }
            // Only a computation over every file becomes the plan's kept list: a filtered one
            // answers this request alone.
            if (last && !request.filter && !request.aborted.load()) {
                // Once stored, this list lets later plan-form requests be answered at the top of
                // this function without reading any version list.
                QVariantList kept;
                for (const QDateTime &date : request.dates)
                    kept << date;
                plan->setSnapshots(kept);
                plan->makePersistentBatch();
            }
        }
    } else if (const std::shared_ptr<Registration> reg = registration(request.handle)) {
        TLDeviceFileManagement *fileManager = reg->device ? reg->device->deviceFileManager() : nullptr;
        TLRestoreWriter::Guard guard(registrantOf(*reg));
        if (fileManager && guard.switched()) {
            meta.setDeviceFileManager(fileManager);
            for (const QString &metadataPath : walkMetadataFiles(*fileManager, request)) {
                const QString dataPath = TLFileMetaContent::filePathFromMetaContentPath(metadataPath);
                // Also passes over a metadata file whose own data path is again named like a
                // metadata file.
                if (dataPath.isNull() || TLFileMetaContent::isMetaContentFile(dataPath))
                    continue;
                // Only the path is known at this point, so the filter judges an item carrying
                // nothing but its name and folder. Asking it first spares the read of files it
                // refuses.
                if (request.filter) {
                    TLFileItem file;
                    file.setName(platform::path::lastPathComponent(dataPath));
                    if (request.filter->acceptsItem(TLBackupFilterItem::backupFilterItemWithFile(
                            file, platform::path::stringByDeletingLastPathComponent(dataPath))) != kTLFilterInclude)
                        continue;
                }
                addNewestOf(dataPath);
            }
            // Asked after the step, so the batch that finishes the walk is itself the last one,
            // unlike in a search, which adds an empty batch.
            last = !request.hasMoreToWalk();
        }
    }
    if (request.aborted.load())
        return true;
    // The dates are copied, as the request goes on adding to its own list in the next batch.
    queueSnapshots(SnapshotsEntry{request.id, request.callerUid, request.dates, last});
    return last;
}

void TLRestoreManager::queueSnapshots(SnapshotsEntry entry)
{
    {
        std::lock_guard lock(_snapshotsLock);
        // Searched from the back to meet the request's newest batch first. A waiting last batch is
        // never overwritten: it closes an earlier request with the same id, whose client still has
        // to receive it.
        auto waiting = std::find_if(_snapshotsResultsCache.rbegin(), _snapshotsResultsCache.rend(),
                                    [&](const SnapshotsEntry &queued) { return queued.uid == entry.uid && queued.id == entry.id; });
        if (waiting != _snapshotsResultsCache.rend() && !waiting->isLastBatch)
            *waiting = std::move(entry);
        else
            _snapshotsResultsCache.push_back(std::move(entry));
    }
    // Called once the block above has released _snapshotsLock: delivery works on the same cache,
    // and this mutex cannot be locked twice by one thread.
    deliverSnapshots();
}
