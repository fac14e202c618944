/*
 * Drives a depth-first walk over the folder listing of the base class. scan() claims the scanner
 * and calls walk(), which lists the root and then keeps one Level for each open folder, while
 * _path grows and shrinks in step with that stack. directoryScan() asks the delegate and has the
 * base class collect sub-folder names, which takeDirectoryNames() moves into the next Level. The
 * walk ends completed, interrupted or paused, and only a pause keeps the stack and the path.
 */
#include "engine/model/scanning/TLDirectoryDeepScanner.h"

#include "engine/model/base/TLException.h"

using namespace Qt::StringLiterals;

std::unique_ptr<TLDirectoryDeepScanner> TLDirectoryDeepScanner::directoryScanner()
{
    return std::make_unique<TLDirectoryDeepScanner>();
}

void TLDirectoryDeepScanner::scan(const QString &path)
{
    if (!beginScan())
        return;
    _stack.clear();
    _path = path;
    walk();
}

TLDirectoryScanner::ScanResult TLDirectoryDeepScanner::directoryScan()
{
    // The base class collects sub-folder names only while this list exists. After a pause it
    // already holds the names found so far and must not be replaced.
    if (!_directoryNames)
        _directoryNames.emplace();
    if (!isListingOpen() && (!delegate() || !delegate()->scannerShouldScanDirectory(*this, _path)))
        return ScanSkipped;
    const ScanResult result = TLDirectoryScanner::directoryScan();
    if (result == ScanStopped)
        _stack.clear();
    return result;
}

QStringList TLDirectoryDeepScanner::takeDirectoryNames()
{
    QStringList names = _directoryNames ? std::move(*_directoryNames) : QStringList();
    _directoryNames.reset();
    return names;
}

void TLDirectoryDeepScanner::walk()
{
    try {
        if (_stack.empty()) {
            // A fresh walk, or one paused while listing the root.
            switch (directoryScan()) {
            case ScanFailed:
                TLException::raiseFormat(kTLDirectoryDeepScannerException, u"Directory scan failed"_s);
            case ScanStopped:
                endScanInterrupted();
                return;
            case ScanPaused:
                endScanPaused();
                return;
            case ScanDone:
            case ScanSkipped:
                break;
            }
            _stack.push_back(Level{takeDirectoryNames(), 0, _path.size()});
        }
        for (;;) {
            Level &top = _stack.back();
            if (top.index >= top.names.size()) {
                // Copied first, because top dangles once its level is popped.
                const qsizetype parentPathLength = top.parentPathLength;
                _stack.pop_back();
                if (_stack.empty())
                    break;
                _path.truncate(parentPathLength);
                continue;
            }
            const qsizetype parentPathLength = _path.size();
            // The root "/" already ends with a slash. From "/a" with length 2 the path becomes
            // "/a/b", and cutting it back to 2 restores "/a".
            if (!_path.endsWith(u'/'))
                _path += u'/';
            _path += top.names.at(top.index);
            switch (directoryScan()) {
            case ScanDone:
                ++top.index;
                // top is not used again before the next turn: the push may move it.
                _stack.push_back(Level{takeDirectoryNames(), 0, parentPathLength});
                break;
            case ScanSkipped:
                _path.truncate(parentPathLength);
                ++top.index;
                _directoryNames.reset();
                break;
            case ScanFailed:
                TLException::raiseFormat(kTLDirectoryDeepScannerException, u"Directory scan failed"_s);
            case ScanStopped:
                endScanInterrupted();
                return;
            case ScanPaused:
                // Resuming appends the same name again and goes on with the open listing.
                _path.truncate(parentPathLength);
                endScanPaused();
                return;
            }
        }
        complete();
    } catch (const TLException &) {
        // Also catches the failures raised above, so callers get one exception for a failed walk.
        // The state is reset before the throw, which lets the scanner be used again.
        TL_LOG_CAUGHT();
        _stack.clear();
        cleanupScanInfo();
        endScanInterrupted();
        TLException::raiseFormat(kTLDirectoryDeepScannerException, u"Deep scan failed"_s);
    } catch (...) {
        // Not ours to handle, but the scanner must not stay busy for ever.
        _stack.clear();
        cleanupScanInfo();
        endScanInterrupted();
        throw;
    }
}

void TLDirectoryDeepScanner::complete()
{
    try {
        // Has to come before cleanupScanInfo(), which discards cached files. An exception here is
        // logged and does not undo a finished walk.
        flushCachedItems();
    } catch (const std::exception &) {
        TL_LOG_CAUGHT();
    }
    _stack.clear();
    cleanupScanInfo();
    endScan();
}
