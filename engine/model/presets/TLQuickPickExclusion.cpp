/*
 * Combines a group of places with an optional condition into one exclusion: an item is left out
 * when both agree, and gets no opinion otherwise. The file and folder answers follow the same
 * path, asking the places first and qualifierHolds second.
 */
#include "engine/model/presets/TLQuickPickExclusion.h"

#include "engine/model/filters/TLGroupFilter.h"
#include "engine/model/presets/TLQualifierFilter.h"

TLQuickPickExclusion::TLQuickPickExclusion(std::unique_ptr<TLGroupFilter> places, std::unique_ptr<TLQualifierFilter> qualifier)
    : _places(std::move(places)), _qualifier(std::move(qualifier))
{
    setIsInclusion(false);
}

// Both members are uniquely owned, so a copy needs its own objects. The places are dereferenced
// unchecked and must not be null; the qualifier may be.
TLQuickPickExclusion::TLQuickPickExclusion(const TLQuickPickExclusion &other)
    : TLBackupFilter(other),
      _places(std::make_unique<TLGroupFilter>(*other._places)),
      _qualifier(other._qualifier ? std::make_unique<TLQualifierFilter>(*other._qualifier) : nullptr)
{
}

TLQuickPickExclusion::~TLQuickPickExclusion() = default;

QString TLQuickPickExclusion::className() const
{
    return QStringLiteral("TLQuickPickExclusion");
}

std::unique_ptr<TLBackupFilter> TLQuickPickExclusion::copy() const
{
    return std::make_unique<TLQuickPickExclusion>(*this);
}

bool TLQuickPickExclusion::qualifierHolds(const TLBackupFilterItem &filterItem) const
{
    return !_qualifier || _qualifier->holdsFor(filterItem);
}

TLFilterAnswer TLQuickPickExclusion::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    // The places are asked first, so the qualifier is not evaluated for a file they do not
    // exclude.
    const bool leaveOut = _places->acceptsItem(filterItem) == kTLFilterExclude && qualifierHolds(filterItem);
    return leaveOut ? kTLFilterExclude : kTLFilterNoOpinion;
}

TLFilterAnswer TLQuickPickExclusion::mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const
{
    checkIsFolder(filterItem);
    const bool closed = _places->mayScanFolder(filterItem, shallowScan) == kTLFilterExclude && qualifierHolds(filterItem);
    return closed ? kTLFilterExclude : kTLFilterNoOpinion;
}
