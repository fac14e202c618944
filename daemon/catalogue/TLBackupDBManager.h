#pragma once

#include "daemon/catalogue/TLBackupDBResult.h"
#include "daemon/catalogue/TLBackupDBStatus.h"
#include "daemon/catalogue/TLBackupPlanStatisticsTable.h"
#include "daemon/catalogue/TLDirectoryItemTable.h"
#include "daemon/catalogue/TLFSItemsView.h"
#include "daemon/catalogue/TLFailedTransfersTable.h"
#include "daemon/catalogue/TLFileItemTable.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "platform/core/GivingWayMutex.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TLDirectoryMapping;
class TLTableEnumerator;

// The daemon's dictionary of failed transfers: the record of each failure under its absolute
// source path.
using TLFailedTransfersMap = QMap<QString, TLErrorInfo>;

// Table mask bits: several operations take a mask that selects tables.
enum TLBackupDBTableMask : quint8 {
    TLBackupDBTableAuxFiles = 0x01,
    TLBackupDBTableAuxDirectories = 0x02,
    TLBackupDBTableDeletedFiles = 0x04,
    TLBackupDBTableDeletedDirectories = 0x08,
    TLBackupDBTableFiles = 0x10,
    TLBackupDBTableDirectories = 0x20,
    TLBackupDBTableStatistics = 0x40,
    TLBackupDBTableFailedTransfers = 0x80,
    TLBackupDBTableAll = 0xFF,
};

// One backup plan's catalogue: an SQLite file holding every file and folder the plan has seen,
// with its backup flag word and attributes, in eight tables: Files, Directories, DeletedFiles,
// DeletedDirectories, AuxFiles and AuxDirectories (the staging tables of a scan), Statistics
// (one row, row identifier 1) and FailedTransfers. Only the daemon opens a catalogue, and
// inside it only this object talks to it: it builds every statement (values bound, never
// written into the text), serialises all access with one lock and turns rows into items.
//
// Errors: every public operation is one transaction under the lock (Immediate when it writes,
// so that another connection's write lock refuses the begin instead of a later write).
// A failure is logged at error level ("Exception caught. Exception name:<name> reason:<reason>"),
// the transaction is rolled back and the lock released; the operation then answers its status
// (TLBackupDBStatus, or TLBackupDBResult with the value it falls back to), never an exception.
// Rows written by the failed transaction are undone; items the caller passed are not changed.
// Two kinds of operation raise instead, as their callers expect: open() when the file cannot
// be opened or created, and the paging and batch reads (getFSItemsFromTableHavingBackupFlags,
// getFSItemsFromTableHavingParentIdAndSetBackupFlags, getFSItemsFromTableForAttributes, search), which
// log, roll back, release the lock and pass the TLException on.
//
// Paging: every read that pages or limits orders its rows by row identifier; a paging read
// answers the matching rows whose row identifier is at least *recordUID, lowest first, and
// leaves in *recordUID the largest row identifier it answered (unchanged when nothing came back
// or the value was larger). The caller adds one before asking for the next page.
//
// Threads: every public operation may be called from any thread; one non-recursive lock
// serialises them, so no public operation calls another while holding it. abort(), resume()
// and shouldAbort() use an atomic flag and no lock. The table objects answered by the
// accessors live as long as the manager; so must the enumerators it makes.
//
// Files: the database folder is made 0700 and the file 0600 (catalogues list every user's file
// names); write-ahead logging with synchronous=NORMAL; a busy database is waited for up to one
// second.
class TLBackupDBManager {
public:
    // A limit that means none.
    static constexpr quint32 kNoLimit = 0xFFFFFFFF;

    TLBackupDBManager();
    ~TLBackupDBManager();
    TLBackupDBManager(const TLBackupDBManager &) = delete;
    TLBackupDBManager &operator=(const TLBackupDBManager &) = delete;

    static std::unique_ptr<TLBackupDBManager> dbManager() { return std::make_unique<TLBackupDBManager>(); }

    // Opens or creates the catalogue at path, then in one transaction creates the missing
    // tables, brings older tables up to date (columns added and dropped, the composite index
    // made), loads the Statistics row into properties (updateProperties true) or stores
    // properties into it (false), and empties the staging tables. A Statistics row that has
    // gone is logged ("The "Statistics" table is empty") and written again from properties,
    // which are left as they were, so that opening still succeeds and later stores are kept. Does nothing while the
    // connection is open. A file that cannot be opened or created raises
    // kTLBackupDBManagerException "Failed to open database at path <path>" and the manager stays
    // not open. A failure inside the transaction is logged and rolled back and answered as the
    // status; the catalogue is still marked open, so later operations report their own failures.
    TLBackupDBStatus open(const QString &path, TLBackupPlanProperties &properties, bool updateProperties);
    // Closes the connection. isOpened() keeps answering true: a closed manager is reopened by open().
    void close();
    bool isOpened() const { return _isOpened.load(); }

    // Whether another thread holds the catalogue at this moment (a long write, such as a walk's
    // staging, may be under way). A glance, for a caller that has work it may put off rather than
    // wait: the answer can be out of date once it is read. Not for a thread that holds it itself.
    bool isBusy();
    // The catalogue's lock, held by the caller until it lets go: what another thread's long
    // write looks like to the catalogue's users. For tests.
    std::unique_lock<platform::GivingWayMutex> holdForTesting() { return std::unique_lock(_mutex); }

