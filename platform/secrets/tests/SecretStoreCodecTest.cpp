/*
 * Checks SecretStoreCodec by sealing a small item list and opening the result again. The sealed()
 * helper supplies the bytes, which the tests then compare, alter, shorten or replace before
 * calling open(). Failures must carry the exact status, because a wrong key and a foreign file are
 * reported differently.
 */
#include "platform/secrets/SecretStoreCodec.h"

#include <gtest/gtest.h>

using namespace platform::secrets;

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Covers the edges of the format: text beyond ASCII, empty fields, and a secret that starts with a
// zero byte and so needs its length of 4 given explicitly.
SecretItemList sampleItems()
{
    return {
        {QStringLiteral("TolvaneSteadfile.plan-1"), QStringLiteral("root"), QStringLiteral("TolvaneSteadfile.plan-1"),
         QByteArray("correct horse battery staple")},
        {QStringLiteral("instance-\u00e9\u4e2d"), QStringLiteral("password"), QString(), QByteArray()},
        {QStringLiteral("x"), QString(), QStringLiteral("label"), QByteArray("\0\1\2\xff", 4)},
    };
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
QByteArray sealed(const SecretItemList &items, const QByteArray &key = kKey)
{
    QByteArray file;
    EXPECT_EQ(SecretStoreCodec::seal(items, key, &file), status::ok);
    return file;
}

} // namespace

TEST(SecretStoreCodecTest, SealedItemsOpenAgainUnchangedAndNeverInTheClear)
{
    const SecretItemList items = sampleItems();
    const QByteArray file = sealed(items);
    EXPECT_TRUE(file.startsWith("HVKSTORE"));
    EXPECT_FALSE(file.contains("correct horse"));
    EXPECT_FALSE(file.contains("TolvaneSteadfile"));

    SecretItemList read;
    ASSERT_EQ(SecretStoreCodec::open(file, kKey, &read), status::ok);
    // Fatal, since the loop below indexes both lists by the size of one.
    ASSERT_EQ(read.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(read[i].service, items[i].service);
        EXPECT_EQ(read[i].account, items[i].account);
        EXPECT_EQ(read[i].label, items[i].label);
        EXPECT_EQ(read[i].secret, items[i].secret);
    }

    SecretItemList none;
    ASSERT_EQ(SecretStoreCodec::open(sealed({}), kKey, &none), status::ok);
    EXPECT_TRUE(none.empty());
}

TEST(SecretStoreCodecTest, EverySealUsesAFreshNonce)
{
    EXPECT_NE(sealed(sampleItems()), sealed(sampleItems()));
}

TEST(SecretStoreCodecTest, AnotherKeyOrAnyChangedByteIsRefused)
{
    const QByteArray file = sealed(sampleItems());
    SecretItemList read;
    QByteArray otherKey = kKey;
    // The first key byte is 00, so 7f gives a different key of the same length.
    otherKey[0] = '\x7f';
    EXPECT_EQ(SecretStoreCodec::open(file, otherKey, &read), status::authFailed);
    EXPECT_TRUE(read.empty());

    // Header bytes make the file foreign; nonce, ciphertext and tag bytes fail authentication.
    for (int i = 0; i < file.size(); ++i) {
        QByteArray changed = file;
        // Flipping one bit guarantees a changed byte whatever its value was. Bytes 0 to 11 are the
        // header; byte 12 is the first of the nonce.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        const StoreStatus expected = i < SecretStoreCodec::kHeaderLength ? status::damagedStore : status::authFailed;
        ASSERT_EQ(SecretStoreCodec::open(changed, kKey, &read), expected) << "byte " << i;
        ASSERT_TRUE(read.empty());
    }
}

TEST(SecretStoreCodecTest, ShortOrForeignFilesAreDamaged)
{
    const QByteArray file = sealed(sampleItems());
    SecretItemList read;
    struct Case { const char *what; QByteArray bytes; StoreStatus expected; };
    // The foreign text is 87 bytes, longer than the 44 bytes of a sealed empty list (12 + 12 + 4 +
    // 16), so its header has to give it away, not its length.
    const Case cases[] = {
        {"empty", QByteArray(), status::damagedStore},
        {"header only", file.left(SecretStoreCodec::kHeaderLength), status::damagedStore},
        {"cut short", file.left(file.size() - 1), status::authFailed},
        {"longer", file + "x", status::authFailed},
        {"foreign", QByteArray("<?xml version=\"1.0\"?><plist/>").repeated(3), status::damagedStore},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SecretStoreCodec::open(c.bytes, kKey, &read), c.expected) << c.what;
    EXPECT_EQ(SecretStoreCodec::open(file, kKey.left(16), &read), status::paramError);
}
