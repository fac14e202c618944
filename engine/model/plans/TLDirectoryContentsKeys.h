#pragma once

#include <QLatin1StringView>

// The keys of the item dictionaries the daemon's restore service sends its clients for the files
// and folders of a backed-up folder listing and for search hits.
//
// "Properties" is a signed 32-bit number: 4 for a file, plus 2 when the item exists in the backup
// only (deleted), plus 1 when the file has more than one stored version; a folder has 0 or 2.
inline constexpr QLatin1StringView TLDirectoryContentsFSItemNameKey{"Name"};
// A file's name at its source, where it differs from its name on the destination; present only
// for files listed from a destination's own version lists.
inline constexpr QLatin1StringView TLDirectoryContentsFSItemOriginalNameKey{"OriginalName"};
// Search hits: the folder that holds the file; absent when that folder is unknown.
inline constexpr QLatin1StringView TLDirectoryContentsFSItemPathKey{"Path"};
inline constexpr QLatin1StringView TLDirectoryContentsFSItemPropertiesKey{"Properties"};
// Files: the data size in bytes (unsigned 64-bit).
inline constexpr QLatin1StringView TLDirectoryContentsFSItemSizeKey{"Size"};
// Files: the modification date; absent when the catalogue holds no time (0).
inline constexpr QLatin1StringView TLDirectoryContentsFSItemLastModifiedDateKey{"LastModifiedDate"};