    // The abort request that the scan diff checks between batches; resume() clears it.
    void abort() { _shouldAbort.store(true); }
    void resume() { _shouldAbort.store(false); }
    bool shouldAbort() const { return _shouldAbort.load(); }

    const TLFileItemTable &filesTable() const { return *_filesTable; }
    const TLFileItemTable &auxFilesTable() const { return *_auxFilesTable; }
    const TLFileItemTable &deletedFilesTable() const { return *_deletedFilesTable; }
    const TLDirectoryItemTable &directoriesTable() const { return *_directoriesTable; }
    const TLDirectoryItemTable &auxDirectoriesTable() const { return *_auxDirectoriesTable; }
    const TLDirectoryItemTable &deletedDirectoriesTable() const { return *_deletedDirectoriesTable; }
    const TLBackupPlanStatisticsTable &backupPlanStatisticsTable() const { return *_backupPlanStatisticsTable; }
    const TLFailedTransfersTable &failedTransfersTable() const { return *_failedTransfersTable; }

    // Table maintenance (masks of TLBackupDBTableMask).
    // Deletes every row of the selected tables; the Statistics bit is ignored.
    TLBackupDBStatus clearTables(quint8 mask);
    // Creates the selected tables as opening does (missing ones made, older ones brought up to date).
    TLBackupDBStatus createTables(quint8 mask = TLBackupDBTableAll);
    // Drops those of the selected tables that exist.
    TLBackupDBStatus dropTables(quint8 mask = TLBackupDBTableAll);
    TLBackupDBStatus createTable(const TLFSItemTable &table);
    TLBackupDBStatus clearTable(const TLFSItemTable &table);
    TLBackupDBStatus dropTable(const TLFSItemTable &table);
    // The single-column indexes of AuxFiles and AuxDirectories.
    TLBackupDBStatus createIndexOnAuxTables();
    TLBackupDBStatus dropIndexOnAuxTables();
    // Pending files and their bytes, those that failed apart.
    struct PendingTotals {
        quint32 count = 0;
        quint64 bytes = 0;
        quint32 failedCount = 0;
        quint64 failedBytes = 0;
    };
    // Bulk staging. A walk of a whole tree stages every item it takes: kept indexed, each row
    // would update four B-trees of AuxFiles at random places. beginBulkStaging() drops every
    // index of AuxFiles and AuxDirectories (rows are then appended). The comparison with the
    // catalogue (deepScanFlushAuxTables) builds the composite (parent, name) index of a table
    // only when it has to read it by them: when the walk found a change or missed a catalogued
    // row, or left folders unread; an unchanged tree needs none. indexStagedRows() builds them
    // both at once. restoreStagingIndexes() makes every missing index again, which is cheap once
    // the tables are emptied. Opening a catalogue restores them too, after a walk cut short by a
    // crash.
    TLBackupDBStatus beginBulkStaging();
    TLBackupDBStatus indexStagedRows();
    TLBackupDBStatus restoreStagingIndexes();

    // Stages a deep walk's files into AuxFiles, folder by folder (the files come in walk order,
    // each folder's in one run), and leaves out every folder the catalogue already holds as the
    // walk found it: each of its files has a Files row equal in every column but the flag word,
    // and the folder has no other Files row. The comparison with the catalogue
    // (deepScanFlushAuxTables) takes such a folder's rows as met and unchanged, and copies them
    // into AuxFiles only when it has to look for deleted rows; an unchanged walk thus writes
    // almost nothing. The last folder's run is held until a later batch shows it has ended, or
    // until the comparison. The record of the left-out folders goes with AuxFiles' rows
    // (clearTables, clearTable, dropTables, dropTable). The items are moved from.
    //
    // A folder's run is held kWalkRunLimit files at most (setWalkRunLimit): the files of a longer
    // folder go in parts of that many, so that a folder of any size holds a bounded run in
    // memory. Such a folder is never left out (that takes all of its files at once): its parts go
    // to AuxFiles, or, when its first part found the folder new (see below), into Files as
    // pending, each part as it comes; a name already entered by an earlier part (a listing that
    // repeated a name) sends that part and the rest of the folder to AuxFiles, and the
    // comparison stages the rows entered before with them.
    //
    // With stageNewFoldersAsPending(true), a folder of which the catalogue holds no file, in Files
    // or in DeletedFiles (every folder of a first backup), is not staged: its files enter Files at
    // once as pending additions, as the comparison would have entered them, and the comparison
    // counts them as met like a folder left out. madePending (when given) then holds what such
    // folders added in this call, once committed, for the transfer counters: the uploads begin
    // while the walk goes on. A walk cut short leaves those rows pending, so that the next walk
    // finds their folders catalogued and each file still to upload, once. The setting lasts until
    // the staging is forgotten (clearTables and the like) and is for a full walk only: a walk
    // whose comparison must list its added files stages them.
    //
    // When another thread waits for the catalogue, the call commits what it did so far between
    // two folders and lets it have the catalogue first. madePendingPartWay (when given) is then
    // told, outside the lock, what that part made pending; madePending holds the rest. Without
    // it the call does not commit part-way.
    void stageNewFoldersAsPending(bool on);
    static constexpr std::size_t kWalkRunLimit = 5000;
    // Test seam: the most files of one folder held at once (at least 1).
    void setWalkRunLimit(std::size_t files);
    TLBackupDBStatus stageScannedFiles(std::vector<TLFileItem> &files, PendingTotals *madePending = nullptr,
                                       const std::function<void(const PendingTotals &)> &madePendingPartWay = {});
    // Stages or leaves out the held run of the walk's last folder, once the walk has ended.
    TLBackupDBStatus stageHeldScannedFiles(PendingTotals *madePending = nullptr);

