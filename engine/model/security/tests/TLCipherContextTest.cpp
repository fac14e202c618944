/*
 * Checks the stream cipher against published vectors, through files, at the edges of a stream and
 * under misuse. Most tests push data through preWrite() in buffers of cycling sizes and compare
 * the joined output, since the result must not depend on where the buffers are cut. Enciphered
 * output starts with the 16-byte vector, so expected lengths and offsets are shifted by 16 against
 * the plaintext. Random keys and vectors are used where only the round trip or a difference
 * matters; fixed ones where exact bytes do.
 */
#include "engine/model/security/TLCipherContext.h"

#include "engine/model/base/TLException.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "platform/core/Identifiers.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// NIST SP 800-38A, F.3.13 (CFB128-AES256.Encrypt) and F.3.14 (CFB128-AES256.Decrypt).
const QByteArray kNistKey = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray kNistIV = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray kNistPlain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"
                                                  "ae2d8a571e03ac9c9eb76fac45af8e51"
                                                  "30c81c46a35ce411e5fbc1191a0a52ef"
                                                  "f69f2445df4f9b17ad2b417be66c3710");
const QByteArray kNistCipher = QByteArray::fromHex("dc7e84bfda79164b7ecd8486985d3860"
                                                   "39ffed143b28b1c832113c6331e5407b"
                                                   "df10132415e54b92a13ed0a8267ae2f9"
                                                   "75a385741ab9cef82031623d55b1e471");

// Runs data through the context the way the copy's pre-write hook does, in buffers whose sizes
// cycle through `sizes`.
QByteArray runHook(TLCipherContext &context, const QByteArray &data, const std::vector<quint32> &sizes)
{
    QByteArray out;
    qsizetype pos = 0;
    // Sizes are taken in turn and the last buffer is cut to what is left: 64 bytes with {15} run
    // as 15, 15, 15, 15 and 4. The sizes must not all be 0, or pos would never move.
    for (size_t i = 0; pos < data.size(); ++i) {
        const quint32 size = static_cast<quint32>(std::min<qsizetype>(sizes[i % sizes.size()], data.size() - pos));
        const void *outBuffer = nullptr;
        // A value no buffer here should produce, so a hook that failed to set the size would show
        // up in the output.
        quint32 outSize = 12345;
        context.preWrite(data.constData() + pos, size, &outBuffer, &outSize);
        // Copied at once, because the context's buffer is valid only until the next call.
        out.append(static_cast<const char *>(outBuffer), outSize);
        pos += size;
    }
    return out;
}

// Copies a file through the context in buffers of the given sizes, as the copy does.
void copyThrough(TLCipherContext &context, const QString &from, const QString &to, const std::vector<quint32> &sizes)
{
    QFile in(from), out(to);
    // A failed ASSERT ends this helper only, not the calling test, which goes on to its own checks
    // of the file. Both files are closed on return, so the caller can read what was written.
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (size_t i = 0; !in.atEnd(); ++i) {
        const QByteArray chunk = in.read(sizes[i % sizes.size()]);
        const void *outBuffer = nullptr;
        quint32 outSize = 0;
        context.preWrite(chunk.constData(), static_cast<quint32>(chunk.size()), &outBuffer, &outSize);
        ASSERT_EQ(out.write(static_cast<const char *>(outBuffer), outSize), qint64(outSize));
    }
}

} // namespace

TEST(TLCipherContextTest, KnownAnswersInAnyBufferSizes)
{
    // The sizes cut the stream around its 16-byte vector. When deciphering, {15} ends the first
    // buffer one byte short of it, {16, 1, 47} ends exactly on it, {17} brings one ciphered byte
    // along with it, and {1} delivers it byte by byte.
    const std::vector<std::vector<quint32>> splits = {{64}, {1}, {15}, {16, 1, 47}, {3, 5, 7, 11, 13}, {17}};
    for (const auto &sizes : splits) {
        TLCipherContext enc;
        enc.initEncryption(kNistKey, kNistIV);
        EXPECT_EQ(runHook(enc, kNistPlain, sizes).toHex(), QByteArray(kNistIV + kNistCipher).toHex()) << "F.3.13, first size " << sizes[0];

        TLCipherContext dec;
        TLPasswordUtils::initDecryptionContext(dec, kNistKey);
        // The vector is not given to this context; it has to come out of the first 16 of the 80
        // bytes.
        EXPECT_EQ(runHook(dec, QByteArray(kNistIV + kNistCipher), sizes).toHex(), kNistPlain.toHex()) << "F.3.14, first size " << sizes[0];
        EXPECT_EQ(dec.iv(), kNistIV);
        EXPECT_TRUE(dec.isComplete());
    }
}

