#pragma once

#include "daemon/catalogue/TLFSItemTable.h"

#include <QString>
#include <QtGlobal>

#include <memory>

class TLBackupDBManager;

// Listing options: the bits of an unsigned word that choose what the catalogue iterators
// (TLBackupDBDirectoryIterator, TLBackupDBFSEnumerator) return. Files count as backed up when
// their flag word has IsPresentAtDestination (0x8) set, folders when IsEmpty (0x40) is clear.
enum TLBackupDBListingOption : quint32 {
    TLBackupDBListDeletedFiles = 0x1,       // "DeletedFiles"
    TLBackupDBListFiles = 0x2,              // "Files"
    TLBackupDBListDeletedDirectories = 0x4, // "DeletedDirectories"
    TLBackupDBListDirectories = 0x8,        // "Directories"
};

// Lists the backed-up contents of one folder of a plan's catalogue in batches, so that a folder
// of any size is never held at once: file items (live files first, then deleted files) and
// folder items (live folders first, then deleted folders), each side paged on its own in row
// order. The children of a folder are the rows whose parent id is crc_64 of the folder's path
// exactly as given.
//
// Each batch holds at most fetchLimit() items; a side's batch may end one table and start the
// next. The batch size must be set to a positive value before the first batch (the restore
// service takes 2000); asking for a batch before raises kTLInvalidParameterException.
//
// Errors: a read that fails in the catalogue manager (a TLException) is logged ("Exception
// caught. ...") and taken as the end of that table; other exceptions are passed on.
//
// Holds its manager by reference (it must outlive the iterator). Reads nothing until the first
// batch. Used by one thread; each read is one locked call of the manager, so rows may change
// between batches; paging by row identifier then neither repeats nor skips a row that stays.
class TLBackupDBDirectoryIterator {
public:
    static std::unique_ptr<TLBackupDBDirectoryIterator> iteratorWithDirectoryPath(const QString &path, quint32 options,
                                                                                 TLBackupDBManager &dbManager)
    {
        return std::make_unique<TLBackupDBDirectoryIterator>(path, options, dbManager);
    }
    TLBackupDBDirectoryIterator(const QString &path, quint32 options, TLBackupDBManager &dbManager);
    TLBackupDBDirectoryIterator(const TLBackupDBDirectoryIterator &) = delete;
    TLBackupDBDirectoryIterator &operator=(const TLBackupDBDirectoryIterator &) = delete;

    // The folder listed, as given.
    const QString &path() const { return _path; }
    quint32 options() const { return _options; }

    // The batch size of the reads still to come; must be positive.
    void setFetchLimit(quint32 fetchLimit);
    quint32 fetchLimit() const { return _fetchLimit; }

    // The next batch of file items (TLFileItem), or an empty list when none is left. The items
    // belong to the caller.
    TLFSItemList nextFileBatch();
    // The same for folder items (TLDirectoryItem).
    TLFSItemList nextDirectoryBatch();
    // False once the side's last batch has been handed out and its tables are read to the end;
    // true before (also before the first batch).
    bool hasMoreFiles() const { return !_fetchedAllFiles; }
    bool hasMoreDirectories() const { return !_fetchedAllDirectories; }

private:
    // What one side (files or folders) reads: its live and deleted tables, the option bits that
    // ask for them, the flags a backed-up row has set and clear, and its paging state.
    struct Side {
        const TLFSItemTable *table;
        const TLFSItemTable *deletedTable;
        quint32 option;
        quint32 deletedOption;
        quint32 setFlags;
        quint32 resetFlags;
        bool *fetchedAll;
        bool *fetchedAllItems;
        bool *fetchedAllDeletedItems;
        quint64 *lastRecordUID;
    };
    TLFSItemList nextBatch(const Side &side);
    // One page of at most limit children of table; a failed read is logged and answers nothing.
    TLFSItemList readPage(const TLFSItemTable &table, const Side &side, quint32 limit, bool *failed);

    bool _fetchedAllFiles = false;
    bool _fetchedAllDirectories = false;
    bool _fetchedAllFileItems = false;
    bool _fetchedAllDirectoryItems = false;
    bool _fetchedAllDeletedFileItems = false;
    bool _fetchedAllDeletedDirectoryItems = false;
    quint32 _fetchLimit = 0;
    QString _path;
    quint64 _directoryId;
    TLBackupDBManager &_dbManager;
    quint32 _options;
    quint64 _lastFileRecordUID = 0;
    quint64 _lastDirectoryRecordUID = 0;
};