    // Item writes. Every item must have a name and be of the table's kind (else the operation
    // fails with kTLInvalidParameterException and writes nothing).
    // Each item becomes a new row with all the table's columns. An empty list takes no lock.
    TLBackupDBStatus insertFSItems(TLFSItemsView items, const TLFSItemTable &table);
    // Each item rewrites the columns its changed-column flags select in the row with its parent
    // id and name. An item of Directories without the empty-folder bit (0x40) clears that bit on
    // every catalogued ancestor (the walk stops at the first id without a row, or at an id met
    // before, so a damaged chain cannot loop).
    TLBackupDBStatus updateFSItems(TLFSItemsView items, const TLFSItemTable &table);
    // Deletes every row whose flag word has all bits of flags.
    TLBackupDBStatus deleteFSItemsHavingBackupFlags(quint32 flags, const TLFSItemTable &table);
    // Deletes the row of each item. A failure for one item is logged and the others are still
    // deleted (and kept); the status is then the first failure's.
    TLBackupDBStatus deleteFSItems(TLFSItemsView items, const TLFSItemTable &table);
    // Inserts the item into to and deletes it from from, in one transaction: both or neither.
    TLBackupDBStatus moveFSItem(const TLFSItem &item, const TLFSItemTable &from, const TLFSItemTable &to);

    // Item lookups. Answers hold TLFileItem or TLDirectoryItem objects, as the table says.
    // The item with that parent id and name, or nullptr. Two matching rows are a failure.
    TLBackupDBResult<TLFSItemPtr> getFSItemFromTableHavingParentIdAndName(const TLFSItemTable &table, quint64 parentId,
                                                                          const QString &name);
    // One entry per absolute path, in order: the item, or nullptr where the catalogue has none.
    // One transaction for the whole list; on failure the list is empty.
    TLBackupDBResult<TLFSItemList> getFSItemsFromTableHavingPaths(const TLFSItemTable &table, const QStringList &paths);
    TLBackupDBResult<TLFSItemPtr> getFSItemFromTableHavingPath(const TLFSItemTable &table, const QString &path);
    // The children of a folder, at most limit of them, in row order.
    TLBackupDBResult<TLFSItemList> getFSItemsFromTableHavingParentIdLimit(const TLFSItemTable &table, quint64 parentId,
                                                                          quint32 limit = kNoLimit);

    // Reads by flags and by pages; these raise TLException on failure (see above).
    // At most limit rows whose flag word has all bits of flags, in row order.
    TLFSItemList getFSItemsFromTableHavingBackupFlags(const TLFSItemTable &table, quint32 flags, quint32 limit);
    // A page (paging contract above) of the rows whose flag word has every bit of setFlags and
    // none of resetFlags (the transfer thread reads the pending files that never failed apart
    // from the others, and goes on where its last page ended).
    TLFSItemList getFSItemsFromTableHavingBackupFlags(const TLFSItemTable &table, quint32 setFlags, quint32 resetFlags,
                                                      quint64 *recordUID, quint32 limit);
    // A page of the children of a folder whose flag word has every bit of setFlags and none of
    // resetFlags (a zero mask tests nothing). attributes other than all read only the columns of
    // those attributes (the parent id and name always), the items' other fields left unset.
    TLFSItemList getFSItemsFromTableHavingParentIdAndSetBackupFlags(const TLFSItemTable &table, quint64 parentId,
                                                                   quint32 setFlags, quint32 resetFlags,
                                                                   quint64 *recordUID, quint32 limit,
                                                                   quint32 attributes = TLFSItemTable::kAllAttributes);
    // The same page for a walk that needs the names alone: the names of those children
    // appended to names, read in place (no item made of them). Answers how many rows it read.
    std::size_t getNamesFromTableHavingParentIdAndSetBackupFlags(const TLFSItemTable &table, quint64 parentId,
                                                                 quint32 setFlags, quint64 *recordUID, quint32 limit,
                                                                 std::vector<QString> &names);
    // Pages of a folder's children in several tables, read under the lock in one read
    // transaction, so that a walk reads a folder in one step: each page as the reads above
    // answer it (the names alone, appended to names, or the items whole, appended to items),
    // at most limit rows each, from the row identifier position on, position then the largest
    // one read. Raises as the paging reads do, every list and position left as it was.
    struct ChildrenPage {
        const TLFSItemTable *table = nullptr;
        quint32 setFlags = 0;
        quint32 resetFlags = 0;
        quint64 position = 0;
        std::vector<QString> *names = nullptr; // one of the two
        TLFSItemList *items = nullptr;
        std::size_t read = 0; // rows read
    };
    void getChildrenPages(quint64 parentId, std::vector<ChildrenPage> &pages, quint32 limit);
    // A page of a whole table reading only the columns of attributes (cacheAllData is handed on
    // by the enumerators and not used).
    TLFSItemList getFSItemsFromTableForAttributes(const TLFSItemTable &table, quint32 attributes, bool cacheAllData,
                                                  quint64 *recordUID, quint32 limit);
    // An enumerator over the table (it holds this manager and the table: both must outlive it).
    std::unique_ptr<TLTableEnumerator> tableEnumeratorWithTable(const TLFSItemTable &table, quint32 attributes,
                                                                bool cacheAllData);
    std::unique_ptr<TLTableEnumerator> tableEnumeratorWithTable(const TLFSItemTable &table, bool cacheAllData);

