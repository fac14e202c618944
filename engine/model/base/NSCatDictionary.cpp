#include "engine/model/base/NSCatDictionary.h"

#include "platform/core/CaseInsensitive.h"

namespace NSCatDictionary {

QVariant objectForCaseInsensitiveKey(const QVariantMap &dictionary, const QString &key)
{
    const auto exact = dictionary.constFind(key);
    if (exact != dictionary.cend())
        return exact.value();
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (platform::caseInsensitiveEquals(it.key(), key))
            return it.value();
    }
    return QVariant();
}

} // namespace NSCatDictionary
