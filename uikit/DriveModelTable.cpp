/*
 * Turns a model's key into a 1-based index and reads that model's fixed row at index − 1. The keys
 * are assembled at construction while the rows are compile-time data, so only their order ties the
 * two lists together. Index 0 means no match, and both row lookups test for it before they
 * subtract.
 */
#include "uikit/DriveModelTable.h"

#include "uikit/DriveModelIds.h"

#include <array>

namespace hvui {

namespace {
struct DriveModelRow {
    const char *nameKey;
    int labelCharacters;
};

constexpr std::array<DriveModelRow, 9> kDriveModelRows = {{
    {"GENERIC_DEVICE_DESKVAULT_CORVA", 0},
    {"GENERIC_DEVICE_DESKVAULT_ZENTHE", 12},
    {"GENERIC_DEVICE_DESKVAULT_LUMARA", 12},
    {"GENERIC_DEVICE_DESKVAULT_ONDRIX", 0},
    {"GENERIC_DEVICE_ROAMCASE_CORVA", 0},
    {"GENERIC_DEVICE_ROAMCASE_ZENTHE", 0},
    {"GENERIC_DEVICE_ROAMCASE_LUMARA", 12},
    {"GENERIC_DEVICE_ROAMCASE", 0},
    {"GENERIC_DEVICE_ROAMCASE_ONDRIX", 12},
}};
} // namespace

DriveModelTable::DriveModelTable(const QStringList &productIds)
{
    // value() gives an empty string past the end of the list, so a short list still yields nine
    // keys and no later key shifts.
    const QString id[7] = {productIds.value(0), productIds.value(1), productIds.value(2), productIds.value(3),
                           productIds.value(4), productIds.value(5), productIds.value(6)};
    // Must follow kDriveModelRows row for row: the fixed words hold positions 4 and 9, so id[3] is
    // at position 5 and reads row 4, GENERIC_DEVICE_ROAMCASE_CORVA.
    _keys = {id[0], id[1], id[2], QStringLiteral("DeskvaultOndrix"), id[3], id[4], id[5], id[6],
             QStringLiteral("RCOndrix")};
}

const DriveModelTable &DriveModelTable::built()
{
    static const DriveModelTable table = [] {
        QStringList ids;
        for (const char *id : kDriveModelProductIds)
            ids.append(QString::fromLatin1(id));
        return DriveModelTable(ids);
    }();
    return table;
}

unsigned DriveModelTable::productIndex(const QString &key) const
{
    // Without this test an empty key would match the first missing id.
    if (key.isEmpty())
        return 0;
    const qsizetype position = _keys.indexOf(key);
    return position < 0 ? 0 : unsigned(position + 1);
}

QString DriveModelTable::productNameKey(const QString &key) const
{
    const unsigned index = productIndex(key);
    return index == 0 ? QString() : QString::fromLatin1(kDriveModelRows[index - 1].nameKey);
}

std::optional<int> DriveModelTable::availableLabelCharacters(const QString &key) const
{
    const unsigned index = productIndex(key);
    if (index == 0)
        return std::nullopt;
    return kDriveModelRows[index - 1].labelCharacters;
}

} // namespace hvui
