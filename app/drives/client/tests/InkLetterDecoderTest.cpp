/*
 * Checks the segment codes a label display is sent for text, at three depths. A table of expected
 * glyphs is compared with the decoder one character at a time, then a sweep over all 256 byte
 * values checks what may light at all. The last test takes whole label requests and compares the
 * text part cut out of them with codes written by hand or produced by the decoder's string form.
 * No state is shared between the tests.
 */
#include "app/drives/client/DriveRequests.h"
#include "app/drives/client/InkLetterDecoder.h"

#include <gtest/gtest.h>

using hvapp::InkLetterDecoder;

namespace {

// The glyphs of 0x20 to 0x7E, sixteen a row, as the label displays define them.
const char *const kGlyphRows[] = {
    "0000 0440 0060 3FFF 156D 3BAF 2A8D 0080 0280 2800 3FC0 1540 0800 1100 1418 0880",
    "08BF 0006 111B 110F 1126 112D 113D 0007 113F 112F 0440 0840 0280 1108 2800 0503",
    "013D 1137 054F 0039 044F 1039 1031 013D 1136 0449 001E 12B0 0038 20B6 2236 003F",
    "1133 023F 1333 112D 0441 003E 08B0 0A36 2A80 2480 0889 0039 2200 000F 0082 0008",
    "2000 1137 054F 0039 044F 1039 1031 013B 1136 0449 001E 12B0 0038 20B6 2236 003F",
    "1133 023F 1333 112D 0441 003E 08B0 0A36 2A80 2480 0889 1280 0440 2900",
};

QByteArray labelPayload(const QString &text)
{
    // The text part of the request starts at byte 280 and holds 16 positions of two bytes, 32 in
    // all.
    return hvapp::labelRequest(QStringLiteral("disk2"), text).mid(280, 32);
}

} // namespace

TEST(InkLetterDecoderTest, EveryPrintableCharacterHasItsGlyph)
{
    int character = 0x20;
    for (const char *row : kGlyphRows) {
        for (const QString &code : QString::fromLatin1(row).split(u' ')) {
            SCOPED_TRACE(character);
            const std::uint16_t expected = code.toUShort(nullptr, 16);
            EXPECT_EQ(InkLetterDecoder::decodeToUnit16(std::uint8_t(character)), expected);
            const std::array<std::uint8_t, 2> bytes = InkLetterDecoder::decodeCharacter(std::uint8_t(character));
            // The two bytes go out high byte first: 'A' is 0x1137, so 0x11 and then 0x37.
            EXPECT_EQ(bytes[0], expected >> 8);
            EXPECT_EQ(bytes[1], expected & 0xFF);
            ++character;
        }
    }
    // The table holds 94 codes, five rows of 16 and one of 14, so the count that began at 0x20
    // ends at 0x7E. The tilde itself is therefore not in the table and is checked by its bits
    // below. A code added or lost in a row would shift the characters after it and fail here too.
    ASSERT_EQ(character, 0x7E);
    // The tilde: bits 1, 4, 8 and 12.
    EXPECT_EQ(InkLetterDecoder::decodeToUnit16('~'), (1u << 1) | (1u << 4) | (1u << 8) | (1u << 12));
}

TEST(InkLetterDecoderTest, OnlyPrintableAsciiLightsSegmentsAndNoneBeyondBit13)
{
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const std::uint16_t code = InkLetterDecoder::decodeToUnit16(std::uint8_t(byte));
        // Bits 14 and 15 must stay clear, as the codes use bits 0 to 13.
        EXPECT_EQ(code & 0xC000, 0);
        if (byte < 0x20 || byte > 0x7E)
            EXPECT_EQ(code, 0);
    }
    for (char c = 'a'; c <= 'z'; ++c)
        if (c != 'g')
            EXPECT_EQ(InkLetterDecoder::decodeToUnit16(c), InkLetterDecoder::decodeToUnit16(c - 'a' + 'A')) << c;
    // The one letter whose cases differ: 'g' is 013B and 'G' is 013D in the table.
    EXPECT_NE(InkLetterDecoder::decodeToUnit16('g'), InkLetterDecoder::decodeToUnit16('G'));
}

TEST(InkLetterDecoderTest, TheLabelRequestCarriesTheFirstSixteenPositions)
{
    struct Case {
        const char *what;
        QString text;
        QByteArray payload;
    };
    // Twenty characters decode to 40 bytes, of which the request carries the first 32.
    const QByteArray twentyCodes = InkLetterDecoder::decodeString(QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
    const Case cases[] = {
        {"AB", QStringLiteral("AB"), QByteArray::fromHex("1137054F") + QByteArray(28, '\0')},
        {"20 characters send 16", QStringLiteral("ABCDEFGHIJKLMNOPQRST"), twentyCodes.left(32)},
        {"an accented letter is two blank positions", QString::fromUtf8("A\xc3\xa9" "B"),
         QByteArray::fromHex("1137") + QByteArray(4, '\0') + QByteArray::fromHex("054F") + QByteArray(24, '\0')},
        {"a letter of four UTF-8 bytes is four", QString::fromUtf8("\xf0\x9f\x94\x91" "A"),
         QByteArray(8, '\0') + QByteArray::fromHex("1137") + QByteArray(22, '\0')},
        {"empty", QString(), QByteArray(32, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Shorter texts are filled up with zero words. "AB" gives 1137 054F and 28 zero bytes.
        EXPECT_EQ(labelPayload(c.text).toHex(' '), c.payload.toHex(' '));
    }
    EXPECT_EQ(twentyCodes.size(), 40);
    // The string form works on UTF-8 bytes, not on characters: the two bytes of this letter each
    // become a blank word.
    EXPECT_EQ(InkLetterDecoder::decodeString(QString::fromUtf8("\xc3\xa9")), QByteArray(4, '\0'));
}
