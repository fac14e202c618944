#pragma once

#include "daemon/backup/plan/TLDestinationNameMapping.h"

#include <optional>

class TLDeviceFileManagement;

// Measures what names a destination takes, through its file manager, inside a scratch folder
// of its own below the plan folder (".TolvaneNameProbe-<random>"), which is removed with
// everything in it afterwards; nothing is written elsewhere.
//
// - Length: names of "t" repeated 511, 255, 127, 63, 31, 15 and 7 times; the longest that can
//   be written and then found is the limit, -1 when none can.
// - Characters: "test<c>test" for each candidate c; a character whose file can be neither
//   written nor found is refused. A probe that raises leaves its character accepted.
// - Case: "tkcase" is written; when "TKCASE" is then found, the destination folds case.
//
// Runs on the calling thread; never raises. nullopt, with nothing measured, when the scratch
// folder cannot be made.
class TLDestinationNameProbe {
public:
    // The characters tried, in order.
    static QString candidateCharacters();

    // Length, characters and case.
    static std::optional<TLDestinationNameMapping::Limits> measure(TLDeviceFileManagement &fileManager);
    // Case only (for a device that knows its other limits).
    static std::optional<bool> measureCaseFolding(TLDeviceFileManagement &fileManager);
};
