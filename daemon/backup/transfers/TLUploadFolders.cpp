#include "daemon/backup/transfers/TLUploadFolders.h"

#include "engine/destinations/TLDeviceFolder.h"

TLUploadFolders::TLUploadFolders() = default;
TLUploadFolders::~TLUploadFolders() = default;

TLDeviceFolder *TLUploadFolders::folderAtPath(TLDeviceFileManagement &fileManager, const QString &path)
{
    std::lock_guard lock(_mutex);
    if (_folder && _fileManager == &fileManager && _path == path)
        return _folder.get();
    _folder.reset(); // let go before the next is found
    _folder = fileManager.folderAtPath(path, TLFolderLookup::CreateMissing);
    _fileManager = &fileManager;
    _path = path;
    return _folder.get();
}
