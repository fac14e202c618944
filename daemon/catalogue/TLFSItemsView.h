#pragma once

#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFSItem.h"
#include "engine/model/files/TLFileItem.h"

#include <QtGlobal>

#include <memory>
#include <span>
#include <vector>

// A read-only view of the items a catalogue write takes, whatever holds them: a list of file
// items or of folder items (a scan's batches), a list of owned items (what the catalogue's
// reads answer), or a list of pointers. It copies nothing and owns nothing: it is meant as a
// parameter, and the items must outlive it. A null pointer inside is the caller's error; the
// catalogue refuses it with an invalid-parameter failure.
class TLFSItemsView {
public:
    TLFSItemsView() = default;
    TLFSItemsView(std::span<const TLFileItem> items) : _base(items.data()), _size(std::ssize(items)), _at(&objectAt<TLFileItem>) {}
    TLFSItemsView(std::span<const TLDirectoryItem> items)
        : _base(items.data()), _size(std::ssize(items)), _at(&objectAt<TLDirectoryItem>) {}
    TLFSItemsView(const std::vector<TLFileItem> &items) : TLFSItemsView(std::span<const TLFileItem>(items)) {}
    TLFSItemsView(const std::vector<TLDirectoryItem> &items) : TLFSItemsView(std::span<const TLDirectoryItem>(items)) {}
    TLFSItemsView(const std::vector<std::unique_ptr<TLFSItem>> &items)
        : _base(items.data()), _size(std::ssize(items)), _at(&ownedAt) {}
    TLFSItemsView(std::span<const TLFSItem *const> items) : _base(items.data()), _size(std::ssize(items)), _at(&pointerAt) {}
    TLFSItemsView(const std::vector<const TLFSItem *> &items) : TLFSItemsView(std::span<const TLFSItem *const>(items)) {}
    // One item.
    explicit TLFSItemsView(const TLFSItem &item) : _base(&item), _size(1), _at(&singleAt) {}

    qsizetype size() const { return _size; }
    bool isEmpty() const { return _size == 0; }
    // The item at index (0 <= index < size()), or nullptr where a list of pointers holds none.
    const TLFSItem *at(qsizetype index) const { return _at(_base, index); }

private:
    using Accessor = const TLFSItem *(*)(const void *base, qsizetype index);
    template <class Item>
    static const TLFSItem *objectAt(const void *base, qsizetype index)
    {
        return static_cast<const Item *>(base) + index;
    }
    static const TLFSItem *ownedAt(const void *base, qsizetype index)
    {
        return static_cast<const std::unique_ptr<TLFSItem> *>(base)[index].get();
    }
    static const TLFSItem *pointerAt(const void *base, qsizetype index) { return static_cast<const TLFSItem *const *>(base)[index]; }
    static const TLFSItem *singleAt(const void *base, qsizetype) { return static_cast<const TLFSItem *>(base); }

    const void *_base = nullptr;
    qsizetype _size = 0;
    Accessor _at = nullptr;
};
