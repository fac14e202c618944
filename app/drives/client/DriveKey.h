#pragma once

#include "app/drives/client/HandyStoreBlock.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The 32-byte key sent to a drive in place of its password: SHA-256, applied `iterations` times, of
// the salt followed by the password as UTF-16LE in at most 256 bytes. Keys already set on drives
// depend on every detail of it. The salt and count live on the drive (security block); "QZK." and
// 1000 are the format's defaults, not secrets.
//
// A key and the password it comes from are never logged; DriveKey wipes its bytes when it goes.
namespace hvapp {

constexpr std::uint32_t kDefaultIterations = 1000;
inline QString defaultSalt() { return QStringLiteral("QZK."); }

struct DriveKey {
    static constexpr std::size_t kSize = 32;
    std::array<std::uint8_t, kSize> bytes{};

    DriveKey() = default;
    DriveKey(const DriveKey &) = default;
    DriveKey &operator=(const DriveKey &) = default;
    ~DriveKey();
};

// The SHA-256 digest of length bytes; false when the digest could not be computed.
bool encryptWithSHA256(const void *bytes, std::size_t length, std::uint8_t (&digest)[32]);

// The key of password under salt and iterations. SHA-256 is applied `iterations` times, at least
// once (0 counts as 1; the client never derives with 0: it uses the defaults instead). Characters
// past the 128th code unit of salt + password are left out, a character whole. None only when
// the digest fails.
std::optional<DriveKey> derivePasswordKey(const QString &salt, std::uint32_t iterations, const QString &password);

// Where a derivation takes its salt and count from, given the read of the drive's security block.
enum class KeyParametersSource {
    Stored,     // the block is valid and holds a salt and a count: use them
    Defaults,   // the block was read and is invalid or lacks either: use "QZK." and 1000, and store them
    ReadFailed, // the block could not be read: derive nothing, send nothing, store nothing
};

// Decides from the read (readSucceeded: the exchange worked and the drive answered 0) and sets
// parameters to what the derivation uses; they are left empty for ReadFailed.
KeyParametersSource keyParameters(bool readSucceeded, const HandyStoreBlock &block, PasswordParameters &parameters);

} // namespace hvapp
