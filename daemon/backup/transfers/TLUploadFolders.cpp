#include "daemon/backup/transfers/TLUploadFolders.h"

#include "engine/destinations/TLDeviceFolder.h"

#include <algorithm>

TLUploadFolders::TLUploadFolders() = default;
TLUploadFolders::~TLUploadFolders() = default;

TLDeviceFolder *TLUploadFolders::folderAtPath(TLDeviceFileManagement &fileManager, const QString &path)
{
    const std::thread::id thread = std::this_thread::get_id();
    std::unique_ptr<TLDeviceFolder> previous;
    {
        std::lock_guard lock(_mutex);
        for (Kept &kept : _kept) {
            if (kept.thread != thread)
                continue;
            if (kept.folder && kept.fileManager == &fileManager && kept.path == path)
                return kept.folder.get();
            previous = std::move(kept.folder); // let go before the next is found
            break;
        }
    }
    previous.reset();
    // Found outside the lock: another thread's lookup (or the making of its folder) goes on meanwhile.
    std::unique_ptr<TLDeviceFolder> found = fileManager.folderAtPath(path, TLFolderLookup::CreateMissing);
    TLDeviceFolder *answer = found.get();
    std::lock_guard lock(_mutex);
    auto kept = std::find_if(_kept.begin(), _kept.end(), [&](const Kept &entry) { return entry.thread == thread; });
    if (kept == _kept.end())
        kept = _kept.insert(_kept.end(), Kept{thread, nullptr, QString(), nullptr});
    kept->fileManager = &fileManager;
    kept->path = path;
    kept->folder = std::move(found);
    return answer;
}
