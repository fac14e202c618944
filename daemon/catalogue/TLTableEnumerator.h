#pragma once

#include "daemon/catalogue/TLFSItemTable.h"

#include <memory>

class TLBackupDBManager;

// Walks one whole item table of a catalogue in pages of fetchLimit() rows (2000 unless set),
// in row order. It counts the table's rows when it is made and hands out at most that many
// items: rows added later are not reached. Each page is one locked read of the manager, so
// other work runs between pages and the walk does not see one fixed state of the table; when
// rows go away meanwhile, the last page comes back short: its items are handed out and the walk
// ends there.
//
// A read that fails is logged ("Exception caught. ..."); the walk then ends and failed() tells
// it. Holds its manager and table (both must outlive it). Used by one thread.
class TLTableEnumerator {
public:
    static constexpr quint32 kDefaultFetchLimit = 2000;

    static std::unique_ptr<TLTableEnumerator> tableEnumeratorWithDBManager(TLBackupDBManager &manager,
                                                                         const TLFSItemTable &table, quint32 attributes,
                                                                         bool cacheAllData)
    {
        return std::make_unique<TLTableEnumerator>(manager, table, attributes, cacheAllData);
    }
    // Counts the table's rows at once. attributes selects the shared columns read (see
    // TLFSItemTable::fsItemWithRow); cacheAllData is handed on with every read.
    TLTableEnumerator(TLBackupDBManager &manager, const TLFSItemTable &table, quint32 attributes, bool cacheAllData);
    TLTableEnumerator(const TLTableEnumerator &) = delete;
    TLTableEnumerator &operator=(const TLTableEnumerator &) = delete;

    // Page size for the reads still to come; 0 counts as 1.
    void setFetchLimit(quint32 fetchLimit) { _fetchLimit = fetchLimit == 0 ? 1 : fetchLimit; }
    quint32 fetchLimit() const { return _fetchLimit; }
    // The rows the table held when the enumerator was made (0 when counting failed).
    quint32 count() const { return _count; }

    // The next item (a TLFileItem or TLDirectoryItem, as the table says), or nullptr at the end.
    TLFSItemPtr nextObject();
    // Every remaining item.
    TLFSItemList allObjects();
    // True when the walk ended because a read failed.
    bool failed() const { return _failed; }

private:
    bool fetchPage();

    quint32 _count = 0;
    quint32 _fetchLimit = kDefaultFetchLimit;
    quint32 _recordsLeft = 0;
    std::size_t _currentFetchRecordsOffset = 0;
    quint64 _lastRecordUID = 0;
    quint32 _attributes;
    bool _cacheAllData;
    bool _failed = false;
    TLFSItemList _fsItems;
    const TLFSItemTable &_table;
    TLBackupDBManager &_dbManager;
};