class TLCipherContextFileTest : public testsupport::TempDirTest {};

TEST_F(TLCipherContextFileTest, FileRoundTripInOddSizedBuffers)
{
    const QByteArray key = platform::secureRandomBytes(32);
    // 200707 bytes, which is no multiple of 16, so the stream ends inside a block; the stored file
    // has 200723.
    const QByteArray plain = platform::secureRandomBytes(3 * 65536 + 4099);
    const QString source = writeFile(QStringLiteral("plain.bin"), plain);
    const QString stored = tempPath(QStringLiteral("stored.bin"));
    const QString restored = tempPath(QStringLiteral("restored.bin"));

    TLCipherContext enc;
    TLPasswordUtils::initEncryptionContext(enc, key);
    // The sizes keep shifting the block position: after 1 and 4093 bytes the next buffer starts 14
    // bytes into a block.
    copyThrough(enc, source, stored, {1, 4093, 15, 65537, 16, 17});
    const QByteArray cipher = testsupport::fileContents(stored);
    ASSERT_EQ(cipher.size(), TLCipherContext::encipheredLength(plain.size()));
    EXPECT_EQ(cipher.left(16), enc.iv());
    EXPECT_NE(cipher.mid(16, 4096), plain.left(4096));

    TLCipherContext dec;
    TLPasswordUtils::initDecryptionContext(dec, key);
    // The first two buffers, 7 and 9 bytes, together make up exactly the vector, so plaintext
    // starts with the third.
    copyThrough(dec, stored, restored, {7, 9, 8191, 31, 100000});
    EXPECT_TRUE(dec.isComplete());
    // Compared inside EXPECT_TRUE so that a failure does not print both large buffers.
    EXPECT_TRUE(testsupport::fileContents(restored) == plain) << "restored file differs";
}

TEST(TLCipherContextTest, EqualFilesUnderOneKeyGiveDifferentCiphertext)
{
    const QByteArray key = platform::secureRandomBytes(32);
    const QByteArray plain(10000, 'A');
    QByteArray stored[2];
    for (QByteArray &s : stored) {
        TLCipherContext enc;
        TLPasswordUtils::initEncryptionContext(enc, key);
        s = runHook(enc, plain, {4096});
    }
    EXPECT_NE(stored[0].left(16), stored[1].left(16)) << "each stream has its own vector";
    // No keystream is shared: the bodies differ in (nearly) every byte, not only at the start.
    int equalBytes = 0;
    // Starts behind the vectors, leaving 10000 ciphered bytes to compare.
    for (qsizetype i = 16; i < stored[0].size(); ++i)
        equalBytes += stored[0][i] == stored[1][i];
    // Unrelated bytes agree about once in 256, so some 39 of 10000 are expected to match by
    // chance; a shared keystream would make all 10000 match.
    EXPECT_LT(equalBytes, 200);
    for (const QByteArray &s : stored) {
        TLCipherContext dec;
        TLPasswordUtils::initDecryptionContext(dec, key);
        EXPECT_TRUE(runHook(dec, s, {333}) == plain);
    }
}

