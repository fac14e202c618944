#pragma once

#include "platform/fs/FileRef.h"

#include <QString>

#include <memory>
#include <optional>

class TLDeviceFileManagement;
class TLDeviceFolder;

// The destination folders a run of restores shares (a slice of a folder restore, or one walk of
// a registered destination): the files of one backed-up folder are stored in one destination
// folder, which is then looked up once for all of them (their version lists and stored copies
// read through it) rather than from the plan folder on for every file. The run's target folders are
// looked up from one "/" opened for the run. It keeps the last folder
// asked for, so that the volume is held open no longer than the run lasts. It also keeps the
// free space last read for one target folder, so that the files of a folder do not each ask.
//
// Folders are looked up, never made (TLFolderLookup::Existing), by whoever reads the destination
// for the run: the caller holds the reader's guard, and a run has one reader. Not thread-safe:
// one thread uses a set (each runner of a batch has its own). The file managers must outlive it.
class TLRestoreFolders {
public:
    TLRestoreFolders();
    ~TLRestoreFolders();
    TLRestoreFolders(const TLRestoreFolders &) = delete;
    TLRestoreFolders &operator=(const TLRestoreFolders &) = delete;

    // The folder at path of fileManager; nullptr when it is not there or cannot be read (then
    // looked up again next time). Valid until the next call.
    TLDeviceFolder *storedFolder(TLDeviceFileManagement &fileManager, const QString &path);
    // "/" of this computer, opened once for the run (every target folder is looked up from it);
    // nullptr when it cannot be opened.
    const platform::fs::FileRef *localRoot();

    // Free space of a target folder for a writer (root or not), as last read for this run and
    // less what the run restored there since; nothing when none was read for that folder and
    // writer within the last second. A file is only ever refused on a reading just made.
    std::optional<quint64> recentFreeSpace(const QString &folder, bool rootWriter) const;
    void setFreeSpace(const QString &folder, bool rootWriter, quint64 bytes);
    // Bytes a restore wrote into the folder (taken off the kept reading).
    void spendFreeSpace(const QString &folder, bool rootWriter, quint64 bytes);

private:
    struct FreeSpace {
        QString folder;
        bool rootWriter = false;
        quint64 bytes = 0;
        qint64 readAtMs = 0; // of a monotonic clock
    };
    std::optional<FreeSpace> _freeSpace;
    platform::fs::FileRef _localRoot;
    TLDeviceFileManagement *_fileManager = nullptr; // of the folder kept
    QString _path;
    std::unique_ptr<TLDeviceFolder> _folder;
};
