/*
 * Keeps the list of filter classes and turns a stored class identifier into a new filter.
 * Registration inserts each class at its rank in kTLFilterRegistryOrder, whatever order the
 * registrars run in. Look-ups go through classForFilterClassId(), which returns a copy of the
 * entry, and the creator functions run on that copy once the lock is released.
 */
#include "engine/model/filters/TLFiltersFactory.h"

#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFilterClassIds.h"

#include <algorithm>

namespace {

// Position in the standard registry order; classes outside it come after.
std::size_t rankOf(const QString &className)
{
    for (std::size_t i = 0; i < kTLFilterRegistryOrder.size(); ++i) {
        if (kTLFilterRegistryOrder[i].className == className)
            return i;
    }
    return kTLFilterRegistryOrder.size();
}

} // namespace

TLFiltersFactory &TLFiltersFactory::sharedInstance()
{
    static TLFiltersFactory *factory = new TLFiltersFactory; // never destroyed: registrars leave at exit
    return *factory;
}

std::vector<TLFiltersFactory::FilterClass> TLFiltersFactory::knownFilters() const
{
    std::lock_guard lock(_mutex);
    return _classes;
}

std::optional<TLFiltersFactory::FilterClass> TLFiltersFactory::classForFilterClassId(const QString &classId) const
{
    // The base class is registered with a null identifier, so an empty one must not find it.
    if (classId.isEmpty())
        return std::nullopt;
    std::lock_guard lock(_mutex);
    for (const FilterClass &filterClass : _classes) {
        if (!filterClass.classId.isEmpty() && filterClass.classId == classId)
            return filterClass;
    }
    return std::nullopt;
}

std::unique_ptr<TLBackupFilter> TLFiltersFactory::instanceForFilterClassId(const QString &classId) const
{
    const std::optional<FilterClass> filterClass = classForFilterClassId(classId);
    return filterClass ? filterClass->make() : nullptr;
}

std::unique_ptr<TLBackupFilter> TLFiltersFactory::instanceFromDictionary(const QVariantMap &dictionary) const
{
    const QString classId = TLPropertyListValues::stringValue(dictionary.value(TLBackupFilter_ClassId));
    const std::optional<FilterClass> filterClass = classForFilterClassId(classId);
    // The mutex must be free here: a group filter's dictionary constructor calls back into this
    // method for its children, and std::mutex is not recursive.
    return filterClass ? filterClass->makeWithDictionary(dictionary) : nullptr;
}

bool TLFiltersFactory::registerFilterClass(FilterClass filterClass)
{
    if (filterClass.className.isEmpty() || !filterClass.make || !filterClass.makeWithDictionary)
        return false;
    std::lock_guard lock(_mutex);
    for (const FilterClass &known : _classes) {
        // The first registration of a class name or identifier wins. Empty identifiers are exempt
        // from the identifier check.
        if (known.className == filterClass.className)
            return false;
        if (!filterClass.classId.isEmpty() && known.classId == filterClass.classId)
            return false;
    }
    const std::size_t rank = rankOf(filterClass.className);
    // Inserts before the first class of higher rank: with ranks 1 and 6 present, TLGroupFilter
    // (rank 2) goes between them. A class outside the table has rank 15, which no entry exceeds,
    // so it is appended and such classes keep their registration order.
    const auto position = std::find_if(_classes.begin(), _classes.end(),
                                       [&](const FilterClass &known) { return rankOf(known.className) > rank; });
    _classes.insert(position, std::move(filterClass));
    return true;
}

void TLFiltersFactory::unregisterFilterClass(const QString &className)
{
    std::lock_guard lock(_mutex);
    std::erase_if(_classes, [&](const FilterClass &known) { return known.className == className; });
}