    // Counts and sizes over the rows whose flag word has every bit of setFlags and none of
    // resetFlags. On failure the count is 0 and the size 0.
    TLBackupDBResult<quint32> numberOfFSItemsFromTable(const TLFSItemTable &table, quint32 setFlags, quint32 resetFlags);
    // The sum of data and resource-fork sizes (unsigned 64-bit, wrapping); 0 for a folder table.
    TLBackupDBResult<quint64> sizeOfFSItemsFromTable(const TLFSItemTable &table, quint32 setFlags, quint32 resetFlags);
    // The rows with every bit of pendingFlags, in one pass over the table: those with no bit of
    // failedFlags (count and size), and those with every bit of it. The same numbers as
    // numberOf/sizeOfFSItemsFromTable(table, pendingFlags, failedFlags) and
    // (table, pendingFlags | failedFlags, 0). Rows with every bit of leftOutFlags (when it is
    // not 0) are in neither part. On failure all four are 0.
    TLBackupDBResult<PendingTotals> pendingTotalsFromTable(const TLFileItemTable &table, quint32 pendingFlags, quint32 failedFlags,
                                                           quint32 leftOutFlags = 0);

    // ---- Scan diff (TLBackupDBManagerScanDiff.cpp) ----
    // A scan writes what it finds into AuxFiles and AuxDirectories; a flush compares them with
    // Files and Directories and turns the differences into pending work (flag word: pending 0x2
    // with the operation Add 0x00, Remove 0x10, Replace 0x20 or UpdateMetadata 0x30; deleted
    // 0x1; empty folder 0x40). Each flush is one locked transaction: on failure it is logged and
    // rolled back and *pendingStats is left alone (the arrays may already hold items).
    //
    // Pending statistics (keys optional, a missing one counts 0): "NotFailedCount" (quint32) and
    // "NotFailedSize" (quint64) for items made pending (added, edited, metadata changed; sizes of
    // added and edited files), "DelNotFailedCount"/"DelNotFailedSize" and
    // "DelFailedCount"/"DelFailedSize" for pending items deleted whose last transfer had not /
    // had failed (0x80). Every diff query reads at most limit rows at a time.

    // The (partial or full) deep scan's flush. A partial scan deletes nothing. deletedFiles,
    // deletedDirectories, addedFiles, editedFiles: may be null (not wanted). autodelete drops
    // deleted items instead of keeping them in DeletedFiles/DeletedDirectories.
    // unreadDirectories: absolute paths of folders the scan could not read (vanished or not
    // readable, as the scanner's delegate was told, or source roots found missing); their
    // catalogued content (files and folders below, as far as the catalogue knows them) and the
    // rows of the folders on their way are taken as unchanged by this flush instead of deleted.
    // The staging tables are not emptied here.
    TLBackupDBStatus deepScanFlushAuxTables(bool partialScan, TLFSItemList *deletedFiles, TLFSItemList *deletedDirectories,
                                            QVariantMap *pendingStats, quint32 limit, bool autodelete,
                                            TLFSItemList *addedFiles = nullptr, TLFSItemList *editedFiles = nullptr,
                                            const QStringList &unreadDirectories = {});
    // The flush of a shallow scan of the folder at path: only the staging rows whose parent is
    // that folder are compared and then removed (a deep scan staging meanwhile keeps its rows).
    // Handles one batch of deleted files and one of deleted folders (each folder with its whole
    // subtree); new subfolders go to addedDirectories (not into Directories: the caller scans
    // them), changed ones to editedDirs; then keeps the empty-folder marks along the path right.
    // directoryUnread: the scan could not read the folder; nothing is then taken as deleted.
    TLBackupDBStatus shallowScanFlushAuxTables(const QString &path, TLFSItemList *deletedFiles,
                                               TLFSItemList *deletedDirectories, TLFSItemList *addedDirectories,
                                               TLFSItemList *editedDirs, QVariantMap *pendingStats, quint32 limit,
                                               bool autodelete, bool directoryUnread = false);
    // emptyDirs: the folders (by path) in which a scan found no file. Moves to nonEmptyDirs each
    // one that still holds deleted content (a DeletedFiles row, or a non-empty DeletedDirectories
    // child); a folder whose check fails is logged and dropped from both.
    TLBackupDBStatus updateEmptyDirs(QMap<QString, TLDirectoryItem> *emptyDirs, QList<TLDirectoryItem> *nonEmptyDirs);
    // The folder tree the flushes read subtrees from; null (the default) means the shared one.
    // Not owned; set before use.
    void setDirectoryMapping(TLDirectoryMapping *mapping) { _directoryMapping = mapping; }

    // Transfer bookkeeping. Rows are found by each item's parent id and name; the items passed
    // are not changed. Every item must have a name and be of the table's kind.

