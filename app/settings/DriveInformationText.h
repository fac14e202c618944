#pragma once

#include "app/drives/strip/DriveRecord.h"

#include <QString>

#include <cstdint>

namespace hvapp {

// The settings screens' drive text, five lines: product name, serial number, size, firmware
// revision and the attached computer's system, each the localised text of its key used as a
// format ("SETTINGS_LABEL_PRODUCTNAME", ...). The size is the record's "deviceCapacity" plus
// 650 MiB, in units of 1024. Plain text: a drive's own texts are never read as markup.
QString driveInformationText(const DriveRecord &record);

// The firmware revision as the text shows it: the version in upper-case hexadecimal, at least two
// digits, padded on the left with spaces to four characters, then a full stop after its first
// character: 0x1034 gives "1.034", 0x107 " .107".
QString firmwareRevisionText(long long version);
// The bytes the size line shows for a capacity: the capacity plus 681574400, truncated.
std::uint64_t displayedDriveSize(double capacity);

} // namespace hvapp
