// The restore service's directory-contents thread: version lists and folder listings.

#include "daemon/backup/restore/TLRestoreManager.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/plan/TLBackupPlan.h"
#include "daemon/backup/restore/TLDirectoryContentsEntries.h"
#include "daemon/backup/restore/TLRestoreWriter.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBDirectoryIterator.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/plans/TLVersionInfo.h"
#include "platform/core/PathAlgebra.h"

#include <chrono>

namespace {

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

void TLRestoreManager::enqueueBrowse(const TLBrowseRequestPtr &request)
{
    {
        std::lock_guard lock(_browseLock);
        (request->kind == TLBrowseRequest::Versions ? _versionsRequests : _listingRequests).push_back(request);
    }
    _browseWake.notify_all();
}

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
    std::lock_guard lock(_listingLock);
    for (auto it = _directoryContentsCache.begin(); it != _directoryContentsCache.end();)
        it = (it->uid == uid && it->id == id) ? _directoryContentsCache.erase(it) : std::next(it);
    return found;
}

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

TLBrowseRequestPtr TLRestoreManager::takeNextListing()
{
    std::lock_guard lock(_browseLock);
    while (!_listingRequests.empty()) {
        if (_crtListingRequest >= _listingRequests.size())
            _crtListingRequest = 0;
        TLBrowseRequestPtr request = _listingRequests.at(_crtListingRequest);
        if (!request->aborted.load()) {
            if (++_crtListingRequest >= _listingRequests.size())
                _crtListingRequest = 0;
            return request;
        }
        // An aborted listing leaves without an answer: its client gave up on it.
        _listingRequests.erase(_listingRequests.begin() + qsizetype(_crtListingRequest));
    }
    _crtListingRequest = 0;
    return nullptr;
}

void TLRestoreManager::removeListing(const TLBrowseRequestPtr &request)
{
    std::lock_guard lock(_browseLock);
    for (auto it = _listingRequests.begin(); it != _listingRequests.end(); ++it)
        if (*it == request) {
            _listingRequests.erase(it);
            break;
        }
    if (_crtListingRequest >= _listingRequests.size())
        _crtListingRequest = 0;
}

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
            try {
                serveVersions(*request);
            } catch (...) {
                TL_LOG_CAUGHT();
            }
        }
        // One batch of one listing.
        if (const TLBrowseRequestPtr listing = takeNextListing()) {
            served = true;
            bool last = true;
            try {
                last = serveListingBatch(*listing);
            } catch (...) {
                TL_LOG_CAUGHT();
            }
            if (last)
                removeListing(listing);
        }
        if (!served) {
            std::unique_lock lock(_browseLock);
            _browseWake.wait_for(lock, std::chrono::seconds(1), [this] {
                return !_versionsRequests.empty() || !_listingRequests.empty() || isStoppingLocked();
            });
        }
    }
}

void TLRestoreManager::serveVersions(TLBrowseRequest &request)
{
    QList<TLVersionInfo> versions;
    TLDeviceFileManagement *fileManager = nullptr;
    QString path = request.path;
    std::shared_ptr<Registration> reg;
    TLRestoreWriter reader = TLRestoreWriter::root();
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

bool TLRestoreManager::serveListingBatch(TLBrowseRequest &request)
{
    std::vector<TLFileItem> files;
    std::vector<TLDirectoryItem> directories;
    bool last = true;
    if (request.isPlanForm()) {
        if (request.iterator) {
            files = browseItemsOf<TLFileItem>(request.iterator->nextFileBatch());
            directories = browseItemsOf<TLDirectoryItem>(request.iterator->nextDirectoryBatch());
            last = !request.iterator->hasMoreFiles() && !request.iterator->hasMoreDirectories();
        }
    } else if (const std::shared_ptr<Registration> reg = registration(request.handle)) {
        TLDeviceFileManagement *fileManager = reg->device ? reg->device->deviceFileManager() : nullptr;
        TLRestoreWriter::Guard guard(registrantOf(*reg));
        if (fileManager && guard.switched()) {
            QStringList fileNames;
            QStringList directoryNames;
            fileManager->itemsAtPathFilesDirectories(request.path, &fileNames, &directoryNames);
            TLFileMetaContent meta;
            meta.setDeviceFileManager(fileManager);
            for (const QString &name : fileNames) {
                if (!TLFileMetaContent::isMetaContentFile(name))
                    continue;
                const QString dataPath = TLFileMetaContent::filePathFromMetaContentPath(
                    platform::path::stringByAppendingPathComponent(request.path, name));
                if (dataPath.isNull())
                    continue;
                try {
                    meta.setPath(dataPath);
                    meta.read(TLFileMetaContent::DamagedFile::Leave);
                } catch (...) {
                    TL_LOG_CAUGHT();
                    continue;
                }
                const TLVersionInfo *version = meta.lastVersion();
                if (!version)
                    continue;
                TLFileItem file;
                version->setInFileItem(file);
                file.setName(platform::path::lastPathComponent(dataPath));
                file.setOriginalName(platform::path::lastPathComponent(version->originalPath()));
                file.setIsDeleted(false);
                file.setHasMultipleVersions(false);
                files.push_back(file);
            }
            for (const QString &name : directoryNames) {
                TLDirectoryItem directory;
                directory.setName(name);
                directories.push_back(directory);
            }
        }
    }
    if (request.aborted.load())
        return true;
    ListingEntry entry;
    entry.id = request.id;
    entry.uid = request.callerUid;
    entry.files = TLDirectoryContentsEntries::fileEntries(files, request.path, request.filter.get());
    entry.directories = TLDirectoryContentsEntries::directoryEntries(directories, request.path, request.filter.get());
    entry.isLastBatch = last;
    addDirectoryContents(std::move(entry));
    return last;
}
