/*
 * Turns byte counts into what a drive can show: a percentage, a number of lit segments, an LED
 * gauge byte and the changed 20-byte page. composeDisplayPage starts from the page the drive gave,
 * takes the segment count from its byte 5, and rewrites just the gauge and read-out bits. The
 * functions keep no state, so equal input gives an equal page, and a caller can compare pages to
 * decide whether to send one.
 */
#include "drive-service/devices/CapacityDisplay.h"

#include <algorithm>

namespace hvdm::capacity {

namespace {

constexpr int kMostSegments = 16;
constexpr double kUnit = 1000.0;
constexpr std::uint8_t kLit = 0x80;
constexpr std::uint8_t kUnitMask = 0xE9; // clears the read-out, tera and giga bits (0x16)
constexpr std::uint8_t kDecimalPoint = 0x02;

// The digits of a number of at most three places, right-aligned, a blank counting as 0.
std::array<int, 3> digitsOf(int value)
{
    value = std::clamp(value, 0, 999);
    return {value / 100, value / 10 % 10, value % 10};
}

// Keeps the upper four bits of each cell and replaces the digit. A false in lit leaves the lit bit
// as the page had it; it does not clear it.
void putDigits(DisplayPage &page, int value, std::array<bool, 3> lit)
{
    const std::array<int, 3> digits = digitsOf(value);
    for (int i = 0; i < 3; ++i) {
        std::uint8_t &cell = page[std::size_t(16 + i)];
        cell = std::uint8_t((cell & 0xF0) | digits[std::size_t(i)]);
        if (lit[std::size_t(i)])
            cell |= kLit;
    }
}

} // namespace

std::int32_t percentUsed(std::uint64_t used, std::uint64_t total)
{
    if (total == 0)
        return 0;
    used = std::min(used, total);
    // used × 100 without overflow for any 64-bit size.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(used) * 100u;
    return std::int32_t(std::min<unsigned __int128>(scaled / total, 100));
}

int litSegments(std::int32_t percent, int segmentCount)
{
    const int count = std::min(segmentCount, kMostSegments);
    if (count <= 0)
        return 0;
    percent = std::clamp(percent, 0, 100);
    int lit;
    // Four segments: 0 percent gives 1, 25 gives 2, and 75 to 100 give 4.
    if (count == 4) {
        lit = percent / 25;
        if (lit < 4)
            ++lit;
    } else {
        // With 10 segments, 44 gives 49 / 10 = 4 and 45 gives 5. With 16 the step is 6, so 100
        // gives 17 and needs the clamp below.
        lit = (percent + 5) / (100 / count);
    }
    return std::clamp(lit, 0, count);
}

std::uint8_t ledGaugeValue(int gaugeSegments, int segmentCount)
{
    switch (gaugeSegments) {
    case 0:
    case 1:
        return 0x81;
    case 2:
        return 0x83;
    case 3:
        return 0x87;
    case 4:
        return 0x8F;
    case 5:
        return 0x9F;
    case 6:
        return 0xBF;
    default:
        return segmentCount == 4 ? 0x8F : 0xBF;
    }
}

DisplayPage composeDisplayPage(const DisplayPage &read, std::int32_t percent, std::uint64_t freeBytes)
{
    DisplayPage page = read;
    const int lit = litSegments(percent, page[5]);
    // Segments fill from the top bit: 3 lit give 0xE000, stored as 0xE0 and 0x00.
    const std::uint16_t mask = lit == 0 ? 0 : std::uint16_t(0xFFFFu << (16 - lit));
    page[8] |= kLit;
    page[10] = std::uint8_t(mask >> 8);
    page[11] = std::uint8_t(mask & 0xFF);
    if (page[6] == 0)
        return page;

    const double tera = double(freeBytes) / (kUnit * kUnit * kUnit * kUnit);
    const double giga = tera * kUnit;
    const double mega = giga * kUnit;
    if (tera >= 1) {
        page[14] = std::uint8_t((page[14] & kUnitMask) | 0x14);
        if (tera < 10) {
            // 2.5 TB becomes 250, shown as 2.50 with the decimal point; further places are cut,
            // not rounded.
            putDigits(page, int(tera * 100), {true, true, true});
            page[15] = std::uint8_t((page[15] & 0xF0) | kDecimalPoint);
        } else {
            // Whole terabytes: three cells hold up to 999.
            putDigits(page, int(std::min(tera, 999.0)), {true, true, true});
            page[15] &= 0xF0;
        }
    } else if (giga >= 1) {
        page[14] = std::uint8_t((page[14] & kUnitMask) | 0x12);
        int value;
        if (giga < 10) {
            value = int(giga * 100);
            page[15] |= kDecimalPoint;
        } else {
            value = int(giga);
            page[15] &= std::uint8_t(~kDecimalPoint);
        }
        const std::array<int, 3> digits = digitsOf(value);
        // Leading zeros are not lit: 50 GB has the digits 0, 5, 0 and asks for the last two.
        putDigits(page, value, {digits[0] != 0, digits[0] != 0 || digits[1] != 0, true});
        page[15] &= 0xF2;
    } else if (mega > 0) {
        page[14] = std::uint8_t((page[14] & kUnitMask) | 0x10);
        putDigits(page, int(mega), {true, true, true});
        page[15] &= 0xF0;
    } else {
        // putDigits cannot clear a lit bit, so the first two cells are cleared here, leaving a
        // single 0.
        page[14] &= kUnitMask;
        page[16] &= std::uint8_t(~kLit);
        page[17] &= std::uint8_t(~kLit);
        putDigits(page, 0, {false, false, true});
        page[15] &= 0xF0;
    }
    return page;
}

} // namespace hvdm::capacity
