/*
 * Decides whether an item is hidden, from the Finder attribute bit or from a dotted name anywhere
 * in its path. Files and folders share respectsFilter(), which tries the bit before it scans the
 * path; mapTwoValued() then turns its yes or no into the filter's answer.
 */
#include "engine/model/filters/TLHiddenFilter.h"

#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/filters/TLFiltersFactory.h"

TL_REGISTER_FILTER_CLASS(TLHiddenFilter)

namespace {

// Whether some component of the path is a hidden name: ".x..." but not "." or "..anything".
bool hasHiddenComponent(QStringView path)
{
    const qsizetype size = path.size();
    for (qsizetype i = 0; i < size; ++i) {
        const bool componentStart = i == 0 || path.at(i - 1) == u'/';
        // Only a dot at the start of a component counts: in "/a/b.txt" the dot at index 4 follows
        // "b" and is passed over.
        if (!componentStart || path.at(i) != u'.')
            continue;
        // In "/a/.b/c" the dot at index 3 is followed by "b", so the path is hidden; in
        // "/a/..data" it is followed by a second dot, which itself starts no component, so the
        // scan ends with false.
        if (i + 1 < size && path.at(i + 1) != u'/' && path.at(i + 1) != u'.')
            return true;
    }
    return false;
}

} // namespace

TLHiddenFilter::TLHiddenFilter() = default;
TLHiddenFilter::TLHiddenFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary) {}
TLHiddenFilter::TLHiddenFilter(TLCoder &coder) : TLBackupFilter(coder) {}

QString TLHiddenFilter::className() const
{
    return QStringLiteral("TLHiddenFilter");
}

std::unique_ptr<TLBackupFilter> TLHiddenFilter::copy() const
{
    return std::make_unique<TLHiddenFilter>(*this);
}

bool TLHiddenFilter::respectsFilter(const TLBackupFilterItem &filterItem) const
{
    if (TLFSAttributesUtils::macAttributesIsInvisible(static_cast<quint8>(filterItem.macAttributes())))
        return true;
    // Comes after the bit test, so an invisible item without a name is still answered rather than
    // refused.
    TL_PARAMETER_ASSERT_TEXT(!filterItem.name().isEmpty(), "Invalid file name");
    return hasHiddenComponent(filterItem.fullPath());
}

TLFilterAnswer TLHiddenFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    return mapTwoValued(respectsFilter(filterItem));
}

TLFilterAnswer TLHiddenFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool) const
{
    checkIsFolder(filterItem);
    return mapTwoValued(respectsFilter(filterItem));
}

QStringList TLHiddenFilter::rootDirectories() const
{
    if (!isInclusion())
        return {};
    return {QStringLiteral("/")};
}
