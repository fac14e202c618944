#pragma once

#include "engine/destinations/appledouble/TLAppleDoubleHeader.h"

// Byte order of the side file's records: each multi-byte field converted between big-endian
// bytes and host order on its own, single bytes copied. The reserved words of the Finder info
// are written and read as zeros, the header's filler too. Each reader takes exactly its
// record's size of bytes (the caller checks there are that many). Pure; thread-safe.
namespace TLAppleDoubleConversions {

inline constexpr int kFinderInfoSize = 32;

ADFileHeader fileHeaderFromBig(const char *bytes);
QByteArray fileHeaderToBig(const ADFileHeader &header);
ADEntryDescriptor entryDescriptorFromBig(const char *bytes);
QByteArray entryDescriptorToBig(const ADEntryDescriptor &descriptor);
CompleteFinderInfo finderInfoFromBig(const char *bytes);
QByteArray finderInfoToBig(const CompleteFinderInfo &info);

} // namespace TLAppleDoubleConversions
