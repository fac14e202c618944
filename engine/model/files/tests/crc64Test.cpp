#include "engine/model/files/crc64.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr uint64_t kP = 0x0060034000F0D50BULL;

// The CRC by its definition, one bit at a time: the register is the remainder of
// (initial value * x^(8n) + message) modulo x^64 + P, with x^64 replaced by P on overflow.
uint64_t referenceCrc64(const QByteArray &bytes)
{
    uint64_t r = 0xFAC432B10CD5E44AULL;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        for (int bit = 7; bit >= 0; --bit) {
            const bool carry = r >> 63;
            r = (r << 1) | ((byte >> bit) & 1u);
            if (carry)
                r ^= kP;
        }
    }
    return r;
}

uint32_t referenceCrc32(uint32_t crc, const QByteArray &bytes)
{
    crc = ~crc;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

uint64_t pathCrc(const QString &path)
{
    return crc_64(path.toUtf8().constData());
}

} // namespace

TEST(Crc64Test, CheckValues)
{
    EXPECT_EQ(crc_64(""), 0xFAC432B10CD5E44AULL);
    EXPECT_EQ(crc_64("/"), 0xE5F3818C86CB7EF1ULL);
    EXPECT_EQ(crc_64("abc"), 0x4FDB891241280CA9ULL);
    EXPECT_EQ(crc64("abc"), 0x41280CA94FDB8912ULL);
    EXPECT_EQ(crc64(""), 0x0CD5E44AFAC432B1ULL);
    // The halves a table stores: Lo is bits 0-31, Hi bits 32-63.
    const uint64_t id = crc_64("abc");
    EXPECT_EQ(static_cast<uint32_t>(id), 0x41280CA9u);
    EXPECT_EQ(static_cast<uint32_t>(id >> 32), 0x4FDB8912u);
    // A missing string counts as the empty one.
    EXPECT_EQ(crc_64(nullptr), 0xFAC432B10CD5E44AULL);
}

TEST(Crc64Test, TableEntriesAreCarrylessProductsOfTheIndexAndP)
{
    crc64_init();
    crc_64_init();
    const std::span<const uint64_t, 256> table = crc64Table();
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], kP);
    EXPECT_EQ(table[128], 0x3001A000786A8580ULL);
    for (unsigned i = 0; i < 256; ++i) {
        uint64_t product = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (i & (1u << bit))
                product ^= kP << bit;
        }
        EXPECT_EQ(table[i], product) << i;
    }
}

TEST(Crc64Test, MatchesTheBitwiseDefinitionOnPathsOfEveryLength)
{
    const QString paths[] = {
        QStringLiteral("/Users"),
        QStringLiteral("/Users/ann/Documents/Projects/2009/Budget Q3.numbers"),
        QStringLiteral("/home/ann/Musique/Café del Mar/Volumen Diez"),         // two-byte UTF-8
        QStringLiteral("/home/ann/写真/2010年/旅行"),                              // three-byte UTF-8
        QStringLiteral("/media/ann/USB/\U0001F4F7 Camera Roll"),                 // four-byte UTF-8
        QStringLiteral("/Volumes/Backup/.TolvaneBackupPlanSettings.plist"),
    };
    for (const QString &path : paths) {
        const QByteArray utf8 = path.toUtf8();
        EXPECT_EQ(crc_64(utf8.constData()), referenceCrc64(utf8)) << qPrintable(path);
        EXPECT_EQ(crc64(utf8.constData()), (referenceCrc64(utf8) << 32) | (referenceCrc64(utf8) >> 32));
    }

    // Every length around the eight-byte steps, with every byte value from 1 to 255.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byteValue(1, 255);
    for (int length = 0; length <= 300; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char &c : bytes)
            c = static_cast<char>(byteValue(random));
        ASSERT_EQ(crc_64(bytes.constData()), referenceCrc64(bytes)) << "length " << length;
    }
}

TEST(Crc64Test, TheIdentifierIsOverTheBytesAsHeldAndStopsAtNul)
{
    // Precomposed and decomposed forms of the same name are different paths, hence different ids.
    const QString precomposed = QStringLiteral("/Users/ann/R\u00E9sum\u00E9");
    const QString decomposed = QStringLiteral("/Users/ann/Re\u0301sume\u0301");
    EXPECT_NE(pathCrc(precomposed), pathCrc(decomposed));
    EXPECT_NE(pathCrc(QStringLiteral("/Users/Ann")), pathCrc(QStringLiteral("/Users/ann")));

    const char withNul[] = "/a\0/b";
    EXPECT_EQ(crc_64(withNul), crc_64("/a"));
}

TEST(Crc32Test, StandardValuesAndContinuation)
{
    const auto bytes = [](const char *s) { return reinterpret_cast<const unsigned char *>(s); };
    EXPECT_EQ(crc_32(0, bytes("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(crc_32(0, bytes("The quick brown fox jumps over the lazy dog"), 43), 0x414FA339u);
    EXPECT_EQ(crc_32(0, bytes(""), 0), 0u);
    EXPECT_EQ(crc_32(0, nullptr, 10), 0u);
    EXPECT_EQ(crc_32(0x12345678u, nullptr, 0), 0u);  // as zlib: a null buffer answers 0
    EXPECT_EQ(crc_32(0xCBF43926u, bytes(""), 0), 0xCBF43926u);

    // Continuing from an earlier result equals the CRC of the whole.
    EXPECT_EQ(crc_32(crc_32(0, bytes("12345"), 5), bytes("6789"), 4), 0xCBF43926u);

    std::mt19937 random(7);
    for (int length : {1, 2, 3, 7, 8, 9, 63, 64, 65, 1000}) {
        QByteArray data(length, Qt::Uninitialized);
        for (char &c : data)
            c = static_cast<char>(random());
        EXPECT_EQ(crc_32(0, reinterpret_cast<const unsigned char *>(data.constData()), data.size()),
                  referenceCrc32(0, data)) << length;
    }
}