TEST(TLCipherContextTest, StreamEnds)
{
    const QByteArray key = platform::secureRandomBytes(32);
    // An empty stream stays empty both ways.
    TLCipherContext enc;
    enc.initEncryption(key);
    EXPECT_TRUE(enc.update(QByteArrayView()).isEmpty());
    EXPECT_EQ(TLCipherContext::encipheredLength(0), 0);
    TLCipherContext dec;
    dec.initDecryption(key);
    // With no bytes read, the stream counts as a whole, empty one; only 1 to 15 bytes mean it was
    // cut short.
    EXPECT_TRUE(dec.isComplete());

    // A stored stream cut inside its vector is reported, and gives nothing.
    EXPECT_TRUE(dec.update(QByteArrayView("0123456789", 10)).isEmpty());
    EXPECT_FALSE(dec.isComplete());
    EXPECT_TRUE(dec.iv().isEmpty());
    // These 6 bytes complete the vector after the first 10, so there is still no plaintext, but
    // the stream is now whole and iv() answers.
    EXPECT_TRUE(dec.update(QByteArrayView("abcdef", 6)).isEmpty());
    EXPECT_TRUE(dec.isComplete());
    EXPECT_EQ(dec.iv(), QByteArray("0123456789abcdef"));
}

TEST(TLCipherContextTest, MisuseIsACallersError)
{
    // Fails when the call returns normally or raises a TLException of another name.
    auto expectInvalid = [](auto &&call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const TLException &e) {
            EXPECT_EQ(e.name(), kTLInvalidParameterException);
        }
    };
    TLCipherContext context;
    expectInvalid([&] { context.update(QByteArrayView("x", 1)); });
    // Key lengths are tried on both sides of 32, then a vector one byte short, all on the same
    // context, which must still accept a proper key afterwards.
    expectInvalid([&] { context.initEncryption(QByteArray(31, 'k')); });
    expectInvalid([&] { context.initDecryption(QByteArray(33, 'k')); });
    expectInvalid([&] { context.initEncryption(QByteArray(32, 'k'), QByteArray(15, 'i')); });
    context.initDecryption(QByteArray(32, 'k'));
    context.reset();
    EXPECT_EQ(context.mode(), TLCipherContext::Mode::None);
    // After reset() the context must refuse data just as it did before its first initialisation.
    expectInvalid([&] { context.update(QByteArrayView("x", 1)); });
}

// Large buffers are deciphered in two halves side by side: whatever the buffers (a stream inside
// a block at a buffer's start, a buffer just under the size that splits, odd sizes), the
// plaintext comes back whole, and a context used again for a new stream starts afresh.
TEST(TLCipherContextTest, LargeBuffersDecipherInHalvesToThePlaintext)
{
    // The 7 extra bytes make the last block a partial one.
    QByteArray plain(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    // A fixed, non-zero start gives the same bytes on every run; from 0 the shifts and XORs below
    // would yield nothing but zeros.
    quint32 state = 2463534242u;
    for (char &byte : plain) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    TLCipherContext enc;
    enc.initEncryption(key);
    const QByteArray stored = runHook(enc, plain, {262144});
    ASSERT_EQ(stored.size(), plain.size() + TLCipherContext::kIVLength);

    // With {16 + 5, 262144} the first buffer gives 5 bytes of plaintext, so the large one starts 5
    // bytes into a block; {16, 131072} puts the large one on a block boundary; {7, ...} lets the
    // vector end inside the second buffer.
    const std::vector<std::vector<quint32>> splits = {
        {262144}, {16 + 5, 262144}, {131072 + 3, 300001}, {1048576}, {7, 200000, 131071, 524288}, {16, 131072}};
    // One context serves all the splits, so anything left over from the stream before would spoil
    // the next.
    TLCipherContext dec;
    for (const auto &sizes : splits) {
        SCOPED_TRACE(sizes.size() > 1 ? sizes[1] : sizes[0]);
        TLPasswordUtils::initDecryptionContext(dec, key);
        const QByteArray back = runHook(dec, stored, sizes);
        // Has to be an ASSERT: the std::mismatch below reads as many bytes from back as plain has,
        // and would run past the end of a shorter one.
        ASSERT_EQ(back.size(), plain.size());
        EXPECT_TRUE(back == plain) << "first difference at "
                                   << std::distance(plain.begin(), std::mismatch(plain.begin(), plain.end(), back.begin()).first);
        EXPECT_TRUE(dec.isComplete());
    }
}
