#pragma once

#include "engine/model/files/TLFileItem.h"

#include <vector>

class TLBackupDBManager;
class TLDestinationScanner;
class TLGenericDevice;

// What a destination scanner asks of whoever runs it (its data source and delegate): the plan's
// catalogue, the plan's device, and where to hand the catalogued files it found missing on the
// destination. Called on the thread running the scan.
class TLDestinationScannerClient {
public:
    virtual ~TLDestinationScannerClient() = default;
    virtual TLBackupDBManager *dbManagerForDestinationDevice(TLDestinationScanner &scanner) = 0;
    // The plan's device when asked by the plan's own destination scanner, else null.
    virtual TLGenericDevice *deviceForDestinationScanner(TLDestinationScanner &scanner) = 0;
    // A batch of catalogued files missing on the destination (the list is the scanner's own).
    virtual void destinationScannerHasScannedFiles(TLDestinationScanner &scanner, std::vector<TLFileItem> &files) = 0;
};

// The walk of a plan's destination that looks for catalogued files missing there; the scan
// scheduler runs it after a verify's full scan. The control follows the directory scanners':
// scan() runs on the calling thread and returns when done, stopped or paused; pauseScan(),
// stopScan() and resumeScan() answer whether they were taken.
class TLDestinationScanner {
public:
    virtual ~TLDestinationScanner() = default;
    virtual void setClient(TLDestinationScannerClient *client) = 0;
    virtual void scan() = 0;
    virtual bool pauseScan() = 0;
    virtual bool resumeScan() = 0;
    virtual bool stopScan() = 0;
    virtual bool isPaused() const = 0;
};
