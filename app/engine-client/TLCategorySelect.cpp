/*
 * Maps a category name to a fixed instance identifier and then looks that identifier up among the
 * filters stored in a plist resource. The lookup opens and parses the resource on each call and
 * builds the filters one by one until an identifier matches, so nothing is cached and the caller
 * owns the filter it gets.
 */
#include "app/engine-client/TLCategorySelect.h"

#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "platform/core/Logger.h"
#include "platform/plist/PropertyList.h"

#include <QFile>

namespace hvapp {

// The match is exact and case-sensitive: "Mail" has an entry, "mail" gets the empty string.
QString TLCategorySelect::instanceIdForCategory(const QString &category)
{
    static const QMap<QString, QString> ids = {
        {QStringLiteral("Other"), QStringLiteral("CAB34698-3F1B-4FDA-81EF-D2B1D2A830EE")},
        {QStringLiteral("Mail"), QStringLiteral("045BF6AE-808C-B198-848B-E9C58383B3C8")},
        {QStringLiteral("Pictures"), QStringLiteral("E0F8166C-75DB-49AD-85E5-9793BE1D8CC1")},
        {QStringLiteral("Movies"), QStringLiteral("C764BF34-D81A-4058-9969-E55BDA864873")},
        {QStringLiteral("Music"), QStringLiteral("CB2891FC-6276-4808-BF02-BA52D129E3EF")},
        {QStringLiteral("Documents"), QStringLiteral("39F878F3-818C-48B7-82DA-8FC7A56D7B73")},
    };
    return ids.value(category);
}

std::unique_ptr<TLBackupFilter> TLCategorySelect::filterByCategory(const QString &category) const
{
    const QString id = instanceIdForCategory(category);
    // An empty identifier ends here, so it is never compared with the filters of the resource.
    return id.isEmpty() ? nullptr : filterByInstanceId(id, QStringLiteral("Gleanset"));
}

std::unique_ptr<TLBackupFilter> TLCategorySelect::filterByInstanceId(const QString &instanceId, const QString &name) const
{
    QFile file(QStringLiteral(":/engine-client/%1.plist").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // A missing "filters" entry turns into an empty list, and the search then ends with null.
    const QVariantList filters = platform::plist::readDictionary(file.readAll()).value(QStringLiteral("filters")).toList();
    for (const QVariant &dictionary : filters) {
        // The try block sits inside the loop so that one unreadable preset is logged and the
        // search goes on with the next.
        try {
            std::unique_ptr<TLBackupFilter> filter = TLFiltersFactory::sharedInstance().instanceFromDictionary(dictionary.toMap());
            if (filter && filter->instanceId() == instanceId)
                return filter;
        } catch (const TLException &exception) {
            KLOG_ERROR(QStringLiteral("A preset of %1 cannot be read: %2").arg(name, exception.reason()));
        }
    }
    return nullptr;
}

} // namespace hvapp
