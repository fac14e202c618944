#pragma once

#include "engine/model/filters/TLBackupFilter.h"

#include <memory>

class TLGroupFilter;
class TLQualifierFilter;

// The member a preset's "Exclude" node compiles to: an exclusion that answers 0 (leave out
// the file, do not enter the folder) where its place filter answers 0 and, when it has one,
// its qualifier holds for the item; -1 everywhere else. The place filter is a group of the
// node's path filters made as exclusions, so it answers 0 inside them. The qualifier narrows
// the node as it narrows an "Include" node: only items under the paths for which it holds are
// left out.
//
// Built only by TLQuickPickFilter's compiling, never stored (no dictionary or coder form of
// its own). See TLBackupFilter for values, copies and threads.
class TLQuickPickExclusion : public TLBackupFilter {
public:
    TLQuickPickExclusion(std::unique_ptr<TLGroupFilter> places, std::unique_ptr<TLQualifierFilter> qualifier);
    TLQuickPickExclusion(const TLQuickPickExclusion &other);
    ~TLQuickPickExclusion() override;

    QString className() const override;
    std::unique_ptr<TLBackupFilter> copy() const override;
    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;

private:
    bool qualifierHolds(const TLBackupFilterItem &filterItem) const;

    std::unique_ptr<TLGroupFilter> _places;
    std::unique_ptr<TLQualifierFilter> _qualifier; // null: the places alone decide
};
