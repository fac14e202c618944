#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The dictionary extension: look-up by a key written in any case. A namespace of free
// functions. Thread-safe.
namespace NSCatDictionary {

// The value under exactly `key` when there is one; otherwise the value of the first key (in
// the map's sorted order) that equals `key` ignoring case, with full Unicode case folding
// (platform::caseInsensitiveEquals); an invalid QVariant when no key matches.
QVariant objectForCaseInsensitiveKey(const QVariantMap &dictionary, const QString &key);
// The key, as the dictionary spells it, whose value objectForCaseInsensitiveKey answers; null
// when none matches.
QString keyForCaseInsensitiveKey(const QVariantMap &dictionary, const QString &key);

} // namespace NSCatDictionary
