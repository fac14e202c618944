/*
 * Looks up map entries by exact key first, then by a linear scan that ignores case.
 */
#include "engine/model/base/NSCatDictionary.h"

#include "platform/core/CaseInsensitive.h"

namespace NSCatDictionary {

QString keyForCaseInsensitiveKey(const QVariantMap &dictionary, const QString &key)
{
    if (dictionary.contains(key))
        return key;
    // With keys "ID" and "Id" and a request for "id", the scan returns "ID", since uppercase sorts
    // first.
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (platform::caseInsensitiveEquals(it.key(), key))
            return it.key();
    }
    return QString();
}

QVariant objectForCaseInsensitiveKey(const QVariantMap &dictionary, const QString &key)
{
    const QString found = keyForCaseInsensitiveKey(dictionary, key);
    return found.isNull() ? QVariant() : dictionary.value(found);
}

} // namespace NSCatDictionary
