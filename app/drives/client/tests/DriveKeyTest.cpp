/*
 * Checks the password key derivation against a second implementation built here on OpenSSL, and
 * then the choice between a block's stored parameters and the defaults. The reference path encodes
 * the text with utf16le, digests it with sha256 and repeats that in referenceKey, while keyOf runs
 * the code under test. Two fixed digests back this up, since the two paths could share a mistake.
 * The last test works on blocks built in memory.
 */
#include "app/drives/client/DriveKey.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <vector>

using hvapp::derivePasswordKey;
using hvapp::DriveKey;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reference: the text's UTF-16 code units, low byte first, digested with OpenSSL alone.
Bytes utf16le(const QString &text)
{
    // Iterating a QString yields code units, so a character beyond U+FFFF adds two units, four
    // bytes. Masking and shifting fix the low byte first whatever the host's byte order.
    Bytes bytes;
    for (const QChar c : text) {
        bytes.push_back(std::uint8_t(c.unicode() & 0xFF));
        bytes.push_back(std::uint8_t(c.unicode() >> 8));
    }
    return bytes;
}

Bytes sha256(const Bytes &input)
{
    // EVP_Digest writes into storage it does not allocate, so the vector must already have the 32
    // bytes of a SHA-256 digest.
    Bytes digest(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    return digest;
}

Bytes referenceKey(const Bytes &encoded, std::uint32_t iterations)
{
    // The first digest is taken before the loop, which therefore starts at 1: a count of 3 digests
    // the text once and then the 32-byte result twice.
    Bytes digest = sha256(encoded);
    for (std::uint32_t i = 1; i < iterations; ++i)
        digest = sha256(digest);
    return digest;
}

Bytes keyOf(const QString &salt, std::uint32_t iterations, const QString &password)
{
    // A missing key is recorded as a failure and returned as an empty vector, so the optional is
    // not dereferenced and the test goes on.
    const std::optional<DriveKey> key = derivePasswordKey(salt, iterations, password);
    EXPECT_TRUE(key.has_value());
    return key ? Bytes(key->bytes.begin(), key->bytes.end()) : Bytes();
}

Bytes fromHex(const char *hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace

TEST(DriveKeyTest, IsSha256OfSaltAndPasswordAsUtf16AppliedCountTimes)
{
    struct Case {
        QString salt;
        std::uint32_t iterations;
        QString password;
    };
    // The fifth password holds one precomposed letter and one letter with a combining mark, so a
    // derivation that normalised the text would no longer match the reference.
    const Case cases[] = {
        {QStringLiteral("QZK."), 1, QStringLiteral("secret")},
        {QStringLiteral("QZK."), 2, QStringLiteral("secret")},
        {QStringLiteral("QZK."), 1000, QStringLiteral("correct horse")},
        {QStringLiteral("xY9!"), 7, QStringLiteral("secret")},
        // Outside ASCII: the code units, not UTF-8.
        {QStringLiteral("QZK."), 3, QString::fromUtf8("p\xc3\xa4sswo\xcc\x88rd \xe6\x97\xa5\xe6\x9c\xac")},
        {QStringLiteral("QZK."), 2, QString::fromUtf8("\xf0\x9f\x94\x91 key")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iterations);
        EXPECT_EQ(keyOf(c.salt, c.iterations, c.password), referenceKey(utf16le(c.salt + c.password), c.iterations));
    }
    // The same derivation, computed apart from this code and OpenSSL.
    EXPECT_EQ(keyOf(QStringLiteral("QZK."), 1000, QStringLiteral("secret")),
              fromHex("c7faba1d8c457e2eadd84f17ad75038f8d2bef664c0ce0766a13ac2844de165c"));
}

TEST(DriveKeyTest, AnEmptyPasswordDigestsTheEightBytesOfTheSalt)
{
    // Written out by hand so that the expected input does not depend on utf16le: four characters,
    // each followed by a zero high byte.
    const Bytes salt = {'Q', 0, 'Z', 0, 'K', 0, '.', 0};
    EXPECT_EQ(keyOf(QStringLiteral("QZK."), 1, QString()), sha256(salt));
    EXPECT_EQ(keyOf(QStringLiteral("QZK."), 1, QString()),
              fromHex("9a24d09b59ed93ac09b27e8ee122913259e0965005b18c38d8006d322bac60ea"));
}

TEST(DriveKeyTest, KeepsTheFirst128CodeUnitsOfSaltAndPassword)
{
    const QString salt = QStringLiteral("QZK.");
    QString longPassword;
    for (int i = 0; i < 200; ++i)
        longPassword.append(QChar(u'a' + i % 26));
    // The salt takes 4 of the 128 units, which leaves 124 for the password, 256 bytes in all.
    // Passwords of 125 and 200 units must give this same key, and one of 123 must not, which shows
    // that the cut does not come a unit too early.
    const Bytes cut = keyOf(salt, 5, longPassword.left(124));
    EXPECT_EQ(referenceKey(utf16le(salt + longPassword.left(124)), 5), cut);
    EXPECT_EQ(utf16le(salt + longPassword.left(124)).size(), 256u);
    EXPECT_EQ(keyOf(salt, 5, longPassword), cut);
    EXPECT_EQ(keyOf(salt, 5, longPassword.left(125)), cut);
    EXPECT_NE(keyOf(salt, 5, longPassword.left(123)), cut);

    // A character of two code units is kept whole or left out whole.
    const QString pair = QString::fromUtf8("\xf0\x9f\x94\x91");
    // 4 + 122 + 2 units make exactly 128, so the pair is kept.
    const QString fits = QString(122, u'x') + pair;
    EXPECT_EQ(keyOf(salt, 1, fits), referenceKey(utf16le(salt + fits), 1));
    // 4 + 123 + 2 units make 129, and the limit falls inside the pair. Both halves are dropped,
    // leaving 127 units, the same input as the 123 letters alone.
    const QString overflows = QString(123, u'x') + pair;
    EXPECT_EQ(keyOf(salt, 1, overflows), keyOf(salt, 1, QString(123, u'x')));
}

TEST(DriveKeyTest, ADifferentSaltPasswordOrCountGivesADifferentKey)
{
    // The repeated call must give the same key; the three after it change the salt, the password's
    // case and the count one at a time.
    const Bytes key = keyOf(QStringLiteral("QZK."), 1000, QStringLiteral("secret"));
    EXPECT_EQ(keyOf(QStringLiteral("QZK."), 1000, QStringLiteral("secret")), key);
    EXPECT_NE(keyOf(QStringLiteral("xY9!"), 1000, QStringLiteral("secret")), key);
    EXPECT_NE(keyOf(QStringLiteral("QZK."), 1000, QStringLiteral("Secret")), key);
    EXPECT_NE(keyOf(QStringLiteral("QZK."), 999, QStringLiteral("secret")), key);
    // Salt and password are joined without a separator.
    EXPECT_EQ(keyOf(QStringLiteral("QZK"), 4, QStringLiteral(".secret")), keyOf(QStringLiteral("QZK."), 4, QStringLiteral("secret")));
    // No round is left out at 0: it is one digest, as a count of 1.
    EXPECT_EQ(keyOf(QStringLiteral("QZK."), 0, QStringLiteral("secret")), keyOf(QStringLiteral("QZK."), 1, QStringLiteral("secret")));
}

TEST(DriveKeyTest, TheDefaultsAreUsedOnlyForABlockReadAndFoundWanting)
{
    using hvapp::KeyParametersSource;
    // The base of the cases that carry or lack parameters; the block filled with 0x11 stands for
    // one read from the drive but not valid.
    hvapp::HandyStoreBlock fresh{};
    hvapp::initHandyStoreSecurityBlock(fresh);
    hvapp::sealHandyStoreBlock(fresh);
    hvapp::HandyStoreBlock garbage;
    garbage.fill(0x11);
    struct Case {
        const char *what;
        bool read;
        hvapp::HandyStoreBlock block;
        KeyParametersSource source;
        QString salt;
        std::uint32_t iterations;
    };
    // The read flag outweighs the block's content: the same block with "xY9!" and 7 gives Stored
    // when read and ReadFailed when not. Falling back to the defaults after a failed read could
    // derive a key that does not match the salt and count kept on the drive.
    const Case cases[] = {
        {"stored salt and count", true, hvapp::withPasswordParameters(fresh, QStringLiteral("xY9!"), 7), KeyParametersSource::Stored,
         QStringLiteral("xY9!"), 7},
        {"no count yet", true, fresh, KeyParametersSource::Defaults, QStringLiteral("QZK."), 1000},
        {"no salt", true, hvapp::withPasswordParameters(fresh, QString(), 7), KeyParametersSource::Defaults, QStringLiteral("QZK."), 1000},
        {"invalid block", true, garbage, KeyParametersSource::Defaults, QStringLiteral("QZK."), 1000},
        {"read failed, block looks valid", false, hvapp::withPasswordParameters(fresh, QStringLiteral("xY9!"), 7),
         KeyParametersSource::ReadFailed, QString(), 0},
        {"read failed", false, garbage, KeyParametersSource::ReadFailed, QString(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Preset to values that no case expects, so an output left untouched shows up; a failed
        // read must clear them to an empty salt and 0.
        hvapp::PasswordParameters parameters{QStringLiteral("left"), 99};
        EXPECT_EQ(hvapp::keyParameters(c.read, c.block, parameters), c.source);
        EXPECT_EQ(parameters.salt, c.salt);
        EXPECT_EQ(parameters.iterations, c.iterations);
    }
}
