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

const platform::fs::FileRef *TLRestoreFolders::localRoot()
{
    if (!_localRoot.isValid())
        platform::fs::FileRef::resolve(QByteArrayLiteral("/"), &_localRoot);
    return _localRoot.isValid() ? &_localRoot : nullptr;
}