    // Called just before the transfer thread commits a batch. For each uploaded file i: clears
    // pending (0x2) and backup failed (0x80), sets present at destination (0x8), and sets has
    // multiple versions (0x4) when uploadVersionsCounts[i] (the versions the destination holds
    // after the upload) is above 1, clearing it otherwise. Each metadata-changed file gets the
    // same except that its present-at-destination bit is left as it was. The new word is
    // computed from the item's own flag word, so the operation bits (0x30), the no-retry bit
    // (0x100) and every other bit keep the value the item had when it was fetched; only
    // "BackupFlags" is written. A list of files and its counts must have equal lengths (else
    // kTLInvalidParameterException and nothing is written).
    TLBackupDBStatus setTransferredFilesFlagsInTable(const TLFSItemTable &table, TLFSItemsView uploadedFiles,
                                                     const QList<quint32> &uploadVersionsCounts,
                                                     TLFSItemsView metadataChangedFiles,
                                                     const QList<quint32> &metadataChangedVersionsCounts);
    // Called by the restore service after files were restored. restoredFiles are the catalogue
    // items as they were found, toFiles the items to store, paired by index. A found item with
    // the deleted bit leaves DeletedFiles and its stored item becomes a new row of Files (all
    // columns); any other has its row of Files rewritten, every column, from the stored item.
    // An empty restoredFiles does nothing. Lists of different lengths write nothing and answer
    // kTLInvalidParameterException (logged), without taking the lock.
    TLBackupDBStatus restoredFiles(TLFSItemsView restoredFiles, TLFSItemsView toFiles);
    // Sets the bits of setFlags and then clears those of resetFlags in the flag word of each
    // item's row of table (the daemon marks failed transfers with 0x80, or 0x80 and 0x100 for
    // failures that must not be retried). Both masks 0 do nothing. A database failure is
    // kTLUpdateInTableException and rolls the whole list back.
    TLBackupDBStatus fsItems(TLFSItemsView items, quint32 setFlags, quint32 resetFlags, const TLFSItemTable &table);
    // Moves items from deletedTable back to mainTable: each is inserted (all columns) with the
    // deleted bit cleared and the present-at-destination bit set, and its row of deletedTable
    // deleted; all or nothing. An empty list does nothing.
    TLBackupDBStatus moveDeletedFSItems(TLFSItemsView items, const TLFSItemTable &deletedTable, const TLFSItemTable &mainTable);

    // Failed transfers: the FailedTransfers table mirrors the daemon's dictionary of failures.

    // Rows of FailedTransfers read per page when loading.
    static constexpr quint32 kFailedTransfersPageSize = 2000;
    // Adds every row of table to failedTransfers under its path, reading pages of
    // kFailedTransfersPageSize rows in row order (a later row with the same path replaces an
    // earlier one). On failure (a row whose record cannot be read, for one) the dictionary keeps
    // the records added before it.
    TLBackupDBStatus loadFailedTransfers(TLFailedTransfersMap &failedTransfers, const TLFailedTransfersTable &table);
    // One new row per record, in order; all or nothing.
    TLBackupDBStatus insertFailedTransfers(const QList<TLErrorInfo> &failedTransfers);
    // Rewrites the row of each record's path with the record; a path without a row changes nothing.
    TLBackupDBStatus updateFailedTransfers(const QList<TLErrorInfo> &failedTransfers);
    // Deletes the rows of the given absolute paths (every row of a path that has several).
    TLBackupDBStatus deleteFailedTransfers(const QStringList &paths);
    // Inserts every record into table, in order; all or nothing.
    TLBackupDBStatus storeFailedTransfers(const QList<TLErrorInfo> &failedTransfers, const TLFailedTransfersTable &table);

    // The Statistics row (row identifier 1): last update time, stored file count and bytes.

    // Writes properties into the row. A row that has gone is written again with identifier 1,
    // so that the counters are never dropped without a word.
    TLBackupDBStatus updateBackupPlanStatistics(const TLBackupPlanProperties &properties,
                                                const TLBackupPlanStatisticsTable &table);
    // The same with the properties read once the catalogue is held: of two writers, the later
    // one writes the later counters.
    TLBackupDBStatus updateBackupPlanStatistics(const std::function<TLBackupPlanProperties()> &properties,
                                                const TLBackupPlanStatisticsTable &table);
    // Reads the row into properties. A missing row fails with "The "Statistics" table is
    // empty" and leaves properties as they were.
    TLBackupDBStatus setupBackupPlanStatistics(TLBackupPlanProperties &properties, const TLBackupPlanStatisticsTable &table);

    // Search by name: a page (paging contract above) of the rows of table whose name contains
    // keyword and whose flag word has the present-at-destination bit (0x8). The keyword is
    // matched as written: "%", "_" and "\" in it are ordinary characters; letter case is
    // ignored for ASCII letters only. Raises TLException on failure, as the other paging reads.
    TLFSItemList search(const QString &keyword, const TLFSItemTable &table, quint64 *recordUID, quint32 limit);

private:
    using Database = catalogue::storage::Database;
    using ResultRow = catalogue::storage::ResultRow;
    enum class Access { Read, Write };

