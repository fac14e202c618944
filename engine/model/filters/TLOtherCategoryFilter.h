#pragma once

#include "engine/model/filters/TLHomeDirectoryFilter.h"

// Everything in the current user's home folder outside the standard category folders: a
// home-directory filter whose exclusions hold the nine standard folders ("~/Documents",
// "~/Movies", "~/Music", "~/Pictures", "~/Library/Application Support", "~/Library/Caches",
// "~/Library/Logs", "~/Library/Mail", "~/Library/Preferences"), each expanded against the
// current user's home folder. A new filter holds just those; reading a dictionary or coder
// form keeps the stored exclusions and appends each standard one the list does not hold yet,
// so storing and reading again never repeats one. No fields or keys of its own.
class TLOtherCategoryFilter : public TLHomeDirectoryFilter {
public:
    TLOtherCategoryFilter();
    explicit TLOtherCategoryFilter(const QVariantMap &dictionary);
    explicit TLOtherCategoryFilter(TLCoder &coder);

    static QString classId() { return kTLOtherCategoryFilterClassId; }
    QString filterClassId() const override { return classId(); }
    // The nine standard exclusions, expanded against the current user's home folder.
    static QStringList standardExclusions();

    QString className() const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

private:
    void addStandardExclusions();
};
