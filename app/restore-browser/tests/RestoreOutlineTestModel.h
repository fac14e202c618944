/*
 * Serves a tree of hvapp::HVFileSystemItem objects to an outline view as a one-column Qt item
 * model. An index carries its item's raw pointer as the internal pointer: index() stores it,
 * itemOf() reads it back, and the other overrides ask the item itself. The model holds no copy of
 * the tree and deletes none of the items, so they must outlive it. Clicks arrive through
 * setData(), which only records them for the test to read.
 */
#pragma once

#include "app/restore-browser/items/HVFileSystemItem.h"
#include "app/restore-browser/widgets/HVRestoreOutlineView.h"

#include <QAbstractItemModel>

#include <vector>

// The outline's data in the tests: one column over a tree of items the test owns, each row's item
// under the outline's item role; a value set on a row (the cell's click) counts and refreshes every
// row, as the browser reloads its outline.
class RestoreOutlineTestModel : public QAbstractItemModel {
public:
    explicit RestoreOutlineTestModel(std::vector<hvapp::HVFileSystemItem *> roots, QObject *parent = nullptr)
        : QAbstractItemModel(parent), _roots(std::move(roots))
    {
    }

    int setDataCalls = 0;
    QVariant lastValue;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        if (column != 0 || row < 0)
            return {};
        if (!parent.isValid())
            return row < int(_roots.size()) ? createIndex(row, 0, _roots[std::size_t(row)]) : QModelIndex();
        hvapp::HVFileSystemItem *item = itemOf(parent);
        // The parent is valid here, so itemOf() gives an item; the bound is checked before
        // childAtIndex(), so a row past the last child yields an invalid index.
        if (row >= item->numberOfChildren())
            return {};
        return createIndex(row, 0, item->childAtIndex(row));
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        hvapp::HVFileSystemItem *item = itemOf(child);
        if (!item)
            return {};
        hvapp::HVFileSystemItem *up = item->parent();
        if (!up)
            return {};
        // The index must equal the one index() makes for the same item, or the view would treat
        // them as two nodes; that is why rowOf() looks up the real row.
        return createIndex(rowOf(up), 0, up);
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (!parent.isValid())
            return int(_roots.size());
        hvapp::HVFileSystemItem *item = itemOf(parent);
        return item->isLeaf() ? 0 : item->numberOfChildren();
    }
    int columnCount(const QModelIndex & = QModelIndex()) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        hvapp::HVFileSystemItem *item = itemOf(index);
        if (!item)
            return {};
        if (role == hvapp::HVRestoreOutlineView::ItemRole)
            return QVariant::fromValue(quintptr(item));
        if (role == Qt::DisplayRole)
            return item->description();
        return {};
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid())
            return false;
        ++setDataCalls;
        lastValue = value;
        // The value is not written to the item. No row moves, so indexes held by the view stay
        // valid through this signal.
        Q_EMIT layoutChanged();
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    static hvapp::HVFileSystemItem *itemOf(const QModelIndex &index)
    {
        return index.isValid() ? static_cast<hvapp::HVFileSystemItem *>(index.internalPointer()) : nullptr;
    }
    // Finds the row by a linear search among the parent's children, or among _roots for an item
    // without a parent.
    int rowOf(hvapp::HVFileSystemItem *item) const
    {
        hvapp::HVFileSystemItem *up = item->parent();
        if (!up) {
            for (std::size_t i = 0; i < _roots.size(); ++i)
                if (_roots[i] == item)
                    return int(i);
            return 0;
        }
        for (int i = 0; i < up->numberOfChildren(); ++i)
            if (up->childAtIndex(i) == item)
                return i;
        return 0;
    }

    std::vector<hvapp::HVFileSystemItem *> _roots;
};
