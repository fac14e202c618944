#pragma once

#include "engine/destinations/TLDeviceFileManagement.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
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
// Where the destination keeps owners, the folders it makes on the way (or finds with others) get
// the owner, group and permission bits of the source folders they hold, and those above the plan's
// source folders the plan owner's (the file manager's) with mode 0700, so that a folder private at
// the source stays private at the destination.
//
// Thread-safe (one lock); a folder it answers is used by the thread that asked for it until that
// thread asks again. The file managers must outlive it.
class TLUploadFolders {
public:
    // No source folders: every folder made as the file manager makes them.
    TLUploadFolders();
    // sourceRoots: the plan's source folders (absolute paths); keepsOwners: the destination keeps
    // file owners (TLTransferDestination::creatorPermissions bit 0).
    TLUploadFolders(const QStringList &sourceRoots, bool keepsOwners);
    ~TLUploadFolders();

    // The folder at path of fileManager, made when missing (TLFolderLookup::CreateMissing; two
    // threads making it at once both find it); nullptr when it cannot be had (then asked for again
    // next time). Valid for the calling thread until its next call. sourceFolder is the source
    // folder path maps (as many components); its folders give theirs owners and modes.
    TLDeviceFolder *folderAtPath(TLDeviceFileManagement &fileManager, const QString &path,
                                 const QString &sourceFolder = QString());

    // The owner and mode of the source folder at the first `components` components of
    // sourceFolder: the folder's own when it is one of sourceRoots or below one, else nullopt
    // (the plan owner's, 0700). Also nullopt for a folder that cannot be read.
    static std::optional<TLFolderOwners::Owner> ownerOfSourceFolder(const QString &sourceFolder, qsizetype components,
                                                                    const QStringList &sourceRoots);

private:
    // The last folder one thread asked for.
    struct Kept {
        std::thread::id thread;
        TLDeviceFileManagement *fileManager = nullptr;
        QString path;
        std::unique_ptr<TLDeviceFolder> folder;
    };

    const QStringList _sourceRoots;
    const bool _keepsOwners = false;
    std::mutex _mutex;
    std::vector<Kept> _kept; // guarded by _mutex; one per thread that asked
};
