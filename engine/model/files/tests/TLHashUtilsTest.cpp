/*
 * Checks the SHA-256 routine against known digests, against Qt's own implementation at the lengths
 * where padding changes, and for its handling of null buffers.
 */
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLHashUtils.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

QByteArray sha256(const QByteArray &message)
{
    // The routine writes into memory the caller provides, so the digest is given its full length
    // beforehand.
    QByteArray digest(TLHashUtils::kSHA256DigestLength, '\0');
    TLHashUtils::SHA256(message.constData(), static_cast<quint32>(message.size()),
                        reinterpret_cast<unsigned char *>(digest.data()));
    return digest.toHex();
}

} // namespace

TEST(TLHashUtilsTest, StandardVectors)
{
    // The third message is 56 bytes long, one too many for its padding to fit the first 64-byte
    // block. The last one fills 15625 blocks exactly, so its padding takes a block of its own.
    struct Case { QByteArray message; QByteArray digest; };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sha256(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(TLHashUtilsTest, PaddingBoundariesAgreeWithAnIndependentImplementation)
{
    // Padding needs one marker byte and eight length bytes: 55 + 9 is exactly 64, while 56 spills
    // into a second block. 119 and 120 repeat this one block later.
    for (int length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
        QByteArray message(length, Qt::Uninitialized);
        // Within 128 bytes no value of this pattern repeats, so swapped or skipped bytes change
        // the digest.
        for (int i = 0; i < length; ++i)
            message[i] = static_cast<char>(i * 7 + 3);
        EXPECT_EQ(sha256(message), QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex()) << length;
    }
}

TEST(TLHashUtilsTest, MissingBuffersAreCallerErrors)
{
    unsigned char digest[32];
    TLHashUtils::SHA256(nullptr, 0, digest);  // an empty message may come without a buffer
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(digest), 32).toHex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A null message is an error only when its length is not zero; a null digest buffer is refused
    // even for a valid message.
    EXPECT_THROW(TLHashUtils::SHA256(nullptr, 3, digest), TLException);
    EXPECT_THROW(TLHashUtils::SHA256("abc", 3, nullptr), TLException);
}
