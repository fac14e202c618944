#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace hvapp {

// Turns label text into the segment codes of the drives' ink label: 16 positions of 14-segment
// glyphs, one 16-bit code per character, sent most significant byte first. Bits 0 to 13 are the
// segments (0 top bar, 1 and 2 right side, 3 bottom bar, 4 and 5 left side, 6 and 10 centre
// vertical, 7, 9, 11, 13 diagonals, 8 and 12 middle bar); bits 14 and 15 are always 0.
// Only printable ASCII has a glyph; every other byte shows blank. No state; any thread.
class InkLetterDecoder {
public:
    // The character's code, most significant byte first.
    static std::array<std::uint8_t, 2> decodeCharacter(std::uint8_t character);
    // Each byte of the text's UTF-8 form as its 2 bytes: a character outside ASCII takes two to
    // four positions, each blank.
    static QByteArray decodeString(const QString &text);
    static std::uint16_t decodeToUnit16(std::uint8_t character);
};

} // namespace hvapp
