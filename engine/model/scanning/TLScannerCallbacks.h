#pragma once

#include "engine/model/files/TLDirectoryItem.h"
#include "engine/model/files/TLFileItem.h"

#include <QString>

#include <vector>

class TLDirectoryScanner;

// The delegate's side of a directory scan. Every call comes on the thread running the scan
// (the one that called scan() or resumeScan()), with no scanner lock held, so a delegate may
// call pauseScan(), stopScan() and the throttle commands from inside. A delegate must outlive
// the scans it serves.
class TLScannerCallbacks {
public:
    virtual ~TLScannerCallbacks() = default;

    // Whether the deep scanner enters the folder at path (the scan root included).
    virtual bool scannerShouldScanDirectory(TLDirectoryScanner &scanner, const QString &path) = 0;
    // Declared for delegates that want it; the scanners never call it.
    virtual void scannerDidScanDirectory(TLDirectoryScanner &, const QString &) {}
    // A batch of at most 500 files. The list is the scanner's own: move out what you keep; it
    // is emptied when the call returns.
    virtual void scannerHasScannedFiles(TLDirectoryScanner &scanner, std::vector<TLFileItem> &files) = 0;
    // One folder, at the moment its parent's listing finds it (a one-element list, the
    // scanner's own, as above).
    virtual void scannerHasScannedDirectories(TLDirectoryScanner &scanner, std::vector<TLDirectoryItem> &directories) = 0;
    // The folder at path could not be listed, or not to its end (it vanished or is not
    // readable): what the scan delivered for it is incomplete, so its absent content must not be
    // taken as deleted. The scan goes on with the next folder.
    virtual void scannerCouldNotReadDirectory(TLDirectoryScanner &, const QString &) {}
    // An entry (file, link or folder) of the folder at path whose name is not valid UTF-8: no
    // QString can name it, so it is neither handed over nor entered, and is not backed up. The
    // last argument is its name escaped reversibly: the backslash and every byte below 0x20 or
    // above 0x7E as "\xNN" (upper-case hex), the others as they are. The scan goes on.
    virtual void scannerCouldNotReadName(TLDirectoryScanner &, const QString &, const QString &) {}
};
