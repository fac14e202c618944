#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace hvui {

// The drive models the application knows, by key: seven USB product ids (four upper-case hex
// digits, the form FindWholeMedia records) and two words for models without one. Positions are the
// 1-based product indexes the application picks pictures and wording by. Immutable; thread-safe.
class DriveModelTable {
public:
    // The seven product ids in the table's order (desktop Corva, Zenthe, Lumara; portable Corva,
    // Zenthe, Lumara; plain portable). Missing ones are empty keys that match nothing.
    explicit DriveModelTable(const QStringList &productIds);
    // The table of this build's ids (the build setting KESTROVE_DRIVE_MODEL_PRODUCT_IDS).
    static const DriveModelTable &built();

    // The nine keys in table order.
    const QStringList &keys() const { return _keys; }
    // 1-based position of the key (compared exactly), 0 when empty or not in the table.
    unsigned productIndex(const QString &key) const;
    // The localization key of the model's name; empty when the key is not in the table.
    QString productNameKey(const QString &key) const;
    // How many characters the model's label shows (0 or 12); nullopt when the key is not in the table.
    std::optional<int> availableLabelCharacters(const QString &key) const;

private:
    QStringList _keys;
};

} // namespace hvui
