#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"

#include <QList>
#include <QSet>

#include <optional>

inline constexpr QLatin1StringView TLBackupFilter_Extensions{"extensions"};
inline constexpr QLatin1StringView TLBackupFilter_FileTypes{"fileTypes"};
inline constexpr QLatin1StringView TLBackupFilter_CreatorCode{"creatorCode"};
inline constexpr QLatin1StringView TLBackupFilter_IncludeBundles{"includeBundles"};

// Files of a category, by extension, four-character file type or creator code.
//
// A file inside a package (TLPackageUtils: a folder with a listed package extension, or one
// holding Contents/Info.plist) is judged as that package: a file anywhere inside
// "Tool.app" is judged by "app", whatever its own name. A folder that only has a dot in its
// name is no package, so "notes.old/report.doc" is judged by "doc".
//
// The test holds when the lower-cased extension of the judged name is in `extensions` (whose
// entries must be lower-case to match), or its file type is in `fileTypes`, or creatorCode is
// not 0 and equals its creator. Files answer by the two-valued rule (1 inclusion / 0
// exclusion when it holds, else -1). Folders: an inclusion opens every folder when
// includeBundles is false, and otherwise opens a folder that passes the test and has no
// opinion on the others; an exclusion closes (0) a folder that passes the test when
// includeBundles is true and otherwise has no opinion.
//
// Dictionary and keyed coder: "extensions" (strings), "fileTypes" (unsigned numbers), each
// only when set, "creatorCode" (unsigned number), "includeBundles" (bool); the sequential
// coder writes them in that order after the base fields. Answers read the file system only to
// look for Contents/Info.plist in dotted folder names.
class TLFileCategoryFilter : public TLBackupFilter {
public:
    TLFileCategoryFilter();
    explicit TLFileCategoryFilter(const QVariantMap &dictionary);
    explicit TLFileCategoryFilter(TLCoder &coder);

    static QString classId() { return kTLFileCategoryFilterClassId; }
    QString filterClassId() const override { return classId(); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    // ["/"] for an inclusion, else empty.
    QStringList rootDirectories() const override;

    // Whether the item itself passes the test (the package rule aside).
    bool respectsFilter(const TLBackupFilterItem &filterItem) const;

    // Unset (nullopt) and empty lists match nothing alike; only the stored forms differ.
    const std::optional<QStringList> &extensions() const { return _extensions; }
    void setExtensions(const std::optional<QStringList> &extensions);
    const std::optional<QList<quint32>> &fileTypes() const { return _fileTypes; }
    void setFileTypes(const std::optional<QList<quint32>> &fileTypes) { _fileTypes = fileTypes; }
    quint32 creatorCode() const { return _creatorCode; }
    void setCreatorCode(quint32 creatorCode) { _creatorCode = creatorCode; }
    bool includeBundles() const { return _includeBundles; }
    void setIncludeBundles(bool includeBundles) { _includeBundles = includeBundles; }

private:
    bool passes(QStringView name, quint32 fileType, quint32 creatorCode) const;
    QVariant fileTypesValue() const;
    static std::optional<QList<quint32>> readFileTypes(const QVariant &value);

    std::optional<QStringList> _extensions;
    QSet<QString> _extensionSet; // derived from _extensions
    std::optional<QList<quint32>> _fileTypes;
    quint32 _creatorCode = 0;
    bool _includeBundles = false;
};
