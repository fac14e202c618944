#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

// The arithmetic of a drive's capacity display: percentages, gauge segments, and the display's
// diagnostic page (0x86, 20 bytes). Free space is shown in units of 1000, as a current system
// counts. Stateless.
namespace hvdm::capacity {

using DisplayPage = std::array<std::uint8_t, 20>;

// used × 100 ÷ total, kept within 0 to 100; 0 for an empty total.
std::int32_t percentUsed(std::uint64_t used, std::uint64_t total);
// How many of the display's segments a percentage lights: a display of 4 lights one segment per
// started quarter; others light (percent + 5) ÷ (100 ÷ count). A count of 0 lights nothing; a count
// above 16 counts as 16; never more than the count.
int litSegments(std::int32_t percentUsed, int segmentCount);
// The LED gauge value of products without a display, from the gauge segments.
std::uint8_t ledGaugeValue(int gaugeSegments, int segmentCount);
// The page as read from the drive with the gauge and the free space composed into it: the lit
// segments as a 16-bit mask (bytes 8, 10, 11) and, when the display has a read-out (byte 6), the free
// space in three digit cells (bytes 14 to 18): terabytes with two decimals below 10 TB, whole
// terabytes from 10 TB (999 above 999), then gigabytes, then megabytes. Other bytes are kept.
DisplayPage composeDisplayPage(const DisplayPage &read, std::int32_t percentUsed, std::uint64_t freeBytes);

} // namespace hvdm::capacity
