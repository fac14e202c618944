#pragma once

#include "daemon/catalogue/TLDirectoryMappingTable.h"
#include "daemon/catalogue/storage/Database.h"

#include <QLatin1StringView>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class TLDirectoryMapping;

// Raised inside load and store on a failed statement (and caught there).
inline constexpr QLatin1StringView kTLDirectoryMappingDBManagerException{"TLDirectoryMappingDBManagerException"};

// The directory-mapping database "DirectoryMapping.db" in the engine's database folder: the one
// SQLite file, shared by every plan, that keeps the directory-identifier tree across daemon runs.
// Its one table "DirectoryMapping" (TLDirectoryMappingTable) only grows: a store appends the
// folders the tree gained since the last store, and the start-up load reads every row back in
// pages of kPageSize rows ordered by row identifier, pausing between full pages to spare the
// disk while the daemon starts.
//
// Errors: load and store never raise. A failed statement is logged at error level with its
// reason, then as "Exception caught. Exception name:TLDirectoryMappingDBManagerException
// reason:<reason>", and the transaction is rolled back; the answer is then false. A failed
// load leaves the rows read so far in the tree, unlinked; a failed store leaves the new folders
// cached in the tree, and the next store writes them. A file that cannot be opened leaves the
// manager closed, and every load and store fails at its first statement.
//
// Threads: one lock (_dbMutex) serialises open, close, load and store. A store takes the tree's
// lock (through its walk) before this lock; the load takes this lock alone while it reads and
// hands the nodes to the tree after releasing it, so neither order can deadlock against the
// other.
//
// Files: the folder is created 0700 and the file 0600 (it names every folder that is backed up).
class TLDirectoryMappingDBManager {
public:
    static constexpr int kPageSize = 5000;
    using PagePause = std::function<void()>;

    // The engine's "DirectoryMapping.db"; one second's pause after each full page.
    TLDirectoryMappingDBManager();
    // A database at path. pagePause runs after each full page, before the next is read (with
    // the lock held and the transaction open); an empty one does not pause. busyTimeoutMs is how
    // long a statement waits for another connection's lock.
    TLDirectoryMappingDBManager(const QString &path, PagePause pagePause,
                                int busyTimeoutMs = catalogue::storage::Database::kDefaultBusyTimeoutMs);
    ~TLDirectoryMappingDBManager();
    TLDirectoryMappingDBManager(const TLDirectoryMappingDBManager &) = delete;
    TLDirectoryMappingDBManager &operator=(const TLDirectoryMappingDBManager &) = delete;

    // The database folder joined with "DirectoryMapping.db".
    static QString defaultPath();

    const QString &path() const { return _path; }
    const TLDirectoryMappingTable &table() const { return *_table; }

    // Opens the file (creating it when absent) and creates the table when the file lacks it.
    // Answers false, logged, when the file cannot be opened or the table cannot be made. Does
    // nothing while open.
    bool open();
    void close();
    bool isOpen() const;

    // Reads every row into the tree's persistent map, then links the tree. Answers false when
    // the reading failed or the linking left folders without a known parent.
    bool loadDirectoryMapping(TLDirectoryMapping &mapping);
    // Appends one row per node of the tree's cached map in one transaction and makes those nodes
    // persistent. Answers false when nothing was stored.
    bool storeDirectoryMapping(TLDirectoryMapping &mapping);

private:
    // Logs reason at error level and raises kTLDirectoryMappingDBManagerException with it.
    [[noreturn]] static void raise(const QString &reason);
    // Runs work in one transaction of mode, the caller holding _dbMutex; answers whether it was
    // committed. A failure (the begin refused, reported with beginFailure and the reason; a raise
    // in work; the commit refused) is logged and rolled back.
    bool runTransaction(catalogue::storage::TransactionMode mode, const QString &beginFailure,
                        const std::function<void()> &work);

    QString _path;
    PagePause _pagePause;
    int _busyTimeoutMs;
    std::unique_ptr<catalogue::storage::Database> _db; // guarded by _dbMutex
    std::unique_ptr<TLDirectoryMappingTable> _table;
    mutable std::mutex _dbMutex;
};