    // The transaction pattern of the public operations: lock, begin, work, commit. A failure is
    // logged in method's name, rolled back and passed on (the form of the paging reads).
    template <class Work>
    auto lockedTransaction(const char *method, Access access, Work &&work) -> decltype(work())
    {
        std::lock_guard lock(_mutex);
        return heldTransaction(method, access, std::forward<Work>(work));
    }
    // The same with the lock already held by the caller.
    template <class Work>
    auto heldTransaction(const char *method, Access access, Work &&work) -> decltype(work())
    {
        try {
            beginTransaction(access);
            auto value = work();
            commitTransaction();
            return value;
        } catch (...) {
            logCaught(method, std::current_exception());
            rollbackTransaction();
            throw;
        }
    }
    // A read of one statement under the lock, in the read transaction SQLite gives a statement
    // run on its own: as consistent as one begun and committed around it, without the two
    // statements that cost as much as a short read.
    template <class Work>
    auto lockedRead(const char *method, Work &&work) -> decltype(work())
    {
        std::lock_guard lock(_mutex);
        try {
            if (!_db || !_db->isOpen())
                raise(QStringLiteral("Read failed. Reason: the catalogue is not open"));
            return work();
        } catch (...) {
            logCaught(method, std::current_exception());
            throw;
        }
    }
    // The same, a failure answered with its status and failedValue instead (the other operations).
    template <class T, class Work>
    TLBackupDBResult<T> transaction(const char *method, Access access, T failedValue, Work &&work)
    {
        try {
            return TLBackupDBResult<T>(lockedTransaction(method, access, std::forward<Work>(work)));
        } catch (...) {
            return TLBackupDBResult<T>(TLBackupDBStatus::fromException(std::current_exception()), std::move(failedValue));
        }
    }
    TLBackupDBStatus transaction(const char *method, Access access, const std::function<void()> &work);

    static void logCaught(const char *method, std::exception_ptr exception);
    [[noreturn]] static void raise(const QString &reason);
    Database &connection();
    void beginTransaction(Access access);
    void commitTransaction();
    void rollbackTransaction();

    // Opening.
    void _initDB(TLBackupPlanProperties &properties, bool updateProperties);

    // Tables and indexes; inside the caller's lock and transaction; raise on failure.
    void _createTables(quint8 mask);
    void _createBackupPlanStatisticsTable();
    void _createFailedTransfersTable();
    void _createTable(const TLFSItemTable &table);
    // Makes the table when the file lacks it; answers whether it did.
    bool _createTableIfMissing(const QString &name, const QList<catalogue::storage::Column> &definitions);
    void _upgradeTable(const TLFSItemTable &table);
    void _clearTables(quint8 mask);
    void _dropTables(quint8 mask);
    // The single-column indexes, but those named in present.
    void _createIndexOnTable(const TLFSItemTable &table, const QStringList &present = {});
    void _dropIndexOnTable(const TLFSItemTable &table);
    void _createCompositeIndexOnTable(const TLFSItemTable &table);
    void _dropCompositeIndexOnTable(const TLFSItemTable &table);
    bool _existsCompositeIndexOnTable(const TLFSItemTable &table);
    // Makes the indexes of the table that are missing: the composite one, and the single-column
    // ones with singleColumns.
    void _createMissingIndexesOnTable(const TLFSItemTable &table, bool singleColumns);
    const TLFSItemTable *itemTableForMask(quint8 bit) const;

    // Statistics row (row identifier 1). The load answers false, leaving properties alone, when
    // the row is missing; the setup form raises then.
    bool _loadBackupPlanStatistics(TLBackupPlanProperties &properties, const TLBackupPlanStatisticsTable &table);
    void _setupBackupPlanStatistics(TLBackupPlanProperties &properties, const TLBackupPlanStatisticsTable &table);
    void _updateBackupPlanStatistics(const TLBackupPlanProperties &properties, const TLBackupPlanStatisticsTable &table);

    // Transfer bookkeeping; inside the caller's lock and transaction; raise on failure.
    void _setTransferredFlags(const TLFSItemTable &table, TLFSItemsView files, const QList<quint32> &versionsCounts,
                              bool setPresentAtDestination);
    void _setBackupFlags(TLFSItemsView items, quint32 setFlags, quint32 resetFlags, const TLFSItemTable &table);
    void _insertFailedTransfers(const QList<TLErrorInfo> &failedTransfers, const TLFailedTransfersTable &table);
    // A copy of an item of the two kinds the tables hold.
    static TLFSItemPtr copyOfItem(const TLFSItem &item);

    // The query runner: appends the limit (unless kNoLimit), runs the statement and makes one
    // item per row with the table object, reading the shared columns of attributes. The paging
    // form keeps the largest row identifier in *recordUID. With transLock, takes the lock and a
    // transaction as lockedTransaction() does.
    TLFSItemList _fsItemsWithQuery(QString sql, QVariantList bindings, const TLFSItemTable &table, quint32 limit,
                                   bool transLock);
    TLFSItemList _fsItemsWithQuery(QString sql, QVariantList bindings, const TLFSItemTable &table, quint64 *recordUID,
                                   quint32 limit, quint32 attributes = TLFSItemTable::kAllAttributes);
    TLFSItemList runItemQuery(QString sql, QVariantList bindings, const TLFSItemTable &table, quint64 *recordUID,
                              quint32 limit, quint32 attributes);
    // A page of a folder's children: the statement without its limit (the names alone, the
    // columns of attributes, or whole rows), and its run for the names, read in place.
    struct ChildrenStatement {
        QString sql;
        QVariantList bindings;
    };
    static ChildrenStatement childrenStatement(const TLFSItemTable &table, quint64 parentId, quint32 setFlags,
                                               quint32 resetFlags, quint64 recordUID, quint32 attributes, bool namesOnly);
    std::size_t runNamesQuery(ChildrenStatement statement, const TLFSItemTable &table, quint64 *recordUID, quint32 limit,
                              std::vector<QString> &names);

