/*
 * Reads a table page by page and hands its items out one at a time. The row count taken at
 * construction is the budget: fetchPage() takes each page's size from it, and nextObject() calls
 * fetchPage() only when the current page is used up.
 */
#include "daemon/catalogue/TLTableEnumerator.h"

#include "daemon/catalogue/TLBackupDBManager.h"
#include "engine/model/base/TLException.h"

TLTableEnumerator::TLTableEnumerator(TLBackupDBManager &manager, const TLFSItemTable &table, quint32 attributes,
                                     bool cacheAllData)
    : _attributes(attributes), _cacheAllData(cacheAllData), _table(table), _dbManager(manager)
{
    const TLBackupDBResult<quint32> count = _dbManager.numberOfFSItemsFromTable(_table, 0, 0);
    _failed = !count.ok(); // logged by the manager
    _count = count.value();
    _recordsLeft = _count;
}

bool TLTableEnumerator::fetchPage()
{
    _fsItems.clear();
    _currentFetchRecordsOffset = 0;
    if (_recordsLeft == 0)
        return false;
    // With 4500 rows counted and a limit of 2000, the pages ask for 2000, 2000 and 500 rows.
    const quint32 wanted = std::min(_recordsLeft, _fetchLimit);
    try {
        // The position holds the last row handed out (0 before the first page).
        ++_lastRecordUID;
        _fsItems = _dbManager.getFSItemsFromTableForAttributes(_table, _attributes, _cacheAllData, &_lastRecordUID, wanted);
    } catch (...) {
        TL_LOG_CAUGHT();
        _failed = true;
        // With the budget at zero, later calls return nullptr at once instead of trying the read
        // again.
        _recordsLeft = 0;
        return false;
    }
    // A short page means rows went away: hand out what came and stop there.
    _recordsLeft = _fsItems.size() == wanted ? _recordsLeft - wanted : 0;
    return !_fsItems.empty();
}

TLFSItemPtr TLTableEnumerator::nextObject()
{
    if (_currentFetchRecordsOffset >= _fsItems.size() && !fetchPage())
        return nullptr;
    return std::move(_fsItems[_currentFetchRecordsOffset++]);
}

TLFSItemList TLTableEnumerator::allObjects()
{
    TLFSItemList items;
    while (TLFSItemPtr item = nextObject())
        items.push_back(std::move(item));
    return items;
}
