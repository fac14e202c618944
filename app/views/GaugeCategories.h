#pragma once

#include <QString>
#include <QStringList>

namespace hvapp {

// The application's one list of backup categories: the seven internal names in the order every
// category-indexed table follows (the gauges' blocks, the tally's stores), the last the system
// category, and their display names from the string table. Main thread (the string table is
// read there).
class GaugeCategories {
public:
    GaugeCategories() = delete;

    static constexpr int kCount = 7;
    static constexpr int kSystemIndex = 6;

    // "Documents", "Mail", "Movies", "Music", "Pictures", "Other", "System".
    static const QStringList &internalNames();
    // The string-table key of an internal name: "Email" reads as "Mail" and "Additional Files"
    // gives "BACKUP_CATEGORY_VERSIONS"; any other name gives "GENERIC_ERROR_INVALIDCATEGORY".
    static QString displayKey(const QString &internalName);
    // The localised text of displayKey; an invalid name is logged.
    static QString localizedName(const QString &internalName);
};

} // namespace hvapp
