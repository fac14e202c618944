/*
 * Moves the folder tree between memory and one SQLite table. Load and store each run as a single
 * transaction through a shared helper, which turns any exception raised in the work into a logged
 * rollback and a false answer. A load collects nodes page by page under the database lock, then
 * releases it before giving them to the tree. A store starts the tree's walk first, inserts one
 * row for each node fetched, and ends the walk according to whether the commit succeeded.
 */
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"

#include "daemon/catalogue/TLDatabaseSupport.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryNode.h"
#include "engine/model/base/TLException.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

using catalogue::storage::Column;
using catalogue::storage::Database;
using catalogue::storage::Result;
using catalogue::storage::ResultSet;
using catalogue::storage::Status;
using catalogue::storage::TransactionMode;

TLDirectoryMappingDBManager::TLDirectoryMappingDBManager()
    : TLDirectoryMappingDBManager(defaultPath(), [] { std::this_thread::sleep_for(std::chrono::seconds(1)); })
{
}

TLDirectoryMappingDBManager::TLDirectoryMappingDBManager(const QString &path, PagePause pagePause, int busyTimeoutMs)
    : _path(path), _pagePause(std::move(pagePause)), _busyTimeoutMs(busyTimeoutMs),
      _db(std::make_unique<Database>()),
      _table(TLDirectoryMappingTable::tableWithName(QStringLiteral("DirectoryMapping")))
{
}

TLDirectoryMappingDBManager::~TLDirectoryMappingDBManager() = default;

QString TLDirectoryMappingDBManager::defaultPath()
{
    return platform::path::stringByAppendingPathComponent(NSCommonTolvaneLocations::tolvanePennantDBFolder(),
                                                          NSCommonTolvaneLocations::tolvanePennantDirectoryMappingDBName());
}

void TLDirectoryMappingDBManager::raise(const QString &reason)
{
    // The reason is passed as an argument and not as the format, so a percent sign in a database
    // message is not read as a placeholder.
    KLOG_ERROR(reason);
    TLException::raiseFormat(kTLDirectoryMappingDBManagerException, QStringLiteral("%@"), reason);
}

bool TLDirectoryMappingDBManager::runTransaction(TransactionMode mode, const QString &beginFailure,
                                                 const std::function<void()> &work)
{
    // Refused begins and commits are raised inside the try as well, so they take the same way out
    // as a failure in work. Since everything is caught here, callers can rely on the code after
    // this call being run.
    try {
        // A closed database gets a made-up failure status, so it is reported like a refused begin
        // and work is not run.
        const Status begun = _db->isOpen() ? _db->begin(mode) : Status(1, QStringLiteral("the database is not open"));
        if (!begun.ok())
            raise(TLFormat::format(beginFailure, begun.toString()));
        work();
        const Status committed = _db->commit();
        if (!committed.ok())
            raise(TLFormat::format(QStringLiteral("Commit transaction failed. Reason: %@"), committed.toString()));
        return true;
    } catch (...) {
        TL_LOG_CAUGHT();
        TLDatabaseSupport::rollbackTransaction(_db.get());
        return false;
    }
}

bool TLDirectoryMappingDBManager::open()
{
    std::lock_guard lock(_dbMutex);
    if (_db->isOpen())
        return true;
    const Status opened = _db->open(_path, _busyTimeoutMs);
    if (!opened.ok()) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Cannot open the directory mapping database at path %@. Reason: %@"),
                                    _path, opened.toString()));
        return false;
    }
    // A check that fails is handled like a missing table: creation is tried, and its result
    // decides the answer.
    const Result<bool> present = _db->hasTable(_table->name());
    if (present.ok() && present.value())
        return true;
    QList<Column> columns;
    // Names and types are two parallel lists, matched by position.
    for (qsizetype i = 0; i < _table->columns().size(); ++i)
        columns.append(Column{_table->columns().at(i), _table->dataTypes().at(i)});
    const Status created = _db->createTable(_table->name(), columns);
    if (!created.ok()) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Creation of table \"%@\" failed. Reason: %@"), _table->name(),
                                    created.toString()));
        return false;
    }
    return true;
}

void TLDirectoryMappingDBManager::close()
{
    // A load or store in progress holds this lock, so closing waits for it, including the pauses
    // between a load's pages.
    std::lock_guard lock(_dbMutex);
    _db->close();
}

bool TLDirectoryMappingDBManager::isOpen() const
{
    std::lock_guard lock(_dbMutex);
    return _db->isOpen();
}

