/*
 * Checks the 512-byte blocks in which the client keeps a password's salt, iteration count and
 * hint, or a drive's label. Blocks come in two kinds, security and user, told apart by their head
 * and closed by a checksum in the last byte. The tests start from a fresh sealed block, change it
 * through the setters or byte by byte, and then verify it, read it back or compare raw bytes. A
 * reader gives no value for an invalid block, while a setter replaces such a block with a fresh
 * one.
 */
#include "app/drives/client/HandyStoreBlock.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace hvapp;

namespace {

// Kind 1 is the security block, any other number the user block. The init functions leave the
// checksum unset, so a block passes verification only after the sealing step.
HandyStoreBlock sealedFresh(int kind)
{
    HandyStoreBlock block{};
    if (kind == 1)
        initHandyStoreSecurityBlock(block);
    else
        initHandyStoreUserBlock(block);
    sealHandyStoreBlock(block);
    return block;
}

// A sealed block sums to 0 modulo 256. The sum starts as unsigned, so 512 bytes of up to 255 do
// not overflow before the mask is applied.
unsigned byteSum(const HandyStoreBlock &block) { return std::accumulate(block.begin(), block.end(), 0u) & 0xFF; }

// Running letters show where a text was cut: 32 units from 'A' are A to Z and then A to F, whereas
// a repeated letter would show just the length.
QString unitText(std::size_t count, char16_t first = u'a')
{
    QString text;
    for (std::size_t i = 0; i < count; ++i)
        text.append(QChar(char16_t(first + i % 26)));
    return text;
}

} // namespace

TEST(HandyStoreBlockTest, AcceptsOnlyABlockOfItsKindWithAGoodChecksum)
{
    // security and user are the results expected from the two verify functions: 0 for accepted, -1
    // for refused.
    struct Case {
        const char *what;
        int kind;
        std::function<void(HandyStoreBlock &)> change;
        int security;
        int user;
    };
    // Where a head byte is raised by one (0x56 to 0x57, 0x48 to 0x49), the checksum is lowered by
    // one, so the sum stays 0 and the head check alone must refuse the block. The all-zero block
    // also sums to 0. A fresh security block that was never sealed sums to 451, which is 195
    // modulo 256, so it fails on the checksum.
    const Case cases[] = {
        {"sealed security block", 1, [](HandyStoreBlock &) {}, 0, -1},
        {"sealed user block", 2, [](HandyStoreBlock &) {}, -1, 0},
        {"checksum off by one", 1, [](HandyStoreBlock &b) { ++b[511]; }, -1, -1},
        {"checksum off by minus one", 2, [](HandyStoreBlock &b) { --b[511]; }, -1, -1},
        {"first byte not 0", 1, [](HandyStoreBlock &b) { b[0] = 1; --b[511]; }, -1, -1},
        {"V is not there", 1, [](HandyStoreBlock &b) { b[2] = 0x57; --b[511]; }, -1, -1},
        {"H is not there", 2, [](HandyStoreBlock &b) { b[3] = 0x49; --b[511]; }, -1, -1},
        {"a byte inside changed, checksum kept", 1, [](HandyStoreBlock &b) { b[300] = 9; }, -1, -1},
        {"a byte inside changed, sealed again", 2, [](HandyStoreBlock &b) { b[300] = 9; sealHandyStoreBlock(b); }, -1, 0},
        {"never sealed", 1, [](HandyStoreBlock &b) { initHandyStoreSecurityBlock(b); }, -1, -1},
        {"all zero", 1, [](HandyStoreBlock &b) { b.fill(0); }, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HandyStoreBlock block = sealedFresh(c.kind);
        c.change(block);
        EXPECT_EQ(verifyHandyStoreSecurityBlock(block), c.security);
        EXPECT_EQ(verifyHandyStoreUserBlock(block), c.user);
    }
}

TEST(HandyStoreBlockTest, FreshBlocksHoldTheHeadAndTheDefaultSalt)
{
    HandyStoreBlock security;
    // Filled with a foreign value first, to prove that init overwrites the whole block and not
    // just the fields it sets.
    security.fill(0xEE);
    EXPECT_EQ(initHandyStoreSecurityBlock(security), 0);
    HandyStoreBlock expected{};
    // The second byte tells the kind, 1 here and 2 for a user block; the next two are 'V' and 'H'.
    // Byte 511 stays 0 in the expected block, as init does not seal.
    const std::uint8_t head[] = {0x00, 0x01, 0x56, 0x48};
    const std::uint8_t salt[] = {'Q', 0, 'Z', 0, 'K', 0, '.', 0};
    std::copy(std::begin(head), std::end(head), expected.begin());
    std::copy(std::begin(salt), std::end(salt), expected.begin() + 12);
    EXPECT_EQ(security, expected);

    HandyStoreBlock user;
    user.fill(0xEE);
    EXPECT_EQ(initHandyStoreUserBlock(user), 0);
    HandyStoreBlock expectedUser{};
    expectedUser[1] = 0x02;
    expectedUser[2] = 0x56;
    expectedUser[3] = 0x48;
    EXPECT_EQ(user, expectedUser);
}

TEST(HandyStoreBlockTest, FieldsSitAtTheirOffsetsAsUtf16LittleEndian)
{
    // The count has four different bytes, so its order is visible: 0x01020307 is stored as 07 03
    // 02 01. Count, salt and hint begin at 8, 12 and 24.
    HandyStoreBlock block = withPasswordParameters(sealedFresh(1), QStringLiteral("xY9!"), 0x01020307);
    block = withPasswordHint(block, QString::fromUtf8("h\xc3\xa9"));
    const std::uint8_t count[] = {0x07, 0x03, 0x02, 0x01};
    const std::uint8_t salt[] = {'x', 0, 'Y', 0, '9', 0, '!', 0};
    const std::uint8_t hint[] = {'h', 0, 0xE9, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(count), std::end(count), block.begin() + 8));
    EXPECT_TRUE(std::equal(std::begin(salt), std::end(salt), block.begin() + 12));
    EXPECT_TRUE(std::equal(std::begin(hint), std::end(hint), block.begin() + 24));
    // The four-unit salt ends at 19, and the hint's 101 units take 202 bytes from 24 to 225, so
    // 226 is the first byte after it.
    for (const std::size_t reserved : {4, 5, 6, 7, 20, 21, 22, 23, 226, 400, 510})
        EXPECT_EQ(block[reserved], 0) << reserved;
    // The setters seal the block themselves; no separate call is made here.
    EXPECT_EQ(byteSum(block), 0u);

    // In a user block the label begins at 8, where a security block has its count.
    const HandyStoreBlock user = withDriveLabel(sealedFresh(2), QStringLiteral("Kes"));
    const std::uint8_t label[] = {'K', 0, 'e', 0, 's', 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(label), std::end(label), user.begin() + 8));
    EXPECT_EQ(byteSum(user), 0u);
}

