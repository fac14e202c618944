/*
 * Judges items by whether their path lies in one folder and outside its excepted sub-folders. Both
 * acceptsItem and mayScanFolder start from respectsFilter, which ignores whether the filter
 * includes or excludes; mapThreeValued applies that afterwards. The place tests ask placeFolder(),
 * which a subclass may redirect, while storage and tilde expansion work on directory() itself.
 */
#include "engine/model/filters/TLDirectoryFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/filters/TLFiltersFactory.h"

TL_REGISTER_FILTER_CLASS(TLDirectoryFilter)

TLDirectoryFilter::TLDirectoryFilter() = default;

TLDirectoryFilter::TLDirectoryFilter(const QString &directory) : _directory(directory) {}

TLDirectoryFilter::TLDirectoryFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary)
{
    // setDirectory() is virtual, and called from a constructor it would not reach a subclass's
    // override, so the member is assigned directly.
    _directory = TLFilterPath(TLPropertyListValues::stringValue(dictionary.value(TLBackupFilter_Directory)));
    setExclusions(TLPropertyListValues::stringArrayValue(dictionary.value(TLBackupFilter_Exclusions)));
}

TLDirectoryFilter::TLDirectoryFilter(TLCoder &coder) : TLBackupFilter(coder)
{
    _directory = TLFilterPath(TLPropertyListValues::stringValue(coder.decodeSafeField(TLBackupFilter_Directory)));
    setExclusions(TLPropertyListValues::stringArrayValue(coder.decodeSafeField(TLBackupFilter_Exclusions)));
}

QString TLDirectoryFilter::className() const
{
    return QStringLiteral("TLDirectoryFilter");
}

void TLDirectoryFilter::encodeWithCoder(TLCoder &coder) const
{
    TLBackupFilter::encodeWithCoder(coder);
    coder.encodeField(TLBackupFilter_Directory, directory());
    coder.encodeField(TLBackupFilter_Exclusions, exclusions());
}

QVariantMap TLDirectoryFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    // Only a null directory drops its key; the exclusions are written even when the list is empty.
    if (!directory().isNull())
        dictionary.insert(TLBackupFilter_Directory, directory());
    dictionary.insert(TLBackupFilter_Exclusions, exclusions());
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLDirectoryFilter::copy() const
{
    return std::make_unique<TLDirectoryFilter>(*this);
}

TLFilterAnswer TLDirectoryFilter::respectsFilter(const TLBackupFilterItem &filterItem) const
{
    const QString &path = filterItem.fullPath();
    const bool ascii = filterItem.fullPathIsPlainAscii();
    // The folder is tested first, so an exclusion lying outside it has no effect. With folder
    // "/Data" and exclusion "/Data/tmp", "/Other/x" gives -1, "/Data/tmp/x" gives 0 and "/Data/x"
    // gives 1.
    if (!placeFolder().covers(path, ascii))
        return kTLFilterNoOpinion;
    for (const TLFilterPath &exclusion : _exclusions) {
        if (exclusion.covers(path, ascii))
            return kTLFilterExclude;
    }
    return kTLFilterInclude;
}

TLFilterAnswer TLDirectoryFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    return mapThreeValued(respectsFilter(filterItem));
}

TLFilterAnswer TLDirectoryFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const
{
    checkIsFolder(filterItem);
    const TLFilterAnswer test = respectsFilter(filterItem);
    // Tested on the raw answer, so a folder inside an exclusion (0) is not reopened here. For an
    // inclusion of "/Data/docs", a descent meets "/Data", which is outside the folder but above
    // it, and opens it; a shallow scan leaves it at no opinion.
    if (test == kTLFilterNoOpinion && isInclusion() && !shallowScan
        && placeFolder().liesUnder(filterItem.fullPath(), filterItem.fullPathIsPlainAscii()))
        return kTLFilterInclude; // an ancestor on the way down to the folder
    return mapThreeValued(test);
}

QStringList TLDirectoryFilter::rootDirectories() const
{
    // Without a folder the list is empty rather than holding one empty path.
    if (!isInclusion() || placeFolder().isEmpty())
        return {};
    return {placeFolder().path()};
}

void TLDirectoryFilter::expandTildeInPath()
{
    // Going through the virtual setter lets a subclass that overrides it take in the expanded path
    // as well.
    setDirectory(TLFilterHomeFolder::expandTilde(directory()));
}

void TLDirectoryFilter::setDirectory(const QString &directory)
{
    _directory = TLFilterPath(directory);
}

QStringList TLDirectoryFilter::exclusions() const
{
    QStringList list;
    list.reserve(qsizetype(_exclusions.size()));
    for (const TLFilterPath &exclusion : _exclusions)
        list.append(exclusion.path());
    return list;
}

void TLDirectoryFilter::setExclusions(const QStringList &exclusions)
{
    // Replaces the whole list, keeping the given order and any duplicates.
    _exclusions.clear();
    _exclusions.reserve(std::size_t(exclusions.size()));
    for (const QString &exclusion : exclusions)
        _exclusions.emplace_back(exclusion);
}

void TLDirectoryFilter::addRelativePathExclusion(const QString &path)
{
    _exclusions.emplace_back(path);
}

void TLDirectoryFilter::removeRelativePathExclusion(const QString &path)
{
    // Compared with ==, so case counts here although the place test ignores it. A path that is not
    // in the list changes nothing.
    std::erase_if(_exclusions, [&](const TLFilterPath &exclusion) { return exclusion.path() == path; });
}

void TLDirectoryFilter::removeExclusionAtIndex(qsizetype index)
{
    // Checked first because erasing at a position outside the vector is undefined behaviour. After
    // the erase, later entries move down by one index.
    TL_PARAMETER_ASSERT(index >= 0 && std::size_t(index) < _exclusions.size());
    _exclusions.erase(_exclusions.begin() + index);
}
