/*
 * Turns a backup category's internal name into a string-table key, and that key into display text,
 * by an exact, case-sensitive search of a small constant table. The table also accepts two names
 * that internalNames() does not list, so a name with a display text need not have a category
 * index.
 */
#include "app/views/GaugeCategories.h"

#include "logkit/FRLogger.h"
#include "platform/ui/MainBundle.h"

namespace hvapp {

namespace {

const char *const kInvalidCategoryKey = "GENERIC_ERROR_INVALIDCATEGORY";

// In the order the names are compared.
const struct {
    const char *name;
    const char *key;
} kDisplayKeys[] = {
    {"Other", "BACKUP_CATEGORY_OTHER"},        {"Email", "BACKUP_CATEGORY_MAIL"},
    {"Mail", "BACKUP_CATEGORY_MAIL"},          {"Pictures", "BACKUP_CATEGORY_PICTURES"},
    {"Movies", "BACKUP_CATEGORY_MOVIES"},      {"Music", "BACKUP_CATEGORY_MUSIC"},
    {"Documents", "BACKUP_CATEGORY_DOCUMENTS"}, {"System", "BACKUP_CATEGORY_SYSTEM"},
    {"Additional Files", "BACKUP_CATEGORY_VERSIONS"},
};

} // namespace

const QStringList &GaugeCategories::internalNames()
{
    // The position is the category index: "System" has to stay at 6, kSystemIndex, and the length
    // at kCount.
    static const QStringList names{QStringLiteral("Documents"), QStringLiteral("Mail"),     QStringLiteral("Movies"),
                                   QStringLiteral("Music"),     QStringLiteral("Pictures"), QStringLiteral("Other"),
                                   QStringLiteral("System")};
    return names;
}

QString GaugeCategories::displayKey(const QString &internalName)
{
    for (const auto &entry : kDisplayKeys) {
        if (internalName == QLatin1String(entry.name))
            return QString::fromLatin1(entry.key);
    }
    return QString::fromLatin1(kInvalidCategoryKey);
}

QString GaugeCategories::localizedName(const QString &internalName)
{
    const QString key = displayKey(internalName);
    // The error key doubles as the "not found" mark; the lookup below still runs with it.
    if (key == QLatin1String(kInvalidCategoryKey))
        FERROW_LOG(2, QStringLiteral("localizedDefaultCategoryNameByInternalName:Invalid Category[%@]"), internalName);
    return platform::ui::MainBundle::localizedString(key);
}

} // namespace hvapp
