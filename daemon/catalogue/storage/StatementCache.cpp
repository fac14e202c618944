/*
 * Keeps prepared statements by their text. A run gets its entry from acquire(), or from add()
 * after preparing a statement, and gives it back with release(); _clock numbers these uses so that
 * evictOne() can find the oldest.
 */
#include "daemon/catalogue/storage/StatementCache.h"

namespace catalogue::storage {

StatementCache::StatementCache(int capacity)
    : _capacity(capacity > 0 ? capacity : 1)
{
}

StatementCache::~StatementCache()
{
    clear();
}

StatementCache::Entry *StatementCache::acquire(const QString &sql)
{
    const auto found = _entries.find(sql);
    if (found == _entries.end() || found->second->inUse)
        return nullptr;
    Entry *entry = found->second.get();
    entry->inUse = true;
    entry->lastUse = ++_clock;
    return entry;
}

StatementCache::Entry *StatementCache::add(const QString &sql, sqlite3_stmt *statement)
{
    // Checked before evicting, so that a duplicate does not cost another entry its place.
    if (_entries.count(sql) != 0)
        return nullptr;
    if (size() >= _capacity && !evictOne())
        return nullptr;
    auto entry = std::make_unique<Entry>();
    entry->statement = statement;
    entry->inUse = true;
    entry->lastUse = ++_clock;
    Entry *raw = entry.get();
    _entries.emplace(sql, std::move(entry));
    return raw;
}

void StatementCache::release(Entry *entry)
{
    // The result of reset repeats the last step's error, which the caller has already taken.
    sqlite3_reset(entry->statement);
    // sqlite3_reset() keeps the bindings, so without this the next run could still see old values.
    sqlite3_clear_bindings(entry->statement);
    entry->inUse = false;
}

void StatementCache::clear()
{
    for (auto &item : _entries)
        sqlite3_finalize(item.second->statement);
    _entries.clear();
}

bool StatementCache::evictOne()
{
    auto oldest = _entries.end();
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        // Entries in use are passed over, since their statements are still running. With idle
        // entries last used at 3 and 7 and a busy one at 1, the entry at 3 goes.
        if (!it->second->inUse && (oldest == _entries.end() || it->second->lastUse < oldest->second->lastUse))
            oldest = it;
    }
    if (oldest == _entries.end())
        return false;
    sqlite3_finalize(oldest->second->statement);
    _entries.erase(oldest);
    return true;
}

} // namespace catalogue::storage