    // Item writes and lookups; inside the caller's lock and transaction; raise on failure.
    void _insertFSItem(const TLFSItem &item, const TLFSItemTable &table);
    void _insertFSItems(TLFSItemsView items, const TLFSItemTable &table);
    void _updateFSItem(const TLFSItem &item, const TLFSItemTable &table);
    void _updateFSItems(TLFSItemsView items, const TLFSItemTable &table);
    void _updateParentDirectory(quint64 directoryId);
    void _deleteFSItem(const TLFSItem &item, const TLFSItemTable &table);
    // Logs a failure for one item and goes on; answers the first failure (ok when none).
    TLBackupDBStatus _deleteFSItems(TLFSItemsView items, const TLFSItemTable &table);
    TLFSItemPtr _getFSItemFromTable(const TLFSItemTable &table, quint64 parentId, const QString &name);
    TLFSItemList _getFSItemsFromTable(const TLFSItemTable &table, quint64 parentId, quint32 limit);
    static void checkItem(const TLFSItem *item, const TLFSItemTable &table);
    // The texts of the statements run once per item, built the first time a table (by name)
    // needs them and kept: made again for every item of a batch, they cost about as much as
    // running the statements. Inside the caller's lock.
    struct ItemStatements {
        QString selectItem;     // the rows of a parent id and name
        QString selectChildren; // the rows of a parent id
        QString deleteItem;     // deletes the rows of a parent id and name
        // By attribute set: rewrites those columns in the rows of a parent id and name.
        QHash<quint32, QString> updates;
    };
    ItemStatements &itemStatements(const TLFSItemTable &table);
    // The parent id and the name of an absolute path.
    static quint64 parentIdOfPath(const QString &path);
    // "T.ParentIdLo = ?a AND T.ParentIdHi = ?b AND T.Name = ?c", parameters numbered from first.
    static QString itemCondition(const QString &table, qsizetype first);
    // A paging position (*recordUID) as the bound row identifier of "ROWID >= ?".
    static QVariant rowIdBinding(quint64 recordUID);

