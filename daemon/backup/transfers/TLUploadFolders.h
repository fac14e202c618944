#pragma once

#include "engine/destinations/TLDeviceFileManagement.h"

#include <QString>

#include <memory>
#include <mutex>

class TLDeviceFolder;

// The destination folders the uploads of one batch share: a batch's files mostly come from one
// source folder and so go to one destination folder, which is then looked up (and made when
// missing) once for all of them rather than once per file. It keeps the last folder asked for,
// so that the volume is held open no longer than the batch lasts: the batch's operations own
// it together and it goes with the last of them.
//
// Thread-safe (one lock); a folder it answers is used by one upload at a time, as the
// transaction runs its uploads one after another. The file managers must outlive it.
class TLUploadFolders {
public:
    TLUploadFolders();
    ~TLUploadFolders();

    // The folder at path of fileManager, made when missing (TLFolderLookup::CreateMissing);
    // nullptr when it cannot be had (then asked for again next time). Valid until the next call.
    TLDeviceFolder *folderAtPath(TLDeviceFileManagement &fileManager, const QString &path);

private:
    std::mutex _mutex;
    TLDeviceFileManagement *_fileManager = nullptr; // guarded by _mutex; of the folder kept
    QString _path;                                  // guarded by _mutex
    std::unique_ptr<TLDeviceFolder> _folder;        // guarded by _mutex
};
