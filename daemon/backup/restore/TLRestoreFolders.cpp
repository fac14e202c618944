#include "daemon/backup/restore/TLRestoreFolders.h"

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDeviceFolder.h"

TLRestoreFolders::TLRestoreFolders() = default;
TLRestoreFolders::~TLRestoreFolders() = default;

TLDeviceFolder *TLRestoreFolders::storedFolder(TLDeviceFileManagement &fileManager, const QString &path)
{
    if (_folder && _fileManager == &fileManager && _path == path)
        return _folder.get();
    _folder.reset(); // let go before the next is found
    _folder = fileManager.folderAtPath(path, TLFolderLookup::Existing);
    _fileManager = &fileManager;
    _path = path;
    return _folder.get();
}