    // Scan diff; inside the caller's lock and transaction; raise on failure.
    enum DiffOperation : quint32 { DiffAdded = 0x1, DiffDeleted = 0x2, DiffEdited = 0x4, DiffMetadata = 0x8 };
    struct DeletionCounters {
        quint32 notFailedCount = 0;
        quint64 notFailedSize = 0;
        quint32 failedCount = 0;
        quint64 failedSize = 0;
        void read(const QVariantMap &stats);
        void write(QVariantMap &stats) const;
        void count(const TLFSItem &item);
    };
    TLDirectoryMapping &directoryMapping();
    // The rows of from that other has no row for (same parent id and name), the children of
    // *parentId only when it is given, read as from's items.
    TLFSItemList _getUnmatchedFSItems(const TLFSItemTable &from, const TLFSItemTable &other, const quint64 *parentId,
                                      quint32 limit);
    TLFSItemList _getAddedFSItemsFromTable(const TLFSItemTable &table, const TLFSItemTable &auxTable, quint32 limit,
                                           const quint64 *parentId);
    TLFSItemList _getDeletedFSItemsFromTable(const TLFSItemTable &table, const TLFSItemTable &auxTable, const quint64 *parentId,
                                             quint32 limit);
    TLFSItemList _getEditedFSItemsFromTable(const TLFSItemTable &table, const TLFSItemTable &auxTable, bool checkPending,
                                            quint32 limit, const quint64 *parentId);
    TLFSItemList _getMetadataChangedFSItemsFromTable(const TLFSItemTable &table, const TLFSItemTable &auxTable, quint32 limit,
                                                     const quint64 *parentId);
    // One pass over the staging table: whether it holds a row one of the requested finders
    // (edited with pending rows left alone, metadata, added) would answer, and, when deletions are
    // requested, whether the walk met every row of the table.
    struct StagedScan {
        bool changed = false;
        bool everyRowMet = false;
    };
    // metElsewhere: catalogued rows of the table the walk met without staging them.
    StagedScan _compareStagedScan(const TLFSItemTable &table, const TLFSItemTable &auxTable, quint32 operations,
                                  qint64 metElsewhere = 0);
    // A deep walk's files staged by folder (stageScannedFiles): the folders left out of AuxFiles
    // as catalogued, how many Files rows they hold, whether a folder's files came again after it
    // was left out (its count is then not to be trusted), and the run of files of the folder
    // the walk was in, not staged yet.
    // The folders a walk entered into Files as pending (stageNewFoldersAsPending) are among the
    // left-out ones: their rows are what the walk found.
    struct WalkStaging {
        QSet<quint64> unchangedFolders;
        qint64 unchangedRows = 0;
        bool reentered = false;
        std::vector<TLFileItem> held;
        QString selectFolderRows; // the columns of Files in column order, by parent id
        bool newFoldersPending = false;
        // What the call under way made pending, and the folders it entered (taken back from
        // the left-out ones when its transaction fails).
        PendingTotals madePending;
        std::vector<quint64> pendingFolders;
        // Told what each transaction of the call under way made pending, when the call commits
        // part-way to let others have the catalogue (null: the call returns it all at its end).
        std::function<void(const PendingTotals &)> madePendingPartWay;
        // A folder whose run went past the limit: the folder the last part was of (none once it
        // has ended), whether its parts enter Files as pending, and then the hashes of the names
        // they entered, sorted (a name listed again must not be entered twice). Forgotten when a
        // step fails: its next part is then taken as a first one.
        std::optional<quint64> partFolder;
        bool partsPending = false;
        std::vector<std::size_t> partNames;
    };
    // How a run of one folder's files stands against the catalogue's Files rows.
    enum class FolderRows { Catalogued, Unknown, Differs };
    // Stages, leaves out or enters as pending the held run, the whole of a folder or the last
    // part of one that went in parts; empties it.
    void _stageHeldFolder();
    // Stages the held run, kWalkRunLimit files of a folder that goes on, as a part of that folder
    // (the first part decides how the folder's parts go); empties it.
    void _stageHeldPart();
    // Adds the names of the run to partNames; false, adding none, when a name is there already or
    // twice in the run (or two names share a hash: the careful way is taken then too).
    bool _addPartNames(const std::vector<TLFileItem> &run);
    // Catalogued: every file of the run has an equal Files row (the flag word aside) and the
    // folder no other row. Unknown: the folder has no Files row at all.
    FolderRows _compareFolderRows(const std::vector<TLFileItem> &run);
    // Whether DeletedFiles holds a row of the folder.
    bool _folderHasDeletedFiles(quint64 parentId);
    // Enters a new folder's run (or a part of it) into Files as pending additions; counted as
    // left out.
    void _enterNewFolderAsPending(std::vector<TLFileItem> &run);
    // Runs a staging step and hands over what it made pending, or forgets it when it failed.
    TLBackupDBStatus _stageWalkStep(const char *method, PendingTotals *madePending,
                                    const std::function<void(const PendingTotals &)> &madePendingPartWay,
                                    const std::function<void()> &step);
    // Between two folders of a staging step: when another thread waits for the catalogue, commits
    // what the step did so far, hands over what that made pending, lets the waiters have the
    // catalogue and goes on in a new transaction. A walk's steps are large transactions (fewer
    // writes of the indexes' pages), and the transfer thread's reads and marks between them would
    // otherwise wait for a whole step each.
    void _giveWayIfWaited();
    // Copies the Files rows of the left-out folders into AuxFiles (those not staged there
    // already) and forgets the folders, so that the finders read them as the walk met them.
    void _stageUnchangedFolders();
    // Forgets the left-out folders and the held run, when AuxFiles' rows go.
    void _forgetWalkStaging();
    // "INSERT INTO to (columns) SELECT columns FROM from WHERE condition AND NOT EXISTS (a row of
    // to with the same parent id and name)".
    static QString copyMissingRowsStatement(const TLFSItemTable &from, const TLFSItemTable &to, const QString &condition);
    void _setPendingBackupOperation(quint32 operation, const TLFSItemList &items, const TLFSItemTable &table);
    void _updateTable(const TLFSItemTable &table, const TLFSItemTable &auxTable, const TLFSItemTable &deletedTable,
                      quint32 operations, QVariantMap *pendingStats, bool *didAddFSItems, quint32 limit,
                      TLFSItemList *addedFSItems, TLFSItemList *editedFSItems, const quint64 *parentId,
                      bool stagedChanges = true);
    void _deepScanUpdateTable(const TLFSItemTable &table, const TLFSItemTable &auxTable, const TLFSItemTable &deletedTable,
                              TLFSItemList *deletedFSItems, quint32 operations, QVariantMap *pendingStats, quint32 limit,
                              bool autodelete, TLFSItemList *addedFiles, TLFSItemList *editedFiles);
    void _keepUnreadDirectories(const QStringList &paths);
    void _moveToDeleted(TLFSItemList &items, const TLFSItemTable &table, const TLFSItemTable &deletedTable, bool autodelete,
                        TLFSItemList *deletedFSItems);
    void _recursiveDeleteDirectories(TLFSItemList &directories, TLFSItemList *deletedFiles, TLFSItemList *deletedDirectories,
                                     QVariantMap &pendingStats, quint32 limit, bool autodelete);
    void _recursiveMoveFSItemsInTree(const TLDirectoryItem &directory, TLFSItemList *deletedFiles,
                                     TLFSItemList *deletedDirectories, DeletionCounters &counters, quint32 limit,
                                     bool autodelete);
    TLFSItemList _getDirectoriesOfSubtree(const TLDirectoryItem &directory, QList<quint64> *directoryIds);
    void _updateNonEmptyFolders();
    bool _dirIsEmpty(const TLDirectoryItem &directory, const TLDirectoryItem *excluded);

    std::unique_ptr<TLFileItemTable> _filesTable;
    std::unique_ptr<TLFileItemTable> _auxFilesTable;
    std::unique_ptr<TLFileItemTable> _deletedFilesTable;
    std::unique_ptr<TLDirectoryItemTable> _directoriesTable;
    std::unique_ptr<TLDirectoryItemTable> _auxDirectoriesTable;
    std::unique_ptr<TLDirectoryItemTable> _deletedDirectoriesTable;
    std::unique_ptr<TLBackupPlanStatisticsTable> _backupPlanStatisticsTable;
    std::unique_ptr<TLFailedTransfersTable> _failedTransfersTable;
    std::unique_ptr<Database> _db; // guarded by _mutex
    QHash<QString, ItemStatements> _itemStatements; // by table name; guarded by _mutex
    WalkStaging _walkStaging;                       // guarded by _mutex
    std::size_t _walkRunLimit = kWalkRunLimit;      // guarded by _mutex
    std::atomic<bool> _isOpened{false};
    // A walk's staging lets go of it between folders when someone waits (_giveWayIfWaited).
    platform::GivingWayMutex _mutex;
    std::atomic<bool> _shouldAbort{false};
    TLDirectoryMapping *_directoryMapping = nullptr;
};
