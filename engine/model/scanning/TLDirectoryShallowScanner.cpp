/*
 * Drives one folder level through the base class's directoryScan() and turns its result into the
 * scanner's final state, for a fresh scan and a resumed one alike.
 */
#include "engine/model/scanning/TLDirectoryShallowScanner.h"

#include "engine/model/base/TLException.h"

using namespace Qt::StringLiterals;

std::unique_ptr<TLDirectoryShallowScanner> TLDirectoryShallowScanner::directoryScanner()
{
    return std::make_unique<TLDirectoryShallowScanner>();
}

void TLDirectoryShallowScanner::scan(const QString &path)
{
    if (!beginScan())
        return;
    _path = path;
    run();
}

void TLDirectoryShallowScanner::run()
{
    try {
        switch (directoryScan()) {
        case ScanStopped:
            endScanInterrupted();
            return;
        case ScanPaused:
            endScanPaused();
            return;
        case ScanFailed:
            // Raised inside the try, so the TLException handler below catches it, cleans up and
            // raises the scan's own failure.
            TLException::raiseFormat(kTLDirectoryShallowScannerException, u"Directory scan failed"_s);
        case ScanDone:
        case ScanSkipped:
            break;
        }
        try {
            // A std::exception from handing over the last batch is logged and the scan still ends
            // as completed.
            flushCachedItems();
        } catch (const std::exception &) {
            TL_LOG_CAUGHT();
        }
        cleanupScanInfo();
        endScan();
    } catch (const TLException &) {
        TL_LOG_CAUGHT();
        cleanupScanInfo();
        endScanInterrupted();
        TLException::raiseFormat(kTLDirectoryShallowScannerException, u"Shallow scan failed"_s);
    } catch (...) {
        cleanupScanInfo();
        endScanInterrupted();
        throw;
    }
}
