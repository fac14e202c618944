#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"

// Hidden items: the invisible bit of the Finder attribute byte is set, or some component of
// the full path is at least two characters long, begins with "." and does not go on with a
// second "." (so ".profile" and everything under ".Trash" are hidden, "." , ".." and
// "..data" are not). Files and folders answer by the two-valued rule. An item with no name
// that is not invisible by its bits is a caller's error (kTLInvalidParameterException,
// "Invalid file name"). No fields of its own.
class TLHiddenFilter : public TLBackupFilter {
public:
    TLHiddenFilter();
    explicit TLHiddenFilter(const QVariantMap &dictionary);
    explicit TLHiddenFilter(TLCoder &coder);

    static QString classId() { return kTLHiddenFilterClassId; }
    QString filterClassId() const override { return classId(); }

    QString className() const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    // ["/"] for an inclusion, else empty.
    QStringList rootDirectories() const override;

    bool respectsFilter(const TLBackupFilterItem &filterItem) const;
};
