#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"

inline constexpr QLatin1StringView TLBackupFilter_FileSize{"fileSize"};
inline constexpr QLatin1StringView TLBackupFilter_SizeUnit{"sizeUnit"};
inline constexpr QLatin1StringView TLBackupFilter_SizeIsLess{"sizeIsLess"};

// Size units (binary multiples).
inline constexpr QLatin1StringView TLFileSizeFilter_SizeUnit_KB{"KB"};
inline constexpr QLatin1StringView TLFileSizeFilter_SizeUnit_MB{"MB"};
inline constexpr QLatin1StringView TLFileSizeFilter_SizeUnit_GB{"GB"};

// Files above or below a size. The size is kept as entered (fileSize, a number as text, and
// sizeUnit); the threshold sizeInBytes is the number times 1024, 1024² or 1024³, or -1 for
// any other unit, which disables the test. The test holds for a file strictly smaller
// (sizeIsLess) or strictly larger than the threshold, never at it; files answer by the
// two-valued rule. A size rule never closes a folder: an inclusion opens every folder, an
// exclusion has no opinion.
//
// The number is read as the leading decimal number of the text (C locale; "10 KB" reads 10),
// 0 when there is none.
//
// Dictionary and keyed coder: "fileSize" (string), "sizeUnit" (string), "sizeIsLess" (bool);
// the sequential coder writes them in that order after the base fields. The number and the
// threshold are derived, never stored.
class TLFileSizeFilter : public TLBackupFilter {
public:
    TLFileSizeFilter();
    explicit TLFileSizeFilter(const QVariantMap &dictionary);
    explicit TLFileSizeFilter(TLCoder &coder);

    static QString classId() { return kTLFileSizeFilterClassId; }
    QString filterClassId() const override { return classId(); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    // ["/"] for an inclusion, else empty.
    QStringList rootDirectories() const override;

    bool respectsFilter(const TLBackupFilterItem &filterItem) const;

    void setFileSizeAndSizeUnit(const QString &fileSize, const QString &sizeUnit);
    const QString &fileSize() const { return _fileSize; }
    const QString &sizeUnit() const { return _sizeUnit; }
    double fileSizeValue() const { return _fileSizeValue; }
    double sizeInBytes() const { return _sizeInBytes; }
    bool sizeIsLess() const { return _sizeIsLess; }
    void setSizeIsLess(bool sizeIsLess) { _sizeIsLess = sizeIsLess; }
    // The threshold for the current number and unit.
    double calculateSizeInBytes() const;

private:
    QString _fileSize;
    QString _sizeUnit;
    bool _sizeIsLess = false;
    double _fileSizeValue = 0.0; // derived
    double _sizeInBytes = -1.0;  // derived
};
