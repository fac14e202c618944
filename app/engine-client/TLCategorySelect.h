#pragma once

#include "engine/model/filters/TLBackupFilter.h"

#include <QString>

#include <memory>

namespace hvapp {

// The preset selection of each category: a filter of the application's resource "Gleanset"
// (":/engine-client/Gleanset.plist", its filter dictionaries under "filters"), found by instance
// identifier. Main thread.
class TLCategorySelect {
public:
    // The category's preset, or null ("System" and unknown names have none).
    std::unique_ptr<TLBackupFilter> filterByCategory(const QString &category) const;
    // The first filter of the resource `name` whose instanceId equals `instanceId`; null when
    // the resource, its "filters" or such a filter is missing.
    std::unique_ptr<TLBackupFilter> filterByInstanceId(const QString &instanceId, const QString &name) const;
    // The instance identifier of a category's preset; empty for none.
    static QString instanceIdForCategory(const QString &category);
};

} // namespace hvapp
