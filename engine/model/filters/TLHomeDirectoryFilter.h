#pragma once

#include "engine/model/filters/TLDirectoryFilter.h"

inline constexpr QLatin1StringView TLBackupFilter_RelPath{"relPath"};

// A folder below the current user's home folder: the directory filter's rules applied to
// fullPath(), the directory joined with relPath (an empty relPath selects the whole home
// folder). The directory is the current user's home folder (TLFilterHomeFolder: in the
// daemon, the plan owner's) when the filter is made and when a dictionary or coder form has
// no "directory"; expandTildeInPath() sets it to that folder again. A missing "relPath" reads
// as empty. Exclusions stay absolute paths.
//
// Dictionary and keyed coder: the directory filter's keys plus "relPath"; the sequential coder
// writes relPath after the directory filter's fields. fullPath is derived, never stored.
class TLHomeDirectoryFilter : public TLDirectoryFilter {
public:
    TLHomeDirectoryFilter();
    explicit TLHomeDirectoryFilter(const QVariantMap &dictionary);
    explicit TLHomeDirectoryFilter(TLCoder &coder);

    static QString classId() { return kTLHomeDirectoryFilterClassId; }
    QString filterClassId() const override { return classId(); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;
    void expandTildeInPath() override;

    void setDirectory(const QString &directory) override;
    const QString &relPath() const { return _relPath; }
    void setRelPath(const QString &relPath);
    // The directory joined with relPath; empty without a directory.
    const QString &fullPath() const { return _fullPath.path(); }

protected:
    const TLFilterPath &placeFolder() const override { return _fullPath; }

private:
    void updateFullPath();

    QString _relPath;
    TLFilterPath _fullPath;
};
