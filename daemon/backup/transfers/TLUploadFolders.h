#pragma once

#include "engine/destinations/TLDeviceFileManagement.h"

#include <QString>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TLDeviceFolder;

// The destination folders the uploads of one batch share: a batch's files mostly come from one
// source folder and so go to one destination folder, which is then looked up (and made when
// missing) once for all of them rather than once per file. It keeps the last folder each thread
// asked for, so that the uploads of a batch running side by side on workers never share a
// folder (one is used by one thread at a time), and so that the volume is held open no longer
// than the batch lasts: the batch's operations own it together and it goes with the last of them.
//
// Thread-safe (one lock); a folder it answers is used by the thread that asked for it until that
// thread asks again. The file managers must outlive it.
class TLUploadFolders {
public:
    TLUploadFolders();
    ~TLUploadFolders();

    // The folder at path of fileManager, made when missing (TLFolderLookup::CreateMissing; two
    // threads making it at once both find it); nullptr when it cannot be had (then asked for again
    // next time). Valid for the calling thread until its next call.
    TLDeviceFolder *folderAtPath(TLDeviceFileManagement &fileManager, const QString &path);

private:
    // The last folder one thread asked for.
    struct Kept {
        std::thread::id thread;
        TLDeviceFileManagement *fileManager = nullptr;
        QString path;
        std::unique_ptr<TLDeviceFolder> folder;
    };

    std::mutex _mutex;
    std::vector<Kept> _kept; // guarded by _mutex; one per thread that asked
};
