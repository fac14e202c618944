#pragma once

#include "engine/model/scanning/TLDirectoryScanner.h"

inline constexpr QLatin1StringView kTLDirectoryShallowScannerException{"TLDirectoryShallowScannerException"};

// Scans the direct contents of one folder, without asking the delegate: its sub-folders are
// handed over as items and not entered, its files in batches (the last one when the scan
// completes). scan() and resumeScan() raise TLException kTLDirectoryShallowScannerException
// ("Shallow scan failed") when the scan fails, after logging and cleaning up. Threads: see
// TLDirectoryScanner.
class TLDirectoryShallowScanner : public TLDirectoryScanner {
public:
    static std::unique_ptr<TLDirectoryShallowScanner> directoryScanner();

    void scan(const QString &path) override;

protected:
    void continueScan() override { run(); }

private:
    void run();
};
