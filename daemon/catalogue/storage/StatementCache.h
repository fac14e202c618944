#pragma once

#include "daemon/catalogue/storage/ResultColumns.h"

#include <QHashFunctions>
#include <QString>

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <unordered_map>

namespace catalogue::storage {

// The prepared statements of one connection, kept by their text, so that a statement run again
// (the insert repeated for every row of a scan) is compiled once. Internal to Database; used by
// one thread at a time, like the connection it belongs to. Owns its statements and finalizes
// them in clear() and on destruction, which must happen before the connection is closed.
class StatementCache {
public:
    struct Entry {
        sqlite3_stmt *statement = nullptr;
        bool inUse = false;
        quint64 lastUse = 0;
        // The result column names, with the statement's re-prepare count when they were read:
        // SQLite prepares a statement again after a schema change, which may change its columns.
        std::shared_ptr<const ResultColumns> columns;
        int columnsPrepareCount = -1;
    };

    static constexpr int kDefaultCapacity = 64;

    explicit StatementCache(int capacity = kDefaultCapacity);
    ~StatementCache();
    StatementCache(const StatementCache &) = delete;
    StatementCache &operator=(const StatementCache &) = delete;

    // The entry for sql, now marked in use; nullptr when there is none or it is already in use
    // (a statement run again from inside its own row handler).
    Entry *acquire(const QString &sql);
    // Keeps a newly prepared statement under sql, marked in use. When the cache is full the least
    // recently used idle entry is finalized to make room. Answers nullptr, keeping nothing, when
    // sql already has an entry or no room can be made: the caller then finalizes the statement.
    Entry *add(const QString &sql, sqlite3_stmt *statement);
    // Resets the entry's statement, clears its bindings and marks it idle.
    void release(Entry *entry);
    // Finalizes every statement. Precondition: none is in use.
    void clear();
    int size() const { return static_cast<int>(_entries.size()); }

private:
    struct Hash {
        std::size_t operator()(const QString &text) const { return qHash(text); }
    };

    bool evictOne();

    int _capacity;
    quint64 _clock = 0;
    std::unordered_map<QString, std::unique_ptr<Entry>, Hash> _entries;
};

} // namespace catalogue::storage
