#pragma once

#include "platform/secrets/SecretItem.h"
#include "platform/secrets/StoreStatus.h"

#include <QByteArray>

// The store file's format: a 12-byte header ("HVKSTORE" and the format version 1 as a big-endian
// 32-bit number), a fresh random 12-byte nonce, the AES-256-GCM ciphertext of the item list, and
// the 16-byte authentication tag. The header is authenticated with the contents, so a file
// sealed under another key, cut short or altered anywhere fails to open.
//
// The item list, before encryption: the number of items, then for each its service, account,
// label (UTF-8) and secret, every field preceded by its length; all numbers big-endian 32-bit.
//
// Stateless; thread-safe.

namespace platform::secrets {

class SecretStoreCodec {
public:
    static constexpr int kKeyLength = 32;
    static constexpr int kNonceLength = 12;
    static constexpr int kTagLength = 16;
    static constexpr int kHeaderLength = 12;
    // Larger files are not read: a store holds a few short secrets per backup plan.
    static constexpr qint64 kMaxFileLength = 16 * 1024 * 1024;

    // The sealed file for the items under the 32-byte key. Answers status::ok and fills *file,
    // or status::paramError for a key of another length, status::ioError when the cipher
    // fails; a file too large for kMaxFileLength gives status::paramError.
    static StoreStatus seal(const SecretItemList &items, const QByteArray &key, QByteArray *file);

    // The items of a sealed file. Answers status::ok and fills *items; status::authFailed when
    // the key does not open the file (or the file was altered); status::damagedStore when the
    // file is not in this format or its contents do not parse. *items is left empty on failure.
    // Every intermediate copy of the plaintext is wiped.
    static StoreStatus open(const QByteArray &file, const QByteArray &key, SecretItemList *items);
};

} // namespace platform::secrets