TEST(HandyStoreBlockTest, TextsAreCutToTheirFieldsAndReadBackAsStored)
{
    struct Case {
        const char *what;
        QString stored;
        QString readBack;
    };
    // One character outside the 16-bit range, which takes two UTF-16 units.
    const QString pair = QString::fromUtf8("\xf0\x9f\x94\x91");
    // The field holds 101 units. After 100 letters one unit is left, so the pair is dropped whole,
    // as half of it would not be a character.
    const Case hints[] = {
        {"short hint", QStringLiteral("my cat"), QStringLiteral("my cat")},
        {"150 characters keep 101", unitText(150), unitText(101)},
        {"101 characters", unitText(101), unitText(101)},
        {"a pair that would end past the field is left out", unitText(100) + pair, unitText(100)},
        {"empty", QString(), QString()},
        {"outside ASCII", QString::fromUtf8("\xc3\xa9t\xc3\xa9"), QString::fromUtf8("\xc3\xa9t\xc3\xa9")},
    };
    for (const Case &c : hints) {
        SCOPED_TRACE(c.what);
        const HandyStoreBlock block = withPasswordHint(sealedFresh(1), c.stored);
        ASSERT_EQ(verifyHandyStoreSecurityBlock(block), 0);
        EXPECT_EQ(readPasswordHint(block), c.readBack);
    }
    // The label field holds 32 units. A label outside ASCII leaves a valid block that reads as an
    // empty text, not as a missing value.
    const Case labels[] = {
        {"short label", QStringLiteral("Photos"), QStringLiteral("Photos")},
        {"40 characters keep 32", unitText(40, u'A'), unitText(32, u'A')},
        {"outside ASCII reads empty", QString::fromUtf8("Caf\xc3\xa9"), QString()},
        {"empty", QString(), QString()},
    };
    for (const Case &c : labels) {
        SCOPED_TRACE(c.what);
        const HandyStoreBlock block = withDriveLabel(sealedFresh(2), c.stored);
        ASSERT_EQ(verifyHandyStoreUserBlock(block), 0);
        EXPECT_EQ(readDriveLabel(block), c.readBack);
    }
    // The salt field holds four units, so "abcdef" loses its last two.
    const HandyStoreBlock longSalt = withPasswordParameters(sealedFresh(1), QStringLiteral("abcdef"), 3);
    EXPECT_EQ(readPasswordParameters(longSalt)->salt, QStringLiteral("abcd"));
}

