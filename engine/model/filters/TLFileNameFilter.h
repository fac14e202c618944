#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"

inline constexpr QLatin1StringView TLBackupFilter_FileName{"fileName"};

// One file by its absolute path. A file matches when its full path equals fileName exactly
// (case-sensitive, unlike the directory filters) and answers 1 (inclusion) or 0 (exclusion),
// else -1. Folders: an exclusion has no opinion; an inclusion opens the folder that holds the
// file and, during a descent, every ancestor of that folder, and has no opinion elsewhere.
//
// fileName is required: an empty one, also from a dictionary or coder form, is a caller's
// error (kTLInvalidParameterException, "fileName != nil"). Dictionary and keyed coder:
// "fileName"; the sequential coder writes it after the base fields.
class TLFileNameFilter : public TLBackupFilter {
public:
    // No file name yet: answers -1 until setFileName() is called.
    TLFileNameFilter();
    explicit TLFileNameFilter(const QString &fileName);
    explicit TLFileNameFilter(const QVariantMap &dictionary);
    explicit TLFileNameFilter(TLCoder &coder);

    static QString classId() { return kTLFileNameFilterClassId; }
    QString filterClassId() const override { return classId(); }
    static std::unique_ptr<TLFileNameFilter> fileNameFilter() { return std::make_unique<TLFileNameFilter>(); }
    static std::unique_ptr<TLFileNameFilter> fileNameFilterWithFileName(const QString &fileName)
    {
        return std::make_unique<TLFileNameFilter>(fileName);
    }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    // [the folder that holds the file] for an inclusion, else empty.
    QStringList rootDirectories() const override;
    void expandTildeInPath() override;

    const QString &fileName() const { return _fileName; }
    void setFileName(const QString &fileName);
    // 1 when a file (not a folder) exists at fileName now, else 0; and its size in bytes
    // (links followed), 0 when there is none. They read the file system.
    qint32 noOfFiles() const;
    qint64 totalSize() const;

private:
    QString _fileName;
    QString _folder; // the folder that holds the file
};
