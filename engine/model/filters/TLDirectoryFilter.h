#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"
#include "engine/model/filters/TLFilterPath.h"

#include <vector>

inline constexpr QLatin1StringView TLBackupFilter_Directory{"directory"};
inline constexpr QLatin1StringView TLBackupFilter_Exclusions{"exclusions"};

// A folder with excepted sub-folders. The place test of a path: -1 outside the folder, 0
// inside one of the exclusions (first hit in list order), 1 elsewhere inside; paths compare
// by components ignoring case. Files answer the test as it is for an inclusion filter and with
// 1 and 0 swapped for an exclusion (so an excepted sub-folder of an exclusion is included).
// Folders answer the same, except that during a descent (shallowScan false) an inclusion
// filter opens every ancestor of its folder, so a scan from "/" can walk down to it. Without
// a directory the filter has no opinion on anything.
//
// Dictionary and keyed coder: "directory" (string) and "exclusions" (list of strings); the
// sequential coder writes them in that order after the base fields.
//
// See TLBackupFilter for values, copies and threads.
class TLDirectoryFilter : public TLBackupFilter {
public:
    // No directory, no exclusions.
    TLDirectoryFilter();
    explicit TLDirectoryFilter(const QString &directory);
    explicit TLDirectoryFilter(const QVariantMap &dictionary);
    explicit TLDirectoryFilter(TLCoder &coder);

    static QString classId() { return kTLDirectoryFilterClassId; }
    QString filterClassId() const override { return classId(); }
    static std::unique_ptr<TLDirectoryFilter> directoryFilter() { return std::make_unique<TLDirectoryFilter>(); }
    static std::unique_ptr<TLDirectoryFilter> directoryFilterWithDirectory(const QString &directory)
    {
        return std::make_unique<TLDirectoryFilter>(directory);
    }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    // [the folder the place test runs on] for an inclusion with one, else empty.
    QStringList rootDirectories() const override;
    // Expands a leading "~" of the directory (not of the exclusions).
    void expandTildeInPath() override;

    // The place test (-1, 0 or 1) of the item's full path.
    TLFilterAnswer respectsFilter(const TLBackupFilterItem &filterItem) const;

    const QString &directory() const { return _directory.path(); }
    virtual void setDirectory(const QString &directory);
    QStringList exclusions() const;
    void setExclusions(const QStringList &exclusions);
    // Appends the path as given (callers pass absolute paths).
    void addRelativePathExclusion(const QString &path);
    // Removes every entry equal to the path.
    void removeRelativePathExclusion(const QString &path);
    // An index outside the list is a caller's error (kTLInvalidParameterException).
    void removeExclusionAtIndex(qsizetype index);

protected:
    // The folder the place test and the ancestor rule run on: the directory here, the
    // directory joined with the relative path in the home-directory filter.
    virtual const TLFilterPath &placeFolder() const { return _directory; }

private:
    TLFilterPath _directory;
    std::vector<TLFilterPath> _exclusions;
};
