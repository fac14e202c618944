/*
 * Turns the live and deleted tables of a folder into one stream of batches for files and another
 * for folders. nextFileBatch() and nextDirectoryBatch() each pack their tables, flags and pointers
 * to their own paging state into a Side; from it nextBatch() decides which table to read and how
 * many rows still fit, and readPage() does one read. The two streams share no paging state, so
 * calls for them can be interleaved. setFetchLimit() has to come before either.
 */
#include "daemon/catalogue/TLBackupDBDirectoryIterator.h"

#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"

TLBackupDBDirectoryIterator::TLBackupDBDirectoryIterator(const QString &path, quint32 options, TLBackupDBManager &dbManager)
    : _path(path), _directoryId(TLDirectoryMapping::directoryIdForPath(path)), _dbManager(dbManager), _options(options)
{
}

void TLBackupDBDirectoryIterator::setFetchLimit(quint32 fetchLimit)
{
    TL_PARAMETER_ASSERT(fetchLimit > 0);
    _fetchLimit = fetchLimit;
}

TLFSItemList TLBackupDBDirectoryIterator::readPage(const TLFSItemTable &table, const Side &side, quint32 limit, bool *failed)
{
    *failed = false;
    try {
        // The position holds the largest row identifier read so far (0 before the first page).
        ++*side.lastRecordUID;
        return _dbManager.getFSItemsFromTableHavingParentIdAndSetBackupFlags(table, _directoryId, side.setFlags,
                                                                             side.resetFlags, side.lastRecordUID, limit);
    } catch (const TLException &) {
        // Logged by the manager in its own words; here with the iterator's. The table counts as read.
        TL_LOG_CAUGHT();
        *failed = true;
        return {};
    }
}

TLFSItemList TLBackupDBDirectoryIterator::nextBatch(const Side &side)
{
    TL_PARAMETER_ASSERT_TEXT(_fetchLimit > 0, "fetchLimit > 0");
    TLFSItemList batch;
    const bool wantsLive = _options & side.option;
    const bool wantsDeleted = _options & side.deletedOption;
    if (!wantsLive && !wantsDeleted) {
        *side.fetchedAll = true;
        return batch;
    }

    if (wantsLive && !*side.fetchedAllItems) {
        bool failed = false;
        batch = readPage(*side.table, side, _fetchLimit, &failed);
        // A short page marks the end of the table. When the last rows exactly fill a page, the end
        // shows only on the next call, whose live read comes back empty.
        if (failed || batch.size() < _fetchLimit) {
            *side.fetchedAllItems = true;
            // The same position then pages the deleted table from its start.
            *side.lastRecordUID = 0;
        }
    }
    // With a limit of 2000 and 1500 live rows read, up to 500 deleted rows join this batch; after
    // a full live page the deleted table waits for a later call.
    const quint32 room = _fetchLimit - static_cast<quint32>(batch.size());
    if (wantsDeleted && !*side.fetchedAllDeletedItems && room > 0 && (!wantsLive || *side.fetchedAllItems)) {
        bool failed = false;
        TLFSItemList page = readPage(*side.deletedTable, side, room, &failed);
        // Measured against room, not the fetch limit: 500 rows when 500 were asked for leave the
        // table open.
        if (failed || page.size() < room)
            *side.fetchedAllDeletedItems = true;
        batch.reserve(batch.size() + page.size());
        for (TLFSItemPtr &item : page)
            batch.push_back(std::move(item));
    }
    *side.fetchedAll = (!wantsLive || *side.fetchedAllItems) && (!wantsDeleted || *side.fetchedAllDeletedItems);
    return batch;
}

TLFSItemList TLBackupDBDirectoryIterator::nextFileBatch()
{
    const quint32 present = TLFSAttributesUtils::backupFlagsIsPresentAtDestinationMask();
    // The Side is a temporary, but it points at members, so the position and end marks last from
    // call to call.
    return nextBatch(Side{&_dbManager.filesTable(), &_dbManager.deletedFilesTable(), TLBackupDBListFiles,
                          TLBackupDBListDeletedFiles, present, 0, &_fetchedAllFiles, &_fetchedAllFileItems,
                          &_fetchedAllDeletedFileItems, &_lastFileRecordUID});
}

TLFSItemList TLBackupDBDirectoryIterator::nextDirectoryBatch()
{
    const quint32 empty = TLFSAttributesUtils::backupFlagsIsEmptyMask();
    // Folders turn the flag test round: no flag has to be set, but the empty flag has to be clear.
    return nextBatch(Side{&_dbManager.directoriesTable(), &_dbManager.deletedDirectoriesTable(), TLBackupDBListDirectories,
                          TLBackupDBListDeletedDirectories, 0, empty, &_fetchedAllDirectories, &_fetchedAllDirectoryItems,
                          &_fetchedAllDeletedDirectoryItems, &_lastDirectoryRecordUID});
}
