#include "daemon/backup/scanning/TLDestinationScanner.h"

#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBFSEnumerator.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

using namespace Qt::StringLiterals;
namespace path = platform::path;

TLDestinationScanner::TLDestinationScanner()
    : _scannedFilesCache(kBatchSize, [this](std::vector<TLFileItem> &files) { filesAvailable(files); })
{
}

TLDestinationScanner::~TLDestinationScanner() = default;

bool TLDestinationScanner::pauseScan()
{
    std::lock_guard lock(_lock);
    // Paused already, or no scan to pause: a request kept now would pause the resumed walk, or
    // the next scan, at its first file.
    if (_isPaused.load() || !_isScanning.load())
        return true;
    _shouldPauseScan = true;
    return true;
}

bool TLDestinationScanner::resumeScan()
{
    bool walkAgain = false;
    {
        std::lock_guard lock(_lock);
        if (_isPaused.load()) {
            _isPaused = false;
            walkAgain = true;
        }
    }
    if (walkAgain)
        scan();
    return true;
}

bool TLDestinationScanner::stopScan()
{
    std::lock_guard lock(_lock);
    if (_isScanning.load() || _isPaused.load()) {
        _shouldStopScan = true;
        return true;
    }
    return false;
}

void TLDestinationScanner::flushCachedItems()
{
    _scannedFilesCache.flush();
}

void TLDestinationScanner::filesAvailable(std::vector<TLFileItem> &files)
{
    if (_client)
        _client->destinationScannerHasScannedFiles(*this, files);
}

void TLDestinationScanner::cleanupScanInfo()
{
    _scannedFilesCache.clearItems();
    _reported.clear();
    _probedFolder.clear();
    _probesInFolder = 0;
    _folderListed = false;
    _folderFiles.clear();
}

void TLDestinationScanner::endScan()
{
    std::lock_guard lock(_lock);
    _isScanning = false;
    _shouldStopScan = false;
    _shouldPauseScan = false;
}

void TLDestinationScanner::scan()
{
    {
        std::lock_guard lock(_lock);
        _isScanning = true;
    }
    WalkResult result = WalkResult::Failed;
    try {
        result = scanDB();
    } catch (...) {
        TL_LOG_CAUGHT();
        result = WalkResult::Failed;
    }
    switch (result) {
    case WalkResult::Finished:
        try {
            flushCachedItems();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        cleanupScanInfo();
        endScan();
        return;
    case WalkResult::NothingToScan:
    case WalkResult::Stopped:
        cleanupScanInfo();
        endScan();
        return;
    case WalkResult::Paused: {
        // The batch and the findings wait for the walk that resumes.
        std::lock_guard lock(_lock);
        _isPaused = true;
        return;
    }
    case WalkResult::Failed:
        break;
    }
    cleanupScanInfo();
    endScan();
    throw TLException(kTLDestinationScannerException, u"Destination scan failed"_s);
}

TLDestinationScanner::WalkResult TLDestinationScanner::scanDB()
{
    TLDestinationScannerClient *client = _client;
    if (!client)
        return WalkResult::NothingToScan;
    TLGenericDevice *device = client->deviceForDestinationScanner(*this);
    TLDeviceFileManagement *fileManager = device ? device->deviceFileManager() : nullptr;
    TLBackupDBManager *catalogue = client->dbManagerForDestinationDevice(*this);
    if (!fileManager || !catalogue)
        return WalkResult::NothingToScan;
    const TLDirectoryMapping &mapping = client->directoryMappingForDestinationScanner(*this);

    // The destination may have changed while the walk was paused: nothing listed before counts.
    _probedFolder.clear();
    _probesInFolder = 0;
    _folderListed = false;
    _folderFiles.clear();
    try {
        // The walk reads each file's parent id and name only (most files are there); a missing
        // one is read whole before it is handed on.
        const auto enumerator = TLBackupDBFSEnumerator::backupDBFSEnumeratorWithPath(
            u"/"_s, TLBackupDBListFiles, *catalogue, (1u << TLFSItemAttributeParentIdLo) | (1u << TLFSItemAttributeParentIdHi) | (1u << TLFSItemAttributeName));
        QSet<quint64> unknownFolders;
        quint64 folderId = 0;
        QString folder;
        for (;;) {
            if (_shouldStopScan.load()) {
                _scannedFilesCache.clearItems();
                _shouldStopScan = false;
                return WalkResult::Stopped;
            }
            if (_shouldPauseScan.load()) {
                _shouldPauseScan = false;
                return WalkResult::Paused;
            }
            TLFSItemPtr object = enumerator->nextObject();
            if (!object)
                return WalkResult::Finished;
            auto *file = dynamic_cast<TLFileItem *>(object.get());
            if (!file)
                continue;
            std::pair<quint64, QString> key{file->parentId(), file->name()};
            if (_reported.contains(key))
                continue;
            if (folder.isNull() || folderId != file->parentId()) {
                folderId = file->parentId();
                folder = mapping.pathForDirectoryId(folderId);
            }
            if (folder.isNull()) {
                if (!unknownFolders.contains(folderId)) {
                    unknownFolders.insert(folderId);
                    KLOG_WARN(u"Destination scan skips the files of folder %1: the folder tree does not know it"_s.arg(
                        folderId, 16, 16, QLatin1Char('0')));
                }
                continue;
            }
            const QString destinationPath =
                client->destinationPathForDestinationScanner(*this, path::stringByAppendingPathComponent(folder, file->name()));
            if (existsAtDestination(*fileManager, destinationPath))
                continue;
            TLBackupDBResult<TLFSItemPtr> stored =
                catalogue->getFSItemFromTableHavingParentIdAndName(catalogue->filesTable(), file->parentId(), file->name());
            if (!stored.ok())
                TLException::raiseFormat(kTLDestinationScannerException, u"Cannot read the catalogued file \"%@\": %@"_s,
                                         destinationPath, stored.status().reason());
            auto *storedFile = dynamic_cast<TLFileItem *>(stored.value().get());
            // A row gone since the folder was read is no longer believed stored.
            if (!storedFile)
                continue;
            fileManager->removeFile(TLFileMetaContent::metaContentPathFromFilePath(destinationPath));
            _reported.insert(std::move(key));
            _scannedFilesCache.addItem(std::move(*storedFile));
        }
    } catch (...) {
        TL_LOG_CAUGHT();
        _scannedFilesCache.clearItems();
        return WalkResult::Failed;
    }
}

bool TLDestinationScanner::existsAtDestination(TLDeviceFileManagement &fileManager, const QString &destinationPath)
{
    const QString folder = path::stringByDeletingLastPathComponent(destinationPath);
    if (folder != _probedFolder) {
        _probedFolder = folder;
        _probesInFolder = 0;
        _folderListed = false;
        _folderFiles.clear();
    }
    // A folder of many files is listed once rather than probed file by file; a name missing
    // from the listing is still looked for on its own (a name the destination folds, an item
    // the listing does not show), so the answer is the probe's.
    if (++_probesInFolder > kProbesBeforeListing) {
        if (!_folderListed) {
            QStringList files;
            fileManager.itemsAtPathFilesDirectories(folder, &files, nullptr);
            _folderFiles = QSet<QString>(files.cbegin(), files.cend());
            _folderListed = true;
        }
        if (_folderFiles.contains(path::lastPathComponent(destinationPath)))
            return true;
    }
    return fileManager.existsFile(destinationPath);
}
