/*
 * Reads and changes the security and user blocks kept on a drive. Both kinds carry a four-byte
 * signature and a last byte that brings the sum of the block to 0 modulo 256. The read functions
 * verify a block before they take a field from it. The functions that change one start from the
 * block read, or from a fresh one if that is invalid, store their field and seal the result last.
 * The initialisers do not seal, so a fresh block does not verify until sealHandyStoreBlock has
 * run.
 */
#include "app/drives/client/HandyStoreBlock.h"

#include <algorithm>

namespace hvapp {

namespace {

constexpr std::uint8_t kSecurityKind = 1;
constexpr std::uint8_t kUserKind = 2;
constexpr std::size_t kChecksumOffset = 511;
constexpr std::size_t kCountOffset = 8;
// The salt must end before the hint at 24, which leaves it room for 6 code units at most.
constexpr std::size_t kSaltOffset = 12;
constexpr std::size_t kHintOffset = 24;
// The same offset as the count in a security block: only the kind byte tells the two layouts
// apart.
constexpr std::size_t kLabelOffset = 8;

int verifyBlockOfKind(const HandyStoreBlock &block, std::uint8_t kind)
{
    unsigned sum = 0;
    for (const std::uint8_t byte : block)
        sum += byte;
    if ((sum & 0xFF) != 0)
        return -1;
    // The sum alone is not enough: a block of zeros also adds up to 0, and fails here.
    return block[0] == 0x00 && block[1] == kind && block[2] == 0x56 && block[3] == 0x48 ? 0 : -1;
}

void initBlockOfKind(HandyStoreBlock &block, std::uint8_t kind)
{
    block.fill(0);
    block[1] = kind;
    block[2] = 0x56;
    block[3] = 0x48;
}

// The text of a UTF-16LE field, up to its first zero code unit.
QString fieldText(const HandyStoreBlock &block, std::size_t offset, int units)
{
    QString text;
    // A text that fills its field has no zero after it, so the count of units ends it.
    for (int i = 0; i < units; ++i) {
        const std::size_t at = offset + std::size_t(i) * 2;
        const char16_t unit = char16_t(block[at] | (block[at + 1] << 8));
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

// Clears the field, then stores the whole characters of text that fit it.
void storeFieldText(HandyStoreBlock &block, std::size_t offset, int units, const QString &text)
{
    // Without this, a shorter text would be followed by the end of the one it replaces.
    std::fill_n(block.begin() + std::ptrdiff_t(offset), std::size_t(units) * 2, std::uint8_t(0));
    int used = 0;
    for (qsizetype i = 0; i < text.size();) {
        const int width = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        // A surrogate pair with only one unit left is dropped whole, and that unit stays zero.
        if (used + width > units)
            break;
        for (int k = 0; k < width; ++k, ++used) {
            const char16_t unit = text.at(i + k).unicode();
            block[offset + std::size_t(used) * 2] = std::uint8_t(unit & 0xFF);
            block[offset + std::size_t(used) * 2 + 1] = std::uint8_t(unit >> 8);
        }
        i += width;
    }
}

HandyStoreBlock startingFrom(const HandyStoreBlock &read, std::uint8_t kind)
{
    HandyStoreBlock block = read;
    // A valid block keeps its other fields, so a new hint leaves salt and count alone. An invalid
    // one is replaced completely, since nothing in it can be relied on.
    if (verifyBlockOfKind(block, kind) != 0) {
        if (kind == kSecurityKind)
            initHandyStoreSecurityBlock(block);
        else
            initHandyStoreUserBlock(block);
    }
    return block;
}

} // namespace

int verifyHandyStoreSecurityBlock(const HandyStoreBlock &block) { return verifyBlockOfKind(block, kSecurityKind); }

int verifyHandyStoreUserBlock(const HandyStoreBlock &block) { return verifyBlockOfKind(block, kUserKind); }

int initHandyStoreSecurityBlock(HandyStoreBlock &block)
{
    initBlockOfKind(block, kSecurityKind);
    // The count stays 0, which makes keyParameters choose the defaults for such a block.
    storeFieldText(block, kSaltOffset, kSaltUnits, QStringLiteral("QZK."));
    return 0;
}

int initHandyStoreUserBlock(HandyStoreBlock &block)
{
    initBlockOfKind(block, kUserKind);
    return 0;
}

void sealHandyStoreBlock(HandyStoreBlock &block)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < kChecksumOffset; ++i)
        sum += block[i];
    // A fresh user block sums to 0x02 + 0x56 + 0x48 = 0xA0 and gets 0x60. When the low byte of the
    // sum is 0, 0x100 is cut to 0 by the cast.
    block[kChecksumOffset] = std::uint8_t(0x100 - (sum & 0xFF));
}

std::optional<PasswordParameters> readPasswordParameters(const HandyStoreBlock &block)
{
    if (verifyHandyStoreSecurityBlock(block) != 0)
        return std::nullopt;
    PasswordParameters parameters;
    parameters.salt = fieldText(block, kSaltOffset, kSaltUnits);
    // Lowest byte first: E8 03 00 00 is 1000. The casts come before the shifts because a byte of
    // 0x80 or more shifted by 24 does not fit a signed int.
    parameters.iterations = std::uint32_t(block[kCountOffset]) | (std::uint32_t(block[kCountOffset + 1]) << 8)
        | (std::uint32_t(block[kCountOffset + 2]) << 16) | (std::uint32_t(block[kCountOffset + 3]) << 24);
    return parameters;
}

std::optional<QString> readPasswordHint(const HandyStoreBlock &block)
{
    if (verifyHandyStoreSecurityBlock(block) != 0)
        return std::nullopt;
    return fieldText(block, kHintOffset, kHintUnits);
}

std::optional<QString> readDriveLabel(const HandyStoreBlock &block)
{
    if (verifyHandyStoreUserBlock(block) != 0)
        return std::nullopt;
    const QString label = fieldText(block, kLabelOffset, kLabelUnits);
    // A single character outside ASCII empties the whole label. The result then differs from none,
    // which means the block itself is invalid.
    for (const QChar c : label)
        if (c.unicode() > 0x7F)
            return QString();
    return label;
}

HandyStoreBlock withPasswordParameters(const HandyStoreBlock &read, const QString &salt, std::uint32_t iterations)
{
    HandyStoreBlock block = startingFrom(read, kSecurityKind);
    storeFieldText(block, kSaltOffset, kSaltUnits, salt);
    for (std::size_t i = 0; i < 4; ++i)
        block[kCountOffset + i] = std::uint8_t(iterations >> (8 * i));
    // Sealing comes last, because any byte changed afterwards would break the sum.
    sealHandyStoreBlock(block);
    return block;
}

HandyStoreBlock withPasswordHint(const HandyStoreBlock &read, const QString &hint)
{
    HandyStoreBlock block = startingFrom(read, kSecurityKind);
    storeFieldText(block, kHintOffset, kHintUnits, hint);
    sealHandyStoreBlock(block);
    return block;
}

HandyStoreBlock withDriveLabel(const HandyStoreBlock &read, const QString &label)
{
    HandyStoreBlock block = startingFrom(read, kUserKind);
    // Any text is stored, but readDriveLabel gives an empty label for one with characters outside
    // ASCII.
    storeFieldText(block, kLabelOffset, kLabelUnits, label);
    sealHandyStoreBlock(block);
    return block;
}

} // namespace hvapp
