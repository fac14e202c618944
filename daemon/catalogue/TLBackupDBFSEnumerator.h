#pragma once

#include "daemon/catalogue/TLBackupDBDirectoryIterator.h"
#include "daemon/catalogue/TLFSItemTable.h"

#include <QString>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <vector>

class TLBackupDBManager;

// Walks every backed-up item below a folder of a plan's catalogue, depth first in pre-order:
// for the start folder and then for each non-empty folder below it (children in row order, live
// folders before deleted ones), first its folders (options 0x8 and 0x4) and then its files
// (options 0x2 and 0x1; live files before deleted ones). The walk descends into every child
// folder whose IsEmpty flag is clear, live or deleted, whatever the options; the start folder
// itself is not answered. Options are the bits of TLBackupDBListingOption.
//
// Each visited folder is read completely (every table in pages of fetchLimit() rows, 2000 unless
// set) before its first item is answered, so memory is bounded by the largest single folder.
// A child folder's children are those whose parent id is the folder row's own directory id, and
// its path is its parent's path in the walk with its name appended; the start folder's id is
// crc_64 of the start path exactly as given. A folder whose id is already on the walk's current
// chain of ancestors (only in a damaged catalogue) is logged and not descended into.
//
// Errors: a read that fails in the catalogue manager (a TLException) is logged ("Exception
// caught. ...") and taken as the end of that table; other exceptions are passed on.
//
// A walk of names (fileNamesEnumeratorWithPath(), read with nextFolderWithFileNames()) reads each
// folder's files as their names alone, in place, with no item made of them; its folders as above.
//
// Holds its manager by reference (it must outlive the enumerator). Used by one thread; each page
// is one locked call of the manager, so rows may change while the walk goes on.
class TLBackupDBFSEnumerator {
public:
    static constexpr quint32 kDefaultFetchLimit = 2000;

    // fileAttributes other than all: the files answered carry only those fields (and their
    // parent id and name), read from only those columns; folders are read whole.
    static std::unique_ptr<TLBackupDBFSEnumerator> backupDBFSEnumeratorWithPath(const QString &path, quint32 options,
                                                                              TLBackupDBManager &dbManager,
                                                                              quint32 fileAttributes = TLFSItemTable::kAllAttributes)
    {
        return std::make_unique<TLBackupDBFSEnumerator>(path, options, dbManager, fileAttributes);
    }
    // The same walk for a reader that needs the names of the files alone, folder by folder
    // (nextFolderWithFileNames()): no item is made of a file.
    static std::unique_ptr<TLBackupDBFSEnumerator> fileNamesEnumeratorWithPath(const QString &path, quint32 options,
                                                                             TLBackupDBManager &dbManager);
    // Reads the start folder's listing at once, in pages of 2000.
    TLBackupDBFSEnumerator(const QString &path, quint32 options, TLBackupDBManager &dbManager,
                           quint32 fileAttributes = TLFSItemTable::kAllAttributes);
    TLBackupDBFSEnumerator(const TLBackupDBFSEnumerator &) = delete;
    TLBackupDBFSEnumerator &operator=(const TLBackupDBFSEnumerator &) = delete;

    // Page size for the reads still to come; must be positive.
    void setFetchLimit(quint32 fetchLimit);
    quint32 fetchLimit() const { return _fetchLimit; }

    // The next item of the walk (a TLFileItem or TLDirectoryItem, the caller's), or nullptr at
    // its end.
    TLFSItemPtr nextObject();
    // Every remaining item, in walk order.
    TLFSItemList allObjects();

    // For a walk made by fileNamesEnumeratorWithPath(), in place of nextObject(): moves on to
    // the next folder of the walk that holds files the options ask for, and answers its id and
    // their names in row order (live files before deleted ones) in *names (what it held
    // replaced); false at the walk's end.
    bool nextFolderWithFileNames(quint64 *directoryId, std::vector<QString> *names);

    // The path of the folder being visited (the folder of the items answered last).
    QString currentDirectoryPath() const;

private:
    // A folder of the walk: its path and the id its children carry as parent id.
    struct Folder {
        QString path;
        quint64 directoryId = 0;
    };

    // Fills the lists with the folder's listing.
    void readDirectory(const Folder &folder);
    // Appends the children of directoryId in table that pass the flags to items, page by page to
    // the end, from the row after `after` on.
    void readTable(const TLFSItemTable &table, quint64 directoryId, quint32 setFlags, quint32 resetFlags,
                   TLFSItemList &items, quint32 attributes = TLFSItemTable::kAllAttributes, quint64 after = 0);
    // Takes a folder's child folder rows into the walk (and into the items answered when asked).
    void adoptChildFolders(const Folder &folder, TLFSItemList &children, bool answered);
    // readDirectory() for a walk of names: the folder's names and child folders in one read.
    void readFolderOfNames(const Folder &folder);
    // Visits the next folder of the walk; false at its end.
    bool moveOn();
    bool isOnCurrentChain(quint64 directoryId) const;
    bool asksForFiles() const { return _options & (TLBackupDBListFiles | TLBackupDBListDeletedFiles); }
    bool asksForDirectories() const { return _options & (TLBackupDBListDirectories | TLBackupDBListDeletedDirectories); }

    struct FileNamesOnly {};
    TLBackupDBFSEnumerator(const QString &path, quint32 options, TLBackupDBManager &dbManager, FileNamesOnly);
    // Appends the names of the children of directoryId in table that have setFlags to names,
    // page by page, from the row after `after` on.
    void readNames(const TLFSItemTable &table, quint64 directoryId, quint32 setFlags, std::vector<QString> &names,
                   quint64 after = 0);

    QString _rootPath;
    TLBackupDBManager &_dbManager;
    quint32 _fetchLimit = kDefaultFetchLimit;
    quint32 _options;
    quint32 _fileAttributes;
    bool _fileNamesOnly = false;
    std::vector<QString> _fileNames; // the folder's files, for a walk of names
    TLFSItemList _fileItems;
    TLFSItemList _directoryItems;
    std::vector<Folder> _allDirectoryItems;
    std::size_t _currentFileIndex = 0;
    std::size_t _currentDirectoryIndex = 0;
    // One entry per depth: the sibling folders still to visit there, the first being visited now.
    std::vector<std::deque<Folder>> _directoryItemsStack;
};
