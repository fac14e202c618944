#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"

#include <memory>

class GRQualifier;

inline constexpr QLatin1StringView TLBackupFilter_Qualifier{"qualifier"};

// Selects the items for which a qualifier (GRQualifier, docs/qualifiers.md) holds: 1 for an
// inclusion and 0 for an exclusion when it holds, else -1; files and folders alike. An item
// inside a bundle (a folder whose name has an extension, such as Some.app) is judged as the
// bundle: the qualifier sees a folder item for the outermost such folder of the item's path,
// with the judged item's owner ids, permissions 0777 and no type, creator or size.
//
// The format is required: an empty one, also from a dictionary or coder form, is a caller's
// error (kTLInvalidParameterException, "qualifier != nil"), and a malformed one raises what
// GRQualifier raises. Dictionary and keyed coder: "qualifier" (the format); the sequential
// coder writes it after the base fields. The parsed form is rebuilt from the format, never
// stored; copies share it.
//
// See TLBackupFilter for values, copies and threads.
class TLQualifierFilter : public TLBackupFilter {
public:
    // No qualifier yet: answers -1 until setQualifier() is called.
    TLQualifierFilter();
    explicit TLQualifierFilter(const QString &format);
    explicit TLQualifierFilter(const QVariantMap &dictionary);
    explicit TLQualifierFilter(TLCoder &coder);
    ~TLQualifierFilter() override;

    static QString classId() { return kTLQualifierFilterClassId; }
    QString filterClassId() const override { return classId(); }
    static std::unique_ptr<TLQualifierFilter> qualifierFilter() { return std::make_unique<TLQualifierFilter>(); }
    static std::unique_ptr<TLQualifierFilter> qualifierFilterWithQualifier(const QString &format)
    {
        return std::make_unique<TLQualifierFilter>(format);
    }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;

    // The format as given.
    const QString &qualifier() const { return _qualifierFormat; }
    // Parses the format and keeps both; on a failure the filter is left as it was.
    void setQualifier(const QString &format);

    // Whether the qualifier holds for the item, or for the bundle that holds it (see above).
    bool holdsFor(const TLBackupFilterItem &filterItem) const;

private:
    QString _qualifierFormat;
    std::shared_ptr<const GRQualifier> _qualifier;
};
