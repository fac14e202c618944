/*
 * Derives the key sent to a drive from a salt, a count and a password, and decides which salt and
 * count apply. keyParameters comes first: it takes them from the security block or falls back to
 * the defaults. derivePasswordKey then encodes salt and password into a fixed buffer and hashes it
 * repeatedly, clearing its working buffers on the way.
 */
#include "app/drives/client/DriveKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace hvapp {

namespace {

constexpr std::size_t kSaltedPasswordBytes = 256;

// Salt then password, UTF-16LE without a byte-order mark, as many whole characters as fit.
std::size_t encodeSaltedPassword(const QString &text, std::uint8_t (&out)[kSaltedPasswordBytes])
{
    std::size_t used = 0;
    for (qsizetype i = 0; i < text.size();) {
        const std::size_t width =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        // Stops at the first character that does not fit: with 254 bytes used, a surrogate pair
        // needs 4 more, so the result stays at 254 bytes.
        if (used + width * 2 > kSaltedPasswordBytes)
            break;
        for (std::size_t k = 0; k < width; ++k) {
            const char16_t unit = text.at(i + qsizetype(k)).unicode();
            out[used++] = std::uint8_t(unit & 0xFF);
            out[used++] = std::uint8_t(unit >> 8);
        }
        i += qsizetype(width);
    }
    return used;
}

} // namespace

// Each copy of a key clears its own bytes, so copies need no extra care.
DriveKey::~DriveKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

bool encryptWithSHA256(const void *bytes, std::size_t length, std::uint8_t (&digest)[32])
{
    unsigned int digestLength = 0;
    return EVP_Digest(bytes, length, digest, &digestLength, EVP_sha256(), nullptr) == 1 && digestLength == 32;
}

std::optional<DriveKey> derivePasswordKey(const QString &salt, std::uint32_t iterations, const QString &password)
{
    QString text = salt + password;
    std::uint8_t encoded[kSaltedPasswordBytes] = {};
    // Only the bytes used are hashed; hashing the zero padding too would change every key.
    const std::size_t length = encodeSaltedPassword(text, encoded);
    text.fill(QChar(0));

    std::uint8_t digest[32] = {};
    bool ok = encryptWithSHA256(encoded, length, digest);
    OPENSSL_cleanse(encoded, sizeof encoded);
    // The digest above was the first application, so 1000 iterations run this loop 999 times, and
    // 0 or 1 not at all.
    for (std::uint32_t round = 1; ok && round < iterations; ++round) {
        std::uint8_t next[32];
        ok = encryptWithSHA256(digest, sizeof digest, next);
        std::memcpy(digest, next, sizeof digest);
        OPENSSL_cleanse(next, sizeof next);
    }
    std::optional<DriveKey> key;
    if (ok) {
        key.emplace();
        std::memcpy(key->bytes.data(), digest, sizeof digest);
    }
    OPENSSL_cleanse(digest, sizeof digest);
    return key;
}

KeyParametersSource keyParameters(bool readSucceeded, const HandyStoreBlock &block, PasswordParameters &parameters)
{
    // Cleared first, so a failed read cannot leave the caller with values from an earlier drive.
    parameters = PasswordParameters();
    if (!readSucceeded)
        return KeyParametersSource::ReadFailed;
    const std::optional<PasswordParameters> stored = readPasswordParameters(block);
    // A valid block can still lack a count: withPasswordHint, given an invalid block, seals one
    // with the default salt and count 0. That leads to the defaults.
    if (stored && !stored->salt.isEmpty() && stored->iterations != 0) {
        parameters = *stored;
        return KeyParametersSource::Stored;
    }
    parameters.salt = defaultSalt();
    parameters.iterations = kDefaultIterations;
    return KeyParametersSource::Defaults;
}

} // namespace hvapp
