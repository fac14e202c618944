#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"

#include <optional>

inline constexpr QLatin1StringView kTLBundleFilterExtensionsKeyName{"extensions"};

// Keeps scans out of folders with listed extensions without judging files: files always get
// -1; as an exclusion it closes (0) a folder whose lower-cased extension is listed and has no
// opinion elsewhere; as an inclusion it has no opinion at all. Its rootDirectories() is the
// base's empty list.
//
// Dictionary and keyed coder: "extensions" (strings; lower-cased when a dictionary is read,
// kept as they are when decoded); the sequential coder writes them after the base fields.
class TLBundleFilter : public TLBackupFilter {
public:
    TLBundleFilter();
    explicit TLBundleFilter(const QVariantMap &dictionary);
    explicit TLBundleFilter(TLCoder &coder);

    static QString classId() { return kTLBundleFilterClassId; }
    QString filterClassId() const override { return classId(); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;

    // Entries should be lower-case to match.
    const std::optional<QStringList> &extensions() const { return _extensions; }
    void setExtensions(const std::optional<QStringList> &extensions) { _extensions = extensions; }

private:
    std::optional<QStringList> _extensions;
};