bool TLDirectoryMappingDBManager::loadDirectoryMapping(TLDirectoryMapping &mapping)
{
    // Declared outside the locked block so that the nodes outlive both the lock and a rolled-back
    // transaction.
    std::vector<std::unique_ptr<TLDirectoryNode>> nodes;
    qint64 records = 0;
    bool read = false;
    {
        std::lock_guard lock(_dbMutex);
        if (platform::Logger::instance().isInfoEnabled()) {
            KLOG_INFO(TLFormat::format(QStringLiteral("Starting to load directory mapping. Date is %@"),
                                       platform::systemClock().now().toString(Qt::ISODate)));
        }
        // One transaction spans all pages, so the load sees a single state of the table even if
        // another connection writes during a pause.
        read = runTransaction(TransactionMode::Deferred, QStringLiteral("Begin transaction. Reason: %@"), [&] {
            QString select = QStringLiteral("SELECT ROWID");
            for (const QString &column : _table->prefixedColumns())
                select += QStringLiteral(", ") + column;
            select += TLFormat::format(QStringLiteral(" FROM %@ WHERE ROWID >= ? ORDER BY ROWID LIMIT %d"),
                                       _table->name(), kPageSize);

            qint64 start = 0;
            for (;;) {
                // Each page starts from a row id and not from an offset, so gaps in the ids
                // neither repeat nor lose rows.
                const Result<ResultSet> page = _db->query(select, {start});
                if (!page.ok()) {
                    raise(TLFormat::format(QStringLiteral("Selection in table \"%@\" failed. Reason: %@"), _table->name(),
                                           page.status().toString()));
                }
                qint64 largest = start;
                for (const catalogue::storage::ResultRow &row : page.value()) {
                    nodes.push_back(_table->directoryNodeWithRow(row));
                    largest = std::max(largest, row.integer(_table->prefixedRowId()));
                }
                records += page.value().rowCount();
                // A short page is the last. With rows 1 to 12000 the pages start at 1, 5001 and
                // 10001 in effect, and the third has 2000 rows and ends the loop. Exactly 5000
                // rows cost one more query, which comes back empty. The second test prevents an
                // overflow in largest + 1.
                if (page.value().rowCount() < kPageSize || largest == std::numeric_limits<qint64>::max())
                    break;
                start = largest + 1;
                if (_pagePause)
                    _pagePause();
            }
        });
    }

    // Handed over outside the database lock: the tree's lock is never taken inside it. A failed
    // load still keeps what it read, unlinked.
    mapping.addDirectoryNodesToPool(std::move(nodes), true);
    if (!read)
        return false;
    // Linking waits until all rows are in, because a store writes nodes in the order of an
    // unordered map and a child's row can precede its parent's.
    const bool linked = mapping.collapseNodePool();
    if (platform::Logger::instance().isInfoEnabled()) {
        KLOG_INFO(TLFormat::format(QStringLiteral("Ending the load directory mapping. Date is %@. Number of records %d"),
                                   platform::systemClock().now().toString(Qt::ISODate), records));
    }
    return linked;
}

bool TLDirectoryMappingDBManager::storeDirectoryMapping(TLDirectoryMapping &mapping)
{
    // Taken before the database lock to keep the lock order. The walk belongs to this thread, and
    // work runs on it too, so the fetches inside the transaction are answered.
    mapping.beginIteration();
    bool stored = false;
    {
        std::lock_guard lock(_dbMutex);
        // Immediate: a database another connection is writing refuses the store here, before
        // any row, rather than at the first insert.
        stored = runTransaction(TransactionMode::Immediate, QStringLiteral("Begin transaction failed. Reason: %@"), [&] {
            // With nothing cached the loop ends at once, and the empty transaction still counts as
            // a successful store.
            while (const TLDirectoryNode *node = mapping.fetchCachedDirectory()) {
                const Result<qint64> inserted = _db->insert(_table->name(), _table->columns(), _table->valuesForRow(node));
                if (!inserted.ok()) {
                    raise(TLFormat::format(QStringLiteral("Insertion in table \"%@\" failed. Reason: %@"), _table->name(),
                                           inserted.status().toString()));
                }
            }
        });
    }
    // Nodes become persistent only after the commit. After a failure the rollback removes the rows
    // already inserted and the cached map is still whole, so the next store writes all of them
    // again without duplicates.
    if (stored)
        mapping.endIterationMakePersistent();
    else
        mapping.endIteration();
    return stored;
}
