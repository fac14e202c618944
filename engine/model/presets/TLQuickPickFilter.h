#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"

#include <memory>

class TLGroupFilter;

inline constexpr QLatin1StringView TLBackupFilter_QuickPickInfo{"quickPickInfo"};

// Keys of a preset description ("quickPickInfo"), looked up ignoring case.
inline constexpr QLatin1StringView TLQuickPick_Name{"Name"};
inline constexpr QLatin1StringView TLQuickPick_Description{"Description"};
inline constexpr QLatin1StringView TLQuickPick_Nodes{"Node Specifications"};
inline constexpr QLatin1StringView TLQuickPick_Operation{"Operation"};
inline constexpr QLatin1StringView TLQuickPick_IncludeOperation{"Include"};
inline constexpr QLatin1StringView TLQuickPick_ExcludeOperation{"Exclude"};
inline constexpr QLatin1StringView TLQuickPick_IncludedPaths{"Graft Paths"};
inline constexpr QLatin1StringView TLQuickPick_ExcludedPaths{"Prune Paths"};
inline constexpr QLatin1StringView TLQuickPick_Qualifier{"Qualifier"};
inline constexpr QLatin1StringView TLQuickPick_Pattern{"pattern"};

// A preset selection list: a description (a property-list dictionary) of nodes, each naming
// folders or files by path pattern ("~" is the current user's home folder) and optionally
// narrowed by a qualifier (docs/qualifiers.md), compiled into an OR group of one member per
// node, and answering through that group.
//
// A node's paths become path filters decided by the file system when the description is
// compiled: a folder gives a directory filter, a file a file-name filter, and a path where
// nothing is yet gives both. Nothing compiles the description again when the file system
// changes later.
//  - "Include" (compared ignoring case): an OR group of its "Graft Paths" filters; with a
//    "Qualifier", an AND group of that OR group and a qualifier filter. Its "Prune Paths" are
//    exclusion members of the node's group, so what lies under them is not selected by it.
//  - any other operation excludes: a member answering 0 for the files under its "Graft Paths"
//    for which the qualifier (when given) holds and closing such folders, except what lies
//    under its "Prune Paths" (kept as the excepted folders of its directory filters).
//
// Errors, raised as kTLInvalidParameterException when a description is set (the filter is
// then left as it was): no description ("quickPickInfo != nil", also for a dictionary or coder
// form without one), a node that is not a dictionary ("quickPickProps != nil"), a node without
// "Operation" ("Operation is nil"), a path without "pattern" ("path != nil"), and a malformed
// qualifier (GRQualifier's reason). A description without nodes answers -1 to everything.
//
// Dictionary and keyed coder: the base keys and "quickPickInfo" (the description as stored);
// the sequential coder writes it after the base fields. The compiled group is never stored.
// See TLBackupFilter for values, copies and threads.
class TLQuickPickFilter : public TLBackupFilter {
public:
    // No description: answers -1 to everything.
    TLQuickPickFilter();
    explicit TLQuickPickFilter(const QVariantMap &dictionary);
    explicit TLQuickPickFilter(TLCoder &coder);
    TLQuickPickFilter(const TLQuickPickFilter &other);
    ~TLQuickPickFilter() override;

    static QString classId() { return kTLQuickPickFilterClassId; }
    QString filterClassId() const override { return classId(); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    // The compiled group's roots for an inclusion; empty for an exclusion.
    QStringList rootDirectories() const override;
    // Rewrites every "pattern" of the description with its leading "~" expanded, the node,
    // path-list and pattern keys in their canonical spelling, and compiles again.
    void expandTildeInPath() override;
    void fileTallyReset() override;
    // An absent name leaves the name as it was.
    void setName(const QString &name) override;

    const QVariantMap &quickPickInfo() const { return _quickPickInfo; }
    // Stores the description, takes its "Name" and "Description" when present and compiles it.
    void setQuickPickInfo(const QVariantMap &quickPickInfo);
    // The compiled group; null before a description is set.
    const TLGroupFilter *groupFilterForQuickPick() const { return _groupFilterForQuickPick.get(); }

private:
    // Reads the description out of a dictionary or coder field; a missing one raises.
    void setQuickPickInfoValue(const QVariant &value);

    QVariantMap _quickPickInfo;
    std::unique_ptr<TLGroupFilter> _groupFilterForQuickPick;
};
