#include "engine/model/files/crc64.h"

#include <array>
#include <cstring>

namespace {

constexpr uint64_t kPolynomial = 0x0060034000F0D50BULL;
constexpr uint64_t kInitialRegister = 0xFAC432B10CD5E44AULL;

// Slice k holds, for each byte value b, b * x^(64 + 8k) reduced modulo the generator. Slice 0
// is the table of the algorithm; the other seven let the loop take eight bytes per step with
// the same result as eight single-byte steps:
//   R' = (R * x^64 + W) mod G = W ^ slice7[byte 7 of R] ^ ... ^ slice0[byte 0 of R],
// where W is the next eight bytes read most significant first.
using Slices = std::array<std::array<uint64_t, 256>, 8>;

constexpr Slices makeSlices()
{
    Slices slices{};
    for (unsigned i = 0; i < 256; ++i) {
        uint64_t entry = 0;
        for (int bit = 7; bit >= 0; --bit) {
            entry <<= 1;
            if (i & (1u << bit))
                entry ^= kPolynomial;
        }
        slices[0][i] = entry;
    }
    for (size_t k = 1; k < slices.size(); ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint64_t previous = slices[k - 1][i];
            slices[k][i] = (previous << 8) ^ slices[0][previous >> 56];
        }
    }
    return slices;
}

constexpr Slices kSlices = makeSlices();

static_assert(kSlices[0][1] == kPolynomial);
static_assert(kSlices[0][128] == 0x3001A000786A8580ULL);

inline uint64_t loadBigEndian64(const unsigned char *p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

uint64_t crcRegister(const char *string)
{
    uint64_t r = kInitialRegister;
    if (!string)
        return r;
    const auto *p = reinterpret_cast<const unsigned char *>(string);
    size_t length = std::strlen(string);
    for (; length >= 8; length -= 8, p += 8) {
        r = loadBigEndian64(p)
            ^ kSlices[7][r >> 56] ^ kSlices[6][(r >> 48) & 0xFF]
            ^ kSlices[5][(r >> 40) & 0xFF] ^ kSlices[4][(r >> 32) & 0xFF]
            ^ kSlices[3][(r >> 24) & 0xFF] ^ kSlices[2][(r >> 16) & 0xFF]
            ^ kSlices[1][(r >> 8) & 0xFF] ^ kSlices[0][r & 0xFF];
    }
    for (; length > 0; --length, ++p)
        r = ((r << 8) | *p) ^ kSlices[0][r >> 56];
    return r;
}

constexpr std::array<uint32_t, 256> makeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = makeCrc32Table();

} // namespace

extern "C" {

uint64_t crc_64(const char *string)
{
    return crcRegister(string);
}

uint64_t crc64(const char *string)
{
    const uint64_t r = crcRegister(string);
    return (r << 32) | (r >> 32);
}

void crc64_init(void)
{
}

void crc_64_init(void)
{
    crc64_init();
}

uint32_t crc_32(uint32_t crc, const unsigned char *buffer, size_t length)
{
    if (!buffer)
        return 0;
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = kCrc32Table[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // extern "C"

std::span<const uint64_t, 256> crc64Table()
{
    return std::span<const uint64_t, 256>(kSlices[0]);
}
