#include "platform/secrets/SecretItem.h"

#include <openssl/crypto.h>

namespace platform::secrets {

void wipeBytes(QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // OPENSSL_cleanse cannot be optimised away as a dead store, unlike memset.
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

void wipeItems(SecretItemList &items)
{
    for (SecretItem &item : items)
        wipeBytes(item.secret);
    items.clear();
}

} // namespace platform::secrets
