#pragma once

#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

// A batching list: collects objects in the order added and hands them to its flush handler
// whenever the batch is full and when it is flushed. The scanners batch found files with it;
// the daemon uses it for batches of its own.
//
// The handler receives the cache's own list. It may move objects out of it but must not add to
// this cache; the list is emptied when the handler returns. Without a handler, flush() does
// nothing and the list keeps growing.
//
// Not thread-safe: each cache is used by one thread.
template <class T>
class TLCache {
public:
    using FlushHandler = std::function<void(std::vector<T> &)>;

    // Capacity 1000, no handler.
    TLCache() : TLCache(1000) {}
    explicit TLCache(quint32 capacity, FlushHandler handler = {})
        : _capacity(capacity), _flushHandler(std::move(handler))
    {
        _cache.reserve(std::min<quint32>(capacity, 1024));
    }

    // Flushes first when the list is already at its capacity, appends, and flushes when the
    // list now holds exactly the capacity.
    void addItem(T item)
    {
        if (_cache.size() >= _capacity)
            flush();
        _cache.push_back(std::move(item));
        if (_cache.size() == _capacity)
            flush();
    }
    // addItem for each object in turn.
    void addItems(const std::vector<T> &items)
    {
        for (const T &item : items)
            addItem(item);
    }
    void addItems(std::vector<T> &&items)
    {
        for (T &item : items)
            addItem(std::move(item));
    }

    // Hands a non-empty list to the handler, then empties it.
    void flush()
    {
        if (!_flushHandler || _cache.empty())
            return;
        _flushHandler(_cache);
        _cache.clear();
    }
    // Empties the list without handing anything over.
    void clearItems() { _cache.clear(); }

    quint32 count() const { return static_cast<quint32>(_cache.size()); }
    quint32 capacity() const { return _capacity; }
    const std::vector<T> &items() const { return _cache; }
    const FlushHandler &flushHandler() const { return _flushHandler; }
    void setFlushHandler(FlushHandler handler) { _flushHandler = std::move(handler); }

private:
    std::vector<T> _cache;
    quint32 _capacity;
    FlushHandler _flushHandler;
};
