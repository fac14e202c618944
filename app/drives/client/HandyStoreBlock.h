#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The two 512-byte blocks the application keeps in a drive's block store: block 1, the security
// block (iteration count, salt, password hint), and block 2, the user block (the drive's label).
// Pure functions over the bytes; reading and writing the blocks is the client's.
//
// Both blocks start 00 <kind> 56 48 and end with a checksum byte that makes the sum of all 512
// bytes 0 modulo 256. Text fields are UTF-16LE, zero-padded, and end at their first zero code unit.
namespace hvapp {

using HandyStoreBlock = std::array<std::uint8_t, 512>;

constexpr std::uint32_t kSecurityBlockNumber = 1;
constexpr std::uint32_t kUserBlockNumber = 2;

// Most UTF-16 code units each text field holds.
constexpr int kSaltUnits = 4;
constexpr int kHintUnits = 101;
constexpr int kLabelUnits = 32;

struct PasswordParameters {
    QString salt;
    std::uint32_t iterations = 0;
};

// 0 when the block is valid for its kind (checksum and head), otherwise -1.
int verifyHandyStoreSecurityBlock(const HandyStoreBlock &block);
int verifyHandyStoreUserBlock(const HandyStoreBlock &block);

// Overwrite block with a fresh one of the kind; its checksum is set only when it is sealed. A fresh
// security block holds the salt "QZK." and a count of 0. Both answer 0.
int initHandyStoreSecurityBlock(HandyStoreBlock &block);
int initHandyStoreUserBlock(HandyStoreBlock &block);

// Sets byte 511 so that the block's bytes sum to 0 modulo 256.
void sealHandyStoreBlock(HandyStoreBlock &block);

// The fields of a block as read; none when the block is not valid for its kind. The label is
// empty when it holds a character outside ASCII.
std::optional<PasswordParameters> readPasswordParameters(const HandyStoreBlock &block);
std::optional<QString> readPasswordHint(const HandyStoreBlock &block);
std::optional<QString> readDriveLabel(const HandyStoreBlock &block);

// The block to write back after a successful read of `read`: a valid block keeps its other fields,
// an invalid one is replaced by a fresh block of the kind. The text is stored as the whole
// characters that fit the field (a pair of surrogates is never split), and the block is sealed.
// When the read itself failed the caller writes nothing: the block on the drive may be valid.
HandyStoreBlock withPasswordParameters(const HandyStoreBlock &read, const QString &salt, std::uint32_t iterations);
HandyStoreBlock withPasswordHint(const HandyStoreBlock &read, const QString &hint);
HandyStoreBlock withDriveLabel(const HandyStoreBlock &read, const QString &label);

} // namespace hvapp
