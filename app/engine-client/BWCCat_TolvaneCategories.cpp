// The category vocabulary, the start-up filter tables and the user defaults the engine client reads.
#include "app/engine-client/BWCCat_Tolvane.h"

#include "app/engine-client/TLCategorySelect.h"
#include "app/views/GaugeCategories.h"
#include "engine/model/filters/TLFileCategoryFilter.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "platform/ui/UserDefaults.h"

namespace hvapp {

// Builds and holds the tables that say which files belong to a backup category and which are left
// out of it. fillStartupFilterTables walks the internal category names, takes each preset from the
// shared category selector and pairs it with newly made file-category exclusions. Both tables are
// class-wide and handed out by mutable reference, so a change made by one caller is seen by later
// readers.
const QStringList &BWCCat_Tolvane::defaultCatNameArray()
{
    return GaugeCategories::internalNames();
}

QString BWCCat_Tolvane::localizedDefaultCategoryNameByInternalName(const QString &internalName)
{
    return GaugeCategories::localizedName(internalName);
}

TLCategorySelect &BWCCat_Tolvane::sharedTLCategorySelect()
{
    // Made on the first call and not deleted, as are the two maps below, so the reference stays
    // usable even while other static objects are destroyed at exit.
    static TLCategorySelect *const select = new TLCategorySelect();
    return *select;
}

QMap<QString, std::shared_ptr<TLBackupFilter>> &BWCCat_Tolvane::sharedInclusions()
{
    static auto *const inclusions = new QMap<QString, std::shared_ptr<TLBackupFilter>>();
    return *inclusions;
}

QMap<QString, TLBackupFilterList> &BWCCat_Tolvane::sharedExclusions()
{
    static auto *const exclusions = new QMap<QString, TLBackupFilterList>();
    return *exclusions;
}

void BWCCat_Tolvane::updateSharedExclusionsWithExclusions(const TLBackupFilterList &exclusions)
{
    // insert replaces a category's earlier list whole; nothing is merged with the exclusions
    // entered at start-up.
    for (const QString &category : defaultCatNameArray())
        sharedExclusions().insert(category, exclusions);
}

namespace {
// A new file-category filter made through the filters factory.
std::shared_ptr<TLFileCategoryFilter> newFileCategoryFilter()
{
    std::unique_ptr<TLBackupFilter> made = TLFiltersFactory::sharedInstance().instanceForFilterClassId(TLFileCategoryFilter::classId());
    if (auto *filter = dynamic_cast<TLFileCategoryFilter *>(made.get())) {
        // Ownership moves to the shared_ptr once the cast has succeeded; without release the
        // unique_ptr would delete the same filter a second time. A null or differently typed
        // product stays with made, and the filter constructed directly below serves instead.
        made.release();
        return std::shared_ptr<TLFileCategoryFilter>(filter);
    }
    return std::make_shared<TLFileCategoryFilter>();
}
} // namespace

TLBackupFilterList BWCCat_Tolvane::fileCategoryExclusions()
{
    auto virtualMachines = newFileCategoryFilter();
    virtualMachines->setExtensions(QStringList{QStringLiteral("vmwarevm"), QStringLiteral("vmdk"), QStringLiteral("vmem"),
                                               QStringLiteral("hdd"), QStringLiteral("mem"), QStringLiteral("vhd")});
    virtualMachines->setName(QStringLiteral("virtual machine file extensions"));
    virtualMachines->setIsInclusion(false);
    virtualMachines->setIncludeBundles(true);

    // The four-character codes as big-endian numbers: 'OEDB', 'OPIM'.
    auto mailDatabase = newFileCategoryFilter();
    mailDatabase->setFileTypes(QList<quint32>{0x4F454442u});
    mailDatabase->setCreatorCode(0x4F50494Du);
    mailDatabase->setName(QStringLiteral("Entourage Database file"));
    mailDatabase->setIsInclusion(false);
    return {virtualMachines, mailDatabase};
}

void BWCCat_Tolvane::fillStartupFilterTables()
{
    for (const QString &category : defaultCatNameArray()) {
        // A category without a preset gets no inclusion entry, so readers of sharedInclusions must
        // expect a missing key; its exclusions are entered all the same.
        if (std::unique_ptr<TLBackupFilter> preset = sharedTLCategorySelect().filterByCategory(category)) {
            preset->expandTildeInPath();
            sharedInclusions().insert(category, std::shared_ptr<TLBackupFilter>(std::move(preset)));
        }
        sharedExclusions().insert(category, fileCategoryExclusions());
    }
}

QVariantMap BWCCat_Tolvane::defaultUserDefaults()
{
    return {{QStringLiteral("KestroveDepthSettingKey"), 5},
            {QStringLiteral("KestroveRestoreFolderSettingKey"), QStringLiteral("~/Retrieved Contents")},
            {QStringLiteral("KestroveStopBackupDontShowKey"), 0}};
}

void BWCCat_Tolvane::registerUserDefaults()
{
    platform::ui::UserDefaults::standard().registerDefaults(defaultUserDefaults());
}

} // namespace hvapp