// Setters return a new block and leave the one passed in unchanged, so the results can be chained
// and compared.
TEST(HandyStoreBlockTest, ASetterKeepsTheOtherFieldsOfAValidBlockAndReplacesAnInvalidOne)
{
    const HandyStoreBlock withParameters = withPasswordParameters(sealedFresh(1), QStringLiteral("xY9!"), 7);
    const HandyStoreBlock withHint = withPasswordHint(withParameters, QStringLiteral("the usual"));
    ASSERT_TRUE(readPasswordParameters(withHint).has_value());
    EXPECT_EQ(readPasswordParameters(withHint)->salt, QStringLiteral("xY9!"));
    EXPECT_EQ(readPasswordParameters(withHint)->iterations, 7u);
    // Now the other way round: new parameters must leave the hint alone.
    const HandyStoreBlock again = withPasswordParameters(withHint, QStringLiteral("QZK."), 1000);
    EXPECT_EQ(readPasswordHint(again), QStringLiteral("the usual"));
    EXPECT_EQ(readPasswordParameters(again)->salt, QStringLiteral("QZK."));
    EXPECT_EQ(readPasswordParameters(again)->iterations, 1000u);
    // A shorter text leaves no trace of the longer one.
    EXPECT_EQ(readPasswordHint(withPasswordHint(again, QStringLiteral("x"))), QStringLiteral("x"));

    // An invalid block read from the drive: a fresh one, default salt, count 0, and the hint.
    HandyStoreBlock garbage;
    // 0x5A in each byte fails the head check, so nothing of this block may be carried over; byte
    // 300 below must be 0 again.
    garbage.fill(0x5A);
    const HandyStoreBlock fresh = withPasswordHint(garbage, QStringLiteral("hint"));
    EXPECT_EQ(verifyHandyStoreSecurityBlock(fresh), 0);
    EXPECT_EQ(readPasswordParameters(fresh)->salt, QStringLiteral("QZK."));
    EXPECT_EQ(readPasswordParameters(fresh)->iterations, 0u);
    EXPECT_EQ(readPasswordHint(fresh), QStringLiteral("hint"));
    EXPECT_EQ(fresh[300], 0);
    // The other kind counts as invalid too.
    const HandyStoreBlock label = withDriveLabel(sealedFresh(1), QStringLiteral("L"));
    EXPECT_EQ(verifyHandyStoreUserBlock(label), 0);
    EXPECT_EQ(readDriveLabel(label), QStringLiteral("L"));
}

TEST(HandyStoreBlockTest, AnInvalidBlockReadsAsNoValue)
{
    HandyStoreBlock block = withPasswordHint(sealedFresh(1), QStringLiteral("hint"));
    // One step on the checksum is enough to make both readers give nothing, although the fields
    // themselves are intact.
    ++block[511];
    EXPECT_FALSE(readPasswordParameters(block).has_value());
    EXPECT_FALSE(readPasswordHint(block).has_value());
    // Blocks that are valid but of the other kind read as no value too.
    EXPECT_FALSE(readDriveLabel(sealedFresh(1)).has_value());
    EXPECT_FALSE(readPasswordHint(sealedFresh(2)).has_value());
    // A valid block with nothing set: the fresh salt and no count.
    EXPECT_EQ(readPasswordParameters(sealedFresh(1))->salt, QStringLiteral("QZK."));
    EXPECT_EQ(readPasswordParameters(sealedFresh(1))->iterations, 0u);
}
