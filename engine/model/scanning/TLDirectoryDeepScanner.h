#pragma once

#include "engine/model/scanning/TLDirectoryScanner.h"

inline constexpr QLatin1StringView kTLDirectoryDeepScannerException{"TLDirectoryDeepScannerException"};

// Walks a whole tree, depth first: the entries of a folder (its sub-folders as they are
// listed, its files in batches), then each sub-folder in listing order, entered only when the
// delegate agrees (the root too). The walk keeps an explicit stack of sub-folder names, so a
// paused walk goes on where it stopped; the stack grows with the tree (no depth limit). Mount
// points that lead into a virtual file system (proc, sysfs, devtmpfs, tmpfs, ...) are reported
// but not entered. The last partial batch of files is handed over when the walk completes.
//
// scan() and resumeScan() raise TLException kTLDirectoryDeepScannerException ("Deep scan
// failed") when the walk fails, after logging and cleaning up. Threads: see TLDirectoryScanner.
class TLDirectoryDeepScanner : public TLDirectoryScanner {
public:
    static std::unique_ptr<TLDirectoryDeepScanner> directoryScanner();

    void scan(const QString &path) override;

protected:
    // Asks the delegate before listing a folder (a folder whose listing was paused is not asked
    // again), then scans the level.
    ScanResult directoryScan() override;
    void continueScan() override { walk(); }

private:
    // One level of the walk: the sub-folder names of a folder, the index of the next to enter,
    // and the length of the walk's path before the folder's own name was appended.
    struct Level {
        QStringList names;
        qsizetype index = 0;
        qsizetype parentPathLength = 0;
    };

    void walk();
    void complete();
    QStringList takeDirectoryNames();

    std::vector<Level> _stack;  // slot k: the folder at depth k (0 = the scan root)
};
