#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"

inline constexpr QLatin1StringView TLBackupFilter_IsAndFilter{"isAndFilter"};
inline constexpr QLatin1StringView TLBackupFilter_Children{"children"};

// A filter made of member filters, combined with AND or OR (isAndFilter; OR by default). The
// children are split by their own isInclusion flag, not by where they came from. Answers:
//
//  - a file: the first exclusion child answering 0 makes the answer 0; then, with no
//    inclusion child, -1; otherwise every inclusion child is asked and combined: AND answers
//    0 if any said 0, else -1 if any said -1, else 1; OR answers 1 if any said 1, else -1 if
//    any said -1, else 0.
//  - a folder: the first exclusion child answering 0 closes it (0); with no inclusion child,
//    -1; the first inclusion child answering 1 opens it (1); otherwise -1. AND and OR do not
//    differ here.
//
// The group's own isInclusion plays no part in its answers: it decides its role in an outer
// group, its rootDirectories (the union of its children's, or none for an exclusion) and its
// tally sums (over its active inclusion children; 0 for an exclusion). isActive of a child
// changes only the sums, never an answer.
//
// Dictionary: the base keys plus "isAndFilter" and "children" (the children's dictionaries);
// a child dictionary the factory cannot build is skipped. Coder: after the base fields,
// isAndFilter then the children's coder forms.
//
// Owns its children; each child's parent() is the group. copy() copies every child. The
// daemon builds a new group rather than changing one that other threads may be asking.
class TLGroupFilter : public TLBackupFilter {
public:
    // An empty OR group.
    TLGroupFilter();
    explicit TLGroupFilter(const QVariantMap &dictionary);
    explicit TLGroupFilter(TLCoder &coder);
    TLGroupFilter(const TLGroupFilter &other);
    ~TLGroupFilter() override;

    static QString classId() { return kTLGroupFilterClassId; }
    QString filterClassId() const override { return classId(); }
    static std::unique_ptr<TLGroupFilter> groupFilter() { return std::make_unique<TLGroupFilter>(); }
    static std::unique_ptr<TLGroupFilter> groupFilterWithChildren(std::vector<std::unique_ptr<TLBackupFilter>> children);

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
    void expandTildeInPath() override;
    void fileTallyReset() override;
    TLFilterAnswer fileTallyAcceptsItem(const TLBackupFilterItem &filterItem) override;
    qint32 fileTallyNoOfFiles() const override;
    qint64 fileTallyTotalSize() const override;

    const std::vector<std::unique_ptr<TLBackupFilter>> &children() const override { return _children; }
    // Takes the list over and makes the group every child's parent. Null entries are dropped.
    void setChildren(std::vector<std::unique_ptr<TLBackupFilter>> children);
    // Appends one child (null is ignored) and answers it.
    TLBackupFilter *addChild(std::unique_ptr<TLBackupFilter> child);

    bool isAndFilter() const { return _isAndFilter; }
    void setIsAndFilter(bool isAndFilter) { _isAndFilter = isAndFilter; }
    // The children whose isInclusion is true (and the others), in child order, at the time of
    // the call.
    std::vector<TLBackupFilter *> allInclusionFilters() const;
    std::vector<TLBackupFilter *> allExclusionFilters() const;

protected:
    // Combines an inclusion child's answer into r as AND or OR groups do.
    TLFilterAnswer combine(TLFilterAnswer r, TLFilterAnswer c) const;

private:

    bool _isAndFilter = false;
    std::vector<std::unique_ptr<TLBackupFilter>> _children;
};
